#!/usr/bin/env bash
# The Windows download, kesp-<version>-windows-x86_64.zip: one folder,
# kesp-<version>-windows-x86_64, holding kesp.exe, LICENSE.txt and README.txt
# (LICENSE and packaging/windows/README.txt with CRLF line ends).
#   - kesp.exe is built twice with MinGW-w64 (cmake/mingw-w64.cmake), from
#     two fresh clones of the commit in two directories, one after the other,
#     and each build makes its zip;
#   - the two zips must be the same byte for byte: the linker stamps
#     kesp.exe with SOURCE_DATE_EPOCH, and every file in the zip carries that
#     time, the release's date in debian/changelog or the commit's own time
#     (release_epoch), like the Debian package's;
#   - the zip is unpacked, its kesp.exe checked as a Windows user meets it
#     (packaging/windows/check-exe.sh: version resource, manifest, stripped,
#     imports) and run once under Wine, without a console.
# Needs g++-mingw-w64-x86-64, wine64, zip, unzip and icoutils. The second
# build, the unpacked zip and Wine's prefix and temporary files are kept in
# a work directory, removed at the end.
#
#   KESP_RELEASE_COMMIT  the commit to build (default HEAD)
#   KESP_ZIP_DIR         where the first build and the zip are left
#                        (default build/zip-a)
#   KESP_ZIP_WORK        the work directory (default build/zip-work)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=windows-zip
. packaging/common.sh

. scripts/stage-packages.sh
ensure_stage_packages build windows zip
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || fail "no wineserver"

started=$SECONDS
jobs=$(nproc)
commit=$(release_commit)
version=$(release_version "$commit")
epoch=$(release_epoch "$commit")
folder=kesp-$version-windows-x86_64
name=$folder.zip
first=${KESP_ZIP_DIR:-build/zip-a}

work=${KESP_ZIP_WORK:-build/zip-work}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# Wine keeps everything it writes in the work directory: its prefix and
# TMPDIR here, and tests/windows/wine-run.sh gives it a HOME and XDG folders
# of its own beside them (tests/windows/wine-env.sh), and keeps it quiet and
# its menu builder off.
export WINEPREFIX=$work/wine/prefix
export TMPDIR=$work/wine/tmp
mkdir -p "$TMPDIR"
cleanup() {
  if [ -d "$WINEPREFIX" ]; then timeout 30 "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# make_zip DIR: kesp.exe built in a fresh clone at DIR/kesp (in its
# build/zip), and DIR/$name.
make_zip() {
  mkdir -p "$1"
  local dir
  dir=$(cd "$1" && pwd)
  local source=$dir/kesp
  local build=$source/build/zip
  local stage=$dir/stage/$folder
  clone_commit "$commit" "$source"
  if ! {
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF &&
      SOURCE_DATE_EPOCH=$epoch cmake --build "$build" -j "$jobs"
  } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    fail "the build of kesp.exe in $source failed"
  fi
  mkdir -p "$stage"
  cp "$build/kesp.exe" "$stage/"
  sed -e 's/$/\r/' "$source/LICENSE" >"$stage/LICENSE.txt"
  fill_readme "$source/packaging/windows/README.txt" "$version" | sed -e 's/$/\r/' >"$stage/README.txt"
  chmod 0755 "$stage"
  chmod 0644 "$stage"/*
  touch -d "@$epoch" "$stage"/* "$stage"
  # Without extra fields (-X) a zip entry holds no owner and no time beyond
  # its DOS time, which is local time: hence UTC. The entries are named in a
  # fixed order, the folder first.
  (cd "$stage/.." && TZ=UTC zip -X -q -9 "$dir/$name" "$folder/" "$folder/kesp.exe" \
    "$folder/LICENSE.txt" "$folder/README.txt")
}

echo "-- two builds of $name from clones of $commit"
rm -rf "$first"
make_zip "$first"
make_zip "$work/another/place"
cmp "$first/$name" "$work/another/place/$name" || fail "the two zips differ"
echo "   $(sha256sum "$first/$name" | cut -c1-64)  $first/$name (both builds)"

echo "-- contents"
unzip -l "$first/$name" | sed 's/^/   /'
# Extra fields would hold the builder's user and group and the files' own
# times, so that zips built by different users differ: none may be there.
extra_fields=$(zipinfo -v "$first/$name" | grep -i "extra field")
[ "$(grep -c "^ *length of extra field: *0 bytes$" <<<"$extra_fields")" = 4 ] &&
  [ "$(grep -c . <<<"$extra_fields")" = 4 ] ||
  fail "the zip's entries have extra fields (zipinfo -v): $extra_fields"
unpacked=$work/unpacked
mkdir "$unpacked"
unzip -q "$first/$name" -d "$unpacked"
[ "$(cd "$unpacked" && find . | sort)" = ".
./$folder
./$folder/LICENSE.txt
./$folder/README.txt
./$folder/kesp.exe" ] || fail "the zip holds: $(cd "$unpacked" && find . | sort)"
unpacked=$unpacked/$folder
for text in LICENSE.txt README.txt; do
  ! LC_ALL=C grep -qv $'\r$' "$unpacked/$text" || fail "$text has a line not ended by CR LF"
done
tr -d '\r' <"$unpacked/LICENSE.txt" | cmp -s - "$first/kesp/LICENSE" ||
  fail "LICENSE.txt is not the LICENSE of $commit"
[ "$(tr -d '\r' <"$unpacked/README.txt" | head -n 1)" = "kesp $version for Windows (x86_64)" ] ||
  fail "README.txt does not name the release"

echo "-- kesp.exe from the zip"
# The zip is named by release_version, kesp.exe's version by CMake.
cmake_version=$(sed -n 's/^KESP_VERSION:INTERNAL=//p' "$first/kesp/build/zip/CMakeCache.txt")
[ "$cmake_version" = "$version" ] ||
  fail "the zip is named for $version, but CMake gave kesp.exe the version '$cmake_version'"
bash packaging/windows/check-exe.sh "$unpacked/kesp.exe" "$first/kesp/build/zip"

echo "-- kesp.exe from the zip under Wine"
timeout 300 tests/windows/wine-run.sh wineboot --init </dev/null >/dev/null 2>&1 ||
  fail "wineboot did not make the prefix within 300 s"
timeout 120 "$wineserver" -w || fail "Wine's services did not end within 120 s"
mkdir "$work/run"
check_one_second_run "$work/run" "$PWD/tests/windows/wine-run.sh" "$unpacked/kesp.exe"
echo "   kesp.exe 1 x: status 0, the countdown and the banner, today's KESP.LOG"

echo "-- Windows zip passed in $((SECONDS - started)) s; it is $first/$name"
