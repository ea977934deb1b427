#!/usr/bin/env bash
# Installs, builds and starts the program.
#   tools/run.sh                the demo in its launcher: the project's own boot ROM is chosen, and
#                               Play starts it (a moving picture that answers the keyboard or a
#                               gamepad); close the window to quit
#   tools/run.sh --no-launcher  the demo straight away, without the launcher
#   tools/run.sh ARGS...        build/psx-runtime with ARGS (e.g. --bios FILE --disc FILE)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PSX_BUILD_DIR:-$root/build}"
if [ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = "--no-launcher" ]; }; then
  "$root/tools/build.sh" psx-runtime-demo >&2
  if [ ! -x "$build/demo/psx-runtime-demo" ]; then
    echo "run.sh: the demo was not built (it needs gcc-mipsel-linux-gnu, which tools/install_deps.sh installs)" >&2
    exit 1
  fi
  exec "$build/demo/psx-runtime-demo" "$@" --bios "$build/demo/demo.rom"
fi
"$root/tools/build.sh" >&2
exec "$build/psx-runtime" "$@"
