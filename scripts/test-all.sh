#!/usr/bin/env bash
# The whole test command, each stage in turn; the first that fails stops it.
# It first installs the Debian packages that any stage needs when they are
# missing (scripts/stage-packages.sh lists them per stage; with
# KESP_NO_INSTALL=1 it only names them, with the commands that install them,
# and stops). Then:
#   - the unit and end-to-end tests in a release build, warnings as errors;
#   - the same suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   - kesp compiled and linked for macOS, x86_64 and arm64 (not run);
#   - the fuzzers, for a bounded time;
#   - signals injected at the system calls of short runs, under strace;
#   - the Windows build, its unit tests and its end-to-end cases under Wine;
#   - the install, the manual page and the Debian package;
#   - the arm64 package, and the arm64 and s390x unit tests under qemu;
#   - the Windows zip;
#   - the static Linux tarballs, with the end-to-end suites run against them;
#   - the source tarball, built and unit-tested from an unpacked copy;
#   - the RPM, built from the source tarball, linted and run unpacked;
#   - the shells' completion, in bash, zsh and fish;
#   - the downloads folder and its SHA256SUMS.
# Each stage can also be run alone: see "Each stage alone" in
# docs/DEVELOPING.md. At the end it prints the time each stage took.
#
# The pty, realtime, hostile and jobcontrol tests wait on real seconds
# nearly all the time, so CTest runs many of them side by side
# (scripts/test-jobs.sh); each suite runs once per kesp that differs: the
# release build, the sanitized one, the Debian package's (installed, under
# autopkgtest) and the static one linked with musl.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage-packages.sh
. scripts/test-jobs.sh

started=$SECONDS
stage_times=()
# timed TITLE COMMAND...: COMMAND as the stage TITLE, its time kept for the
# table at the end.
timed() {
  local title=$1 stage_started=$SECONDS
  shift
  echo "== $title"
  "$@"
  stage_times+=("$(printf '%6d s  %s' $((SECONDS - stage_started)) "$title")")
}

# build_and_test DIR JOBS CMAKE_OPTION...: a build in DIR and its tests that
# keep a CPU busy; then, once those of the build before have passed, its
# tests that wait, JOBS at a time, started in the background
# (start_waiting_tests) to overlap the next stage's work.
build_and_test() {
  local dir=$1 jobs=$2
  shift 2
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$cpu_jobs"
  (cd "$dir" && ctest -LE "$wait_labels" -j "$cpu_jobs" --output-on-failure --timeout 120)
  bash scripts/skip-reasons.sh "$dir"
  end_waiting_tests
  start_waiting_tests "$dir" "$jobs"
}

# start_waiting_tests DIR JOBS: the pty, realtime, hostile and jobcontrol
# tests of the build in DIR, JOBS at a time, run in the background, their
# output in DIR/waiting.log. Those of the release build keep two CPUs less
# than a fifth busy, so that the next stage's build runs beside them; how
# often they were run so, and beside what, is in docs/DEVELOPING.md
# ("Tests"). One such run at a time: end_waiting_tests waits for it.
waiting_pid=""
waiting_dir=""
start_waiting_tests() {
  waiting_dir=$1
  (cd "$waiting_dir" && exec ctest -L "$wait_labels" -j "$2" --output-on-failure \
    --timeout 120) >"$waiting_dir/waiting.log" 2>&1 &
  waiting_pid=$!
}

# end_waiting_tests: waits for the tests start_waiting_tests started, shows
# their output when they failed and fails too, or their summary.
end_waiting_tests() {
  [ -n "$waiting_pid" ] || return 0
  local status=0
  wait "$waiting_pid" || status=$?
  waiting_pid=""
  if [ "$status" -ne 0 ]; then
    cat "$waiting_dir/waiting.log"
    echo "== the tests that wait failed in $waiting_dir (output above, and in $waiting_dir/waiting.log)"
    return 1
  fi
  grep -E '^(100% tests passed|Total Test time)' "$waiting_dir/waiting.log" | sed "s|^|   $waiting_dir: |"
  bash scripts/skip-reasons.sh "$waiting_dir"
  # CTest's own time: the stages beside them may have gone on longer.
  local took
  took=$(sed -n 's/^Total Test time (real) = *\([0-9]*\).*/\1/p' "$waiting_dir/waiting.log")
  stage_times+=("$(printf '%6s s  %s' "${took:-?}" \
    "  the tests that wait in $waiting_dir, in the background")")
}
# Whatever way this script ends, no test run is left behind.
trap '[ -z "$waiting_pid" ] || kill "$waiting_pid" 2>/dev/null || true' EXIT

timed "packages" ensure_stage_packages "${all_stages[@]}"

timed "release build, warnings as errors" \
  build_and_test build/release "$wait_jobs" -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON

# Built while the release build's tests wait. The sanitized tests take
# nearly four times the CPU of the others: half as many at a time still end
# well before the macOS build beside them, and each gets a CPU sooner when
# its wait ends.
timed "AddressSanitizer and UndefinedBehaviorSanitizer" \
  build_and_test build/sanitize $((wait_jobs / 2)) -DCMAKE_BUILD_TYPE=Debug -DKESP_WERROR=ON \
  -DKESP_SANITIZE=ON

# The macOS build keeps the CPUs busy compiling and runs nothing, which
# the sanitized tests beside it cannot disturb. The fuzzers run alone, one
# per CPU: each fuzzes for a fixed time, and one beside other work would do
# less of it.
timed "macOS, compiled and linked with zig c++" bash scripts/macos-check.sh
timed "the sanitized build's tests that wait" end_waiting_tests

timed "fuzzing" bash fuzz/run.sh

timed "signals at every system call" bash scripts/signal-sweep.sh

timed "Windows build under Wine" bash scripts/windows-check.sh

timed "install, man page and Debian package" bash packaging/check.sh

timed "arm64 package; arm64 and s390x unit tests under qemu" bash scripts/cross-check.sh

timed "Windows zip" bash scripts/windows-zip.sh

timed "static Linux binaries" bash scripts/linux-static.sh

timed "source tarball" bash scripts/source-tarball.sh

timed "releases: versions from the tree, the next release cut in a clone" \
  bash scripts/release-check.sh

timed "RPM" bash scripts/rpm-check.sh

timed "shell completion" bash scripts/completion-check.sh

timed "downloads and SHA256SUMS" bash scripts/downloads.sh

echo "== all stages passed in $((SECONDS - started)) s, on $cpu_jobs CPUs"
printf '%s\n' "${stage_times[@]}"
