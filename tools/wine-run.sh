#!/usr/bin/env bash
# Runs a Windows test program under Wine, quietly, in a 32-bit prefix of the tests' own (never
# ~/.wine), inside the build tree that holds the program, so that two build trees never share a
# prefix or a wineserver:
#   wine-run.sh PROGRAM [ARGS...]   runs it in <build tree>/wine-tests/prefix; its exit code
#   wine-run.sh --start BUILD_TREE  makes that prefix if needed and starts its wineserver, kept
#                                   running until --stop (the first step of a test run)
#   wine-run.sh --stop BUILD_TREE   ends that prefix's wineserver (the last step of a test run)
# A wineserver ends by itself a few seconds after its last program, and a program that connects
# while it shuts down fails ("recvmsg: Connection reset by peer"): between two tests no program
# of the prefix may run, so the server is kept for the whole run instead.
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

mode=run
case ${1:-} in
  --start|--stop)
    mode=${1#--}
    prefix_root=${TAVOLUNE_WINE_ROOT:-${2:?usage: wine-run.sh --$mode BUILD_TREE}/wine-tests} ;;
  *)
    prefix_root=${TAVOLUNE_WINE_ROOT:-$(build_tree_of "${1:?usage: wine-run.sh PROGRAM [ARGS...]}")/wine-tests} ;;
esac
export WINEPREFIX=$prefix_root/prefix
# With Debian's wine64 installed, a prefix made without it would be a 64-bit one.
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer: the tests need neither, and their prompts would wait forever.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

if [[ $mode == stop ]]; then
  if [[ -d $WINEPREFIX ]]; then
    wineserver -k 2>/dev/null || true
    # Returns once the server has let go of the prefix.
    wineserver -w
  fi
  exit 0
fi

is_32_bit() { grep -qx '#arch=win32' "$WINEPREFIX/system.reg" 2>/dev/null; }

mkdir -p "$prefix_root"
(
  # One prefix for all tests; the lock keeps parallel tests from making it (or starting its
  # server) twice. One made for another architecture, or left half made, is made again.
  flock 9
  if ! is_32_bit; then
    rm -rf "$WINEPREFIX"
    wineboot -i >"$prefix_root/wineboot.log" 2>&1 || true
    wineserver -w || true
    is_32_bit || { echo "wine-run.sh: wineboot made no 32-bit prefix:" >&2
                   cat "$prefix_root/wineboot.log" >&2; exit 1; }
  fi
  if [[ $mode == start ]]; then
    # A server left from an earlier run (or one still ending after the programs that listed the
    # tests) is ended and waited for; then one that stays starts.
    wineserver -k 2>/dev/null || true
    wineserver -w
    # The server stays after this script: it must hold neither the lock nor the output that
    # CTest waits on.
    wineserver -p </dev/null >/dev/null 2>&1 9>&- ||
      { echo "wine-run.sh: the wineserver of $WINEPREFIX did not start: one already runs there" >&2
        exit 1; }
    # Wine's services start with the first program and then stay as long as the server: started
    # from a quiet program, they hold no test's output open either.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix_root/.lock"
[[ $mode == start ]] && exit 0
exec wine "$@" </dev/null
