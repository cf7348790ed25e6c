#!/usr/bin/env bash
# Runs a Windows test program under Wine with a prefix of the build's own, quietly.
set -euo pipefail
prefix_root=${TAVOLUNE_WINE_ROOT:-${TMPDIR:-/tmp}/tavolune-wine-$(id -u)}
export WINEPREFIX=${WINEPREFIX:-$prefix_root/prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$prefix_root"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  # One prefix for all tests; the lock keeps parallel tests from making it twice.
  ( flock 9; [[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1 || true ) 9>"$prefix_root/.lock"
fi
exec wine "$@"
