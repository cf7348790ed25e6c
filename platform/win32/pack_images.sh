#!/usr/bin/env bash
# Makes the program's icon from the backdrop: its centre square at 48, 32 and 16 pixels, in one
# .ico that every Windows since XP reads (no PNG-compressed entries below 256 pixels).
#   make_icon.sh BACKDROP.bmp OUT.ico
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 BACKDROP.bmp OUT.ico" >&2; exit 2; }
command -v convert >/dev/null || { echo "make_icon.sh: ImageMagick's convert is needed" >&2; exit 1; }
convert "$1" -resize 256x256^ -gravity center -extent 256x256 -type TrueColor \
  -define icon:auto-resize=48,32,16 "ico:$2"
