#!/usr/bin/env bash
# Runs a Windows test program under Wine, quietly, in a prefix of the tests' own (never ~/.wine):
#   wine-run.sh PROGRAM [ARGS...]   runs it and returns its exit code
#   wine-run.sh --stop              ends that prefix's wineserver (the last step of a test run)
# Console test programs need no X display: the developer's display is never used.
set -euo pipefail
prefix_root=${TAVOLUNE_WINE_ROOT:-${TMPDIR:-/tmp}/tavolune-wine-$(id -u)}
export WINEPREFIX=${WINEPREFIX:-$prefix_root/prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer: the tests need neither, and their prompts would wait forever.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

if [[ ${1:-} == --stop ]]; then
  [[ -d $WINEPREFIX ]] && { wineserver -k 2>/dev/null || true; }
  exit 0
fi

mkdir -p "$prefix_root"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  # One 32-bit prefix for all tests (wine64, when installed, would make a 64-bit one); the lock
  # keeps parallel tests from making it twice.
  ( flock 9; [[ -f $WINEPREFIX/system.reg ]] || WINEARCH=win32 wineboot -i >/dev/null 2>&1 || true ) 9>"$prefix_root/.lock"
fi
exec wine "$@" </dev/null
