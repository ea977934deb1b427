// Interpreter throughput in whole-machine mode (the stand-in for translated code): a compute-bound
// guest loop, and a loop that polls a device register against the same loop reading RAM. Every
// rate is per wall-clock second (delay-slot instructions counted), and "x_realtime" is the
// charged guest cycles per wall-clock second over the console's 33,868,800 cycles per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/bench_main.h"
#include "bench/bench_checksum_kernel.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "overlay/interp.h"
#include "overlay/standin.h"
#include "tests/guest/quiet_devices.h"

namespace {

constexpr u32 LOOP_PC = 0x80010000u;
constexpr u32 TABLE = 0x80020000u;
constexpr u32 RETURN_PC = 0x80000400u;


// A checksum over a 256-word table, repeated a0 times: loads, ALU work, a store and two loops,
// the mix of a typical compute kernel.
void put_program() { put_checksum_kernel(LOOP_PC, TABLE); }

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

// Arg 0: nothing pending. 1: the vblank line pending and enabled in I_MASK while the status
// register masks it (IEc clear), as in a critical section or a loop polling I_STAT: the same work,
// which should cost the same.
void BM_StandinComputeLoop(benchmark::State &state) {
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  psx_bios_activate(&kBackend);
  put_program();
  const bool masked_pending = state.range(0) == 1;
  ctx.cop0[PSX_COP0_SR] = masked_pending ? 0x00000400u : 0;

  const u64 insns0 = g_standin_insns_run;
  const u64 cycles0 = psx_get_cycle_count();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (masked_pending) {
      i_mask = 1;
      i_stat = 1;
    }
    ctx.gpr[4] = 64;
    psx_standin_dispatch_call(&ctx, LOOP_PC, RETURN_PC);
    benchmark::DoNotOptimize(ctx.gpr[2]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double insns = static_cast<double>(g_standin_insns_run - insns0);
  const double cycles = static_cast<double>(psx_get_cycle_count() - cycles0);
  state.counters["guest_insns_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
  state.counters["guest_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
  state.counters["cycles_per_insn"] = insns > 0 ? cycles / insns : 0;
  // Multiple of real time: charged guest cycles per host second over the console's clock.
  state.counters["x_realtime"] = seconds > 0 ? cycles / seconds / PSX_CPU_HZ : 0;
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
  i_mask = 0;
  i_stat = 0;
}
BENCHMARK(BM_StandinComputeLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// loop: bne a0, zero, loop; addiu a0, a0, -1 -- the tightest loop a guest runs (a delay count, a
// spin on a register), which reaches a boundary every second instruction: it should run as fast
// as the compute loop.
void BM_StandinTightLoop(benchmark::State &state) {
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  psx_bios_activate(&kBackend);
  const u32 prog[] = {
      enc_i(5, 4, 0, 0xFFFF),  // loop: bne a0, zero, loop
      enc_i(9, 4, 4, 0xFFFF),  //       addiu a0, a0, -1   (delay slot)
      enc_r(31, 0, 0, 0, 8),   //       jr ra
      0,                       //       nop
  };
  std::memcpy(memory_get_ram_ptr() + (LOOP_PC & 0x1FFFFF), prog, sizeof prog);
  constexpr u32 kIterations = 1000000;
  const u64 insns0 = g_standin_insns_run;
  const u64 cycles0 = psx_get_cycle_count();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ctx.gpr[4] = kIterations;
    psx_standin_dispatch_call(&ctx, LOOP_PC, RETURN_PC);
    benchmark::DoNotOptimize(ctx.gpr[4]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double insns = static_cast<double>(g_standin_insns_run - insns0);
  const double cycles = static_cast<double>(psx_get_cycle_count() - cycles0);
  state.counters["guest_insns_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = seconds > 0 ? cycles / seconds / PSX_CPU_HZ : 0;
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}
BENCHMARK(BM_StandinTightLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// lw t0, 0(t1); addiu a0, a0, -1; bne a0, zero, loop; nop -- t1 points at RAM (0), I_STAT (1) or
// GPUSTAT (2), with every real device running.
void BM_StandinPollLoop(benchmark::State &state) {
  static const u32 kAddr[] = {TABLE, 0x1F801070u, 0x1F801814u};
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  psx_clock_set_device_ops(nullptr);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  sio_init();
  spu_init();
  psx_bios_activate(&kBackend);
  const u32 prog[] = {
      enc_i(35, 9, 8, 0),          // loop: lw t0, 0(t1)
      enc_i(9, 4, 4, 0xFFFF),      //       addiu a0, a0, -1
      enc_i(5, 4, 0, 0xFFFD),      //       bne a0, zero, loop
      0,                           //       nop
      enc_r(31, 0, 0, 0, 8),       //       jr ra
      0,                           //       nop
  };
  std::memcpy(memory_get_ram_ptr() + (LOOP_PC & 0x1FFFFF), prog, sizeof prog);
  constexpr u32 kIterations = 100000;
  const u64 cycles0 = psx_get_cycle_count();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ctx.gpr[4] = kIterations;
    ctx.gpr[9] = kAddr[state.range(0)];
    psx_standin_dispatch_call(&ctx, LOOP_PC, RETURN_PC);
    benchmark::DoNotOptimize(ctx.gpr[8]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cycles = static_cast<double>(psx_get_cycle_count() - cycles0);
  state.counters["ns_per_iteration"] =
      seconds * 1e9 / (static_cast<double>(state.iterations()) * kIterations);
  state.counters["x_realtime"] = seconds > 0 ? cycles / seconds / PSX_CPU_HZ : 0;
  psx_bios_active = nullptr;
  memory_set_sr_ptr(nullptr);
}
BENCHMARK(BM_StandinPollLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
