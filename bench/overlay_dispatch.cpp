// The overlay dispatch check: the cost of asking the loader for native code at a guest PC. A hit
// finds a registered, unchanged candidate (page-generation shortcut, no CRC) and calls its native
// function, which does nothing but set the continuation; a cached miss is answered from the
// lazy-miss cache. Times are wall-clock nanoseconds per dispatch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "core/crc32.h"
#include "core/memory.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/overlay_loader.h"
#include "tests/overlay/overlay_objects.h"

namespace {

constexpr u32 FN = 0x800A1000u;
constexpr u32 MISS = 0x800B2000u;
constexpr u32 kRoutine[] = {0x00851021u /* addu v0,a0,a1 */, 0x03E00008u /* jr ra */, 0u};

struct Cache {
  std::string base;
  bool ok = false;
  Cache() {
    std::string t = bench_temp_template("ovlbench_XXXXXX");
    if (!mkdtemp(t.data())) return;
    base = t;
    chmod(base.c_str(), 0755);
    const std::string rel = "cache/BENCH/gcc/linux-x64/" + overlay_objects::tag_name(0);
    if (!overlay_objects::make_dirs(base, rel)) return;
    const std::string dir = base + "/" + rel;
    u8 *ram = memory_get_ram_ptr();
    std::memcpy(ram + (FN & 0x1FFFFF), kRoutine, sizeof kRoutine);
    char man[128];
    std::snprintf(man, sizeof man, "F 800A1000 %08X\nR 800A1000 C\n", crc32_compute(kRoutine, sizeof kRoutine));
    overlay_objects::write_file(dir + "/000A1000_00000001.ranges", man);
    ok = overlay_objects::build_object(
        overlay_objects::object_source(21, "void func_800A1000(Ctx *c) { c->pc = c->gpr[31]; }\n"),
        dir + "/000A1000_00000001.so");
    if (ok) overlay_loader_init((base + "/cache").c_str(), "BENCH", 0);
  }
  ~Cache() {
    if (!base.empty()) overlay_objects::run_argv({"rm", "-rf", base});
  }
};

Cache &cache() {
  static Cache c;
  return c;
}

void BM_OverlayDispatchHit(benchmark::State &state) {
  if (!cache().ok) {
    state.SkipWithError("gcc could not build the overlay object");
    return;
  }
  PsxCpuContext ctx{};
  ctx.gpr[31] = 0x800A0100u;
  if (!overlay_loader_dispatch(&ctx, FN)) {
    state.SkipWithError("the object did not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&ctx, FN));
}
BENCHMARK(BM_OverlayDispatchHit);

void BM_OverlayDispatchCachedMiss(benchmark::State &state) {
  if (!cache().ok) {
    state.SkipWithError("gcc could not build the overlay object");
    return;
  }
  PsxCpuContext ctx{};
  overlay_loader_dispatch(&ctx, MISS);  // the first miss fills the lazy-miss slot
  for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&ctx, MISS));
}
BENCHMARK(BM_OverlayDispatchCachedMiss);

}  // namespace

PSX_BENCHMARK_MAIN();
