#!/usr/bin/env bash
# The Windows stage: cross-builds kesp.exe and the unit tests with MinGW-w64
# (cmake/mingw-w64.cmake), checks that kesp.exe needs no DLL of the tool
# chain, runs the unit tests under Wine through CTest, and then the
# end-to-end tests of kesp.exe under Wine inside tmux (tests/windows/e2e.sh).
#
# Needs g++-mingw-w64-x86-64, wine64, tmux and googletest (the sources under
# /usr/src/googletest), and icoutils for the checks of kesp.exe. Wine keeps
# its prefix and its temporary files in the build directory's wine/, made
# afresh and removed at the end, and writes nothing under $HOME or /tmp
# (checked at the end); no standard input or terminal is needed.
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
command -v wrestool > /dev/null || missing+=(icoutils)
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-check: missing packages: ${missing[*]}" >&2
  exit 1
fi
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# A fresh prefix where the tool chain's test runner (tests/windows/wine-run.sh
# --home) would make one, so that CTest run by hand later in the build
# directory finds the same layout. The runner keeps Wine quiet, without the
# .NET and HTML engines, and without its menu builder.
mkdir -p "$build"
wine_dir=$(cd "$build" && pwd)/wine
rm -rf "$wine_dir"
export WINEPREFIX=$wine_dir/prefix
export TMPDIR=$wine_dir/tmp
mkdir -p "$TMPDIR"
since=$wine_dir/started
touch "$since"
server_pid=""
# The server must still be there for -k: its Wine processes outlive it.
cleanup() {
  timeout 30 "$wineserver" -k 2> /dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; fi
  rm -rf "$wine_dir"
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

echo "== kesp.exe: version, manifest, stripped, only the DLLs of Windows"
bash packaging/windows/check-exe.sh "$build/kesp.exe" "$build"

echo "== unit tests under Wine"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 120)

echo "== end-to-end tests under Wine in tmux"
bash tests/windows/e2e.sh "$build/kesp.exe" "$build/tests/windows/ctrl_c_parent.exe"

echo "== Wine wrote nothing outside $wine_dir"
# What Wine's menu builder and a prefix without WINEPREFIX would make, and
# the server directory Wine keeps in TMPDIR.
strays=$({
  find "$HOME/.wine" "$HOME/.config/menus" "$HOME/.local/share/applications" \
    "$HOME/.local/share/mime" "$HOME/.local/share/desktop-directories" \
    "$HOME/.local/share/icons" -newer "$since"
  find /tmp -maxdepth 1 -iname '*wine*' -newer "$since"
} 2> /dev/null || true)
if [ -n "$strays" ]; then
  echo "windows-check: Wine wrote outside the build directory:" >&2
  echo "$strays" | sed 's/^/   /' >&2
  exit 1
fi

echo "== Windows stage passed in $((SECONDS - started)) s"
