#!/usr/bin/env bash
# Installs the Debian packages the tests need when they are missing (with
# KESP_NO_INSTALL=1 it only names them, with the commands that install them,
# and stops), then runs the whole suite:
# the unit and end-to-end tests in a release build with warnings as errors,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzzers for a bounded time, the Windows build under Wine, the Debian
# package, the arm64 package with the arm64 and s390x unit tests under qemu,
# and the Windows zip.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

need=()
for package in cmake g++ make libgtest-dev libvterm-dev pkgconf clang libclang-rt-14-dev \
    groff g++-mingw-w64-x86-64 wine64 tmux googletest dpkg-dev file debhelper lintian \
    diffoscope-minimal crossbuild-essential-arm64 crossbuild-essential-s390x qemu-user musl-dev \
    autopkgtest zip unzip icoutils; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    need+=("$package")
done
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
if [ ${#need[@]} -gt 0 ] && [ "${KESP_NO_INSTALL:-0}" = 1 ]; then
  echo "== missing: ${need[*]}"
  echo "   KESP_NO_INSTALL=1, so nothing is installed. To install them:"
  echo "     ${sudo:+sudo }apt-get update"
  echo "     ${sudo:+sudo }apt-get install --no-install-recommends ${need[*]}"
  exit 1
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

echo "== release build, warnings as errors"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON
cmake --build build/release -j "$jobs"
(cd build/release && ctest -j "$jobs" --output-on-failure --timeout 120)

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESP_WERROR=ON -DKESP_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest -j "$jobs" --output-on-failure --timeout 120)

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

echo "== downloads and SHA256SUMS"
bash scripts/downloads.sh

echo "== all stages passed"
