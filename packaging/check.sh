#!/usr/bin/env bash
# Checks what a user gets when installing kesp:
#   - the manual page formats without a single groff warning;
#   - `cmake --install --prefix /usr` of a release build puts exactly kesp,
#     its manual page and the shells' completion files in place; man shows
#     the page's footer whole at 80 columns, and kesp carries its version
#     as an @(#) string;
#   - CHANGELOG.md lists the releases of debian/changelog, in the same order
#     and with the same dates, and project(), the manual page and the RPM
#     recipe agree with them (check_release_files);
#   - the Debian source package, 3.0 (quilt), is the source release
#     (make_source_tarball, packaging/common.sh) as its .orig.tar.gz and
#     debian/ from it; built with dpkg-buildpackage from the unpacked
#     tarball, it passes its own (unit) tests and lintian, pedantic tags included
#     (no error, no warning);
#   - a second build, from another tarball made in another directory,
#     later, with another time zone, locale and umask (0007) and without
#     the tests, gives the same source and .deb files byte for byte
#     (diffoscope shows why when not);
#   - the package holds its files with their control fields, README.md and
#     CHANGELOG.md (as changelog.gz) among them, installs with
#     dpkg, runs from PATH, completes kesp 10 W in fresh login shells of
#     bash, zsh and fish from its own completion files, and is removed
#     again, and passes its as-installed tests (debian/tests, through
#     autopkgtest), the end-to-end suites among them.
# Whatever installs the package does so in a throwaway root
# (in_throwaway_root, packaging/common.sh), so the host's packages are never
# touched. Needs root, or sudo, and overlayfs.
#
#   KESP_RELEASE_COMMIT  the commit to package (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=packaging/check.sh
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages build tests package

install_build=build/pkg-install
first=build/pkg-a
jobs=$(nproc)
started=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-package.XXXXXX")
cleanup() { $sudo rm -rf "$work"; }
trap cleanup EXIT

commit=$(release_commit)
arch=$(dpkg --print-architecture)

expected_install="./usr/bin/kesp
./usr/share/bash-completion/completions/kesp
./usr/share/fish/vendor_completions.d/kesp.fish
./usr/share/man/man1/kesp.1.gz
./usr/share/zsh/vendor-completions/_kesp"
expected_package="./usr/bin/kesp
./usr/share/bash-completion/completions/kesp
./usr/share/doc/kesp/README.md.gz
./usr/share/doc/kesp/changelog.Debian.gz
./usr/share/doc/kesp/changelog.gz
./usr/share/doc/kesp/copyright
./usr/share/fish/vendor_completions.d/kesp.fish
./usr/share/man/man1/kesp.1.gz
./usr/share/zsh/vendor-completions/_kesp"
usage_line='Usage: KESP [-]hours:minutes:seconds | seconds  [day] ["string"]'

# check_usage DIR PROGRAM...: PROGRAM with no argument, run in DIR: status 1,
# the 18 lines of the usage text, nothing on standard error, no log written.
check_usage() {
  local dir=$1
  shift
  local status=0
  run_without_terminal "$dir" "$@" || status=$?
  [ "$status" -eq 1 ] || fail "$* without arguments gave status $status"
  [ ! -s "$dir/err" ] || fail "$* wrote to standard error: $(cat "$dir/err")"
  grep -qxF "$usage_line" "$dir/out" || fail "no usage line in: $(cat "$dir/out")"
  [ "$(wc -l <"$dir/out")" -eq 18 ] || fail "the usage text is not 18 lines"
  [ ! -e "$dir/KESP.LOG" ] || fail "the usage path wrote KESP.LOG"
}

# installed_checks DEB CHANGES MAN_PAGE WORK RESULTS: what the installed
# package gives, run as root where installing leaves no trace
# (call_in_throwaway_root): dpkg -i puts kesp on PATH with the build's
# manual page MAN_PAGE, kesp runs from there, the shells complete its
# weekday, dpkg -r takes every file away again; then autopkgtest installs
# the .debs of CHANGES and runs debian/tests against them, its results in
# RESULTS.
installed_checks() {
  local deb=$1 changes=$2 man_page=$3 work=$4 results=$5 state
  dpkg -i "$deb" >/dev/null
  [ "$(command -v kesp)" = /usr/bin/kesp ] || fail "kesp from PATH is $(command -v kesp), not /usr/bin/kesp"
  if [ -e /usr/share/man/man1/kesp.1.gz ]; then
    gzip -dc /usr/share/man/man1/kesp.1.gz | cmp -s - "$man_page" ||
      fail "the manual page installed by dpkg differs from the build's $man_page"
  elif ! grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d; then
    fail "dpkg did not install /usr/share/man/man1/kesp.1.gz"
  fi
  mkdir "$work/usage" "$work/run"
  check_usage "$work/usage" kesp
  check_one_second_run "$work/run" kesp
  check_login_shell_completion "$work/completion"
  dpkg -r kesp >/dev/null
  state=$(dpkg-query -W -f='${db:Status-Status}' kesp 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-installed ] || fail "after dpkg -r kesp is '$state'"
  [ ! -e /usr/bin/kesp ] || fail "/usr/bin/kesp is still there after dpkg -r"
  [ ! -e /usr/share/man/man1/kesp.1.gz ] || fail "the manual page is still there after dpkg -r"
  echo "   dpkg -i, kesp and kesp 1 x from PATH, the manual page, completion, dpkg -r"

  rm -rf "$results"
  if ! autopkgtest --output-dir="$results" "$changes" -- null >"$results.log" 2>&1; then
    cat "$results.log" >&2
    fail "autopkgtest failed; its results are in $results"
  fi
  sed 's/^/   autopkgtest: /' "$results/summary"
}

# build_package DIR UMASK [VARIABLE=VALUE...]: with that umask and
# environment, the Debian source tree of the commit made in DIR
# (debian_source_tree) and built there with dpkg-buildpackage -us -uc; its
# output is kept in DIR/build.log and shown in full when the build fails.
build_package() {
  local dir=$1 mask=$2
  shift 2
  if ! (
    umask "$mask"
    [ $# -eq 0 ] || export "$@"
    cd "$(debian_source_tree "$commit" "$dir")" && dpkg-buildpackage -us -uc -J"$jobs"
  ) >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    fail "dpkg-buildpackage failed in $dir/kesp-$version"
  fi
}

echo "-- manual page: groff -man -ww -z"
for device in ps utf8; do
  warnings=$(groff -man -ww -z -T"$device" docs/kesp.1 2>&1) || fail "groff -T$device failed: $warnings"
  [ -z "$warnings" ] || fail "groff -T$device warns about docs/kesp.1:
$warnings"
done

echo "-- release build in $install_build, cmake --install into a staging directory"
cmake -S . -B "$install_build" -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_SANITIZE=OFF \
  -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF >/dev/null
cmake --build "$install_build" -j "$jobs" >/dev/null
stage=$work/stage
DESTDIR=$stage cmake --install "$install_build" --prefix /usr >/dev/null
staged=$(cd "$stage" && find . ! -type d | LC_ALL=C sort)
[ "$staged" = "$expected_install" ] || fail "cmake --install gave:
$staged"
[ -x "$stage/usr/bin/kesp" ] || fail "bin/kesp is not executable"
file -b "$stage/usr/bin/kesp" | grep -q '^ELF' || fail "bin/kesp is no ELF program"
# The installed page is docs/kesp.1 with the build's version in its title.
gzip -dc "$stage/usr/share/man/man1/kesp.1.gz" | sed 3d | cmp -s - <(sed 3d docs/kesp.1) ||
  fail "the installed manual page differs from docs/kesp.1"
title=$(gzip -dc "$stage/usr/share/man/man1/kesp.1.gz" | sed -n 3p)
[ "$title" = "$(man_page_header HEAD)" ] ||
  fail "the installed manual page's title is '$title', not '$(man_page_header HEAD)'"
echo "   $title"
check_man_footer "$stage/usr/share/man/man1/kesp.1.gz" "$(release_version HEAD)" "$(man_page_date HEAD)"
check_what_string "$stage/usr/bin/kesp" "$(release_version HEAD)"
mkdir "$work/staged-run"
check_usage "$work/staged-run" "$stage/usr/bin/kesp"

echo "-- CHANGELOG.md, debian/changelog, project(), the manual page and the RPM recipe"
check_release_files

version=$(release_version "$commit")
echo "-- dpkg-buildpackage -us -uc, with the tests, from the source release $version"
rm -rf "$first"
mkdir -p "$first"
build_package "$first" 0022
# What is checked from here on is the commit's, whatever the work tree holds.
tree=$first/kesp-$version
epoch=$(release_epoch "$commit")
deb_version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
[ "$deb_version" = "$version-1" ] || is_release "$version" ||
  fail "a build between releases is Debian version $deb_version, not $version-1"
[ "${deb_version%-*}" = "$version" ] || fail "debian/changelog is version $deb_version, not $version-*"
debs=("kesp_${deb_version}_${arch}.deb" "kesp-dbgsym_${deb_version}_${arch}.deb")
sources=("kesp_${version}.orig.tar.gz" "kesp_${deb_version}.debian.tar.xz" "kesp_${deb_version}.dsc")
for name in "${debs[@]}" "${sources[@]}"; do
  [ -f "$first/$name" ] || fail "dpkg-buildpackage made no $name"
done
grep -qx 'Format: 3.0 (quilt)' "$first/kesp_${deb_version}.dsc" || fail "the source package is not 3.0 (quilt)"
if [ -f "build/source-a/kesp-$version.tar.gz" ]; then
  cmp "$first/kesp_${version}.orig.tar.gz" "build/source-a/kesp-$version.tar.gz" ||
    fail "the .orig.tar.gz is not build/source-a/kesp-$version.tar.gz"
fi
echo "   $(sed -n 's/^Format: //p' "$first/kesp_${deb_version}.dsc"): ${sources[*]}"
grep -E '^(100% tests passed|Total Test time)' "$first/build.log" | sed 's/^/   /'
deb=$first/${debs[0]}

echo "-- lintian"
# Every tag is shown, down to the informational and pedantic ones.
check_lintian "$first/kesp_${deb_version}_${arch}.changes" --display-info --pedantic

echo "-- second build: another tarball, directory, time, time zone, locale and umask"
# The second build leaves the tests out: the package must not depend on
# them, and they have run in the first.
second=$work/elsewhere/second-build
mkdir -p "$second"
build_package "$second" 0007 DEB_BUILD_OPTIONS=nocheck TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
for name in "${debs[@]}" "${sources[@]}"; do
  if ! cmp "$first/$name" "$second/$name"; then
    if command -v diffoscope >/dev/null; then
      diffoscope "$first/$name" "$second/$name" >&2 || true
    fi
    fail "$name is not reproducible"
  fi
  echo "   $(sha256sum "$first/$name" | cut -c1-64)  $name (both builds)"
done
# SOURCE_DATE_EPOCH, from debian/changelog, bounds every time in the package.
latest=$(date -u -d "@$epoch" '+%F %T')
dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk -v latest="$latest" \
  '$4 " " $5 > latest { print; bad = 1 } END { exit bad }' >&2 ||
  fail "files in the package are newer than the changelog's date, $latest"

echo "-- dpkg-deb -c and -f"
listing=$(dpkg-deb -c "$deb")
packaged=$(printf '%s\n' "$listing" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
[ "$packaged" = "$expected_package" ] || fail "the package holds:
$listing"
printf '%s\n' "$listing" | grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/kesp$' ||
  fail "usr/bin/kesp in the package is not root-owned mode 0755"
for field in Package Section Priority Maintainer; do
  from_control=$(sed -n "s/^$field: //p" "$tree/debian/control" | head -n 1)
  [ "$(dpkg-deb -f "$deb" "$field")" = "$from_control" ] ||
    fail "$field is $(dpkg-deb -f "$deb" "$field"), not $from_control as in debian/control"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] || fail "Version is not $deb_version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends, from dpkg-shlibdeps, lacks libc6"
dpkg-deb -x "$deb" "$work/unpacked"
file -b "$work/unpacked/usr/bin/kesp" | grep -q ', stripped' || fail "the packaged kesp is not stripped"
bash "$tree/tests/hostile/check_hardening.sh" "$work/unpacked/usr/bin/kesp" >"$work/hardening" ||
  fail "the packaged kesp is not hardened: $(cat "$work/hardening")"
cmp -s "$work/unpacked/usr/share/doc/kesp/copyright" "$tree/debian/copyright" ||
  fail "the package's copyright file is not debian/copyright"
gzip -dc "$work/unpacked/usr/share/doc/kesp/changelog.gz" | cmp -s - "$tree/CHANGELOG.md" ||
  fail "the package's changelog.gz is not CHANGELOG.md"
gzip -dc "$work/unpacked/usr/share/doc/kesp/README.md.gz" | cmp -s - "$tree/README.md" ||
  fail "the package's README.md.gz is not README.md"
check_what_string "$work/unpacked/usr/bin/kesp" "$version"
check_man_footer "$work/unpacked/usr/share/man/man1/kesp.1.gz" "$version" "$(man_page_date "$commit")"
for completion in bash-completion/completions/kesp:kesp.bash zsh/vendor-completions/_kesp:_kesp \
  fish/vendor_completions.d/kesp.fish:kesp.fish; do
  cmp -s "$work/unpacked/usr/share/${completion%%:*}" "$tree/completion/${completion#*:}" ||
    fail "the package's ${completion%%:*} is not completion/${completion#*:}"
done

echo "-- in a throwaway root: dpkg -i, kesp from PATH, dpkg -r, autopkgtest"
mkdir "$work/root"
call_in_throwaway_root "$work/root" usage_line "installed_checks check_usage check_login_shell_completion" \
  "$deb" "$first/kesp_${deb_version}_${arch}.changes" \
  "$tree/build/pkg-deb-$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kesp.1" "$work" "$first/autopkgtest"
echo "-- package checks passed in $((SECONDS - started)) s; the package is in $first"
