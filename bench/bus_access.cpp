// Host cost of guest RAM word loads and stores through the CPU context's memory callbacks, the
// way translated code reaches the bus.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/cpu_context.h"
#include "core/memory.h"

namespace {

PsxCpuContext g_ctx;
u32 g_sr;

void bus_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string path = bench_temp_template("bench_bus_rom_XXXXXX");
  std::FILE *f = nullptr;
  if (int fd = mkstemp(path.data()); fd >= 0) f = fdopen(fd, "wb");
  if (!f) std::abort();
  std::vector<u8> zeros(PSX_BIOS_SIZE, 0);
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
  memory_init(path.c_str());
  std::remove(path.c_str());
  memory_set_sr_ptr(&g_sr);
  psx_cpu_context_reset(&g_ctx);
}

// Addresses walk a 64 KiB window of game RAM (above the kernel area, where stores mark no
// dirty pages) through KSEG0, as compiled game code does.
// Accesses per host second as a multiple of the console's CPU clock (at most one guest memory
// access per cycle): above 1 the bus keeps up with the guest on its own.
void report(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["x_console_clock"] =
      benchmark::Counter(double(state.iterations()) / double(PSX_CPU_HZ), benchmark::Counter::kIsRate);
}

constexpr u32 kBase = 0x80100000u;
constexpr u32 kWindowMask = 0xFFFCu;

void BM_RamWordRead(benchmark::State &state) {
  bus_setup();
  PsxCpuContext *volatile ctxp = &g_ctx;
  u32 i = 0, acc = 0;
  for (auto _ : state) {
    acc += ctxp->read_word(kBase + (i & kWindowMask));
    i += 4;
  }
  benchmark::DoNotOptimize(acc);
  report(state);
}

// Bus word stores of the walk counter over base + a 64 KiB window. Inlined into each case, so
// that the addresses stay constants as in the cases' own loops.
[[gnu::always_inline]] inline void time_word_writes(benchmark::State &state, u32 base) {
  bus_setup();
  PsxCpuContext *volatile ctxp = &g_ctx;
  u32 i = 0;
  for (auto _ : state) {
    ctxp->write_word(base + (i & kWindowMask), i);
    i += 4;
  }
  report(state);
}

void BM_RamWordWrite(benchmark::State &state) { time_word_writes(state, kBase); }

// The coherency store hook's share of a store. Each RAM store runs the hook once; the cases
// below time the hook alone over the same address walks, so that the bus store's cost without
// the hook is the difference between BM_RamWordWrite and BM_CoherencyHookGameRam.

// A bare host store into the same RAM window: the floor under any bus store.
void BM_RawRamWordStore(benchmark::State &state) {
  bus_setup();
  u8 *volatile ramp = memory_get_ram_ptr();
  u32 i = 0;
  for (auto _ : state) {
    const u32 v = i;
    std::memcpy(ramp + ((kBase + (i & kWindowMask)) & 0x1FFFFFu), &v, 4);
    i += 4;
  }
  report(state);
}

// The hook alone over a 64 KiB window of RAM from offset ram_base.
[[gnu::always_inline]] inline void time_hook(benchmark::State &state, u32 ram_base) {
  bus_setup();
  u32 i = 0;
  for (auto _ : state) {
    code_coherency_store_hook(ram_base + (i & kWindowMask), i, 4);
    i += 4;
  }
  report(state);
}

// Game RAM with nothing watched: the path nearly every store takes.
void BM_CoherencyHookGameRam(benchmark::State &state) { time_hook(state, kBase & 0x1FFFFFu); }

// Kernel area, pages already dirty: the dirty-bit test and the bless store check.
void BM_CoherencyHookKernel(benchmark::State &state) { time_hook(state, 0); }

void BM_RamWordWriteKernel(benchmark::State &state) { time_word_writes(state, 0x80000000u); }

// A registered text image stored with its own values: the reference comparison on every store.
constexpr u32 kTextOff = 0x00100000u;
u8 s_text_ref[0x10000];

void text_setup() {
  bus_setup();
  static bool done = false;
  if (done) return;
  done = true;
  std::memcpy(s_text_ref, memory_get_ram_ptr() + kTextOff, sizeof s_text_ref);
  dirty_ram_register_text_image(kTextOff, s_text_ref, sizeof s_text_ref);
}

// Stores over the text image of its own words XORed with flip.
[[gnu::always_inline]] inline void time_text_writes(benchmark::State &state, u32 flip) {
  text_setup();
  PsxCpuContext *volatile ctxp = &g_ctx;
  u32 i = 0;
  for (auto _ : state) {
    const u32 off = i & kWindowMask;
    u32 ref;
    std::memcpy(&ref, s_text_ref + off, 4);
    ctxp->write_word(0x80000000u + kTextOff + off, ref ^ flip);
    i += 4;
  }
  report(state);
}

void BM_RamWordWriteTextImage(benchmark::State &state) { time_text_writes(state, 0); }

// The same pages stored with other values: after the first store a page is marked modified
// and later stores there take the fast path again.
void BM_RamWordWriteTextModified(benchmark::State &state) { time_text_writes(state, 0xFFFFFFFFu); }

}  // namespace

BENCHMARK(BM_RamWordRead);
BENCHMARK(BM_RamWordWrite);
BENCHMARK(BM_RawRamWordStore);
BENCHMARK(BM_CoherencyHookGameRam);
BENCHMARK(BM_CoherencyHookKernel);
BENCHMARK(BM_RamWordWriteKernel);
// Registers a text image, so it runs after the cases that must see none.
BENCHMARK(BM_RamWordWriteTextImage);
BENCHMARK(BM_RamWordWriteTextModified);
PSX_BENCHMARK_MAIN();
