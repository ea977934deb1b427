#!/usr/bin/env bash
# Installs, builds and runs every test; then builds the test executables of the readers in a
# second folder with the address and undefined-behaviour sanitizers and runs their fuzz and parser
# tests there (PSX_SKIP_SANITIZE=1 skips that part). The second part runs even when the first
# failed, so that one run tells about both; the last two lines say how each went, and the exit
# status is non-zero when either failed. PSX_JOBS limits the processors both use (tools/jobs.sh).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/jobs.sh"
# Many tests wait on a child program, a window or a socket; twice as many as there are cores keep
# the machine busy (every test bounds its waits generously, so a loaded machine only takes longer).
# A limit the user set is kept as it is.
test_jobs=${PSX_JOBS:-$(( $(nproc) * 2 ))}

# Without the packages neither part can run: install_deps.sh has said what to do.
if ! "$root/tools/install_deps.sh"; then
  echo "tests: not run: packages are missing (tools/install_deps.sh above says which, and how to install them)"
  echo "sanitizer part: not run: packages are missing"
  exit 1
fi

failed=0
tests_verdict="failed: the build stopped (see above)"
if "$root/tools/build.sh"; then
  if (cd "${PSX_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$test_jobs" --timeout 300); then
    tests_verdict="passed"
  else
    tests_verdict="failed: ctest reported failing tests (see above)"
  fi
fi
[ "$tests_verdict" = "passed" ] || failed=1

if [ "${PSX_SKIP_SANITIZE:-0}" = "1" ]; then
  sanitize_verdict="skipped: PSX_SKIP_SANITIZE=1"
elif "$root/tools/sanitize.sh"; then
  sanitize_verdict="passed"
else
  sanitize_verdict="failed (see above)"
  failed=1
fi

echo "tests (tools/build.sh, ctest, $test_jobs at once): $tests_verdict"
echo "sanitizer part (tools/sanitize.sh): $sanitize_verdict"
exit "$failed"
