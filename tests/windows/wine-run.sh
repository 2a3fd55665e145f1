#!/bin/sh
# Runs a Windows program under Wine, for CTest (CMAKE_CROSSCOMPILING_EMULATOR)
# and the end-to-end tests:
#
#   tests/windows/wine-run.sh [--home DIR] PROGRAM [ARGUMENT...]
#
# Wine writes only where it is told, never under $HOME: when the environment
# names a prefix (WINEPREFIX), the prefix and TMPDIR are the caller's, as the
# Windows scripts set them inside their build directory; otherwise they are
# DIR/prefix and DIR/tmp, and Wine makes the prefix at its first run. The
# tool chain passes the build directory's wine/ as DIR. Without either it
# refuses to run rather than fall back to ~/.wine.
#
# Wine's menu and file type builder is always off, so that no prefix adds
# entries under $HOME/.config and $HOME/.local; the .NET and HTML engines
# are off unless WINEDLLOVERRIDES says otherwise, so that a new prefix does
# not try to install them. Wine's own diagnostics are off unless WINEDEBUG
# says otherwise.
if [ "$1" = --home ]; then
  if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$2/prefix
    TMPDIR=$2/tmp
    mkdir -p "$TMPDIR" || exit 1
    export WINEPREFIX TMPDIR
  fi
  shift 2
fi
if [ -z "${WINEPREFIX:-}" ]; then
  echo "$0: WINEPREFIX or --home DIR must say where Wine keeps its files" >&2
  exit 2
fi
export WINEPREFIX
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES=mscoree,mshtml=}"
case ";$WINEDLLOVERRIDES;" in
  *";winemenubuilder.exe=d;"*) ;;
  *) WINEDLLOVERRIDES=${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d ;;
esac
export WINEDEBUG WINEDLLOVERRIDES
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
