#!/usr/bin/env bash
# Runs one suite again and again under one condition, to find the tests that
# fail only now and then. A tool for contributors, not a stage of the test
# command.
#
#   bash scripts/stress-tests.sh SUITE RUNS [CONDITION]
#
# SUITE:
#   pty, realtime, hostile, jobcontrol, unit
#               the tests of that CTest label, in a release build (build/stress)
#   static      the pty, realtime and hostile tests against kesp linked
#               statically with musl (build/stress-static), as the static
#               stage runs them but without its tarballs
#   wine        the Windows stage, scripts/windows-check.sh, whole each time
#               (build/stress-windows); its table is per end-to-end case
#   sweep       every point of scripts/signal-sweep.sh full; its table is
#               per way of running kesp and signal
#   midnight    scripts/midnight-check.sh: the pty, realtime and hostile
#               tests, each one's clock starting seconds before midnight
# CONDITION:
#   two-cpus    (the default) on two CPUs (taskset), ctest -j2
#   loaded      the same, beside stress-ng --cpu 2 on those two CPUs
#   wide        on every CPU, ctest -j at twice their number
#
#   KESP_STRESS_CPUS  the two CPUs (default 0,1), so that sweeps can run
#                     side by side on different pairs
#
# Prints each run as it ends, then a table of passes and failures for every
# test that failed at least once; "killed" counts the failures whose session
# a signal ended (SIGTERM, SIGKILL, SIGHUP), which may have come from another
# program on the machine. Every run's output, with that of each failed test,
# is kept in build/stress-logs/SUITE-CONDITION/run-N.log, and the table of
# every test in table.txt there.
set -euo pipefail

usage() {
  sed -n '5,27p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] && [ $# -le 3 ] || usage
suite=$1
runs=$2
condition=${3:-two-cpus}
case "$runs" in '' | *[!0-9]*) usage ;; esac
cd "$(dirname "$0")/.."
root=$PWD
cpus=${KESP_STRESS_CPUS:-0,1}
logs=$root/build/stress-logs/$suite-$condition
build_jobs=$(($(nproc) < 8 ? $(nproc) : 8))

pinned=()
load_pid=""
case "$condition" in
  two-cpus | loaded)
    pinned=(taskset -c "$cpus")
    jobs=$(taskset -c "$cpus" nproc)
    ;;
  wide) jobs=$(($(nproc) * 2)) ;;
  *) usage ;;
esac
if [ "$condition" = loaded ] && ! command -v stress-ng >/dev/null; then
  echo "stress-ng is not installed. To install it:" >&2
  echo "  sudo apt-get install --no-install-recommends stress-ng" >&2
  exit 1
fi

# configure_and_build DIR CMAKE-ARGS...: a quiet build, its log shown only
# when it fails.
configure_and_build() {
  local dir=$1
  shift
  if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$build_jobs"; } \
    >"$dir.build.log" 2>&1; then
    cat "$dir.build.log" >&2
    echo "stress-tests: the build in $dir failed" >&2
    exit 1
  fi
}

ctest_dir=""
ctest_select=()
case "$suite" in
  pty | realtime | hostile | jobcontrol | unit)
    mkdir -p build
    configure_and_build build/stress -DCMAKE_BUILD_TYPE=Release -DKESP_FUZZ=OFF
    ctest_dir=build/stress
    ctest_select=(-L "^$suite\$")
    ;;
  static)
    . scripts/stage-packages.sh
    ensure_stage_packages build tests static
    mkdir -p build
    configure_and_build build/stress-static-kesp -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/musl-x86_64.cmake" -DKESP_MUSL_ROOT=/ \
      -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF
    configure_and_build build/stress-static -DCMAKE_BUILD_TYPE=Release -DKESP_FUZZ=OFF \
      -DKESP_E2E_BINARY="$root/build/stress-static-kesp/kesp"
    ctest_dir=build/stress-static
    # The hardening check is for the glibc build, and musl keeps signal 34,
    # "RTMIN0" to tests built with glibc, for itself (scripts/linux-static.sh).
    ctest_select=(-L '^(pty|realtime|hostile)$' -E '^hostile\.hardening$|/RTMIN0[A-Z]')
    ;;
  wine | sweep | midnight) ;;
  *) usage ;;
esac

stop_load() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
}
trap stop_load EXIT
if [ "$condition" = loaded ]; then
  taskset -c "$cpus" stress-ng --cpu "$jobs" --quiet &
  load_pid=$!
fi

rm -rf "$logs"
mkdir -p "$logs"

# run_once N: one run of the suite, 0 when it passed. Its output goes to
# run-N.log and one line per test, "passed NAME", "failed NAME" or
# "killed NAME", to run-N.results.
run_once() {
  local log=$logs/run-$1.log results=$logs/run-$1.results status=0
  if [ "$suite" = wine ]; then
    KESP_WINDOWS_BUILD=build/stress-windows "${pinned[@]}" bash scripts/windows-check.sh \
      >"$log" 2>&1 </dev/null || status=$?
    sed -n 's/^PASS  \(.*\)$/passed \1/p; s/^FAIL  \(.*\)$/failed \1/p' "$log" >"$results"
  elif [ "$suite" = sweep ] || [ "$suite" = midnight ]; then
    # "PASS  NAME (...)" or "FAIL  NAME (...)", a line for each.
    if [ "$suite" = sweep ]; then
      "${pinned[@]}" bash scripts/signal-sweep.sh full >"$log" 2>&1 </dev/null || status=$?
    else
      KESP_MIDNIGHT_JOBS=$jobs "${pinned[@]}" bash scripts/midnight-check.sh \
        >"$log" 2>&1 </dev/null || status=$?
    fi
    sed -n 's/^PASS  \([^ ]*\).*$/passed \1/p; s/^FAIL  \([^ ]*\).*$/failed \1/p' "$log" >"$results"
  else
    (cd "$ctest_dir" && "${pinned[@]}" ctest "${ctest_select[@]}" -j "$jobs" \
      --output-on-failure --timeout 120) >"$log" 2>&1 </dev/null || status=$?
    # "  3/27 Test  #3: Suite.Name/Case  # GetParam() = Case ...   Passed
    # 1.02 sec", or ***Failed, ***Timeout, ***Exception: ... in its place,
    # then the output of a failed test. A failed test whose processes a
    # signal ended that it did not expect is "killed".
    awk 'function flush() {
        if (name != "") print (killed ? "killed " : "failed ") name
        name = ""
      }
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        flush()
        if (/ \.* +Passed +[0-9.]+ sec$/) print "passed " $4
        else { name = $4; killed = 0 }
        next
      }
      /^ +Start +[0-9]+: / { flush(); next }
      name != "" && /killed by (Terminated|Killed|Hangup)|\[terminated\]/ { killed = 1 }
      END { flush() }' "$log" >"$results"
  fi
  if [ "$status" -ne 0 ] && ! grep -q '^\(failed\|killed\) ' "$results"; then
    echo "failed (the whole run, status $status)" >>"$results"
  fi
  return "$status"
}

failed_runs=0
total_seconds=0
printf '%-4s %-7s %7s  %s\n' run result seconds "failed tests"
for run in $(seq 1 "$runs"); do
  started=$SECONDS
  if run_once "$run"; then result=passed; else
    result=FAILED
    failed_runs=$((failed_runs + 1))
  fi
  took=$((SECONDS - started))
  total_seconds=$((total_seconds + took))
  printf '%-4s %-7s %7s  %s\n' "$run" "$result" "$took" \
    "$(sed -n 's/^\(failed\|killed\) //p' "$logs/run-$run.results" | paste -sd ' ')"
done

# The table: each test's passes and failures over every run, and how many
# of those failures were kills.
cat "$logs"/run-*.results | awk '
  { name = substr($0, index($0, " ") + 1); seen[name] = 1 }
  $1 == "passed" { passes[name]++ }
  $1 != "passed" { failures[name]++ }
  $1 == "killed" { killed[name]++ }
  END { for (name in seen) printf "%6d %8d %6d  %s\n", passes[name], failures[name], killed[name], name }' |
  sort -k2,2nr -k4 >"$logs/table.txt"
tests=$(wc -l <"$logs/table.txt")
echo
echo "$suite, $condition: $runs runs, $failed_runs failed, $((total_seconds / (runs > 0 ? runs : 1))) s a run;" \
  "$tests tests (table of every test: $logs/table.txt)"
if awk '$2 > 0 { found = 1 } END { exit !found }' "$logs/table.txt"; then
  printf '%6s %8s %6s  %s\n' passes failures killed test
  awk '$2 > 0' "$logs/table.txt"
  echo "the output of each failed test is in its run's log in $logs"
  if awk '$3 > 0 { found = 1 } END { exit !found }' "$logs/table.txt"; then
    echo "killed: the test's session ended by SIGTERM, SIGKILL or SIGHUP (its output says" \
      "\"killed by\" or \"[terminated]\"); unless the test sent that signal, something" \
      "else on the machine did: look at the output, and at what else was running"
  fi
fi
[ "$failed_runs" -eq 0 ]
