#!/usr/bin/env bash
# The other architectures:
#   - the Debian package cross-built for arm64 (dpkg-buildpackage -aarm64
#     -Pcross,nocheck) in a fresh clone of the commit, checked with lintian,
#     and its kesp run under qemu-aarch64 without a terminal;
#   - the unit tests built for arm64 and for big-endian s390x and run under
#     qemu-user through CTest (cmake/aarch64-linux-gnu.cmake,
#     cmake/s390x-linux-gnu.cmake), with GoogleTest built from
#     /usr/src/googletest.
# The two unit-test builds run side by side with the package build.
#
# Needs crossbuild-essential-arm64, crossbuild-essential-s390x, qemu-user and
# googletest. Debian's arm64 C library, which dpkg-shlibdeps works out the
# package's dependencies from and which runs its kesp under qemu, comes
# through multiarch, but only in a throwaway root (in_throwaway_root,
# packaging/common.sh): the host keeps its architectures and its own C
# library untouched. When the host lacks libc6:arm64, that root fetches it
# with apt-get. Needs root, or sudo, and overlayfs.
#
#   KESP_RELEASE_COMMIT  the commit to package (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=cross-check
. packaging/common.sh

jobs=$(nproc)
started=$SECONDS
package_dir=build/cross-deb-arm64

. scripts/stage-packages.sh
ensure_stage_packages build cross

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-cross.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  $sudo rm -rf "$work"
}
trap cleanup EXIT

# unit_tests ARCH TOOLCHAIN: builds the unit tests for ARCH in build/cross-ARCH
# and runs them under qemu; the output goes to build/cross-ARCH.log. Only the
# unit tests are built: the end-to-end tests drive kesp in a pseudo-terminal
# of this machine.
unit_tests() {
  local build=build/cross-$1
  {
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$2" -DCMAKE_BUILD_TYPE=Release \
      -DKESP_WERROR=ON -DKESP_FUZZ=OFF &&
      cmake --build "$build" -j "$jobs" --target kesp kesp_unit_tests &&
      ctest --test-dir "$build/tests/unit" -j "$jobs" --output-on-failure --timeout 120
  } >"$build.log" 2>&1
}

mkdir -p build
unit_tests arm64 aarch64-linux-gnu.cmake &
pids+=($!)
unit_tests s390x s390x-linux-gnu.cmake &
pids+=($!)

# arm64_package DEB WORK: run as root in a throwaway root. Brings in
# Debian's arm64 C library through multiarch when the host has none, builds
# the package DEB from the Debian source tree beside it, and runs the packaged kesp under
# qemu-aarch64 with that library, unpacked in WORK/unpacked and run in
# WORK/run.
arm64_package() {
  local deb=$1 work=$2 dir
  dir=$(dirname "$deb")
  if ! dpkg-query -W -f='${db:Status-Status}' libc6:arm64 2>/dev/null | grep -qx installed; then
    echo "   libc6:arm64 through multiarch, in the throwaway root only"
    dpkg --add-architecture arm64
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libc6:arm64 \
      >"$dir/apt.log" 2>&1 || { cat "$dir/apt.log" >&2 && fail "libc6:arm64 did not install"; }
  fi
  if ! (cd "$dir/kesp-$version" && dpkg-buildpackage -aarm64 -Pcross,nocheck -us -uc -J"$jobs") \
    >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    fail "the arm64 cross build failed"
  fi
  [ -f "$deb" ] || fail "no $deb"
  dpkg-deb -x "$deb" "$work/unpacked"
  mkdir "$work/run"
  check_one_second_run "$work/run" qemu-aarch64 "$work/unpacked/usr/bin/kesp"
}

commit=$(release_commit)
version=$(release_version "$commit")
echo "-- dpkg-buildpackage -aarm64 -Pcross,nocheck from the source release $version, in a throwaway root"
$sudo rm -rf "$package_dir"
mkdir -p "$package_dir" "$work/root"
tree=$(debian_source_tree "$commit" "$package_dir")
deb=$package_dir/kesp_$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)_arm64.deb
call_in_throwaway_root "$work/root" "jobs version" arm64_package "$deb" "$work"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not for arm64"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends, from dpkg-shlibdeps, lacks libc6"
echo "   $deb"

echo "-- lintian"
check_lintian "${deb%.deb}.changes" --display-info --pedantic

echo "-- the arm64 kesp under qemu-aarch64"
kesp=$work/unpacked/usr/bin/kesp
description=$(file -b "$kesp")
echo "   $(file "$kesp" | sed "s|^$work/unpacked/||")"
case $description in
  "ELF 64-bit LSB pie executable, ARM aarch64,"*", stripped") ;;
  *) fail "the packaged kesp is no stripped arm64 PIE program: $description" ;;
esac
echo "   kesp 1 x, with Debian's libc6:arm64: status 0, the countdown and the banner, today's KESP.LOG"

for arch in arm64 s390x; do
  status=0
  wait "${pids[0]}" || status=$?
  pids=("${pids[@]:1}")
  echo "-- unit tests for $arch under qemu (build/cross-$arch)"
  if [ "$status" -ne 0 ]; then
    cat "build/cross-$arch.log" >&2
    fail "the $arch unit tests failed"
  fi
  echo "   $(file -b "build/cross-$arch/tests/unit/kesp_unit_tests" | cut -d, -f1-2)"
  grep -E '^(100% tests passed|Total Test time)' "build/cross-$arch.log" | sed 's/^/   /'
done

echo "-- cross checks passed in $((SECONDS - started)) s"
