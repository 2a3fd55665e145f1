#!/usr/bin/env bash
# Builds the released kesp.exe that the lock's end-to-end tests run beside
# this one, once, and prints its path:
#
#   tests/windows/released-kesp.sh VERSION CACHE_DIRECTORY
#
# The release is the commit that set project()'s version in CMakeLists.txt
# to VERSION. It is checked out in a scratch worktree under /tmp and built
# there with its own tool chain file, so that nothing of this tree goes into
# it; the program is kept as CACHE_DIRECTORY/kesp-VERSION.exe, and later
# runs take it from there. Needs git and the MinGW-w64 tool chain.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ $# -ne 2 ]; then
  echo "usage: $0 VERSION CACHE_DIRECTORY" >&2
  exit 2
fi
version=$1
cached=$2/kesp-$version.exe
if [ -f "$cached" ]; then
  echo "$cached"
  exit 0
fi
commit=$(git log --format=%H -S"project(kesp VERSION $version " -- CMakeLists.txt | tail -1)
if [ -z "$commit" ]; then
  echo "released-kesp: no commit set the version $version" >&2
  exit 1
fi
scratch=$(mktemp -d /tmp/kesp-released.XXXXXX)
cleanup() {
  git worktree remove --force "$scratch/tree" > /dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
git worktree add --detach "$scratch/tree" "$commit" > /dev/null 2>&1
# The release's own build, without its tests: only the program is needed.
if ! cmake -S "$scratch/tree" -B "$scratch/build" \
  -DCMAKE_TOOLCHAIN_FILE="$scratch/tree/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CROSSCOMPILING_EMULATOR= > "$scratch/build.log" 2>&1 ||
  ! cmake --build "$scratch/build" --target kesp -j 4 >> "$scratch/build.log" 2>&1; then
  echo "released-kesp: the build of $version ($commit) failed:" >&2
  tail -20 "$scratch/build.log" >&2
  exit 1
fi
mkdir -p "$2"
cp "$scratch/build/kesp.exe" "$cached.tmp"
mv "$cached.tmp" "$cached"
echo "$cached"
