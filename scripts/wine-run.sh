#!/usr/bin/env bash
# wine-run.sh <program.exe> [args...]: runs a program of the 64-bit Windows build under Debian's
# 64-bit Wine (/usr/lib/wine/wine64, package wine64; never the 32-bit loader, which cannot start
# on a kernel without 32-bit emulation), in a Wine prefix of its own, without Wine's debug output.
# The test runner of the 64-bit build uses it as its emulator.
export WINEPREFIX="${WINEPREFIX:-${TAVRIX_WINEPREFIX:-$HOME/.cache/tavrix-wine64}}"
export WINEDEBUG="${WINEDEBUG:--all}"
exec /usr/lib/wine/wine64 "$@"
