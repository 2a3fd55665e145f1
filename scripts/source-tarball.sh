#!/usr/bin/env bash
# The source release, kesp-<version>.tar.gz, which every distribution's
# package starts from: one folder, kesp-<version>/, holding the commit's
# tree and .tarball-version (make_source_tarball, packaging/common.sh).
#   - it is made twice, from two fresh clones of the commit in two
#     directories, the second under another umask, time zone and locale,
#     and the two must be the same byte for byte: every entry carries one
#     time (SOURCE_DATE_EPOCH: the commit's, or a release's date in
#     debian/changelog), and gzip -n leaves out the name and time it would
#     otherwise record;
#   - it must hold exactly the commit's files but debian/ (which the Debian
#     source package carries beside it) and .tarball-version, under that
#     one folder, with git's modes; a build between releases differs from
#     the commit in the version of the RPM recipe and its %changelog alone;
#   - the build from it takes its version from .tarball-version: the
#     manual page's header and the program's @(#) string name it;
#   - unpacked in a directory of its own, it is built with CMake alone and
#     passes its unit tests, with git made unrunnable and no network at all
#     (a user and mount namespace without interfaces, /usr/bin/git covered):
#     nothing in the build may reach for either.
#
#   KESP_RELEASE_COMMIT  the commit to release (default HEAD)
#   KESP_SOURCE_DIR      where the first tarball and its clone are left
#                        (default build/source-a)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=source-tarball
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages source

started=$SECONDS
jobs=$(nproc)
commit=$(release_commit)
version=$(release_version "$commit")
folder=kesp-$version
name=$folder.tar.gz
first=${KESP_SOURCE_DIR:-build/source-a}
epoch=$(release_epoch "$commit")

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-source.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

echo "-- two builds of $name from clones of $commit"
make_source_tarball "$commit" "$first" >/dev/null
(umask 0007 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
  make_source_tarball "$commit" "$work/another/place" >/dev/null)
cmp "$first/$name" "$work/another/place/$name" || fail "the two tarballs differ"
echo "   $(sha256sum "$first/$name" | cut -c1-64)  $first/$name (both builds)"

echo "-- contents"
entries=$(tar -tzf "$first/$name")
sed -n '1,12s/^/   /p' <<<"$entries"
echo "   ... $(wc -l <<<"$entries") entries"
listed=$(grep -v '/$' <<<"$entries" | LC_ALL=C sort)
expected=$({ git ls-tree -r --name-only "$commit" | grep -v '^debian/' && echo .tarball-version; } |
  sed "s|^|$folder/|" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the tarball does not hold exactly the files of $commit:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listed") || true)"
! grep -qv "^$folder/" <<<"$entries" || fail "an entry lies outside $folder/"
tar -xzf "$first/$name" -C "$work"
[ "$(cat "$work/$folder/.tarball-version")" = "$version" ] ||
  fail ".tarball-version holds '$(cat "$work/$folder/.tarball-version")', not $version"
# Every file but those two is the commit's, mode included.
changed=()
while read -r mode _ blob path; do
  [ "$(git hash-object "$work/$folder/$path")" = "$blob" ] || changed+=("$path")
  case $mode in
    100755) [ "$(stat -c %a "$work/$folder/$path")" = 755 ] || fail "$path is not mode 755" ;;
    *) [ "$(stat -c %a "$work/$folder/$path")" = 644 ] || fail "$path is not mode 644" ;;
  esac
done < <(git ls-tree -r "$commit" | grep -v $'\tdebian/')
if is_release "$version"; then
  [ ${#changed[@]} -eq 0 ] || fail "the release's tarball differs from $commit in: ${changed[*]}"
else
  [ "${changed[*]}" = "packaging/rpm/kesp.spec" ] ||
    fail "the tarball differs from $commit in: ${changed[*]}"
  [ "$(sed -n 's/^Version:[[:space:]]*//p' "$work/$folder/packaging/rpm/kesp.spec")" = "$(rpm_version "$version")" ] ||
    fail "the tarball's RPM recipe is not version $(rpm_version "$version")"
fi
echo "   $version, in .tarball-version$(is_release "$version" || echo " and the RPM recipe")"
latest=$(date -u -d "@$epoch" '+%F %T')
TZ=UTC tar -tvzf "$first/$name" --full-time | awk -v latest="$latest" \
  '$4 " " $5 != latest { print; bad = 1 } END { exit bad }' >&2 ||
  fail "entries in the tarball do not carry the time $latest"

echo "-- built from the unpacked tarball with CMake alone: no git, no network"
# The unit tests are labelled where labels exist; otherwise their program
# is run itself.
# shellcheck disable=SC2016 # expanded by the inner shell
if ! unshare --user --map-root-user --mount --net -- bash -euc '
  mount --bind /dev/null "$(command -v git || echo /usr/bin/git)" 2>/dev/null || true
  ! git --version >/dev/null 2>&1 || { echo "git still runs" >&2; exit 1; }
  ! getent hosts deb.debian.org >/dev/null || { echo "the network is still there" >&2; exit 1; }
  cd "$1"
  cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_FUZZ=OFF
  cmake --build build/check -j "$2"
  cd build/check
  if ctest -N -L unit | grep -q "^Total Tests: [1-9]"; then
    ctest -j "$2" -L unit --output-on-failure --timeout 120
  else
    tests/unit/kesp_unit_tests --gtest_brief=1
  fi
' source-tarball "$work/$folder" "$jobs" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "the unpacked tarball did not build or pass its unit tests without git and network"
fi
grep -qxF "$(man_page_header "$commit")" <(head -n 3 "$work/$folder/build/check/kesp.1") ||
  fail "the manual page built from the tarball does not name kesp $version"
check_what_string "$work/$folder/build/check/kesp" "$version"
grep -E '^\[  (PASSED|FAILED)|tests passed' "$work/build.log" | sed 's/^/   /'

echo "-- source tarball passed in $((SECONDS - started)) s; it is $first/$name"
