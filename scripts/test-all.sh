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
# Each stage can also be run alone: see the README's Tests section.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage-packages.sh

jobs=$(nproc)

ensure_stage_packages "${all_stages[@]}"

echo "== release build, warnings as errors"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON
cmake --build build/release -j "$jobs"
(cd build/release && ctest -j "$jobs" --output-on-failure --timeout 120)
bash scripts/skip-reasons.sh build/release

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESP_WERROR=ON -DKESP_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest -j "$jobs" --output-on-failure --timeout 120)
bash scripts/skip-reasons.sh build/sanitize

echo "== signals at every system call"
bash scripts/signal-sweep.sh

echo "== fuzzing"
bash fuzz/run.sh

echo "== Windows build under Wine"
bash scripts/windows-check.sh

echo "== install, man page and Debian package"
bash packaging/check.sh

echo "== arm64 package; arm64 and s390x unit tests under qemu"
bash scripts/cross-check.sh

echo "== Windows zip"
bash scripts/windows-zip.sh

echo "== static Linux binaries"
bash scripts/linux-static.sh

echo "== macOS, compiled and linked with zig c++"
bash scripts/macos-check.sh

echo "== source tarball"
bash scripts/source-tarball.sh

echo "== RPM"
bash scripts/rpm-check.sh

echo "== shell completion"
bash scripts/completion-check.sh

echo "== releases: versions from the tree, the next release cut in a clone" && bash scripts/release-check.sh

echo "== downloads and SHA256SUMS"
bash scripts/downloads.sh

echo "== all stages passed"
