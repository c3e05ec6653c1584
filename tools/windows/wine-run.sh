#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine (wine64) with Qt's and MinGW's DLLs on its path:
# CMake's cross-compiling emulator for test discovery and ctest.
set -euo pipefail
deps=${KORVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-win-deps}
triple=x86_64-w64-mingw32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$deps/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="Z:${deps//\//\\}\\prefix\\bin;Z:\\usr\\lib\\gcc\\$triple\\12-posix;Z:\\usr\\$triple\\lib"
exec wine "$@"
