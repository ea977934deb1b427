#!/usr/bin/env bash
# Installs, builds and runs every test; then builds the test executables of the readers in a
# second folder with the address and undefined-behaviour sanitizers and runs their fuzz and parser
# tests there (PSX_SKIP_SANITIZE=1 skips that part).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "${PSX_BUILD_DIR:-$root/build}"
# Many tests wait on a child program, a window or a socket; twice as many as there are cores keep
# the machine busy (every test bounds its waits generously, so a loaded machine only takes longer).
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 300

if [ "${PSX_SKIP_SANITIZE:-0}" != "1" ]; then
  "$root/tools/sanitize.sh"
fi
