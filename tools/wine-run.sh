#!/usr/bin/env bash
# Runs a Windows test program under Wine, quietly, in a 32-bit prefix of the tests' own (never
# ~/.wine), inside the build tree that holds the program, so that two build trees never share a
# prefix or a wineserver:
#   wine-run.sh PROGRAM [ARGS...]   runs it in <build tree>/wine-tests/prefix; its exit code
#   wine-run.sh --stop BUILD_TREE   ends that prefix's wineserver (the last step of a test run)
# TAVOLUNE_WINE_ROOT names another folder for the prefix. Console test programs need no X
# display: the developer's display is never used.
set -euo pipefail

# The build tree: the nearest folder above `path` that holds a CMakeCache.txt.
build_tree_of() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ -f $dir/CMakeCache.txt ]] || { echo "wine-run.sh: $1 is in no build tree" >&2; exit 2; }
  echo "$dir"
}

if [[ ${1:-} == --stop ]]; then
  prefix_root=${TAVOLUNE_WINE_ROOT:-${2:?usage: wine-run.sh --stop BUILD_TREE}/wine-tests}
else
  prefix_root=${TAVOLUNE_WINE_ROOT:-$(build_tree_of "${1:?usage: wine-run.sh PROGRAM [ARGS...]}")/wine-tests}
fi
export WINEPREFIX=$prefix_root/prefix
# With Debian's wine64 installed, a prefix made without it would be a 64-bit one.
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer: the tests need neither, and their prompts would wait forever.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

if [[ ${1:-} == --stop ]]; then
  [[ -d $WINEPREFIX ]] && { wineserver -k 2>/dev/null || true; }
  exit 0
fi

is_32_bit() { grep -qx '#arch=win32' "$WINEPREFIX/system.reg" 2>/dev/null; }

mkdir -p "$prefix_root"
if ! is_32_bit; then
  # One prefix for all tests; the lock keeps parallel tests from making it twice. One made for
  # another architecture, or left half made, is made again.
  (
    flock 9
    if ! is_32_bit; then
      rm -rf "$WINEPREFIX"
      wineboot -i >"$prefix_root/wineboot.log" 2>&1 || true
      wineserver -w || true
      is_32_bit || { echo "wine-run.sh: wineboot made no 32-bit prefix:" >&2
                     cat "$prefix_root/wineboot.log" >&2; exit 1; }
    fi
  ) 9>"$prefix_root/.lock"
fi
exec wine "$@" </dev/null
