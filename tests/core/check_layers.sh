#!/usr/bin/env bash
# The layers include one another one way only (ARCHITECTURE.md, "Layers"): every
# #include "core/..." or "platform/<layer>/..." of a file under core/ or platform/ names its own
# layer or one it stands on, the window systems' headers stay in the layers that speak to them,
# and no chain of includes between files comes back to where it started. Fails listing every
# include that breaks a rule, and any circle.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

# The layers each layer may include, besides itself.
declare -A below=(
  [core]=""
  [picture]=""
  [posix]="core"
  [scene]="posix core picture"
  [x11]="scene posix core"
  [wayland]="scene posix core"
  [linux]="x11 wayland scene posix core"
  [qt]="core"
  [idle]="posix core"
  [win32]="picture core"
)
# The one header of another layer a layer may include without standing on that layer: the
# interface the dialog module implements.
declare -A also=(
  [qt]="platform/linux/settings_dialog_module.h"
)
# System headers a layer may not include: a toolkit outside its module, a window system's
# library outside the layers that speak to it.
declare -A forbidden=(
  [posix]='^(Q|xcb/|X11/|wayland-|pixman|fontconfig/|ft2build|hb|fribidi|systemd/|windows)'
  [scene]='^(Q|xcb/|X11/|wayland-|systemd/|windows)'
  [x11]='^(Q|wayland-|systemd/|windows)'
  [wayland]='^(Q|xcb/|X11/|systemd/|windows)'
  [linux]='^(Q|xcb/|X11/|wayland-|windows)'
  [idle]='^(Q|windows)'
  [picture]='^(Q|xcb/|X11/|wayland-|pixman|windows)'
  [win32]='^(Q|xcb/|X11/|wayland-|pixman)'
)

layer_of() {
  case $1 in
    core/*) echo core ;;
    platform/*/*) local rest=${1#platform/}; echo "${rest%%/*}" ;;
    *) echo "" ;;
  esac
}

bad=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}; rest=${rest#*:}
  from=$(layer_of "$file")
  if [[ -z ${below[$from]+set} ]]; then
    echo "no layer: $file (add it to tests/core/check_layers.sh and ARCHITECTURE.md)"
    bad=1
    continue
  fi
  if [[ $rest =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    target=${BASH_REMATCH[1]}
    to=$(layer_of "$target")
    [[ -z $to ]] && continue  # a header generated beside the file (protocol code, resources)
    [[ -f $target ]] && echo "$file $target" >>"$edges"
    if [[ $to == "$from" || " ${below[$from]} " == *" $to "* || " ${also[$from]:-} " == *" $target "* ]]; then
      continue
    fi
    echo "up or across a layer ($from includes $to): $line"
    bad=1
  elif [[ $rest =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
    pattern=${forbidden[$from]:-}
    if [[ -n $pattern && ${BASH_REMATCH[1]} =~ $pattern ]]; then
      echo "a system header outside its layer ($from): $line"
      bad=1
    fi
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' core platform --include='*.h' --include='*.cpp' --include='*.h.in')

# A file including itself counts as a circle too; tsort drops such pairs, so look for them first.
while read -r a b; do
  if [[ $a == "$b" ]]; then echo "includes itself: $a"; bad=1; fi
done <"$edges"
if ! sort -u "$edges" | tsort >/dev/null 2>"$edges.loop"; then
  echo "includes in a circle:"
  cat "$edges.loop"
  bad=1
fi
rm -f "$edges.loop"

if [[ $bad -ne 0 ]]; then
  echo "each layer includes only itself and the layers below it (ARCHITECTURE.md)"
  exit 1
fi
echo "layers: every include goes down a layer or stays in it, and none goes in a circle"
