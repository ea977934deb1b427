#!/usr/bin/env bash
# Installs, builds and starts the program; every argument goes to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" >&2
exec "${PSX_BUILD_DIR:-$root/build}/psx-runtime" "$@"
