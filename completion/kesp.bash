# bash completion for kesp. Only the second argument, the weekday, has
# anything to complete: SUN to SAT, in the case the word was begun in (w
# gives wed, W gives WED). The time and the caption are the user's own.

_kesp() {
  local line words cur cword days
  # The words are taken from the line itself: bash splits a time such as
  # 1:30:00 at its colons (COMP_WORDBREAKS), which would miscount them.
  line=${COMP_LINE:0:COMP_POINT}
  read -ra words <<<"$line"
  if [[ -z $line || $line == *[[:space:]] ]]; then
    cur=
    cword=${#words[@]}
  else
    cur=${words[-1]}
    cword=$((${#words[@]} - 1))
  fi
  COMPREPLY=()
  [ "$cword" -eq 2 ] || return 0
  days="SUN MON TUE WED THU FRI SAT"
  case $cur in
    [[:lower:]]*) mapfile -t COMPREPLY < <(compgen -W "${days,,}" -- "${cur,,}") ;;
    *) mapfile -t COMPREPLY < <(compgen -W "$days" -- "${cur^^}") ;;
  esac
}
complete -F _kesp kesp
