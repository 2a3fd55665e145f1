#!/usr/bin/env bash
# The shells' completion of kesp's command line (completion/), each loaded
# in its own shell, bash, zsh and fish, and asked what Tab offers for the
# lines of tests/completion/cases.txt. CTest runs the same tests for the
# shells it finds; here a missing shell fails the stage.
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
