#!/usr/bin/env bash
# Runs every benchmark program built in the given folder.
set -euo pipefail
build=${1:-build/bench}
status=0
for b in "$build"/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
exit $status
