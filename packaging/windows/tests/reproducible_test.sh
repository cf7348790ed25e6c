#!/usr/bin/env bash
# Two builds of one source give the same bytes. Builds the release once more in a fresh build tree
# of its own (another folder, and another time zone, locale and umask than the first build had)
# and compares its files, and the tavolune.scr they hold, byte for byte with the build tree's.
#   reproducible_test.sh SOURCE_DIR BUILD_DIR WORK_DIR [CMAKE CONFIGURE ARGUMENTS...]
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 SOURCE_DIR BUILD_DIR WORK_DIR [CMAKE ARGS...]" >&2; exit 2; }
source_dir=$1 build_dir=$2 work=$3
shift 3
[[ -d $build_dir/release ]] || { echo "$build_dir/release is missing: build the release target first"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
log=$work/build.log
started=$SECONDS
if ! (
  umask 077
  export TZ=Pacific/Kiritimati LC_ALL=C
  unset SOURCE_DATE_EPOCH
  cmake -S "$source_dir" -B "$work/tree" "$@"
  cmake --build "$work/tree" --target release --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
) >"$log" 2>&1; then
  echo "the second build failed:"; tail -n 40 "$log"; exit 1
fi
echo "second build of the release in a fresh tree: $((SECONDS - started)) s"

bad=0
first=$(cd "$build_dir/release" && ls)
second=$(cd "$work/tree/release" && ls)
if [[ $first != "$second" ]]; then
  echo "the two releases hold different files: $(echo $first) / $(echo $second)"
  bad=1
fi
for name in $first tavolune.scr; do
  a=$build_dir/release/$name b=$work/tree/release/$name
  [[ $name == tavolune.scr ]] && a=$build_dir/tavolune.scr b=$work/tree/tavolune.scr
  if cmp -s "$a" "$b"; then
    echo "same   $(sha256sum <"$a" | cut -c1-16)  $(stat -c %s "$a") bytes  $name"
  else
    echo "DIFFER $name: $(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ ($(stat -c %s "$a") / $(stat -c %s "$b") bytes)"
    bad=1
  fi
done
[[ $bad -eq 0 ]] && rm -rf "$work"
exit $bad
