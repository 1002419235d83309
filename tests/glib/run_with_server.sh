#!/usr/bin/env bash
# Runs PROGRAM with the local test server's plain HTTP base URL as its one
# argument, read from $LOOMWIRE_TEST_SERVER_DIR/info.txt.
# Usage: run_with_server.sh PROGRAM
set -euo pipefail
info=${LOOMWIRE_TEST_SERVER_DIR:?no test server}/info.txt
port=$(sed -n 's/^http_port=//p' "$info")
[[ -n $port ]] || { echo "no http_port in $info" >&2; exit 1; }
exec timeout 120 "$1" "http://127.0.0.1:$port"
