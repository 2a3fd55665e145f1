#!/usr/bin/env bash
# The Windows stage: cross-builds kesp.exe and the unit tests with MinGW-w64
# (cmake/mingw-w64.cmake), checks that kesp.exe needs no DLL of the tool
# chain, runs the unit tests under Wine through CTest, and then the
# end-to-end tests of kesp.exe under Wine inside tmux (tests/windows/e2e.sh,
# and lock_e2e.sh for several kesps on one console).
#
# Installs what it needs (scripts/stage-packages.sh; KESP_NO_INSTALL=1 names
# it instead). Wine keeps its prefix, its temporary files, and a HOME and XDG
# folders of its own in the build directory's wine/ (tests/windows/
# wine-env.sh), made afresh and removed at the end, so that another Wine user
# on the machine neither disturbs the run nor is taken for it; what this
# run's Wine wrote anywhere else is checked at the end. No standard input or
# terminal is needed. Every Wine step has a time bound.
#
#   KESP_WINDOWS_BUILD  build directory (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESP_WINDOWS_BUILD:-build/windows}
jobs=$(nproc)

. scripts/stage-packages.sh
ensure_stage_packages windows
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
. tests/windows/wine-env.sh
# Runs a command with Wine's own HOME and XDG folders; wine-run.sh sets them
# for every Wine program, this is for the server and the check.
with_wine_env() { (wine_env "" && "$@"); }
server_pid=""
# The server must still be there for -k: its Wine processes outlive it.
cleanup() {
  timeout 30 "$wineserver" -k 2> /dev/null || true
  # Only while it is still this script's running job: a number that the
  # shell has reaped may belong to another process by now.
  if [ -n "$server_pid" ] && jobs -pr | grep -qx "$server_pid"; then
    kill "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$wine_dir"
}
trap cleanup EXIT

started=$SECONDS
echo "== Wine prefix"
timeout 300 tests/windows/wine-run.sh wineboot --init < /dev/null > /dev/null 2>&1 ||
  { echo "windows-check: wineboot did not make the prefix within 300 s" >&2; exit 1; }
# The services that wineboot started must be gone before the tests: a console
# host started in their server session has been seen to take in no keys.
with_wine_env timeout 120 "$wineserver" -w ||
  { echo "windows-check: Wine's services did not end within 120 s" >&2; exit 1; }
# Then one server for every Wine process of this stage, instead of one per
# test, and its services started at once, away from every pipe of this
# script: a service that a test started would hold that test's output open,
# and CTest would wait for it until its timeout.
with_wine_env "$wineserver" -f -p < /dev/null > /dev/null 2>&1 &
server_pid=$!
timeout 120 tests/windows/wine-run.sh cmd /c exit 0 < /dev/null > /dev/null 2>&1 ||
  { echo "windows-check: Wine's cmd did not run within 120 s" >&2; exit 1; }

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

echo "== several kesps on one console under Wine, beside the release 1.0.0.2 too"
released=$(bash tests/windows/released-kesp.sh 1.0.0.2 "$build/released")
bash tests/windows/lock_e2e.sh "$build/kesp.exe" "$build/tests/windows/console_peers.exe" \
  "$released"

echo "== Wine wrote nothing outside $wine_dir"
strays=$(with_wine_env wine_strays)
if [ -n "$strays" ]; then
  echo "windows-check: Wine wrote outside the build directory:" >&2
  echo "$strays" | sed 's/^/   /' >&2
  exit 1
fi

echo "== Windows stage passed in $((SECONDS - started)) s"
