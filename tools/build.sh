#!/usr/bin/env bash
# Installs what is missing, configures (once) and builds the project into build/: every target,
# or only the targets named as arguments. PSX_JOBS limits the processors it uses (tools/jobs.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/jobs.sh"
# Compiler-cache hits across checkouts in other folders: paths are hashed relative to the root.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The test executables use precompiled headers, which the cache takes only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
"$root/tools/install_deps.sh"
build="${PSX_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$psx_jobs" --target "$@"
else
  cmake --build "$build" -j "$psx_jobs"
fi
