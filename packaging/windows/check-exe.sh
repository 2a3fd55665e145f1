#!/usr/bin/env bash
# Checks a release kesp.exe as a Windows user meets it:
#
#   packaging/windows/check-exe.sh path/to/kesp.exe BUILD_DIRECTORY
#
#   - its version resource, read back from the file, names the release that
#     CMake holds in BUILD_DIRECTORY (the four numbers of project()) in the
#     fixed part, and the build's whole version (cmake/Version.cmake, which
#     names the commit of a build between releases) in the text of
#     FileVersion and ProductVersion, which Explorer's Properties > Details
#     shows, with the product, company, copyright and file names;
#   - its application manifest is embedded (RT_MANIFEST, id 1), asks for no
#     elevation, names Windows 7 to 11, and touches neither DPI nor the code
#     page;
#   - it is stripped (no .debug_* section) and under 100 KB;
#   - it imports from KERNEL32.dll and msvcrt.dll only.
#
# Prints what it read, indented; ends with status 1 and the first fault
# otherwise. Needs binutils-mingw-w64-x86-64 and icoutils (wrestool).
set -euo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2/CMakeCache.txt" ]; then
  echo "usage: $0 path/to/kesp.exe BUILD_DIRECTORY" >&2
  exit 2
fi
exe=$1
fail() {
  echo "check-exe: $exe: $*" >&2
  exit 1
}
release=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$2/CMakeCache.txt")
[ -n "$release" ] || fail "$2/CMakeCache.txt holds no project version"
version=$(sed -n 's/^KESP_VERSION:INTERNAL=//p' "$2/CMakeCache.txt")
[ -n "$version" ] || fail "$2/CMakeCache.txt holds no kesp version"
command -v wrestool >/dev/null || fail "wrestool (package icoutils) is missing"

# version_strings: the version resource as lines NAME=VALUE: "FixedFile" and
# "FixedProduct" for the numbers of VS_FIXEDFILEINFO, then every string of
# its StringFileInfo. The resource is a tree of nodes, each of 16-bit words:
# its length in bytes, the length of its value, its type (1 text, 0 binary)
# and its key in UTF-16 up to a 0; then, each from a 32-bit boundary, the
# value and the child nodes.
version_strings() {
  wrestool --raw -x -t 16 -n 1 "$exe" | od -An -v -tu2 --endian=little | LC_ALL=C awk '
    { for (i = 1; i <= NF; i++) w[n++] = $i }
    function align(o) { return o + o % 2 }
    function utf8(c) {
      if (c < 128) return sprintf("%c", c)
      if (c < 2048) return sprintf("%c%c", 192 + int(c / 64), 128 + c % 64)
      return sprintf("%c%c%c", 224 + int(c / 4096), 128 + int(c / 64) % 64, 128 + c % 64)
    }
    function text(o, end,   s) {
      s = ""
      for (; o < end && w[o] != 0; o++) s = s utf8(w[o])
      return s
    }
    function quad(o) { return w[o + 1] "." w[o] "." w[o + 3] "." w[o + 2] }
    function node(o, depth,   end, key, k, v, child) {
      end = o + int(w[o] / 2)
      if (end > n || w[o] < 6) { print "BAD=node at byte " 2 * o; exit }
      for (k = o + 3; k < end && w[k] != 0; k++) {}
      key = text(o + 3, end)
      v = align(k + 1)
      if (depth == 0) {
        if (w[v] != 1213 || w[v + 1] != 65263) { print "BAD=no VS_FIXEDFILEINFO"; exit }
        print "FixedFile=" quad(v + 4)
        print "FixedProduct=" quad(v + 8)
      }
      if (depth == 3) print key "=" text(v, end)
      child = align(v + (w[o + 2] == 1 ? w[o + 1] : int((w[o + 1] + 1) / 2)))
      while (depth < 3 && child < end) {
        node(child, depth + 1)
        child = align(child + int(w[child] / 2))
      }
    }
    END { if (n < 3) print "BAD=no version resource"; else node(0, 0) }'
}

echo "   version resource:"
strings=$(version_strings) || fail "wrestool cannot read its resources"
printf '%s\n' "$strings" | sed 's/^/     /'
expected="FixedFile=$release
FixedProduct=$release
CompanyName=The KESP developers
FileDescription=KESP Countdown Hold Utility
FileVersion=$version
InternalName=kesp
LegalCopyright=Copyright (c) 2026 The KESP developers
OriginalFilename=kesp.exe
ProductName=KESP
ProductVersion=$version"
[ "$strings" = "$expected" ] || fail "the version resource is not the expected one:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$strings") || true)"

manifest=$(wrestool --raw -x -t 24 -n 1 "$exe" | tr -d '\r')
[ -n "$manifest" ] || fail "no application manifest (RT_MANIFEST 1)"
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
  fail "the manifest does not ask to run as the invoker"
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || fail "the manifest lacks supportedOS $os"
done
! grep -qi -E 'activeCodePage|dpiAware|dpiAwareness|Common-Controls' <<<"$manifest" ||
  fail "the manifest has settings beyond the execution level and the supported systems"
echo "   manifest: asInvoker, Windows 7, 8, 8.1, 10/11"

debug=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
[ -z "$debug" ] || fail "not stripped: ${debug//$'\n'/ }"
size=$(stat -c %s "$exe")
[ "$size" -lt 102400 ] || fail "$size bytes, not under 100 KB"
echo "   stripped, $size bytes"

dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
[ -n "$dlls" ] || fail "imports no DLL: no Windows program"
! grep -qiv '^\(kernel32\|msvcrt\)\.dll$' <<<"$dlls" ||
  fail "imports beyond KERNEL32 and msvcrt: ${dlls//$'\n'/ }"
echo "   imports: ${dlls//$'\n'/ }"
