#!/usr/bin/env bash
# Checks that the Linux program links no toolkit: neither it nor any library it loads at start
# names a Qt, GTK or Pango library. The settings dialog's module may, and is loaded only for /C.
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
echo "$program loads no toolkit: $(wc -l <<<"$libraries") libraries"
