#!/usr/bin/env bash
# Builds the Debian package of the Linux program from this tree and checks it with lintian:
# build/deb/tavolune_<version>_<arch>.deb (--out DIR: DIR/ instead of build/deb/). Installs the
# Debian packages the build needs first, as deps.sh does. Lintian's report is printed and kept in
# lintian.txt beside the package; an error in it fails the build.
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
(cd "$source" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}" dpkg-buildpackage -b -us -uc) \
  >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; echo "the package build failed; all of it is in $out/build.log" >&2; exit 1; }
deb=$(ls "$out"/tavolune_"$project"_*.deb)

echo "== lintian $deb"
lintian --info --display-info --fail-on error "$deb" | tee "$out/lintian.txt"
echo "package: $deb"
