#!/usr/bin/env bash
# Builds both programs and runs every test: the core's unit tests natively and under Wine, and
# the end-to-end tests of each program on virtual displays of their own, and the core again under
# AddressSanitizer and UBSan with short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

for preset in linux windows sanitize; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
