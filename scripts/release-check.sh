#!/usr/bin/env bash
# What makes a commit a release, and what its release would be:
#   - the versions of cmake/Version.cmake, in a small repository of its
#     own: a commit whose CHANGELOG.md opens with project()'s release is
#     that release, in a clone, a shallow clone and a git archive (tar or
#     zip) alike, tagged or not; a snapshot after it, one before the next
#     (project() raised ahead of its release), and a tree with neither git
#     nor a commit sort as they must, release < snapshot < later snapshot
#     < pre-release < next release, for dpkg (with and without a Debian
#     revision) and for rpm (in the RPM's spelling, rpm_version);
#   - the READMEs of the downloads, filled in for a release and for HEAD
#     (fill_readme in packaging/common.sh): every title's rule is as long as
#     the title;
#   - the release of HEAD: in a scratch clone, the next release (project()'s
#     when it is not released yet, else the one after it) is cut as
#     docs/RELEASING.md says (scripts/cut-release.sh) and committed; it must
#     build as exactly that version in the source tarball, the Debian
#     package (built without its tests, which the package stage runs), its
#     manual page, footer and @(#) string, and the RPM recipe, and pass
#     lintian as the package stage's does. A HEAD that is itself a release
#     is checked by the other stages;
#   - a release is one commit's tree: a HEAD that builds as the same release
#     as the commit before it must have that commit's tree (a change after
#     the cut opens "## Unreleased" again).
#
#   KESP_RELEASE_COMMIT  the commit whose release is checked (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name="release-check"
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages build release

started=$SECONDS
commit=$(release_commit)
work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-release.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
source_dir=$PWD

# version_of DIR [COMMIT]: the version cmake/Version.cmake gives the tree or
# clone DIR.
version_of() {
  cmake -DKESP_SOURCE_DIR="$1" ${2:+-DKESP_COMMIT="$2"} -P "$source_dir/cmake/Version.cmake"
}

# expect_version WHAT VERSION DIR [COMMIT]
expect_version() {
  local got
  got=$(version_of "$3" ${4:+"$4"})
  [ "$got" = "$2" ] || fail "$1 is version $got, not $2"
  echo "   $1: $got"
}

# versions_ordered A B: A comes before B for dpkg and for rpm.
versions_ordered() {
  local one two
  one=$(rpm_version "$1") two=$(rpm_version "$2")
  dpkg --compare-versions "$1" lt "$2" || fail "dpkg does not put $1 before $2"
  dpkg --compare-versions "$1-1" lt "$2-1" || fail "dpkg does not put $1-1 before $2-1"
  [ "$(rpm --eval "%{lua: print(rpm.vercmp('$one', '$two'))}")" = -1 ] ||
    fail "rpm does not put $one before $two"
  echo "   $1 < $2 (rpm: $one < $two)"
}

echo "-- versions from the tree, in a repository of its own"
repo=$work/versions
mkdir -p "$repo/cmake"
cp cmake/archive-commit.txt "$repo/cmake/"
cp .gitattributes "$repo/"
git -C "$repo" init -q -b main
# commit_at TIME MESSAGE: commits everything with committer time TIME (UTC).
commit_at() {
  git -C "$repo" add -A
  GIT_AUTHOR_DATE="$1 +0000" GIT_COMMITTER_DATE="$1 +0000" git -C "$repo" -c user.name=kesp \
    -c user.email=kesp@example.org commit -q -m "$2"
  git -C "$repo" rev-parse HEAD
}
# set_tree RELEASE HEADING...: CMakeLists.txt's project() and CHANGELOG.md's
# headings.
set_tree() {
  echo "project(kesp VERSION $1 LANGUAGES CXX)" >"$repo/CMakeLists.txt"
  shift
  { echo "# Changes" && printf '\n%s\n\n- a change\n' "$@"; } >"$repo/CHANGELOG.md"
}
set_tree 1.0.0.2 "## 1.0.0.2 (2027-01-01)" "## 1.0.0.1 (2026-12-22)"
released=$(commit_at "2027-01-01 12:00:00" "Release 1.0.0.2")
git -C "$repo" branch released
set_tree 1.0.0.2 "## Unreleased" "## 1.0.0.2 (2027-01-01)" "## 1.0.0.1 (2026-12-22)"
after=$(commit_at "2027-01-02 08:30:05" "A change")
git -C "$repo" tag v1.0.0.2
echo "another" >>"$repo/CHANGELOG.md"
later=$(commit_at "2027-01-02 09:00:00" "Another change")
git -C "$repo" branch later
sed -i 's/1\.0\.0\.2 LANGUAGES/1.0.0.3 LANGUAGES/' "$repo/CMakeLists.txt"
before=$(commit_at "2027-01-03 10:00:00" "Raise the version ahead of the release")
git -C "$repo" branch before
sed -i 's/^## Unreleased$/## 1.0.0.3 (2027-01-04)/' "$repo/CHANGELOG.md"
next=$(commit_at "2027-01-04 12:00:00" "Release 1.0.0.3")
git -C "$repo" branch next

snapshot_after=1.0.0.2+git20270102083005.${after:0:12}
snapshot_later=1.0.0.2+git20270102090000.${later:0:12}
snapshot_before=1.0.0.3~git20270103100000.${before:0:12}
expect_version "the release commit of 1.0.0.2" 1.0.0.2 "$repo" "$released"
expect_version "a commit after it, tagged v1.0.0.2" "$snapshot_after" "$repo" "$after"
expect_version "a later commit" "$snapshot_later" "$repo" "$later"
expect_version "project() raised to 1.0.0.3" "$snapshot_before" "$repo" "$before"
expect_version "the release commit of 1.0.0.3" 1.0.0.3 "$repo" "$next"
for branch in released later next; do
  git clone -q --depth 1 --branch "$branch" "file://$repo" "$work/shallow-$branch"
  [ "$(git -C "$work/shallow-$branch" rev-list --count HEAD)" = 1 ] || fail "the clone of $branch is not shallow"
done
expect_version "a shallow clone of 1.0.0.2's release" 1.0.0.2 "$work/shallow-released"
expect_version "a shallow clone of the later commit" "$snapshot_later" "$work/shallow-later"
expect_version "a shallow clone of 1.0.0.3's release" 1.0.0.3 "$work/shallow-next"
mkdir "$work/tar-later" "$work/zip-later" "$work/tar-released"
git -C "$repo" archive --format=tar later | tar -x -C "$work/tar-later"
git -C "$repo" archive --format=zip -o "$work/later.zip" later
(cd "$work/zip-later" && unzip -q "$work/later.zip")
git -C "$repo" archive --format=tar released | tar -x -C "$work/tar-released"
expect_version "git archive of the later commit" "$snapshot_later" "$work/tar-later"
expect_version "its zip" "$snapshot_later" "$work/zip-later"
expect_version "git archive of 1.0.0.2's release" 1.0.0.2 "$work/tar-released"
# Trees without git and without the commit, as a copy of a checkout is.
for kind in later before; do
  mkdir "$work/copy-$kind"
  git -C "$repo" archive --format=tar "$kind" | tar -x -C "$work/copy-$kind"
  cp cmake/archive-commit.txt "$work/copy-$kind/cmake/"
done
unknown_after=1.0.0.2+git0.unknown
unknown_before=1.0.0.3~git0.unknown
expect_version "a copy of the later commit's files" "$unknown_after" "$work/copy-later"
expect_version "a copy of the raised commit's files" "$unknown_before" "$work/copy-before"
echo "-- in order for dpkg and rpm"
order=(1.0.0.2 "$unknown_after" "$snapshot_after" "$snapshot_later" "$unknown_before" "$snapshot_before"
  1.0.0.3)
for ((i = 1; i < ${#order[@]}; i++)); do
  versions_ordered "${order[i - 1]}" "${order[i]}"
done

head_version=$(release_version "$commit")
echo "-- the downloads' READMEs: every rule of = or - as long as the title above it"
for template in packaging/linux/README packaging/windows/README.txt; do
  for version in 1.0.0.2 "$head_version"; do
    for arch in x86_64 aarch64; do
      fill_readme "$template" "$version" "$arch" | awk -v name="$template" '
        /^(=+|-+)$/ && length($0) >= 3 && length($0) != length(previous) {
          printf "%s: the rule under \"%s\" is %d long\n", name, previous, length($0); bad = 1
        }
        { previous = $0 }
        END { exit bad }' >&2 || fail "$template's rules do not fit its titles"
    done
  done
  echo "   $template: $(fill_readme "$template" "$head_version" x86_64 | head -n 1)"
done

echo "-- HEAD, $head_version"
if is_release "$head_version"; then
  if git rev-parse -q --verify "$commit^" >/dev/null &&
    [ "$(release_version "$commit^")" = "$head_version" ] &&
    [ "$(git rev-parse "$commit^{tree}")" != "$(git rev-parse "$commit^^{tree}")" ]; then
    fail "HEAD and the commit before it are both the release $head_version, with different trees: open '## Unreleased' in CHANGELOG.md for the change"
  fi
  echo "   a release, which the other stages check; the commit before it is another version or the same tree"
  echo "-- release check passed in $((SECONDS - started)) s"
  exit 0
fi
release=${head_version%%[+~]*}
if [[ $head_version == *~* ]]; then
  cut=$release
else
  cut=${release%.*}.$((${release##*.} + 1))
fi
date=$(date -u +%F)

echo "-- the release $cut of $date, cut in a clone of $commit"
clone=$work/cut
clone_commit "$commit" "$clone"
(cd "$clone" && bash scripts/cut-release.sh "$cut" "$date" | sed 's/^/   /' &&
  git add -A && git -c user.name=kesp -c user.email=kesp@example.org commit -q -m "Release $cut")
cd "$clone"
expect_version "the cut" "$cut" "$PWD"
versions_ordered "$head_version" "$cut"

echo "-- its Debian package, built without the tests"
deb_dir=$work/deb
mkdir "$deb_dir"
tree=$(debian_source_tree HEAD "$deb_dir")
if ! (cd "$tree" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -Pnocheck -J"$(nproc)") \
  >"$deb_dir/build.log" 2>&1; then
  cat "$deb_dir/build.log" >&2
  fail "dpkg-buildpackage failed for the release $cut"
fi
arch=$(dpkg --print-architecture)
deb=$deb_dir/kesp_${cut}-1_$arch.deb
[ -f "$deb" ] || fail "dpkg-buildpackage made no ${deb##*/}"
[ -f "$deb_dir/kesp_$cut.orig.tar.gz" ] || fail "the source release is not kesp-$cut.tar.gz"
[ "$(dpkg-deb -f "$deb" Version)" = "$cut-1" ] || fail "the package is version $(dpkg-deb -f "$deb" Version)"
check_lintian "$deb_dir/kesp_${cut}-1_$arch.changes" --display-info --pedantic
dpkg-deb -x "$deb" "$deb_dir/unpacked"
check_what_string "$deb_dir/unpacked/usr/bin/kesp" "$cut"
gzip -dc "$deb_dir/unpacked/usr/share/man/man1/kesp.1.gz" | sed -n 3p | grep -qxF "$(man_page_header HEAD)" ||
  fail "the manual page's title line is not '$(man_page_header HEAD)'"
check_man_footer "$deb_dir/unpacked/usr/share/man/man1/kesp.1.gz" "$cut" "$date"

echo "-- its source tarball and RPM recipe"
tarball=$(make_source_tarball HEAD "$work/source")
[ "${tarball##*/}" = "kesp-$cut.tar.gz" ] || fail "the source release is ${tarball##*/}"
tar -xzf "$tarball" -O "kesp-$cut/packaging/rpm/kesp.spec" | cmp -s - packaging/rpm/kesp.spec ||
  fail "the release's tarball has another RPM recipe than its commit"
[ "$(tar -xzf "$tarball" -O "kesp-$cut/.tarball-version")" = "$cut" ] || fail "its .tarball-version is not $cut"
[ "$(rpmspec -q --srpm --qf '%{VERSION}' packaging/rpm/kesp.spec)" = "$cut" ] ||
  fail "the RPM recipe is not version $cut"
top_entry=$(sed -n '/^%changelog/{n;p;q}' packaging/rpm/kesp.spec)
[[ $top_entry == "* $(LC_ALL=C date -u -d "$date" '+%a %b %d %Y') "*" - $cut-1" ]] ||
  fail "the RPM recipe's %changelog begins '$top_entry'"
echo "   ${tarball##*/}; RPM $cut-1: $top_entry"
echo "-- release check passed in $((SECONDS - started)) s"
