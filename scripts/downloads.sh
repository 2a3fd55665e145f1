#!/usr/bin/env bash
# Gathers the downloads of a release into build/downloads and writes their
# SHA256SUMS, in sha256sum's format, in name order:
#   kesp-<version>.tar.gz                 from scripts/source-tarball.sh (build/source-a)
#   kesp-<version>-linux-x86_64.tar.gz    from scripts/linux-static.sh
#   kesp-<version>-linux-aarch64.tar.gz   (build/static-a)
#   kesp-<version>-windows-x86_64.zip     from scripts/windows-zip.sh (build/zip-a)
#   kesp_<version>-<revision>_amd64.deb   from packaging/check.sh (build/pkg-a)
#   kesp_<version>-<revision>_arm64.deb   from scripts/cross-check.sh (build/cross-deb-arm64)
# It builds nothing: those scripts run first, as in scripts/test-all.sh, and
# each of them has made its download from a clone of the commit. A download
# made from another commit, or missing, fails the gathering.
# The source tarball, the static tarballs, the zip and the amd64 package
# are built twice by their scripts and compared there; here the second
# build of the static tarballs (build/static-b) is checked against SHA256SUMS as a user would check a
# download, with sha256sum -c --ignore-missing.
#
#   KESP_RELEASE_COMMIT  the commit whose downloads these are (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=downloads
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages downloads

downloads=build/downloads
commit=$(release_commit)
version=$(release_version "$commit")
# The Debian revision: the release's own, or 1 for a build between releases
# (make_source_tarball).
if is_release "$version"; then
  deb_version=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l - -S Version)
else
  deb_version=$version-1
fi
arch=$(dpkg --print-architecture)

# Each download and the directory its script leaves it in; the script's
# clone of the commit is in that directory's kesp/ (or source/kesp/).
sources=(
  "build/source-a kesp-$version.tar.gz"
  "build/static-a kesp-$version-linux-x86_64.tar.gz"
  "build/static-a kesp-$version-linux-aarch64.tar.gz"
  "build/zip-a kesp-$version-windows-x86_64.zip"
  "build/pkg-a kesp_${deb_version}_$arch.deb"
  "build/cross-deb-arm64 kesp_${deb_version}_arm64.deb"
)

echo "-- the downloads of $commit, in $downloads"
rm -rf "$downloads"
mkdir -p "$downloads"
for entry in "${sources[@]}"; do
  read -r dir name <<<"$entry"
  [ -f "$dir/$name" ] || fail "no $dir/$name: run the script that makes it first"
  # The package check keeps its clone beside the source release it made.
  clone=$dir/kesp
  [ -d "$clone" ] || clone=$dir/source/kesp
  built_from=$(git -C "$clone" rev-parse HEAD 2>/dev/null || echo unknown)
  [ "$built_from" = "$commit" ] || fail "$dir/$name was made from $built_from, not $commit"
  cp "$dir/$name" "$downloads/"
done
sums=$(cd "$downloads" && LC_ALL=C sha256sum -- * | LC_ALL=C sort -k 2)
printf '%s\n' "$sums" >"$downloads/SHA256SUMS"
sed 's/^/   /' "$downloads/SHA256SUMS"

echo "-- the second build of the tarballs against SHA256SUMS"
for name in "kesp-$version-linux-x86_64.tar.gz" "kesp-$version-linux-aarch64.tar.gz"; do
  [ -f "build/static-b/$name" ] || fail "no build/static-b/$name from the second build"
done
sums_file=$PWD/$downloads/SHA256SUMS
(cd build/static-b && sha256sum -c --ignore-missing "$sums_file") | sed 's/^/   /' ||
  fail "the second build of the tarballs does not match SHA256SUMS"

echo "-- downloads gathered: $downloads"
