#!/usr/bin/env bash
# The Windows stage: cross-builds kesp.exe and the unit tests with MinGW-w64
# (cmake/mingw-w64.cmake), checks that kesp.exe needs no DLL of the tool
# chain, runs the unit tests under Wine through CTest, and then the
# end-to-end tests of kesp.exe under Wine inside tmux (tests/windows/e2e.sh).
#
# Needs g++-mingw-w64-x86-64, wine64, tmux and googletest (the sources under
# /usr/src/googletest). Wine runs in a prefix of its own in a temporary
# directory, removed at the end; no standard input or terminal is needed.
#
#   KESP_WINDOWS_BUILD  build directory (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESP_WINDOWS_BUILD:-build/windows}
jobs=$(nproc)

missing=()
command -v x86_64-w64-mingw32-g++ > /dev/null || missing+=(g++-mingw-w64-x86-64)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 > /dev/null || missing+=(wine64)
[ -x /usr/lib/wine/wineserver ] || command -v wineserver > /dev/null || missing+=(wine64)
command -v tmux > /dev/null || missing+=(tmux)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-check: missing packages: ${missing[*]}" >&2
  exit 1
fi
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# A fresh prefix, quiet, and without the .NET and HTML engines that wineboot
# would otherwise try to install.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kesp-wineprefix.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=""
# The server must still be there for -k: its Wine processes outlive it.
cleanup() {
  timeout 30 "$wineserver" -k 2> /dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; fi
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

started=$SECONDS
echo "== Wine prefix"
tests/windows/wine-run.sh wineboot --init < /dev/null > /dev/null 2>&1
# The services that wineboot started must be gone before the tests: a console
# host started in their server session has been seen to take in no keys.
"$wineserver" -w
# Then one server for every Wine process of this stage, instead of one per
# test, and its services started at once, away from every pipe of this
# script: a service that a test started would hold that test's output open,
# and CTest would wait for it until its timeout.
"$wineserver" -f -p < /dev/null > /dev/null 2>&1 &
server_pid=$!
tests/windows/wine-run.sh cmd /c exit 0 < /dev/null > /dev/null 2>&1

echo "== cross-build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKESP_WERROR=ON
cmake --build "$build" -j "$jobs"

echo "== kesp.exe needs only the DLLs of Windows"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/kesp.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "$dlls" | sed 's/^/   /'
if echo "$dlls" | grep -qiv '^\(kernel32\|msvcrt\)\.dll$'; then
  echo "windows-check: kesp.exe depends on a DLL beyond KERNEL32 and msvcrt" >&2
  exit 1
fi
ls -l "$build/kesp.exe"

echo "== unit tests under Wine"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 120)

echo "== end-to-end tests under Wine in tmux"
bash tests/windows/e2e.sh "$build/kesp.exe" "$build/tests/windows/ctrl_c_parent.exe"

echo "== Windows stage passed in $((SECONDS - started)) s"
