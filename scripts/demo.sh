#!/usr/bin/env bash
# Runs the demonstration program built in the given build folder.
set -euo pipefail
build=${1:-build/default}
exec "$build/tools/demo/loomwire_demo"
