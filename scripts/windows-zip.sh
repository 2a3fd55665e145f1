#!/usr/bin/env bash
# The Windows download, kesp-<version>-windows-x86_64.zip: kesp.exe, LICENSE
# and README.txt (packaging/windows/README.txt, with CRLF line ends).
#   - kesp.exe is built twice with MinGW-w64 (cmake/mingw-w64.cmake), from
#     two fresh clones of the commit in two directories, one after the other,
#     and each build makes its zip;
#   - the two zips must be the same byte for byte: the linker stamps
#     kesp.exe with SOURCE_DATE_EPOCH, and every file in the zip carries that
#     time, taken from debian/changelog like the Debian package's;
#   - the zip is unpacked and its kesp.exe run once under Wine, without a
#     console.
# The zip is left in build/zip-a. Needs g++-mingw-w64-x86-64, wine64, zip and
# unzip; Wine runs in a prefix of its own, removed at the end.
#
#   KESP_RELEASE_COMMIT  the commit to build (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=windows-zip
. packaging/common.sh

missing=()
for tool in x86_64-w64-mingw32-g++ zip unzip; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo missing)
[ -x "$wineserver" ] || missing+=(wineserver)
[ ${#missing[@]} -eq 0 ] || fail "missing: ${missing[*]}"

started=$SECONDS
jobs=$(nproc)
commit=$(release_commit)
version=$(release_version "$commit")
epoch=$(release_epoch "$commit")
name=kesp-$version-windows-x86_64.zip
first=build/zip-a

work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-zip.XXXXXX")
export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ -d "$WINEPREFIX" ]; then timeout 30 "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# make_zip DIR: kesp.exe built in a fresh clone at DIR/kesp, and DIR/$name.
make_zip() {
  mkdir -p "$1"
  local dir
  dir=$(cd "$1" && pwd)
  local source=$dir/kesp
  local build=$source/build/zip
  local stage=$dir/stage
  clone_commit "$commit" "$source"
  if ! {
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF &&
      SOURCE_DATE_EPOCH=$epoch cmake --build "$build" -j "$jobs"
  } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    fail "the build of kesp.exe in $source failed"
  fi
  mkdir "$stage"
  cp "$build/kesp.exe" "$source/LICENSE" "$stage/"
  sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$source/packaging/windows/README.txt" >"$stage/README.txt"
  chmod 0644 "$stage"/*
  touch -d "@$epoch" "$stage"/*
  # Without extra fields (-X) a zip entry holds no owner and no time beyond
  # its DOS time, which is local time: hence UTC.
  (cd "$stage" && TZ=UTC zip -X -q -9 "../$name" kesp.exe LICENSE README.txt)
}

echo "-- two builds of $name from clones of $commit"
rm -rf "$first"
make_zip "$first"
make_zip "$work/another/place"
cmp "$first/$name" "$work/another/place/$name" || fail "the two zips differ"
echo "   $(sha256sum "$first/$name" | cut -c1-64)  $first/$name (both builds)"

echo "-- contents"
unzip -l "$first/$name" | sed 's/^/   /'
unpacked=$work/unpacked
mkdir "$unpacked"
unzip -q "$first/$name" -d "$unpacked"
[ "$(cd "$unpacked" && find . -type f | sort)" = "./LICENSE
./README.txt
./kesp.exe" ] || fail "the zip holds: $(cd "$unpacked" && find . | sort)"
cmp -s "$unpacked/LICENSE" LICENSE || fail "LICENSE in the zip is not the repository's"
! LC_ALL=C grep -qv $'\r$' "$unpacked/README.txt" || fail "README.txt has a line not ended by CR LF"
[ "$(tr -d '\r' <"$unpacked/README.txt" | head -n 1)" = "kesp $version for Windows (x86_64)" ] ||
  fail "README.txt does not name the release"
headers=$(x86_64-w64-mingw32-objdump -p "$unpacked/kesp.exe")
grep -q 'DLL Name: KERNEL32.dll' <<<"$headers" || fail "kesp.exe in the zip is no Windows program"

echo "-- kesp.exe from the zip under Wine"
tests/windows/wine-run.sh wineboot --init </dev/null >/dev/null 2>&1
"$wineserver" -w
mkdir "$work/run"
check_one_second_run "$work/run" "$PWD/tests/windows/wine-run.sh" "$unpacked/kesp.exe"
echo "   kesp.exe 1 x: status 0, the countdown and the banner, today's KESP.LOG"

echo "-- Windows zip passed in $((SECONDS - started)) s; it is $first/$name"
