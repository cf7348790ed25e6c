#!/usr/bin/env bash
# Builds the Debian source package and the binary package of the Linux program from this tree and
# checks both with lintian: build/deb/tavolune_<version>.dsc (with its tarball) and
# build/deb/tavolune_<version>_<arch>.deb (--out DIR: DIR/ instead of build/deb/). Installs the
# Debian packages the build needs first, as deps.sh does. Lintian's reports are printed and kept
# in lintian.txt beside the packages; an error or a warning in either fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/deb
case "${1:-}" in
  --out) out=$(realpath -m "$2") ;;
  "") ;;
  *) echo "usage: $0 [--out DIR]" >&2; exit 2 ;;
esac
bash scripts/deps.sh package

# The version is the project's; the package's changelog must say the same.
project=$(sed -n 's/^project(Tavolune VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(dpkg-parsechangelog -S Version -l debian/changelog)
if [[ $project != "$package" ]]; then
  echo "debian/changelog is at version $package, the project at $project: add a changelog entry" >&2
  exit 1
fi
# The changelog and the AppStream releases are made from NEWS.md: they must be what that makes.
python3 scripts/news.py check

# dpkg-buildpackage builds in the source tree and writes the package next to it: a copy of the
# sources (those git knows of, or all but build/ outside git) goes to $out/tavolune-<version>.
source=$out/tavolune-$project
rm -rf "$source" "$out"/tavolune_* "$out"/tavolune-dbgsym_* "$out"/build.log "$out"/lintian.txt
mkdir -p "$source"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$source"
else
  tar --exclude=./build -cf - . | tar -xf - -C "$source"
fi

# As many compilers as cores, unless DEB_BUILD_OPTIONS says otherwise (the package test runs among
# other tests, and asks for two).
# The source package first (dpkg-buildpackage cleans the tree for it), then the binary one.
(cd "$source" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}" dpkg-buildpackage -us -uc) \
  >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; echo "the package build failed; all of it is in $out/build.log" >&2; exit 1; }
dsc=$out/tavolune_$project.dsc
deb=$(ls "$out"/tavolune_"$project"_*.deb)

failed=0
: >"$out/lintian.txt"
for package in "$dsc" "$deb"; do
  echo "== lintian $package" | tee -a "$out/lintian.txt"
  lintian --info --display-info --fail-on error,warning "$package" >"$out/lintian.part" 2>&1 || failed=1
  tee -a "$out/lintian.txt" <"$out/lintian.part"
done
rm -f "$out/lintian.part"
[[ $failed -eq 0 ]] || { echo "lintian reports errors or warnings (above, and in $out/lintian.txt)" >&2; exit 1; }
echo "source package: $dsc"
echo "package: $deb"
