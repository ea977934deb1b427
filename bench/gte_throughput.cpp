// GTE command throughput (RTPT, NCDT, NCDS through gte_execute, as the interpreter reaches it),
// a 3D frame's worth of GTE work as a share of a 59.94 Hz frame, and the cost of the
// precise-vertex hooks on interpreted loads and stores (off, on, on with CPU-mode arithmetic).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/bench_checksum_kernel.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/memory.h"
#include "devices/gte/gte.h"
#include "devices/gte/pgxp.h"
#include "overlay/interp.h"
#include "overlay/standin.h"
#include "tests/guest/quiet_devices.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

// A lit, projected scene setup: rotation by about 30 degrees, a light, colours, far colour.
void setup_gte(PsxCpuContext *ctx) {
  quiet_devices::reset_machine(ctx);
  const u32 ctrl[32] = {0x0800'0DDB, 0x0000'F800, 0x0DDB'0000, 0x0000'0000, 0x1000, 10, static_cast<u32>(-20), 2000,
                        0x0000'1000, 0x0000'0000, 0x0000'0000, 0x0000'0000, 0x0800, 0x100, 0x80, 0x40,
                        0x0000'0C00, 0x0400'0000, 0x0000'0C00, 0x0000'0000, 0x0C00, 0x800, 0x400, 0x200,
                        160u << 16, 120u << 16, 300, static_cast<u32>(-0x100), 0x01400000, 0x155, 0x100, 0};
  for (u32 r = 0; r < 32; ++r) gte_write_ctrl(ctx, r, ctrl[r]);
  gte_write_data(ctx, 0, (static_cast<u32>(-120) & 0xFFFF) | (80u << 16));
  gte_write_data(ctx, 1, 300);
  gte_write_data(ctx, 2, 200u | (static_cast<u32>(-60) << 16));
  gte_write_data(ctx, 3, static_cast<u32>(-150));
  gte_write_data(ctx, 4, 40u | (300u << 16));
  gte_write_data(ctx, 5, 50);
  gte_write_data(ctx, 6, 0x30806040);
  gte_write_data(ctx, 8, 0x800);
}

void run_commands(benchmark::State &state, const u32 *cmds, int n) {
  PsxCpuContext ctx;
  setup_gte(&ctx);
  const auto t0 = std::chrono::steady_clock::now();
  u64 count = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) gte_execute(&ctx, cmds[i]);
    count += static_cast<u64>(n);
    benchmark::DoNotOptimize(ctx.cop2_data[14]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
  state.counters["wall_ns_per_command"] = count ? seconds * 1e9 / static_cast<double>(count) : 0;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}

void BM_Rtpt(benchmark::State &state) {
  static const u32 c[] = {0x0080030};
  run_commands(state, c, 1);
}
BENCHMARK(BM_Rtpt);

void BM_Ncdt(benchmark::State &state) {
  static const u32 c[] = {0x0080416};
  run_commands(state, c, 1);
}
BENCHMARK(BM_Ncdt);

// 3,000 RTPT and 3,000 NCDS, interleaved as a renderer would issue them.
void BM_FrameOfGteWork(benchmark::State &state) {
  PsxCpuContext ctx;
  setup_gte(&ctx);
  double worst = 0, total = 0;
  u64 frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i) {
      gte_execute(&ctx, 0x0080030);
      gte_execute(&ctx, 0x0080413);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += s;
    if (s > worst) worst = s;
    ++frames;
    benchmark::DoNotOptimize(ctx.cop2_data[22]);
  }
  state.counters["pct_of_frame_mean"] = frames ? 100.0 * total / static_cast<double>(frames) / kFrameSeconds : 0;
  state.counters["pct_of_frame_worst"] = 100.0 * worst / kFrameSeconds;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}
BENCHMARK(BM_FrameOfGteWork)->Unit(benchmark::kMicrosecond);

// --- Precise-vertex hooks on the interpreter ----------------------------------------------------

constexpr u32 LOOP_PC = 0x80010000u;
constexpr u32 TABLE = 0x80020000u;
constexpr u32 RETURN_PC = 0x80000400u;


// The vertex-copy loop of a display-list builder: load a screen word, offset it, store it to a
// packet, with a halfword load and store of the depth beside it. Every other instruction is a
// load, a store or tracked arithmetic.
void put_copy_program() {
  const u32 prog[] = {
      enc_i(15, 0, 8, TABLE >> 16),   // outer: lui t0, table
      enc_i(9, 0, 9, 256),            //        addiu t1, zero, 256
      enc_i(35, 8, 10, 0),            // inner: lw t2, 0(t0)
      enc_i(33, 8, 12, 4),            //        lh t4, 4(t0)
      enc_i(9, 10, 11, 4),            //        addiu t3, t2, 4
      enc_r(11, 0, 13, 0, 33),        //        addu t5, t3, zero
      enc_i(43, 8, 13, 0x400),        //        sw t5, 0x400(t0)
      enc_i(41, 8, 12, 0x404),        //        sh t4, 0x404(t0)
      enc_i(9, 9, 9, 0xFFFF),         //        addiu t1, t1, -1
      enc_i(5, 9, 0, 0xFFF8),         //        bne t1, zero, inner
      enc_i(9, 8, 8, 4),              //        addiu t0, t0, 4   (delay slot)
      enc_i(9, 4, 4, 0xFFFF),         //        addiu a0, a0, -1
      enc_i(5, 4, 0, 0xFFF3),         //        bne a0, zero, outer
      0,                              //        nop
      enc_r(31, 0, 0, 0, 8),          //        jr ra
      0,                              //        nop
  };
  std::memcpy(memory_get_ram_ptr() + (LOOP_PC & 0x1FFFFF), prog, sizeof prog);
}

// The checksum kernel of the interpreter benchmark: a typical mix in which about a third of the
// instructions are hooked.
void put_checksum_program() { put_checksum_kernel(LOOP_PC, TABLE); }

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

// Arg 0: shadow off; 1: on; 2: on with CPU-mode arithmetic.
void interp_with_hooks(benchmark::State &state, void (*put_program)()) {
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  psx_bios_activate(&kBackend);
  put_program();
  const int mode = static_cast<int>(state.range(0));
  pgxp_set_enabled(mode != 0);
  pgxp_set_cpu_mode(mode == 2);

  const u64 insns0 = g_standin_insns_run;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ctx.gpr[4] = 16;
    psx_standin_dispatch_call(&ctx, LOOP_PC, RETURN_PC);
    benchmark::DoNotOptimize(ctx.gpr[13]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double insns = static_cast<double>(g_standin_insns_run - insns0);
  state.counters["guest_insns_per_wall_s"] = seconds > 0 ? insns / seconds : 0;
  // Per pass of the program (deterministic): divides a host-instruction count of one pass.
  state.counters["guest_insns_per_pass"] =
      state.iterations() ? insns / static_cast<double>(state.iterations()) : 0;
  pgxp_set_enabled(0);
  pgxp_set_cpu_mode(0);
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}
void BM_InterpVertexCopyWithShadowHooks(benchmark::State &state) { interp_with_hooks(state, put_copy_program); }
BENCHMARK(BM_InterpVertexCopyWithShadowHooks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_InterpChecksumWithShadowHooks(benchmark::State &state) { interp_with_hooks(state, put_checksum_program); }
BENCHMARK(BM_InterpChecksumWithShadowHooks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
