#!/usr/bin/env bash
# bash_test.sh COMPLETION_DIR CASES: loads COMPLETION_DIR/kesp.bash in bash,
# as bash-completion loads it on demand, and asks it for each line of CASES
# what Tab offers there. COMP_WORDS is split as bash splits it, at the
# colons of a time too.
set -euo pipefail
completion=$1/kesp.bash
cases=$2
# shellcheck source=/dev/null
. "$completion"
[ "$(complete -p kesp)" = "complete -F _kesp kesp" ] || {
  echo "kesp.bash does not register _kesp for kesp: $(complete -p kesp 2>&1)"
  exit 1
}
failed=0
while IFS='|' read -r line expected; do
  [[ -z $line || $line == \#* ]] && continue
  read -ra COMP_WORDS <<<"${line//:/ : }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kesp kesp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [ "$offered" = "$expected" ]; then
    echo "ok: '$line' offers '$offered'"
  else
    echo "FAILED: '$line' offers '$offered', not '$expected'"
    failed=1
  fi
done <"$cases"
exit "$failed"
