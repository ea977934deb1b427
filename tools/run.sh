#!/usr/bin/env bash
# Installs, builds and starts the demo, the program that plays on any machine.
#   tools/run.sh                the demo in its launcher: the project's own boot ROM is chosen, and
#                               Play starts it (a moving picture that answers the keyboard or a
#                               gamepad); close the window to quit
#   tools/run.sh --no-launcher  the demo straight away, without the launcher
#   tools/run.sh OPTIONS...     the demo with these options (tools/run.sh --help lists them)
# The demo runs only its own boot ROM: a real BIOS and disc are played by a product build made for
# that BIOS (README.md says how), never by build/psx-runtime, which links no BIOS code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PSX_BUILD_DIR:-$root/build}"
# The package install first, in the background, so that a stop sent to this script alone (kill PID)
# is passed on at once: install_deps.sh hands it to apt-get as the interrupt apt-get ends cleanly on.
# A program started in the background ignores SIGINT; env gives it back.
env --default-signal=INT,QUIT "$root/tools/install_deps.sh" >&2 &
install_pid=$!
pass_on() {  # signal name, signal number
  trap '' INT TERM HUP
  # One sent to the process group has reached install_deps.sh already.
  kill -s "$1" "$install_pid" 2>/dev/null || true
  wait "$install_pid" || true
  exit $((128 + $2))
}
trap 'pass_on INT 2' INT
trap 'pass_on TERM 15' TERM
trap 'pass_on HUP 1' HUP
wait "$install_pid"
trap - INT TERM HUP
"$root/tools/build.sh" psx-runtime-demo >&2
if [ ! -x "$build/demo/psx-runtime-demo" ]; then
  echo "run.sh: the demo was not built (it needs gcc-mipsel-linux-gnu, which tools/install_deps.sh installs)" >&2
  exit 1
fi
if [ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = "--no-launcher" ]; }; then
  exec "$build/demo/psx-runtime-demo" "$@" --bios "$build/demo/demo.rom"
fi
exec "$build/demo/psx-runtime-demo" "$@"
