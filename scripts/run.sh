#!/usr/bin/env bash
# Runs the saver: installs what is missing, builds the Linux program if needed, then runs
# `tavolune /S` on your display. With no display (DISPLAY unset or not answering) it runs the saver
# on a virtual one instead, saves a screenshot of it, ends it with a key press and says where the
# picture is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh run
if [[ ! -f build/linux/CMakeCache.txt ]]; then
  cmake --preset linux
fi
cmake --build --preset linux --target tavolune
program=$root/build/linux/tavolune

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" /S
fi

echo "no display answers${DISPLAY:+ at $DISPLAY}: running the saver on a virtual 1024x768 one"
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

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>"$work/xvfb.log" &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.05
done
[[ -s $work/display ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

"$program" /S </dev/null &
saver_pid=$!

# Painted once the saver's window is mapped and the screen is no longer all black.
shot=$root/build/run-screenshot.png
painted=0
for _ in $(seq 200); do
  if xdotool search --onlyvisible --name '^Tavolune$' >/dev/null 2>&1; then
    import -window root "$shot" 2>/dev/null || true
    if [[ -f $shot ]] && [[ $(convert "$shot" -format '%[fx:maxima.r]' info: 2>/dev/null) != 0 ]]; then
      painted=1
      break
    fi
  fi
  kill -0 "$saver_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ $painted -ne 1 ]]; then
  if ! kill -0 "$saver_pid" 2>/dev/null; then
    code=0
    wait "$saver_pid" || code=$?
    saver_pid=
    echo "the saver ended before it showed (exit code $code); if that is 0, another copy of it" \
         "runs for this user" >&2
  else
    echo "the saver did not show on the virtual display within 10 s" >&2
  fi
  exit 1
fi
echo "screenshot of the running saver: $shot"

xdotool key shift
for _ in $(seq 100); do
  kill -0 "$saver_pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$saver_pid" 2>/dev/null; then
  echo "the saver did not end on a key press" >&2
  exit 1
fi
wait "$saver_pid"
saver_pid=
echo "the saver ended on a key press"
