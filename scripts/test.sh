#!/usr/bin/env bash
# Builds both programs and runs every test: the core's unit tests natively and under Wine, and
# the end-to-end tests of each program on virtual displays of their own, and the core again under
# AddressSanitizer and UBSan with short fuzz runs. Builds and tests run as many jobs at once as
# CTEST_PARALLEL_LEVEL says, else as many as there are CPUs this script may use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in linux windows sanitize; do
  echo "== $preset: configure, build, test ($jobs jobs)"
  cmake --preset "$preset"
  cmake --build --preset "$preset" --parallel "$jobs"
  ctest --preset "$preset" --parallel "$jobs"
done
