#!/usr/bin/env bash
# Starts one benchmark program for a single short case (its first, or the one named), so that a
# benchmark that no longer builds its machine, hangs or fails its own checks fails the test run.
# Usage: bench_smoke.sh <benchmark program> [case name]
set -euo pipefail
exe=$1
case_name=${2:-}
# The benchmark's temporary files, and those of the programs it starts, go in a folder of this
# run's own (TMPDIR), removed with what it holds when the run ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/psx_bench_smoke_XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
if [ -z "$case_name" ]; then
  case_name=$("$exe" --benchmark_list_tests | head -n 1)
fi
[ -n "$case_name" ] || { echo "bench_smoke: $exe lists no case" >&2; exit 1; }
# The case name as an anchored regular expression.
pattern="^$(printf '%s' "$case_name" | sed 's/[][\.^$*+?(){}|]/\\&/g')\$"
out=$("$exe" --benchmark_filter="$pattern" --benchmark_min_time=0.01 2>&1) || {
  printf '%s\n' "$out"
  echo "bench_smoke: $exe exited with status $?" >&2
  exit 1
}
printf '%s\n' "$out"
# The output is searched from a here-string, not a pipe: grep -q leaves at its first match, and
# under pipefail a writer still writing into the closed pipe would fail the check.
# A case that reports an error did not measure anything.
if grep -q "ERROR OCCURRED" <<< "$out"; then
  echo "bench_smoke: $case_name reported an error" >&2
  exit 1
fi
if ! grep -q "^${case_name%%/*}" <<< "$out"; then
  echo "bench_smoke: $case_name did not run" >&2
  exit 1
fi
