// Guest time a 2 MiB sequential disc load takes: a guest program (tests/guest cd_stream) reads
// 1,024 sectors in one ReadN stream, takes each by DMA and hashes it. Reported per speed setting
// as guest cycles and as the speed-up over the console's native double speed (both in guest
// cycles, so the host's speed does not enter). Wall-clock time per run is Google Benchmark's.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu.h"
#include "overlay/interp.h"
#include "overlay/standin.h"
#include "tests/guest/console_power_on.h"
#include "tests/guest/guest_rt.h"
#include "tests/guest/programs/cd_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kSectors = 1024;  // 2 MiB of user data
constexpr int kFrameBudget = 3000;

const PsxBiosImage kRomImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench-rom", 0};
const PsxBiosBackend kBackend = {&kRomImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

u32 word(u32 addr) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), 4);
  return v;
}
void set_word(u32 addr, u32 v) { std::memcpy(memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), &v, 4); }

int s_frames = 0;
u64 s_done_cycle = 0;
void on_vblank() {
  ++s_frames;
  if (word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC) {
    if (!s_done_cycle) s_done_cycle = psx_get_cycle_count();
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
  if (s_frames >= kFrameBudget) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

const std::string &image() {
  static const std::string path = [] {
    std::string templ = bench_temp_template("bench_cd_load_XXXXXX");
    const fs::path dir = mkdtemp(templ.data()) ? fs::path(templ) : fs::temp_directory_path();
    const fs::path p = dir / "load.bin";
    std::ofstream out(p, std::ios::binary);
    std::vector<char> s(2352, 0);
    for (u32 lba = 0; lba < kSectors + 16; ++lba) {
      std::memset(s.data(), 0, s.size());
      for (int i = 1; i <= 10; i++) s[i] = static_cast<char>(0xFF);
      s[15] = 2;
      for (u32 i = 0; i < 2048; i++) s[24 + i] = static_cast<char>(lba * 7 + i * 13);
      out.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    return p.string();
  }();
  return path;
}

// One whole load; returns the guest cycles from reset to the program's end (0 on failure).
u64 load_once(int divisor, int budget) {
  static PsxCpuContext ctx;
  const std::string rom = std::string(PSX_GUEST_DIR) + "/cd_stream.rom";
  console_power_on(rom.c_str(), &ctx);
  if (psx_bios_activate(&kBackend) != 1) return 0;
  gpu_set_vblank_callback(on_vblank);
  cdrom_init(image().c_str());
  cdrom_set_speed(divisor);
  cdrom_set_instant_rate(budget);
  set_word(CD_STREAM_LBA_ADDR, 0);
  set_word(CD_STREAM_COUNT_ADDR, kSectors);
  s_frames = 0;
  s_done_cycle = 0;
  psx_scheduler_run(&ctx);
  gpu_set_vblank_callback(nullptr);
  const bool ok = word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC && word(GUEST_RESULT_ADDR) == CD_STREAM_OK &&
                  word(CD_STREAM_DONE_ADDR) == kSectors;
  return ok ? s_done_cycle : 0;
}

u64 native_cycles() {
  static const u64 c = load_once(1, 32);
  return c;
}

// args: divisor (1 native, n faster, 0 instant), instant budget per frame.
void BM_Load2MiB(benchmark::State &state) {
  const int divisor = static_cast<int>(state.range(0));
  const int budget = static_cast<int>(state.range(1));
  const u64 native = native_cycles();
  if (!native) {
    state.SkipWithError("cd_stream.rom missing or the load failed (build the guest programs)");
    return;
  }
  u64 cycles = 0;
  for (auto _ : state) {
    cycles = load_once(divisor, budget);
    if (!cycles) {
      state.SkipWithError("the load failed");
      return;
    }
  }
  state.counters["guest_cycles"] = static_cast<double>(cycles);
  state.counters["guest_seconds"] = static_cast<double>(cycles) / 33868800.0;
  // Above 10 meets the load speed-up goal: at most a tenth of native double speed's guest time.
  state.counters["speedup_vs_native_2x"] = static_cast<double>(native) / static_cast<double>(cycles);
}

BENCHMARK(BM_Load2MiB)
    ->ArgNames({"divisor", "budget"})
    ->Args({1, 32})
    ->Args({4, 32})
    ->Args({0, 32})
    ->Args({0, 4096})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
