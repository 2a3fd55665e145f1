#!/bin/sh
# Runs a Windows program under Wine, for CTest (CMAKE_CROSSCOMPILING_EMULATOR)
# and the end-to-end tests. Wine's own diagnostics are off unless WINEDEBUG
# says otherwise; WINEPREFIX is taken from the environment as usual.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
