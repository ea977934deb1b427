# Sourced by the scripts that build or run tests: the number of processors they use, in psx_jobs.
# PSX_JOBS, a whole number, limits the build, the tests, the sanitizer part and every build a test
# starts itself (cmake --build reads CMAKE_BUILD_PARALLEL_LEVEL); unset, they use all processors (and
# tools/test.sh runs twice as many tests at once).
if [ -n "${PSX_JOBS:-}" ]; then
  if ! [[ "$PSX_JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "PSX_JOBS must be a whole number of processors, 1 or more (it is \"$PSX_JOBS\")" >&2
    exit 2
  fi
  psx_jobs=$PSX_JOBS
  export CMAKE_BUILD_PARALLEL_LEVEL=$PSX_JOBS
else
  psx_jobs=$(nproc)
fi
