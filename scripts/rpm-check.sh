#!/usr/bin/env bash
# kesp's RPM, for Fedora, openSUSE and the other RPM distributions, built
# here on Debian from the source release with the RPM recipe in
# packaging/rpm/:
#   - the source tarball is made from a clone of the commit as
#     scripts/source-tarball.sh makes it (and must equal that script's, when
#     it has run for the same commit); the recipe is the tarball's own;
#   - the recipe's Version must be the release's, and its %changelog's top
#     entry that release on the date CHANGELOG.md gives it;
#   - `rpmbuild --nodeps -ba` builds the source and binary packages: there
#     are no Fedora build roots here, so the build requirements are Debian's
#     packages, and packaging/rpm/build-root.macros adds what a Fedora build
#     root sets (debuginfo packages, the times of a reproducible build);
#     the recipe's %check runs the unit tests;
#   - rpmlint, with Fedora's settings (packaging/rpm/rpmlint.toml), on the
#     recipe and both packages: an error fails the stage, and so does any
#     warning but those named below with their reasons;
#   - the packages' contents are listed, and the files kesp must ship are
#     looked for;
#   - the binary package is unpacked with rpm2cpio and cpio, and its kesp
#     run with no terminal;
#   - a second build must give the same packages byte for byte. Both builds
#     use one build directory, as every mock build uses /builddir: the
#     source package records the paths of its build scripts.
# The first build's packages are left in build/rpm-a, the second's in
# build/rpm-b.
#
#   KESP_RELEASE_COMMIT  the commit to build (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=rpm-check
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages build rpm

# The warnings rpmlint may still give, as patterns of what follows "W: ".
# Each one's reason:
#   no-url-tag, invalid-url Source0: kesp has no public home page yet, so the
#     recipe has no URL and its Source0 names only the file, which
#     scripts/source-tarball.sh makes; both come with a home page.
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
# rpmbuild's directory for both builds; outside the tree of either build's
# results, and emptied before each.
topdir=$PWD/build/rpm-top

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
[ "$recipe_version" = "$version" ] || fail "the RPM recipe is version $recipe_version, not $version"
released=$(sed -n "s/^## $version (\([0-9-]*\))\$/\1/p" "$first/kesp/CHANGELOG.md")
[ -n "$released" ] || fail "CHANGELOG.md has no entry '## $version (YYYY-MM-DD)'"
top_entry=$(sed -n '/^%changelog/{n;p;q}' "$recipe")
[[ $top_entry == "* $(LC_ALL=C date -u -d "$released" '+%a %b %d %Y') "*" - $version-1" ]] ||
  fail "the RPM recipe's %changelog begins '$top_entry', not release $version-1 of $released"

# build_packages DIR: the source and binary packages from the tarball and
# the recipe, into DIR, rpmbuild's output in DIR/rpmbuild.log.
build_packages() {
  local out=$1
  rm -rf "$topdir" "$out/packages"
  mkdir -p "$topdir/SOURCES" "$topdir/SPECS" "$topdir/tmp" "$out/packages"
  cp "$tarball" "$topdir/SOURCES/"
  cp "$recipe" "$topdir/SPECS/"
  # The source package holds the two files with their times.
  touch -d "@$commit_time" "$topdir/SOURCES/$name" "$topdir/SPECS/kesp.spec"
  if ! rpmbuild --nodeps -ba --load="$PWD/$first/kesp/packaging/rpm/build-root.macros" \
    --define "_topdir $topdir" --define "_tmppath $topdir/tmp" \
    "$topdir/SPECS/kesp.spec" >"$out/rpmbuild.log" 2>&1; then
    tail -n 60 "$out/rpmbuild.log" >&2
    fail "rpmbuild failed; its output is in $out/rpmbuild.log"
  fi
  grep -q '^\[  PASSED  \] [1-9]' "$out/rpmbuild.log" || fail "%check ran no unit tests"
  cp "$topdir"/SRPMS/*.rpm "$topdir"/RPMS/*/*.rpm "$out/packages/"
  rm -rf "$topdir"
}

echo "-- rpmbuild --nodeps -ba, twice"
build_packages "$first"
mkdir -p "$second"
build_packages "$second"
source_package=$first/packages/kesp-$version-1.src.rpm
binary_package=$first/packages/kesp-$version-1.$arch.rpm
[ -f "$source_package" ] && [ -f "$binary_package" ] ||
  fail "rpmbuild made $(ls "$first/packages"), not kesp-$version-1.src.rpm and .$arch.rpm"
grep '^\[  PASSED  \]' "$first/rpmbuild.log" | sed 's/^/   %check: /'
(cd "$first/packages" && ls) >"$first/names"
(cd "$second/packages" && ls) | cmp -s - "$first/names" ||
  fail "the two builds made different packages: $(ls "$second/packages")"
while read -r package; do
  cmp -s "$first/packages/$package" "$second/packages/$package" ||
    fail "the two builds of $package differ"
  echo "   $(sha256sum "$first/packages/$package" | cut -c1-64)  $package (both builds)"
done <"$first/names"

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

echo "-- contents of kesp-$version-1.$arch.rpm"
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
grep -qx '/usr/share/doc/kesp[^/]*/README.md' <<<"$contents" || fail "the package lacks README.md"
! grep -v '^/usr/' <<<"$contents" || fail "the package has files outside /usr"
echo "-- contents of kesp-$version-1.src.rpm"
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
check_one_second_run "$(cd "$unpacked/run" && pwd)" "$(cd "$unpacked/root" && pwd)/usr/bin/kesp"
echo "   kesp 1 x: status 0, the one-second countdown and the banner, today in KESP.LOG"

echo "-- RPM check passed in $((SECONDS - started)) s; the packages are in $first/packages"
