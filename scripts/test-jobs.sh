# shellcheck shell=bash
# How many tests CTest runs side by side, for the test command and every
# stage that runs the end-to-end suites. Sourced; sets:
#
#   cpu_jobs   the CPUs this process may use (nproc, which taskset narrows):
#              for builds and the unit tests, which keep a CPU busy
#   wait_jobs  for the pty, realtime, hostile and jobcontrol tests (and the
#              same suites run against another kesp): four per CPU, at most
#              16. These tests spend nearly all their time waiting on real
#              seconds: the 639 of a release build take 15 s of CPU in all,
#              so that two at a time on two CPUs keep them 3 % busy (5 min),
#              and sixteen at a time under 20 % (43 s): a test still gets
#              a CPU the moment its wait ends. Sixteen on two CPUs were run
#              many times (docs/DEVELOPING.md, "Tests"); half that leaves
#              room for the build that runs beside them, and above 16 a run
#              is nearly as long as its longest tests anyway.
# shellcheck disable=SC2034 # for the scripts that source this file
cpu_jobs=$(nproc)
wait_jobs=$((cpu_jobs * 4 < 16 ? cpu_jobs * 4 : 16))
# The CTest labels of the suites that wait, as a -L or -LE pattern.
wait_labels='^(pty|realtime|hostile|jobcontrol)$'
