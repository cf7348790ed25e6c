#!/usr/bin/env bash
# Checks that the tree keeps its one code style: C and C++ as .clang-format says, Python as the
# [pycodestyle] section of setup.cfg says. Lists what differs and fails; `--fix` formats the C and
# C++ files in place instead (Python is mended by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
# The files are the ones git tracks: outside a checkout (an unpacked source package) there is
# nothing to go by, and the check is skipped (77).
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "style: not a git checkout"; exit 77; }
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.py')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
status=0
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/tavolune-style.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/tavolune-style.$$ | cut -d: -f1 | sort -u |
    sed 's/^/not formatted as .clang-format says: /'
  status=1
fi
rm -f /tmp/tavolune-style.$$
pycodestyle "${scripts[@]}" || status=1
if [[ $status -eq 0 ]]; then
  echo "style: ${#sources[@]} C and C++ files and ${#scripts[@]} Python files as the tree's style says"
fi
exit $status
