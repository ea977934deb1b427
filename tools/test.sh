#!/usr/bin/env bash
# Installs, builds and runs every test; then builds the test executables of the readers in a
# second folder with the address and undefined-behaviour sanitizers and runs their fuzz and parser
# tests there (PSX_SKIP_SANITIZE=1 skips that part). The second part runs even when the first
# failed, so that one run tells about both; the last two lines say how each went, whatever stopped
# the run (a part that never began says "not run" and why), and the exit status is non-zero when
# either failed or the run stopped early. PSX_JOBS limits the processors both use (tools/jobs.sh).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

tests_line="tests: not run"
sanitize_line="sanitizer part: not run"
running=""
# After a stop the output may end mid-line (apt-get's "Reading package lists...", a ^C echoed by the
# terminal): the two lines then start on a line of their own.
line_start=""
trap 'printf "%s%s\n%s\n" "$line_start" "$tests_line" "$sanitize_line"' EXIT
neither_part_runs() {  # why, for the tests' line; why, for the sanitizer part's
  tests_line="tests: not run: $1"
  sanitize_line="sanitizer part: not run: $2"
}
# Ctrl+C, a closed terminal or a kill: the part under way says it was stopped, a later one that it
# did not run. The stop is passed on to every program the part started, whether it was sent to the
# process group (Ctrl+C) or to this script alone (kill PID, a service manager); a program still
# there 3 seconds later is ended for good, so that nothing of the run is left.
stopped_by() {  # signal name, signal number
  trap '' INT TERM HUP
  line_start=$'\n'
  end_install "$1"
  end_step "$1"
  case "$running" in
    install) neither_part_runs "the run was stopped by $1 during the package install (the next tools/test.sh or tools/run.sh finishes it)" \
                               "the run was stopped by $1" ;;
    tests) tests_line="$tests_label: stopped by $1"
           sanitize_line="sanitizer part: not run: the run was stopped by $1" ;;
    sanitize) sanitize_line="$sanitize_label: stopped by $1" ;;
    done) ;;
    *) neither_part_runs "the run was stopped by $1" "the run was stopped by $1" ;;
  esac
  exit $((128 + $2))
}
now_ms() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((t / 1000)); }
# Each long step runs in the background in a session of its own: bash runs a trap only once the
# program in the foreground has ended (a stop would wait for the whole ctest run), and the session
# lets the stop reach the step's every program. A program started in the background ignores SIGINT;
# env gives it back.
step_pid=""
run_step() {  # command...
  setsid env --default-signal=INT,QUIT "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  return "$status"
}
step_programs() {  # the programs of the step's session still running (not only waiting to be reaped)
  # One pass over every process's stat in two programs: a loop of the shell's own over hundreds of
  # processes takes a second on a busy machine.
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v sid="$step_pid" '{ pid = $1; sub(/^.*\) /, ""); if ($4 == sid && $1 != "Z") print pid }'
}
end_step() {  # signal name
  [ -n "$step_pid" ] || return 0
  kill -s "$1" -- "-$step_pid" 2>/dev/null || return 0
  local left end=$(($(now_ms) + 3000))
  # Xvfb starts over on SIGHUP instead of ending, and other servers may too: what the hang-up left
  # running is ended with SIGTERM, in any process group of the session.
  if [ "$1" = SIGHUP ]; then
    left=$(step_programs)
    [ -z "$left" ] || kill -s TERM $left 2>/dev/null || true
  fi
  while left=$(step_programs); [ -n "$left" ]; do
    if [ "$(now_ms)" -ge "$end" ]; then
      # Those in process groups of their own (a test may make one) too.
      kill -s KILL $left 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
}
# The package install runs in this script's own process group, where sudo can ask for a password on
# the terminal; install_deps.sh passes a stop on to apt-get as the interrupt apt-get ends cleanly on,
# and bounds its own wait for it.
install_pid=""
run_install() {
  env --default-signal=INT,QUIT "$root/tools/install_deps.sh" &
  install_pid=$!
  local status=0
  wait "$install_pid" || status=$?
  install_pid=""
  return "$status"
}
end_install() {  # signal name
  [ -n "$install_pid" ] || return 0
  # A stop sent to this script alone; one sent to the group has reached it already.
  kill -s "$1" "$install_pid" 2>/dev/null || return 0
  local end=$(($(now_ms) + 60000))
  while kill -0 "$install_pid" 2>/dev/null; do
    if [ "$(now_ms)" -ge "$end" ]; then
      kill -s KILL "$install_pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
}
trap 'stopped_by SIGINT 2' INT
trap 'stopped_by SIGTERM 15' TERM
trap 'stopped_by SIGHUP 1' HUP

# jobs.sh refuses a PSX_JOBS that is no number by ending the shell that reads it: try it apart
# first, so that its refusal is followed by the two lines.
if ! (. "$root/tools/jobs.sh"); then
  neither_part_runs "PSX_JOBS is not a whole number of processors (see above)" \
                    "PSX_JOBS is not a whole number of processors"
  exit 2
fi
. "$root/tools/jobs.sh"
# Many tests wait on a child program, a window or a socket; twice as many as there are cores keep
# the machine busy (every test bounds its waits generously, so a loaded machine only takes longer).
# A limit the user set is kept as it is.
test_jobs=${PSX_JOBS:-$(( $(nproc) * 2 ))}
tests_label="tests (tools/build.sh, ctest, $test_jobs at once)"
sanitize_label="sanitizer part (tools/sanitize.sh)"

# Without the packages neither part can run: install_deps.sh has said what to do.
running=install
if ! run_install; then
  neither_part_runs "packages are missing (tools/install_deps.sh above says which, and how to install them)" \
                    "packages are missing"
  exit 1
fi

failed=0
running=tests
tests_verdict="failed: the build stopped (see above)"
if run_step "$root/tools/build.sh"; then
  if run_step bash -c 'cd "$1" && exec ctest --output-on-failure -j "$2" --timeout 300' ctest \
       "${PSX_BUILD_DIR:-$root/build}" "$test_jobs"; then
    tests_verdict="passed"
  else
    tests_verdict="failed: ctest reported failing tests (see above)"
  fi
fi
[ "$tests_verdict" = "passed" ] || failed=1
tests_line="$tests_label: $tests_verdict"

running=sanitize
if [ "${PSX_SKIP_SANITIZE:-0}" = "1" ]; then
  sanitize_verdict="skipped: PSX_SKIP_SANITIZE=1"
elif run_step "$root/tools/sanitize.sh"; then
  sanitize_verdict="passed"
else
  sanitize_verdict="failed (see above)"
  failed=1
fi
sanitize_line="$sanitize_label: $sanitize_verdict"
running=done
exit "$failed"
