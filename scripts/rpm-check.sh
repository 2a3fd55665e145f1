#!/usr/bin/env bash
# kesp's RPM, for Fedora, openSUSE and the other RPM distributions, built
# here on Debian from the source release with the RPM recipe in
# packaging/rpm/:
#   - the source tarball is made from a clone of the commit as
#     scripts/source-tarball.sh makes it (and must equal that script's, when
#     it has run for the same commit); the recipe is the tarball's own;
#   - a build between releases has a version that dpkg and rpm (in the
#     RPM's spelling, rpm_version in packaging/common.sh) order after the
#     release before it, before the next and after the commit before it;
#   - the recipe's Version must be the build's version, and its
#     %changelog's top entry that release on the date CHANGELOG.md gives it,
#     or for a build between releases the entry for its commit;
#   - `rpmbuild --nodeps -ba` builds the source and binary packages: there
#     are no Fedora build roots here, so the build requirements are Debian's
#     packages, and packaging/rpm/build-root.macros adds what a Fedora build
#     root sets (debuginfo packages, the times of a reproducible build);
#     the recipe's %check runs the unit tests, the only tests it builds;
#   - rpmlint, with Fedora's settings (packaging/rpm/rpmlint.toml), on the
#     recipe and both packages: an error fails the stage, and so does any
#     warning but those named below with their reasons;
#   - the packages' contents are listed, and the files kesp must ship are
#     looked for, README.md and CHANGELOG.md among them;
#   - the binary package is unpacked with rpm2cpio and cpio, its kesp
#     carries its version as an @(#) string and runs with no terminal; installed with rpm -i in a throwaway root, it
#     passes rpm -V, completes kesp 10 W in fresh login shells of bash, zsh
#     and fish, and rpm -e removes it;
#   - the packages are the same bytes from any directory, umask, time zone
#     and locale. The files in the binary, debuginfo and debugsource
#     packages of a second build, in another directory of another length,
#     under umask 0007, another time zone and locale, must equal the
#     first's: the recipe maps the build directory out of the debugging
#     data, which the build-id hashes. The source package records its
#     recipe with rpmbuild's own directories written out, and each binary
#     package the source package's digest, so whole packages are the same
#     where those directories are, as in every mock build (/builddir/build):
#     the second build runs with its directory bound at one fixed path in a
#     mount namespace of its own, and a third, from a third directory under
#     umask 0022 bound at that path too, must give the same four packages.
# The first build's packages are left in build/rpm-a, the second's in
# build/rpm-b.
#
#   KESP_RELEASE_COMMIT  the commit to build (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=rpm-check
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages build rpm completion

# The warnings rpmlint may still give, as patterns of what follows "W: ".
# Each one's reason:
#   no-url-tag, invalid-url Source0: kesp has no public address yet (neither
#     the README nor the docs name one), so the recipe has no URL and its
#     Source0 names only the file, which scripts/source-tarball.sh makes;
#     both come with an address (docs/RELEASING.md).
#   no-manual-page-for-binary kesp: rpmlint 2.4.0 (Debian 12) collects the
#     section of each manual page, 1, where it means the page's name, so it
#     finds no page for any program; kesp.1.gz is looked for below.
allowed_warnings=(
  'no-url-tag'
  'invalid-url Source0: kesp-*.tar.gz'
  'no-manual-page-for-binary kesp'
)

started=$SECONDS
commit=$(release_commit)
version=$(release_version "$commit")
name=kesp-$version.tar.gz
commit_time=$(git show -s --format=%ct "$commit")
arch=$(rpm --eval '%{_arch}')
first=build/rpm-a
second=build/rpm-b
work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-rpm.XXXXXX")
cleanup() { $sudo rm -rf "$work"; }
trap cleanup EXIT
# The fixed path at which the second and third builds see their directory.
fixed_topdir=/mnt/kesp-rpmbuild

rpm_form=$(rpm_version "$version")
echo "-- version $version (RPM: $rpm_form), as dpkg and rpm order it"
# versions_ordered A B: A comes before B for dpkg (as upstream version and
# with a Debian revision) and for rpm (in the RPM's spelling).
versions_ordered() {
  local one two
  one=$(rpm_version "$1") two=$(rpm_version "$2")
  dpkg --compare-versions "$1" lt "$2" && dpkg --compare-versions "$1-1" lt "$2-1" &&
    [ "$(rpm --eval "%{lua: print(rpm.vercmp('$one', '$two'))}")" = -1 ] ||
    fail "dpkg or rpm does not put $1 before $2"
  echo "   $1 < $2"
}
if ! is_release "$version"; then
  release=${version%%[+~]*}
  if [[ $version == *+* ]]; then
    versions_ordered "$release" "$version"
    versions_ordered "$version" "${release%.*}.$((${release##*.} + 1))"
  else
    versions_ordered "$version" "$release"
  fi
  # Two commits of the same second are told apart by their hashes alone,
  # in no order.
  if git rev-parse -q --verify "$commit^" >/dev/null &&
    [ "$(git show -s --format=%ct "$commit^")" != "$commit_time" ]; then
    versions_ordered "$(release_version "$commit^")" "$version"
  fi
fi

echo "-- $name from a clone of $commit"
tarball=$(make_source_tarball "$commit" "$first")
if [ -f "build/source-a/$name" ] &&
  [ "$(git -C build/source-a/kesp rev-parse HEAD 2>/dev/null)" = "$commit" ]; then
  cmp "$tarball" "build/source-a/$name" || fail "$tarball is not build/source-a/$name"
  echo "   the same bytes as build/source-a/$name"
fi
recipe=$first/kesp.spec
tar -xzf "$tarball" -O "kesp-$version/packaging/rpm/kesp.spec" >"$recipe"

recipe_version=$(rpmspec -q --srpm --qf '%{VERSION}' "$recipe")
[ "$recipe_version" = "$rpm_form" ] || fail "the RPM recipe is version $recipe_version, not $rpm_form"
if is_release "$version"; then
  released=$(sed -n "s/^## $version (\([0-9-]*\))\$/\1/p" "$first/kesp/CHANGELOG.md")
  [ -n "$released" ] || fail "CHANGELOG.md has no entry '## $version (YYYY-MM-DD)'"
else
  released=$(TZ=UTC0 git show -s --date=format-local:%F --format=%cd "$commit")
fi
top_entry=$(sed -n '/^%changelog/{n;p;q}' "$recipe")
[[ $top_entry == "* $(LC_ALL=C date -u -d "$released" '+%a %b %d %Y') "*" - $rpm_form-1" ]] ||
  fail "the RPM recipe's %changelog begins '$top_entry', not release $rpm_form-1 of $released"
echo "   $top_entry"

# build_packages DIR TOPDIR [FIXED]: the source and binary packages from the
# tarball and the recipe, into DIR/packages, rpmbuild's output in
# DIR/rpmbuild.log. rpmbuild works in TOPDIR, emptied first, or with FIXED given, at
# the path FIXED, where TOPDIR is bound in a mount namespace of its own.
# The umask, time zone and locale are the caller's.
build_packages() {
  local out=$1 topdir=$2 fixed=${3:-} where
  rm -rf "$topdir" "$out/packages"
  mkdir -p "$topdir/SOURCES" "$topdir/SPECS" "$topdir/tmp" "$out/packages"
  # The source package holds the two files with their modes and times,
  # whatever the umask they were made under.
  install -m 0644 "$tarball" "$topdir/SOURCES/"
  install -m 0644 "$recipe" "$topdir/SPECS/"
  touch -d "@$commit_time" "$topdir/SOURCES/$name" "$topdir/SPECS/kesp.spec"
  where=${fixed:-$topdir}
  # sudo would drop the time zone and the locale.
  local build=(env ${TZ+"TZ=$TZ"} ${LC_ALL+"LC_ALL=$LC_ALL"} rpmbuild --nodeps -ba --load="$PWD/$first/kesp/packaging/rpm/build-root.macros"
    --define "_topdir $where" --define "_tmppath $where/tmp" "$where/SPECS/kesp.spec")
  local status=0
  if [ -n "$fixed" ]; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    $sudo unshare --mount --propagation private -- bash -euc '
      mount -t tmpfs -o mode=0755 kesp-rpmbuild "$(dirname "$1")"
      mkdir "$1"
      mount --bind "$2" "$1"
      umask "$3"
      shift 3
      exec "$@"' fixed-topdir "$fixed" "$topdir" "$(umask)" "${build[@]}" >"$out/rpmbuild.log" 2>&1 ||
      status=$?
  else
    "${build[@]}" >"$out/rpmbuild.log" 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$out/rpmbuild.log" >&2
    fail "rpmbuild failed; its output is in $out/rpmbuild.log"
  fi
  grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$out/rpmbuild.log" ||
    fail "%check ran no unit tests"
  cp "$topdir"/SRPMS/*.rpm "$topdir"/RPMS/*/*.rpm "$out/packages/"
  $sudo rm -rf "$topdir"
}

# same_packages DIR1 DIR2 PACKAGE...: each PACKAGE is the same in both.
same_packages() {
  local one=$1 two=$2 package
  shift 2
  for package in "$@"; do
    [ -f "$two/packages/$package" ] || fail "the build in $two made no $package"
    cmp -s "$one/packages/$package" "$two/packages/$package" ||
      fail "the builds of $package in $one and $two differ"
    echo "   $(sha256sum "$one/packages/$package" | cut -c1-64)  $package"
  done
}

echo "-- rpmbuild --nodeps -ba in $PWD/build/rpm-top, umask 0022"
(umask 0022 && build_packages "$first" "$PWD/build/rpm-top")
source_package=$first/packages/kesp-$rpm_form-1.src.rpm
binary_package=$first/packages/kesp-$rpm_form-1.$arch.rpm
[ -f "$source_package" ] && [ -f "$binary_package" ] ||
  fail "rpmbuild made $(ls "$first/packages"), not kesp-$rpm_form-1.src.rpm and .$arch.rpm"
grep -E '^(100% tests passed|Total Test time)' "$first/rpmbuild.log" | sed 's/^/   %check: /'
binaries=()
for package in "$first"/packages/*."$arch".rpm; do binaries+=("${package##*/}"); done
[ ${#binaries[@]} -eq 3 ] || fail "rpmbuild made ${binaries[*]}, not kesp and its debuginfo and debugsource"

echo "-- again at $fixed_topdir, bound from $work/a/much/longer/path, umask 0007, another time zone and locale"
mkdir -p "$second"
(umask 0007 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
  build_packages "$second" "$work/a/much/longer/path/rpm-top" "$fixed_topdir")

for package in "${binaries[@]}"; do
  rpm2cpio "$first/packages/$package" | cmp -s - <(rpm2cpio "$second/packages/$package") ||
    fail "the files in $package differ between $first and $second"
  echo "   the same files in $package"
done

echo "-- once more at $fixed_topdir, bound from $work/third, umask 0022"
(umask 0022 && build_packages "$work/third-results" "$work/third" "$fixed_topdir")
same_packages "$second" "$work/third-results" "${binaries[@]}" "${source_package##*/}"

echo "-- rpmlint on the recipe and both packages"
lint_status=0
lint=$(rpmlint -c "$first/kesp/packaging/rpm/rpmlint.toml" "$recipe" "$source_package" \
  "$binary_package" 2>&1) || lint_status=$?
sed -n '/^rpmlint:/,$p' <<<"$lint" | sed '/^$/d; s/^/   /'
! grep -q ': E: ' <<<"$lint" || fail "rpmlint found errors"
while IFS= read -r warning; do
  for allowed in "${allowed_warnings[@]}"; do
    # shellcheck disable=SC2053 # the allowed warnings are patterns
    [[ ${warning#*: W: } == $allowed ]] && continue 2
  done
  fail "rpmlint's warning is not one of those this stage names: $warning"
done < <(grep ': W: ' <<<"$lint" || true)
# Warnings alone leave rpmlint's status 0 with Fedora's threshold; anything
# else is a failure of its own.
[ "$lint_status" -eq 0 ] || fail "rpmlint ended with status $lint_status"

echo "-- contents of kesp-$rpm_form-1.$arch.rpm"
rpm -qp --qf '   License: %{LICENSE}; built on %{BUILDHOST} at %{BUILDTIME:date}\n' "$binary_package"
[ "$(rpm -qp --qf '%{LICENSE}' "$binary_package")" = MIT ] || fail "the package's licence is not MIT"
contents=$(rpm -qlp "$binary_package")
rpm -qlpv "$binary_package" | sed 's/^/   /'
for path in /usr/bin/kesp /usr/share/man/man1/kesp.1.gz \
  /usr/share/bash-completion/completions/kesp /usr/share/zsh/site-functions/_kesp \
  /usr/share/fish/vendor_completions.d/kesp.fish; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -qx '/usr/share/licenses/kesp[^/]*/LICENSE' <<<"$contents" || fail "the package lacks LICENSE"
for doc in README.md CHANGELOG.md; do
  grep -qx "/usr/share/doc/kesp[^/]*/$doc" <<<"$contents" || fail "the package lacks $doc"
done
! grep -v '^/usr/' <<<"$contents" || fail "the package has files outside /usr"
echo "-- contents of kesp-$rpm_form-1.src.rpm"
rpm -qlpv "$source_package" | sed 's/^/   /'
[ "$(rpm -qlp "$source_package" | LC_ALL=C sort | tr '\n' ' ')" = "$name kesp.spec " ] ||
  fail "the source package holds more or less than $name and the recipe"

echo "-- kesp unpacked from the package, run with no terminal"
unpacked=$first/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked/root" "$unpacked/run"
rpm2cpio "$binary_package" | (cd "$unpacked/root" && cpio -idm --quiet)
echo "   file: $(file -b "$unpacked/root/usr/bin/kesp")"
[[ $(file -b "$unpacked/root/usr/bin/kesp") == *", stripped"* ]] || fail "kesp is not stripped"
for completion in bash-completion/completions/kesp:kesp.bash zsh/site-functions/_kesp:_kesp \
  fish/vendor_completions.d/kesp.fish:kesp.fish; do
  cmp -s "$unpacked/root/usr/share/${completion%%:*}" "$first/kesp/completion/${completion#*:}" ||
    fail "the package's ${completion%%:*} is not completion/${completion#*:}"
done
check_what_string "$unpacked/root/usr/bin/kesp" "$version"
check_one_second_run "$(cd "$unpacked/run" && pwd)" "$(cd "$unpacked/root" && pwd)/usr/bin/kesp"
echo "   kesp 1 x: status 0, the one-second countdown and the banner, today in KESP.LOG"

echo "-- rpm -i in a throwaway root: rpm -V, kesp from PATH, completion, rpm -e"
# installed_rpm PACKAGE WORK: run as root where installing leaves no trace.
# Fedora's zsh searches /usr/share/zsh/site-functions, where the package
# puts _kesp, and Debian's does not: the zsh here is given that directory.
installed_rpm() {
  # A database of its own: Debian's rpm keeps its database in the home
  # directory, which the throwaway root does not cover.
  local database=(--dbpath "$2/rpmdb")
  rpm "${database[@]}" -i --nodeps "$1"
  # The dependencies are on Fedora's packages, which this database lacks.
  rpm "${database[@]}" -V --nodeps kesp || fail "rpm -V kesp found changed files"
  [ "$(command -v kesp)" = /usr/bin/kesp ] || fail "kesp from PATH is $(command -v kesp)"
  mkdir "$2/run"
  check_one_second_run "$2/run" kesp
  check_login_shell_completion "$2/completion" /usr/share/zsh/site-functions
  rpm "${database[@]}" -e kesp
  [ ! -e /usr/bin/kesp ] || fail "/usr/bin/kesp is still there after rpm -e"
  echo "   rpm -i, rpm -V, kesp 1 x from PATH, completion, rpm -e"
}
mkdir "$work/root" "$work/installed"
call_in_throwaway_root "$work/root" "" "installed_rpm check_login_shell_completion" \
  "$(cd "$(dirname "$binary_package")" && pwd)/${binary_package##*/}" "$work/installed"

echo "-- RPM check passed in $((SECONDS - started)) s; the packages are in $first/packages"
