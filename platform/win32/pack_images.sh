#!/usr/bin/env bash
# Makes the images built into tavolune.scr from the backdrop:
#   - the backdrop run-length encoded (8-bit RLE, which every Windows reads), pixel for pixel the
#     same picture at about half the size; the build fails if a single pixel differs;
#   - the icon: the serpent ring alone on a transparent square, at 256, 48, 32 and 16 pixels in
#     one .ico (make_icon.py). The picture's black is the transparent surround: a pixel's opacity
#     rises with its brightest channel and is full from 32 of 255 up, so the ring's soft edge
#     stays soft. At 32 and 16 pixels the thin ring is made more opaque to stay visible.
#   pack_images.sh BACKDROP.bmp OUT.bmp OUT.ico
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 BACKDROP.bmp OUT.bmp OUT.ico" >&2; exit 2; }
for tool in convert compare python3; do
  command -v "$tool" >/dev/null || { echo "pack_images.sh: $tool is needed (ImageMagick, Python 3)" >&2; exit 1; }
done
backdrop=$1 packed=$2 icon=$3

convert "$backdrop" -type Palette -compress RLE "BMP3:$packed"
differing=$(compare -metric AE "$backdrop" "$packed" null: 2>&1 || true)
if [[ $differing != 0 ]]; then
  echo "pack_images.sh: the packed backdrop differs from $backdrop ($differing pixels)" >&2
  rm -f "$packed"
  exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The part of the picture that is not black (WxH+X+Y), centred on a square with a small margin.
ring=$(convert "$backdrop" -format '%@' info:)
[[ $ring =~ ^([0-9]+)x([0-9]+)\+[0-9]+\+[0-9]+$ ]] ||
  { echo "pack_images.sh: $backdrop has nothing but black" >&2; exit 1; }
width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
side=$(( (width > height ? width : height) * 103 / 100 ))
convert "$backdrop" -crop "$ring" +repage -background black -gravity center \
  -extent "${side}x${side}" \( +clone -separate -evaluate-sequence max -evaluate multiply 8 \) \
  -alpha off -compose CopyOpacity -composite "$work/ring.miff"
entries=()
for size in 256 48 32 16; do
  boost=1
  [[ $size -le 32 ]] && boost=1.6
  convert "$work/ring.miff" -resize "${size}x${size}" -channel A -evaluate multiply "$boost" \
    +channel -depth 8 "RGBA:$work/$size.rgba"
  entries+=("$size=$work/$size.rgba")
done
python3 "$here/make_icon.py" "$icon" "${entries[@]}"
