// Host cost of the SPU mixer with all 24 voices playing (Gaussian interpolation, ADSR, sweeps)
// and reverb writing its work area. Reported as output frames per host second and as a multiple
// of the console's 44,100 frames a second; a 60 Hz frame needs 735 output frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"

namespace {

constexpr u32 kBase = 0x1F801C00u;
void w(u32 off, u16 v) { spu_write(kBase + off, v); }

// The trace rings are touched for the first time as they fill (page faults over 16 MiB per tap),
// a one-off cost of the first 95 seconds of sound: fill them once so the loop measures the
// steady state.
void warm_trace_rings() {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<i16> silence(2 * 65536, 0);
  for (int tap : {0, 3})
    for (u32 n = 0; n < AUDIO_TRACE_TAP_FRAMES; n += 65536) audio_trace_pcm(tap, silence.data(), 65536);
}

void setup_24_voices() {
  spu_shadow_set_enabled(0);
  warm_trace_rings();
  spu_init();
  audio_trace_init();
  // 64 blocks of a varied waveform, filters 0-4, the last looping back to the first.
  u8 *ram = spu_get_ram();
  for (int b = 0; b < 64; ++b) {
    u8 *blk = ram + 0x2000 + 16 * b;
    blk[0] = static_cast<u8>((b % 5) << 4 | (4 + b % 6));
    blk[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
    for (int i = 2; i < 16; ++i) blk[i] = static_cast<u8>(b * 37 + i * 11);
  }
  for (int v = 0; v < 24; ++v) {
    w(16 * v + 0x0, static_cast<u16>(0x0800 + 64 * v));
    w(16 * v + 0x2, v % 3 == 0 ? static_cast<u16>(0xC000 | 20) : static_cast<u16>(0x0800));
    w(16 * v + 0x4, static_cast<u16>(0x0700 + 97 * v));  // different pitches, fractional steps
    w(16 * v + 0x6, 0x2000 >> 3);
    w(16 * v + 0x8, 0x38FF);
    w(16 * v + 0xA, 0x1FC0);
  }
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x184, 0x2000);
  w(0x186, 0x2000);
  w(0x198, 0xFFFF);
  w(0x19A, 0x00FF);
  // A plausible room: work area of 64 KiB with offsets spread through it.
  const u16 cfg[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                       0x0904, 0x0876, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
                       0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0100,
                       0x7FFF, 0x7FFF};
  for (int i = 0; i < 32; ++i) w(0x1C0 + 2 * i, cfg[i]);
  w(0x1A2, 0xE000);
  w(0x1AA, 0xC080);
  w(0x188, 0xFFFF);
  w(0x18A, 0x00FF);
}

void BM_Spu24VoicesReverb(benchmark::State &state) {
  setup_24_voices();
  const int n = static_cast<int>(state.range(0));
  std::vector<i16> buf(static_cast<size_t>(n) * 2);
  for (auto _ : state) {
    spu_render(buf.data(), n);
    benchmark::DoNotOptimize(buf.data());
  }
  SpuDebugInfo info;
  spu_debug_info(&info);
  if (info.active_mask != 0xFFFFFF) state.SkipWithError("voices stopped");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                      benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * n / 44100.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Spu24VoicesReverb)->Arg(735)->Arg(2048)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
