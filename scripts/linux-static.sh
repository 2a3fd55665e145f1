#!/usr/bin/env bash
# The static Linux downloads, kesp-<version>-linux-x86_64.tar.gz and
# kesp-<version>-linux-aarch64.tar.gz, for any distribution: each holds one
# folder, kesp-<version>-linux-<arch>/, with kesp linked statically against
# musl (cmake/musl-x86_64.cmake, cmake/musl-aarch64.cmake), its manual page
# as the build made it (the version in its header), the README for the
# person who downloaded it (packaging/linux/README), CHANGELOG.md, LICENSE
# and the shells' completion files in completion/. The version is the
# build's (cmake/Version.cmake).
#   - musl-dev for arm64 is fetched with apt, through an apt configuration,
#     state and cache of its own, and unpacked with dpkg -x into
#     build/static-musl-arm64: dpkg's architectures and the host's C
#     library stay as they are;
#   - both tarballs are built twice, from two fresh clones of the commit in
#     two directories, with another umask, time zone and locale the second
#     time, and must be the same byte for byte: every entry carries
#     SOURCE_DATE_EPOCH (from debian/changelog, like the Debian package),
#     owner and group 0, in name order, and gzip stores no name or time;
#   - each kesp must be a stripped, statically linked ELF program for its
#     processor, with no dynamic section;
#   - from the unpacked tarballs, each kesp runs once without a terminal and
#     writes its log, the aarch64 one under qemu-aarch64 with no -L and no
#     library path; the x86_64 one also runs the end-to-end, hostile and
#     job-control suites, built for the host in build/static-e2e and
#     pointed at it with KESP_E2E_BINARY (the hardening check is for the
#     glibc build, and signal 34 is musl's own; see below). All of them:
#     each one reaches the C library, whose terminal modes, signals, stops,
#     output errors and clock are musl's here.
# The tarballs are left in build/static-a, those of the second build in
# build/static-b. Needs musl-dev, g++-aarch64-linux-gnu, qemu-user, and
# GoogleTest and libvterm for the tests.
#
#   KESP_RELEASE_COMMIT  the commit to build (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=linux-static
. packaging/common.sh

archs=(x86_64 aarch64)
musl_arm64=$PWD/build/static-musl-arm64
first=build/static-a
second_copy=build/static-b
e2e_build=build/static-e2e

. scripts/stage-packages.sh
. scripts/test-jobs.sh
ensure_stage_packages build tests static

started=$SECONDS
jobs=$cpu_jobs
commit=$(release_commit)
epoch=$(release_epoch "$commit")

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-static.XXXXXX")
trap 'rm -rf "$work"' EXIT

# musl_root ARCH: the root under which musl for ARCH lies.
musl_root() {
  case $1 in
    x86_64) echo / ;;
    aarch64) echo "$musl_arm64/root" ;;
  esac
}

# fetch_musl_arm64: Debian's musl-dev for arm64, of the same version as the
# host's musl-dev, unpacked into $musl_arm64/root; kept for the next run.
# The apt configuration is the host's sources and keys with arm64 as the
# only architecture, and lists, cache and an empty package status of its
# own, so that nothing of the host's apt or dpkg state changes.
fetch_musl_arm64() {
  local version
  version=$(dpkg-query -W -f='${Version}' musl-dev)
  if [ "$(cat "$musl_arm64/version" 2>/dev/null)" = "$version" ] &&
    [ -f "$musl_arm64/root/usr/lib/aarch64-linux-musl/libc.a" ]; then
    return
  fi
  echo "-- musl-dev $version for arm64, unpacked into $musl_arm64"
  local apt=$work/apt
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
  : >"$apt/status"
  local options=(-o "Dir::State=$apt/state" -o "Dir::State::status=$apt/status"
    -o "Dir::Cache=$apt/cache" -o APT::Architecture=arm64 -o APT::Architectures=arm64
    -o Debug::NoLocking=true)
  # A source that has no arm64 lists fails the update, but not the download
  # from the others; the download's result is the one that counts.
  apt-get "${options[@]}" update >"$apt/update.log" 2>&1 || true
  if ! (cd "$apt/debs" && apt-get "${options[@]}" download "musl-dev=$version") \
    >"$apt/download.log" 2>&1; then
    cat "$apt/update.log" "$apt/download.log" >&2
    fail "could not fetch musl-dev $version for arm64"
  fi
  rm -rf "$musl_arm64"
  mkdir -p "$musl_arm64"
  dpkg-deb -x "$apt/debs/musl-dev_"*"_arm64.deb" "$musl_arm64/root"
  echo "$version" >"$musl_arm64/version"
}

# build_tarballs DIR: a fresh clone of the commit at DIR/kesp, kesp built
# there for each architecture, and DIR/kesp-<version>-linux-<arch>.tar.gz.
# Sets version.
build_tarballs() {
  mkdir -p "$1"
  local dir
  dir=$(cd "$1" && pwd)
  local source=$dir/kesp arch build name stage
  clone_commit "$commit" "$source"
  for arch in "${archs[@]}"; do
    build=$source/build/static-$arch
    if ! {
      cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/musl-$arch.cmake" \
        -DKESP_MUSL_ROOT="$(musl_root "$arch")" -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON \
        -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF &&
        SOURCE_DATE_EPOCH=$epoch cmake --build "$build" -j "$jobs" --target kesp
    } >"$dir/build-$arch.log" 2>&1; then
      cat "$dir/build-$arch.log" >&2
      fail "the $arch build in $source failed"
    fi
    version=$(sed -n 's/^KESP_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fail "no kesp version in $build/CMakeCache.txt"
    name=kesp-$version-linux-$arch
    stage=$dir/stage/$name
    mkdir -p "$stage/completion"
    cp "$build/kesp" "$build/kesp.1" "$source/LICENSE" "$source/CHANGELOG.md" "$stage/"
    fill_readme "$source/packaging/linux/README" "$version" "$arch" >"$stage/README"
    cp "$source/completion/kesp.bash" "$source/completion/_kesp" "$source/completion/kesp.fish" \
      "$stage/completion/"
    chmod 0755 "$stage" "$stage/completion" "$stage/kesp"
    chmod 0644 "$stage/kesp.1" "$stage/LICENSE" "$stage/CHANGELOG.md" "$stage/README" \
      "$stage"/completion/*
    (cd "$dir/stage" && tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
      --mtime="@$epoch" "$name" | gzip -9n >"$dir/$name.tar.gz")
  done
}

fetch_musl_arm64
expected_version=$(release_version "$commit")

echo "-- two builds of the static tarballs from clones of $commit"
rm -rf "$first" "$second_copy"
build_tarballs "$first"
second=$work/another/place
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build_tarballs "$second")
[ "$version" = "$expected_version" ] || fail "the build says version $version, not $expected_version"
mkdir -p "$second_copy"
for arch in "${archs[@]}"; do
  name=kesp-$version-linux-$arch.tar.gz
  cmp "$first/$name" "$second/$name" || fail "the two builds of $name differ"
  cp "$second/$name" "$second_copy/"
  echo "   $(sha256sum "$first/$name" | cut -c1-64)  $name (both builds)"
done

echo "-- contents"
unpacked=$PWD/$first/unpacked
mkdir -p "$unpacked"
stamp=$(date -u -d "@$epoch" '+%F %T')
for arch in "${archs[@]}"; do
  top=kesp-$version-linux-$arch
  tarball=$first/$top.tar.gz
  listing=$(TZ=UTC tar -tvzf "$tarball" --numeric-owner --full-time)
  printf '%s\n' "$listing" | sed 's/^/   /'
  [ "$(tar -tzf "$tarball")" = "$top/
$top/CHANGELOG.md
$top/LICENSE
$top/README
$top/completion/
$top/completion/_kesp
$top/completion/kesp.bash
$top/completion/kesp.fish
$top/kesp
$top/kesp.1" ] || fail "$tarball holds more or less than $top/ with kesp, kesp.1, README, CHANGELOG.md, LICENSE and completion/"
  printf '%s\n' "$listing" | awk -v stamp="$stamp" '$2 != "0/0" || $4 " " $5 != stamp { bad = 1 }
    END { exit bad }' || fail "an entry of $tarball is not owned by 0/0 or not dated $stamp"
  tar -xzf "$tarball" -C "$unpacked"
  sed 3d "$unpacked/$top/kesp.1" | cmp -s - <(git show "$commit:docs/kesp.1" | sed 3d) ||
    fail "kesp.1 in $tarball is not docs/kesp.1"
  [ "$(sed -n 3p "$unpacked/$top/kesp.1")" = "$(man_page_header "$commit")" ] ||
    fail "kesp.1 in $tarball has the title $(sed -n 3p "$unpacked/$top/kesp.1")"
  [ "$(head -n 1 "$unpacked/$top/README")" = "kesp $version for Linux ($arch)" ] ||
    fail "the README in $tarball does not name kesp $version for $arch"
  ! grep -q '@[A-Z]*@' "$unpacked/$top/README" || fail "the README in $tarball has a placeholder left"
  for file in CHANGELOG.md LICENSE completion/_kesp completion/kesp.bash completion/kesp.fish; do
    cmp -s "$unpacked/$top/$file" <(git show "$commit:$file") ||
      fail "$file in $tarball is not the commit's"
  done
done

echo "-- the programs"
for arch in "${archs[@]}"; do
  kesp=$unpacked/kesp-$version-linux-$arch/kesp
  description=$(file -b "$kesp")
  echo "   $arch: $description"
  case $arch in
    x86_64) machine=x86-64 ;;
    aarch64) machine="ARM aarch64" ;;
  esac
  case $description in
    "ELF 64-bit LSB executable, $machine, "*", statically linked, "*", stripped") ;;
    *) fail "the $arch kesp is no stripped, statically linked $machine program" ;;
  esac
  readelf -d "$kesp" | grep -qx 'There is no dynamic section in this file.' ||
    fail "the $arch kesp has a dynamic section"
done

echo "-- each kesp without a terminal; aarch64 under qemu-aarch64 with no -L"
for arch in "${archs[@]}"; do
  kesp=$unpacked/kesp-$version-linux-$arch/kesp
  mkdir "$work/run-$arch"
  case $arch in
    x86_64) check_one_second_run "$work/run-$arch" "$kesp" ;;
    # Without a loader prefix or a library path, qemu finds nothing but the
    # program: a static one runs all the same.
    aarch64) check_one_second_run "$work/run-$arch" env -u QEMU_LD_PREFIX -u LD_LIBRARY_PATH \
      qemu-aarch64 "$kesp" ;;
  esac
  echo "   $arch kesp 1 x: status 0, the countdown and the banner, today's KESP.LOG"
done

echo "-- end-to-end, hostile and job-control tests against the x86_64 kesp ($e2e_build)"
kesp=$unpacked/kesp-$version-linux-x86_64/kesp
rm -rf "$e2e_build"
# Without -Werror: the release build holds the tests to that, and this one
# is only there to run them.
if ! {
  cmake -S "$first/kesp" -B "$e2e_build" -DCMAKE_BUILD_TYPE=Release \
    -DKESP_FUZZ=OFF -DKESP_E2E_BINARY="$kesp" &&
    cmake --build "$e2e_build" -j "$jobs" --target kesp_e2e_tests kesp_realtime_tests kesp_hostile_tests \
      kesp_jobcontrol_tests
} >"$e2e_build.log" 2>&1; then
  cat "$e2e_build.log" >&2
  fail "the test build in $e2e_build failed"
fi
# musl keeps signals 32 to 34 for itself, one more than glibc: the static kesp
# cannot catch 34, which is SIGRTMIN, "RTMIN0", to the tests built with glibc.
# The README says so under Download.
not_here='^hostile\.hardening$|/RTMIN0[A-Z]'
for suite in e2e hostile jobcontrol; do
  if ! ctest --test-dir "$e2e_build/tests/$suite" -j "$wait_jobs" --output-on-failure --timeout 120 \
    -E "$not_here" >"$e2e_build-$suite.log" 2>&1; then
    cat "$e2e_build-$suite.log" >&2
    fail "the $suite tests failed against $kesp"
  fi
  grep -E '^(100% tests passed|Total Test time)' "$e2e_build-$suite.log" | sed "s/^/   $suite: /"
done

echo "-- static Linux binaries passed in $((SECONDS - started)) s; the tarballs are in $first"
