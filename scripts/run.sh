#!/usr/bin/env bash
# Runs the saver: installs what is missing, builds the Linux program if needed, then runs
# `tavolune /S` on your display (the Wayland compositor WAYLAND_DISPLAY names, else the X server
# DISPLAY names). With no display answering it runs the saver on a virtual X one instead, saves a
# screenshot of it, ends it with a key press and says where the picture is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh run
if [[ ! -f build/linux/CMakeCache.txt ]]; then
  cmake --preset linux
fi
cmake --build --preset linux --target tavolune
program=$root/build/linux/tavolune

# A compositor's socket that takes a connection, or an X server that answers.
wayland_socket=${WAYLAND_DISPLAY:-}
[[ -n $wayland_socket && $wayland_socket != /* ]] && wayland_socket=${XDG_RUNTIME_DIR:-/nonexistent}/$wayland_socket
if [[ -n ${WAYLAND_DISPLAY:-} && -S $wayland_socket ]] ||
   { [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; }; then
  exec "$program" /S
fi

echo "no display answers${DISPLAY:+ at $DISPLAY}: running the saver on a virtual 1024x768 one"
unset WAYLAND_DISPLAY
# How long a state may take to come before it is a fault: the test harness's one patience, in
# whole seconds (this script runs where Python may not be installed).
patience=$(sed -n 's/^PATIENCE = \([0-9]*\).*/\1/p' tests/support/base.py)
work=$(mktemp -d)
xvfb_pid=
saver_pid=
cleanup() {
  [[ -n $saver_pid ]] && kill "$saver_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Whether process $1, a child of this shell, still runs (an ended child not yet reaped is a zombie).
running() {
  [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# Calls the command "$@" until it succeeds; fails when it has not after $patience seconds.
wait_until() {
  local deadline=$((SECONDS + patience))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# Xvfb picks a free display and writes its number to the pipe once it takes clients; the read
# ends at that line, or at the end of the pipe if Xvfb exits first.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null \
  2>"$work/xvfb.log" &
xvfb_pid=$!
number=
read -r number <"$work/display" || true
[[ -n $number ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number

"$program" /S </dev/null &
saver_pid=$!

# Painted once the saver's window is mapped and the screen is no longer all black.
shot=$root/build/run-screenshot.png
painted() {
  running "$saver_pid" || return 0
  xdotool search --onlyvisible --name '^Tavolune$' >/dev/null 2>&1 || return 1
  import -window root "$shot" 2>/dev/null || return 1
  [[ $(convert "$shot" -format '%[fx:maxima.r]' info: 2>/dev/null) != 0 ]]
}
if ! wait_until painted; then
  echo "the saver did not show on the virtual display within $patience s" >&2
  exit 1
fi
if ! running "$saver_pid"; then
  code=0
  wait "$saver_pid" || code=$?
  saver_pid=
  echo "the saver ended before it showed (exit code $code); if that is 0, another copy of it" \
       "runs for this user" >&2
  exit 1
fi
echo "screenshot of the running saver: $shot"

xdotool key shift
ended() { ! running "$saver_pid"; }
if ! wait_until ended; then
  echo "the saver did not end on a key press within $patience s" >&2
  exit 1
fi
wait "$saver_pid"
saver_pid=
echo "the saver ended on a key press"
