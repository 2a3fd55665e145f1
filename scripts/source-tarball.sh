#!/usr/bin/env bash
# The source release, kesp-<version>.tar.gz, which every distribution's
# package starts from: one folder, kesp-<version>/, holding the commit's
# tree as `git archive` gives it.
#   - it is made twice, from two fresh clones of the commit in two
#     directories, and the two must be the same byte for byte: every entry
#     carries the commit's time (SOURCE_DATE_EPOCH), and gzip -n leaves out
#     the name and time it would otherwise record;
#   - it must hold exactly the commit's files, under that one folder;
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
epoch=$(git show -s --format=%ct "$commit")

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-source.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

echo "-- two builds of $name from clones of $commit"
make_source_tarball "$commit" "$first" >/dev/null
make_source_tarball "$commit" "$work/another/place" >/dev/null
cmp "$first/$name" "$work/another/place/$name" || fail "the two tarballs differ"
echo "   $(sha256sum "$first/$name" | cut -c1-64)  $first/$name (both builds)"

echo "-- contents"
entries=$(tar -tzf "$first/$name")
sed -n '1,12s/^/   /p' <<<"$entries"
echo "   ... $(wc -l <<<"$entries") entries"
listed=$(grep -v '/$' <<<"$entries" | LC_ALL=C sort)
expected=$(git ls-tree -r --name-only "$commit" | sed "s|^|$folder/|" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the tarball does not hold exactly the files of $commit:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listed") || true)"
! grep -qv "^$folder/" <<<"$entries" || fail "an entry lies outside $folder/"
latest=$(date -u -d "@$epoch" '+%F %T')
TZ=UTC tar -tvzf "$first/$name" --full-time | awk -v latest="$latest" \
  '$4 " " $5 != latest { print; bad = 1 } END { exit bad }' >&2 ||
  fail "entries in the tarball do not carry the commit's time, $latest"

echo "-- built from the unpacked tarball with CMake alone: no git, no network"
tar -xzf "$first/$name" -C "$work"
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
grep -E '^\[  (PASSED|FAILED)|tests passed' "$work/build.log" | sed 's/^/   /'

echo "-- source tarball passed in $((SECONDS - started)) s; it is $first/$name"
