#!/bin/sh
# Runs a Windows program under Wine, for CTest (CMAKE_CROSSCOMPILING_EMULATOR)
# and the end-to-end tests:
#
#   tests/windows/wine-run.sh [--home DIR] PROGRAM [ARGUMENT...]
#
# Wine writes only where it is told (wine-env.sh): its prefix (WINEPREFIX
# when the environment names one, else DIR/prefix, which Wine makes at its
# first run), and beside it its TMPDIR, HOME and XDG folders. The tool chain
# passes the build directory's wine/ as DIR. Without either it refuses to run
# rather than fall back to ~/.wine.
#
# Wine's menu and file type builder is always off, so that no prefix adds
# entries under $HOME/.config and $HOME/.local; the .NET and HTML engines
# are off unless WINEDLLOVERRIDES says otherwise, so that a new prefix does
# not try to install them. Wine's own diagnostics are off unless WINEDEBUG
# says otherwise.
. "$(dirname "$0")/wine-env.sh"
home=""
if [ "$1" = --home ]; then
  home=$2
  shift 2
fi
if [ -z "${WINEPREFIX:-}" ] && [ -z "$home" ]; then
  echo "$0: WINEPREFIX or --home DIR must say where Wine keeps its files" >&2
  exit 2
fi
wine_env "$home" || exit 1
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
