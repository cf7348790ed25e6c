#!/usr/bin/env bash
# Runs the performance benchmark: each subject alone on a fresh Xvfb (a Wayland subject on a
# headless sway of its own), medians of a few runs.
#   bench/run.sh [--runs N] [--seconds S] [--no-4k] [--runs-4k N] [--sizes WxH,...] [--build]
#                [--subjects linux,hosted,qtfloor,qttext,xprobe,xclock,windows,floor,probe,wayland,wlfloor]
#                [--wine-starts warm,cold]
# --build first builds both programs with their presets. The runs go to bench/results/latest.json,
# the report made from it to latest.md and latest.png. A quick smoke run: --runs 1 --seconds 3.
# bench/run.sh --report-only makes the report again from latest.json, running nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
build=0
for a in "$@"; do
  case "$a" in
    --build) build=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exec python3 bench/measure.py --help ;;
    --report-only) exec python3 bench/report.py ;;
    *) args+=("$a") ;;
  esac
done

for tool in Xvfb xclock wine wineserver i686-w64-mingw32-gcc gcc pkg-config cmake convert python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/deps.sh test; xclock is in x11-apps)" >&2; exit 2; }
done

if [[ $build -eq 1 ]]; then
  cmake --preset linux >/dev/null && cmake --build --preset linux --target tavolune
  cmake --preset windows >/dev/null && cmake --build --preset windows --target tavolune_scr
fi

exec python3 bench/measure.py --command "bench/run.sh${*:+ $*}" "${args[@]}"
