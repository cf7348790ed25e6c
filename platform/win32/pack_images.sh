#!/usr/bin/env bash
# Makes the images built into tavolune.scr from the backdrop:
#   - the backdrop run-length encoded (8-bit RLE, which every Windows reads), pixel for pixel the
#     same picture at about half the size; the build fails if a single pixel differs;
#   - the icon: the backdrop's centre square at 48, 32 and 16 pixels in one .ico that every
#     Windows since XP reads (no PNG-compressed entries below 256 pixels).
#   pack_images.sh BACKDROP.bmp OUT.bmp OUT.ico
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 BACKDROP.bmp OUT.bmp OUT.ico" >&2; exit 2; }
for tool in convert compare; do
  command -v "$tool" >/dev/null || { echo "pack_images.sh: ImageMagick's $tool is needed" >&2; exit 1; }
done
backdrop=$1 packed=$2 icon=$3

convert "$backdrop" -type Palette -compress RLE "BMP3:$packed"
differing=$(compare -metric AE "$backdrop" "$packed" null: 2>&1 || true)
if [[ $differing != 0 ]]; then
  echo "pack_images.sh: the packed backdrop differs from $backdrop ($differing pixels)" >&2
  rm -f "$packed"
  exit 1
fi

convert "$backdrop" -resize 256x256^ -gravity center -extent 256x256 -type TrueColor \
  -define icon:auto-resize=48,32,16 "ico:$icon"
