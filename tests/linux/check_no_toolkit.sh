#!/usr/bin/env bash
# Checks that the Linux program links no toolkit: neither it nor any library it loads at start
# names a Qt, GTK or Pango library. The settings dialog's module may, and is loaded only for /C.
# Nor does it link the Wayland client's libraries (libwayland-client, pixman): its module, beside
# the program, links them and is loaded only when WAYLAND_DISPLAY is set. (What a running saver on
# X11 maps: the scenario e2e.linux.x11_maps_no_toolkit_nor_wayland_client.)
#   check_no_toolkit.sh PROGRAM
# Prints what offends and fails when anything does.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1

# Every library the loader maps for the program, its own and theirs (ldd follows them all).
libraries=$(ldd "$program")
offending=$(grep -iE 'libQt|libgtk|libgdk|libpango|libcairo|libkf5' <<<"$libraries" || true)
if [[ -n $offending ]]; then
  echo "$program loads a toolkit at start:"
  echo "$offending"
  exit 1
fi
offending=$(grep -E 'libwayland-|libpixman-' <<<"$libraries" || true)
if [[ -n $offending ]]; then
  echo "$program loads the Wayland client's libraries at start:"
  echo "$offending"
  exit 1
fi
module=$(dirname "$program")/tavolune-wayland-client.so
if ! grep -q 'libwayland-client' <<<"$(ldd "$module")"; then
  echo "$module, the Wayland client, is missing or links no libwayland-client"
  exit 1
fi
echo "$program loads no toolkit and no Wayland library: $(wc -l <<<"$libraries") libraries"
