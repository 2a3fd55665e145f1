#!/usr/bin/env bash
# The whole test command, each stage in turn; the first that fails stops it.
# It first installs the Debian packages that any stage needs when they are
# missing (scripts/stage-packages.sh lists them per stage; with
# KESP_NO_INSTALL=1 it only names them, with the commands that install them,
# and stops). Then:
#   - the unit and end-to-end tests in a release build, warnings as errors;
#   - the same suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   - signals injected at the system calls of short runs, under strace;
#   - the fuzzers, for a bounded time;
#   - the Windows build, its unit tests and its end-to-end cases under Wine;
#   - the install, the manual page and the Debian package;
#   - the arm64 package, and the arm64 and s390x unit tests under qemu;
#   - the Windows zip;
#   - the static Linux tarballs, with the end-to-end suites run against them;
#   - kesp compiled and linked for macOS, x86_64 and arm64 (not run);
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

# build_and_test DIR CMAKE_OPTION...: a build in DIR and all its tests, the
# ones that keep a CPU busy and then the ones that wait.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$cpu_jobs"
  (cd "$dir" && ctest -LE "$wait_labels" -j "$cpu_jobs" --output-on-failure --timeout 120)
  (cd "$dir" && ctest -L "$wait_labels" -j "$wait_jobs" --output-on-failure --timeout 120)
}

timed "packages" ensure_stage_packages "${all_stages[@]}"

timed "release build, warnings as errors" \
  build_and_test build/release -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON

timed "AddressSanitizer and UndefinedBehaviorSanitizer" \
  build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESP_WERROR=ON -DKESP_SANITIZE=ON

timed "signals at every system call" bash scripts/signal-sweep.sh

timed "fuzzing" bash fuzz/run.sh

timed "Windows build under Wine" bash scripts/windows-check.sh

timed "install, man page and Debian package" bash packaging/check.sh

timed "arm64 package; arm64 and s390x unit tests under qemu" bash scripts/cross-check.sh

timed "Windows zip" bash scripts/windows-zip.sh

timed "static Linux binaries" bash scripts/linux-static.sh

timed "macOS, compiled and linked with zig c++" bash scripts/macos-check.sh

timed "source tarball" bash scripts/source-tarball.sh

timed "RPM" bash scripts/rpm-check.sh

timed "shell completion" bash scripts/completion-check.sh

timed "downloads and SHA256SUMS" bash scripts/downloads.sh

echo "== all stages passed in $((SECONDS - started)) s, on $cpu_jobs CPUs"
printf '%s\n' "${stage_times[@]}"
