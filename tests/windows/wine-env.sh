# Wine kept to itself: sourced (POSIX sh) by wine-run.sh, e2e.sh and the
# Windows scripts, so that a run's Wine writes only beside its own prefix and
# another Wine user on the machine, with the default prefix under the real
# HOME, can neither disturb the run nor be taken for it.
#
#   wine_env DIR      exports WINEPREFIX=DIR/prefix unless WINEPREFIX is set,
#                     and, beside the prefix, TMPDIR (tmp), HOME (home) and
#                     the XDG folders (xdg/config, xdg/data, xdg/cache,
#                     xdg/runtime), making the folders
#   wine_e2e_env      for the end-to-end scripts: WINEPREFIX must be set
#                     (a prefix wineboot has made), or the script ends;
#                     Wine's diagnostics are off unless WINEDEBUG says
#                     otherwise; then wine_env
#   wine_strays       lists what this run's Wine wrote where it was not told
#                     to: anything in its HOME or XDG folders (a default
#                     prefix, menu entries, caches), and a server directory
#                     of its prefix in /tmp, which a Wine that ignored TMPDIR
#                     would make; never what others' Wine made

wine_env() {
  : "${WINEPREFIX:=$1/prefix}"
  wine_base=$(dirname "$WINEPREFIX")
  TMPDIR=$wine_base/tmp
  HOME=$wine_base/home
  XDG_CONFIG_HOME=$wine_base/xdg/config
  XDG_DATA_HOME=$wine_base/xdg/data
  XDG_CACHE_HOME=$wine_base/xdg/cache
  XDG_RUNTIME_DIR=$wine_base/xdg/runtime
  export WINEPREFIX TMPDIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
  mkdir -p "$TMPDIR" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_RUNTIME_DIR" || return 1
  chmod 700 "$XDG_RUNTIME_DIR"
}

wine_e2e_env() {
  : "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
  WINEDEBUG=${WINEDEBUG:--all}
  export WINEDEBUG
  wine_env ""
}

wine_strays() {
  # find fails on a folder that vanishes or cannot be read while it looks,
  # which others' programs in /tmp bring about; only what it lists counts.
  find "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" \
    -mindepth 1 2> /dev/null || :
  # Wine names its server directory after the prefix's device and inode.
  if [ -d "$WINEPREFIX" ]; then
    find /tmp -maxdepth 2 -path "/tmp/*wine*/server-$(stat -c '%D-%i' "$WINEPREFIX" |
      awk -F- '{ printf "%s-%x", $1, $2 }')" 2> /dev/null || :
  fi
}
