#!/usr/bin/env bash
# Runs the soak test: starts the local test server in a temporary folder,
# runs BUILD_DIR/tests/soak against it and stops the server again by the pid
# it recorded. CTest runs it as the test "soak" (label soak, left out of
# `make test`); `make soak` runs that test.
#
# Usage: tests/soak/soak.sh BUILD_DIR [--threads N] [TRANSFERS] [SECONDS]
set -euo pipefail
build=${1:-build/default}
shift || true
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ctl="$here/../server/ctl.py"
program="$build/tests/soak"
[[ -x "$program" ]] || { echo "soak.sh: $program not built" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/loomwire-soak-XXXXXX")
cleanup() {
  python3 "$ctl" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT
# The server ends itself after ten minutes should this script be killed
# before its cleanup runs.
python3 "$ctl" start "$state" --lifetime 600 >/dev/null
LOOMWIRE_CA_FILE="$state/ca.pem" timeout --kill-after=10 300 \
  "$program" "$state" "$@"
