#!/usr/bin/env bash
# The sanitizer run: the fuzz and parser tests of the readers built into one executable with
# ASan + UBSan in their own folder (build-sanitize), then run, bounded in time. Any
# sanitizer report, crash or single allocation larger than the largest the program allows itself
# (a file it reads whole at its bound: the cap is compiled into the executable from those bounds,
# tests/sanitizer_allocation_cap.cpp) fails the run. The runtime's own rings grow in chunks of a
# few MiB, so only a size taken from bad input can ask for more. PSX_JOBS limits the processors it
# uses (tools/jobs.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/jobs.sh"
# Compiler-cache hits across checkouts in other folders: paths are hashed relative to the root.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The test executables use precompiled headers, which the cache takes only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
build="${PSX_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DPSX_SANITIZE=ON -DPSX_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$psx_jobs" --target test_sanitize

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The fuzz runs (each a bounded number of inputs mutated from small committed seed files under
# tests/<folder>/fuzz_corpus/) and the tests of every reader of outside input.
filter='*Fuzz*:CueSheet.*:ChdFixture.*:ChdRefusal.*:ChdWriter.*:IsoFs*:IsoReader.*:DiscPath.*:DiscOpening.*:DiscIdentity.*'
filter+=':WidescreenCommands.*:GameToml.*:UpsertController.*:UserSettings*:GameOptions*:StartupBios.*:StartupSettings.*'
filter+=':*Snapshot*:Json*:MemcardFiles*:InputIniFile.*:AtomicFile*:SanitizerRun.*'
filter+=':ZipInstall.*:ManifestReader.*:OverlayManifest.*:PsxPadStore.*:PsxKeybindStore.*:LauncherRomPatch.*'

# Every test the filter picks in the folder executables of the main build must be in the
# sanitizer's executable, whose sources tests/CMakeLists.txt lists by hand.
list_tests() { "$@" --gtest_list_tests --gtest_filter="$filter" | awk '/^[^ ]/{s=$1} /^  /{print s $1}'; }
main_tests="${PSX_BUILD_DIR:-$root/build}/tests"
if compgen -G "$main_tests/test_*" >/dev/null; then
  missing=$(comm -23 <(for t in "$main_tests"/test_*; do [ -f "$t" ] && [ -x "$t" ] && list_tests "$t"; done | sort -u) \
                     <(list_tests "$build/tests/test_sanitize" | sort -u))
  if [ -n "$missing" ]; then
    echo "sanitizer run: these tests are not built into test_sanitize; add their files to the list in tests/CMakeLists.txt:" >&2
    echo "$missing" >&2
    exit 1
  fi
fi

# A stop reaches every program of the run, whether it was sent to the process group (Ctrl+C at the
# terminal, tools/test.sh) or to this script alone (kill PID). timeout keeps to the caller's group
# (--foreground), where it would otherwise make one of its own that a Ctrl+C does not reach; and the
# programs wait in the background, since bash runs a trap only once a foreground program has ended.
running=()
now_ms() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((t / 1000)); }
tree_of() {  # pid...: those of them and of their descendants still running
  # One pass over every process's stat in two programs, as tools/test.sh looks at its step's.
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v roots="$*" '{ pid = $1; sub(/^.*\) /, ""); if ($1 != "Z") { up[pid] = $2 } }
      END { n = split(roots, r, " "); for (i = 1; i <= n; i++) mine[r[i]] = 1
            do { more = 0; for (p in up) if (!(p in mine) && (up[p] in mine)) { mine[p] = 1; more = 1 } } while (more)
            for (p in mine) if (p in up) print p }'
}
pass_on() {  # signal this shell ends by, signal sent to the programs under way (the same if none)
  trap '' INT TERM HUP
  local stat
  read -r stat < "/proc/$BASHPID/stat"
  stat=(${stat##*) })  # state, parent, process group, ...
  if [ "${stat[2]}" = "$BASHPID" ]; then
    # The group is this run's alone (tools/test.sh, a shell's job): all of it, the programs the
    # tests start included.
    kill -s "${2:-$1}" -- "-$BASHPID" 2>/dev/null || true
  elif [ ${#running[@]} -gt 0 ]; then
    kill -s "${2:-$1}" "${running[@]}" 2>/dev/null || true
  fi
  # A program that was starting as the signal came (between its fork and its exec, where its
  # parent's handler takes the signal) never sees it: what is still there 3 seconds later is ended
  # for good, as tools/test.sh ends its steps' programs.
  local left end=$(($(now_ms) + 3000))
  # (A process that ends while they are listed fails cat, which only its own line misses.)
  while left=$(tree_of "${running[@]}"); [ -n "$left" ]; do
    if [ "$(now_ms)" -ge "$end" ]; then
      kill -s KILL $left 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  wait
  trap - "$1"
  kill -s "$1" "$BASHPID"
}
trap 'pass_on INT' INT
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP
bounded() {  # command...: runs it for at most 30 minutes
  timeout --foreground 1800 "$@" &
  running=($!)
  local status=0
  wait "${running[0]}" || status=$?
  running=()
  return "$status"
}

cd "$build/tests"
echo "== sanitizer run: test_sanitize"
bounded ./test_sanitize --gtest_filter="$filter" --gtest_brief=1

# Longer fuzz runs by hand: PSX_FUZZ_MINUTES=10 runs each fuzz test for that long in two jobs, each
# job going through its own streams of inputs (PSX_FUZZ_SEED 1, 3, 5, ... and 2, 4, 6, ...).
if [ -n "${PSX_FUZZ_MINUTES:-}" ]; then
  fuzz_job() {  # test, first seed, end time (seconds since the epoch)
    local seed=$2 runs=0
    # A job runs in a subshell, which starts with the script's traps undone: it has its own.
    trap 'pass_on TERM' TERM
    trap 'pass_on HUP' HUP
    running=()
    while [ "$(date +%s)" -lt "$3" ]; do
      local status=0
      PSX_FUZZ_SEED=$seed bounded ./test_sanitize --gtest_filter="$1" --gtest_brief=1 >"fuzz-$1-$2.log" 2>&1 ||
        status=$?
      if [ "$status" -ne 0 ]; then
        # Ended by a stop (SIGHUP, SIGINT, SIGTERM), which the script reports, rather than failed.
        case "$status" in 129|130|143) return "$status" ;; esac
        echo "sanitizer fuzz run: $1 failed with PSX_FUZZ_SEED=$seed (fuzz-$1-$2.log)" >&2
        return 1
      fi
      seed=$((seed + 2)) runs=$((runs + 1))
    done
    echo "$1: $runs runs from seed $2"
  }
  for t in $(./test_sanitize --gtest_list_tests --gtest_filter='*Fuzz*' | awk '/^[^ ]/{s=$1} /^  /{print s $1}'); do
    end=$(($(date +%s) + 60 * PSX_FUZZ_MINUTES))
    fuzz_job "$t" 1 "$end" & first=$!
    fuzz_job "$t" 2 "$end" & second=$!
    # A job started in the background ignores SIGINT: a stop reaches it as SIGTERM.
    running=("$first" "$second")
    trap 'pass_on INT TERM' INT
    failed=0
    wait "$first" || failed=1
    wait "$second" || failed=1
    running=()
    trap 'pass_on INT' INT
    [ "$failed" = 0 ] || exit 1
  done
fi
