#!/usr/bin/env bash
# Cuts the release VERSION in the working tree, for the maintainer to review
# and commit (docs/RELEASING.md); scripts/release-check.sh cuts the next
# release the same way in a scratch clone, so the test command checks what
# a release of the commit would be. It makes the tree a release in the
# sense of cmake/Version.cmake, whose CHANGELOG.md opens with that release:
#   - CHANGELOG.md: "## Unreleased" becomes "## VERSION (DATE)";
#   - CMakeLists.txt: project() names VERSION;
#   - docs/kesp.1: the title line names kesp VERSION of DATE;
#   - packaging/rpm/kesp.spec: Version is VERSION, under a new %changelog
#     entry VERSION-1 of DATE;
#   - debian/changelog: a new entry VERSION-1 of DATE: now, for today, or
#     12:00 UTC (a minute after the entry before it, if that is later).
# The two new entries say only "New release"; the maintainer writes what
# changed for each system's users.
#
#   bash scripts/cut-release.sh VERSION [DATE]    DATE YYYY-MM-DD, default today (UTC)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=cut-release
. packaging/common.sh

[ $# -ge 1 ] && [ $# -le 2 ] || fail "usage: bash scripts/cut-release.sh VERSION [YYYY-MM-DD]"
version=$1
date=${2:-$(date -u +%F)}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "VERSION must be four numbers, not '$version'"
[[ $date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && date -u -d "$date" >/dev/null 2>&1 ||
  fail "DATE must be YYYY-MM-DD, not '$date'"

[ "$(grep -m1 '^## ' CHANGELOG.md)" = "## Unreleased" ] ||
  fail "CHANGELOG.md does not open with '## Unreleased': nothing to release"
! grep -q "^## ${version//./\\.} (" CHANGELOG.md || fail "CHANGELOG.md has a release $version already"
last=$(dpkg-parsechangelog -l debian/changelog -S Version)
last=${last%-*}
dpkg --compare-versions "$version" gt "$last" || fail "$version is not after the last release, $last"

# The new entries: now when DATE is today, else at noon of DATE (no time in
# the release lies ahead of the cut), and after the entry before.
previous=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
if [ "$date" = "$(date -u +%F)" ]; then epoch=$(date -u +%s); else epoch=$(date -u -d "$date 12:00" +%s); fi
[ "$epoch" -gt "$previous" ] || epoch=$((previous + 60))

sed -i "0,/^## Unreleased\$/s//## $version ($date)/" CHANGELOG.md
sed -i "s/^project(kesp VERSION [0-9.]* /project(kesp VERSION $version /" CMakeLists.txt
sed -i "s/^\\.TH KESP 1 [0-9-]* \"kesp [^\"]*\"/.TH KESP 1 $date \"kesp $version\"/" docs/kesp.1

add_rpm_entry packaging/rpm/kesp.spec "$version" "$epoch" "Update to $version"
add_debian_entry debian/changelog "$version-1" "$epoch" "New release."

# What the release's builds will check of these files.
check_release_files
echo "-- $version of $date cut: write the entries of debian/changelog and the RPM recipe, then commit"
