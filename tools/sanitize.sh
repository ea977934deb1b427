#!/usr/bin/env bash
# The sanitizer run: the readers' test executables built with ASan + UBSan in their own folder
# (build-sanitize), then their fuzz and parser tests, each executable bounded in time. Any
# sanitizer report, crash or single allocation over 64 MiB fails the run: the runtime's own rings
# grow in chunks of a few MiB, so only a size taken from bad input can ask for that much.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Compiler-cache hits across checkouts in other folders: paths are hashed relative to the root.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
build="${PSX_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${PSX_JOBS:-$(nproc)}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
        -DPSX_SANITIZE=ON -DPSX_BUILD_BENCH=OFF
fi
targets=(test_config test_disc test_devices test_gpu test_core test_host test_debug test_state test_mods test_overlay
         test_launcher)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=0:max_allocation_size_mb=64:allocator_may_return_null=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The fuzz runs (each a bounded number of inputs mutated from small committed seed files under
# tests/<folder>/fuzz_corpus/) and the tests of every reader of outside input.
filter='*Fuzz*:CueSheet.*:ChdFixture.*:ChdRefusal.*:ChdWriter.*:IsoFs*:IsoReader.*:DiscPath.*:DiscIdentity.*'
filter+=':WidescreenCommands.*:GameToml.*:UpsertController.*:UserSettings*:GameOptions*:StartupBios.*:StartupSettings.*'
filter+=':*Snapshot*:Json*:MemcardFiles*:InputIniFile.*:AtomicFile*:SanitizerRun.*'
filter+=':ZipInstall.*:ManifestReader.*:OverlayManifest.*:PsxPadStore.*:PsxKeybindStore.*:LauncherRomPatch.*'
cd "$build/tests"
status=0
for t in "${targets[@]}"; do
  echo "== sanitizer run: $t"
  timeout 600 "./$t" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
exit $status
