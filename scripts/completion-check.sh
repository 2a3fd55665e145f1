#!/usr/bin/env bash
# The shells' completion of kesp's command line (completion/):
#   - each file loaded in its own shell, bash, zsh and fish, and asked what
#     Tab offers for the lines of tests/completion/cases.txt. CTest runs the
#     same tests for the shells it finds; here a missing shell fails the
#     stage;
#   - installed as `sudo cmake --install` installs it, with the default
#     prefix /usr/local, in a throwaway root (in_throwaway_root,
#     packaging/common.sh), and typed in fresh login shells of all three in
#     a pseudo-terminal (check_login_shell_completion): kesp 10 W and Tab
#     give kesp 10 WED;
#   - the same with --prefix /usr, in a throwaway root of its own: zsh's
#     file goes to the directory of /usr that this zsh searches
#     (vendor-completions on Debian), as cmake/Install.cmake finds it.
# packaging/check.sh and scripts/rpm-check.sh do the same for the Debian
# package and the RPM.
set -euo pipefail
cd "$(dirname "$0")/.."
check_name=completion-check
. packaging/common.sh
. scripts/stage-packages.sh
ensure_stage_packages completion

cases=tests/completion/cases.txt
for shell in bash zsh fish; do
  command -v "$shell" >/dev/null || fail "no $shell"
done
run() {
  local shell=$1 output
  shift
  output=$(timeout -k 5 30 "$@" "$PWD/completion" "$cases" 2>&1) ||
    fail "$shell's completion:
$output"
  echo "   $shell: $(grep -F "'kesp 10 W'" <<<"$output")"
}
echo "-- completion in bash, zsh and fish"
run bash bash tests/completion/bash_test.sh
run zsh zsh -f tests/completion/zsh_test.zsh
run fish fish --no-config tests/completion/fish_test.fish
echo "   each passes all $(grep -cv '^#' "$cases") lines of $cases"

echo "-- cmake --install to /usr/local, in fresh login shells"
build=build/completion-install
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kesp-completion.XXXXXX")
trap '$sudo rm -rf "$work"' EXIT
mkdir "$work/root"
# install_and_complete BUILD WORK [PREFIX]: cmake --install BUILD with
# PREFIX, or its default prefix, then the three shells.
install_and_complete() {
  cmake --install "$1" ${3:+--prefix "$3"} >"$2/install.log"
  sed -n 's|^-- Installing: |   installed |p' "$2/install.log"
  check_login_shell_completion "$2/shells"
}
call_in_throwaway_root "$work/root" "" "install_and_complete check_login_shell_completion" \
  "$build" "$work"

echo "-- cmake --install --prefix /usr, in fresh login shells"
mkdir "$work/root-usr" "$work/usr"
call_in_throwaway_root "$work/root-usr" "" "install_and_complete check_login_shell_completion" \
  "$build" "$work/usr" /usr
