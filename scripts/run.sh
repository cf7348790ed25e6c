#!/usr/bin/env bash
set -euo pipefail
echo "No backend is built yet: the saver cannot run." >&2
exit 1
