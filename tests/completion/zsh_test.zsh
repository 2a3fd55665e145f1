# zsh_test.zsh COMPLETION_DIR CASES: an interactive zsh in a pseudo-terminal
# (zpty) with COMPLETION_DIR's _kesp on its fpath and the completion system
# started; each line of CASES is typed there with a Tab, and what the
# completion offered is read back. compadd is wrapped to note every match,
# and Tab bound to a widget that completes and then prints the notes.
zmodload zsh/zpty || exit 1
zmodload zsh/datetime || exit 1
local completion=$1 cases=$2 failed=0 line expected out chunk offered deadline
local -a hits

# compinit's dump file goes to a folder of the test's own: zsh removes and
# rewrites whatever file -d names.
local scratch=$(mktemp -d) || exit 1
zpty kesp_shell zsh -f -i || exit 1
# TRAPEXIT ends the shell and removes the folder whichever way the test ends.
TRAPEXIT() { zpty -d kesp_shell 2>/dev/null; rm -rf -- $scratch }
zpty -w kesp_shell "PS1='> '; fpath=(${(q)completion} \$fpath); autoload -Uz compinit; compinit -u -D -d ${(q)scratch}/zcompdump"
zpty -w kesp_shell 'compadd() { local -a hits; builtin compadd -A hits "$@"; kesp_hits+=($hits); builtin compadd "$@"; }'
# The marks are spelt in upper case and printed in lower case, so the echo
# of the typed definition never looks like a result.
zpty -w kesp_shell 'kesp-tab() { kesp_hits=(); zle complete-word; zle -I; print -r -- "${(L):-OFFERED}[${(j: :)kesp_hits}]${(L):-DONE}"; }; zle -N kesp-tab; bindkey "^I" kesp-tab'

while IFS='|' read -r line expected; do
  [[ -z $line || $line == \#* ]] && continue
  zpty -w -n kesp_shell "$line"$'\t'
  out=
  (( deadline = EPOCHREALTIME + 10 ))
  until [[ $out == *offered\[*\]done* ]]; do
    if (( EPOCHREALTIME > deadline )); then
      print -r -- "FAILED: no completion result for '$line' within 10 s; the shell wrote: $out"
      exit 1
    fi
    if zpty -r -t kesp_shell chunk; then out+=$chunk; else sleep 0.01; fi
  done
  offered=${${out##*offered\[}%%\]done*}
  hits=(${(s: :)offered})
  offered=${(j: :)${(o)hits}}
  if [[ $offered == $expected ]]; then
    print -r -- "ok: '$line' offers '$offered'"
  else
    print -r -- "FAILED: '$line' offers '$offered', not '$expected'"
    failed=1
  fi
  # Ctrl+U empties the line for the next case.
  zpty -w -n kesp_shell $'\C-u'
done <$cases
exit $failed
