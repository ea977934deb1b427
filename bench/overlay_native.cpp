// Native overlay code against the interpreter on the running machine: a guest loop calls the
// routine in overlay RAM (the one overlay_call.c loads from the disc) 2,000 times through the
// stand-in, once with native execution off (the routine interpreted) and once with the object
// built from its capture by tools/overlay_build.py. Each iteration runs both passes back to back,
// so both rates see the same machine load; times are wall clock. A third pass calls the built
// function directly, with none of the machine around it (no caller, no hand-off): the most any
// hand-off could give, against which native_x_interp is read. A fourth pass runs the same caller
// against a routine that only returns, interpreted: what the caller's own loop, its call and the
// return cost the interpreter. With the caller interpreted, native execution cannot beat the
// function alone plus that (free_handoff_x_interp), however cheap the hand-off itself becomes;
// routine_x_interp takes that same cost out of both sides: the routine's own gain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "overlay/interp.h"
#include "overlay/overlay_loader.h"
#include "overlay/standin.h"
#include "tests/guest/programs/overlay_call.h"
#include "tests/guest/quiet_devices.h"
#include "tests/overlay/overlay_objects.h"

namespace {

constexpr u32 CALLER_PC = 0x80010800u;  // its blocks do not share table slots with the routine's
constexpr u32 ROUTINE_PC = 0x80100000u;
constexpr u32 RETURN_PC = 0x80000400u;
// The caller again, calling a routine that only returns: no block-table slot is shared with the
// code above, and the routine has a page of its own (the object's page is left as it was built).
constexpr u32 BARE_CALLER_PC = 0x80010C00u;
constexpr u32 BARE_ROUTINE_PC = 0x80101400u;

// a0 calls of the routine, each on the last result plus the calls still to make; the result in v0.
constexpr u32 kCaller[] = {
    0x00808025u,  // or    s0, a0, zero
    0x00008825u,  // or    s1, zero, zero
    0x03E09025u,  // or    s2, ra, zero
    0x0C040000u,  // loop: jal 0x80100000
    0x02302021u,  // addu  a0, s1, s0 (delay slot)
    0x00408825u,  // or    s1, v0, zero
    0x2610FFFFu,  // addiu s0, s0, -1
    0x1600FFFBu,  // bne   s0, zero, loop
    0x00000000u,  // nop
    0x02201025u,  // or    v0, s1, zero
    0x02400008u,  // jr    s2
    0x00000000u,  // nop
};
constexpr u32 kRoutine[] = OVERLAY_CALL_ROUTINE_WORDS;
constexpr u32 kBareRoutine[] = {
    0x03E00008u,  // jr    ra
    0x00801025u,  // or    v0, a0, zero (delay slot)
};
constexpr u32 kBareCall = 0x0C000000u | ((BARE_ROUTINE_PC & 0x0FFFFFFFu) >> 2);  // jal BARE_ROUTINE_PC

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

// The object built the way a user builds it: a capture of the routine's window, then the tool.
struct NativeObject {
  std::string base;
  bool ok = false;
  NativeObject() {
    std::string t = bench_temp_template("ovlnative_XXXXXX");
    if (!mkdtemp(t.data())) return;
    base = t;
    chmod(base.c_str(), 0755);
    const std::string rel = "cache/BENCH/gcc/linux-x64/" + overlay_objects::tag_name(0);
    if (!overlay_objects::make_dirs(base, rel)) return;
    ok = overlay_objects::build_from_capture(base + "/overlay_captures.json", ROUTINE_PC,
                                             reinterpret_cast<const u8 *>(kRoutine), sizeof kRoutine, {ROUTINE_PC},
                                             PSX_SOURCE_DIR, base + "/" + rel);
  }
  ~NativeObject() {
    if (!base.empty()) overlay_objects::run_argv({"rm", "-rf", base});
  }
};

// The routine's function in the object the loader has loaded (null before its first native call).
using RoutineFn = void (*)(PsxCpuContext *);
RoutineFn loaded_routine(const std::string &folder) {
  std::error_code ec;
  for (const auto &f : std::filesystem::directory_iterator(folder, ec)) {
    if (f.path().extension() != ".so") continue;
    void *h = dlopen(f.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) continue;
    auto fn = reinterpret_cast<RoutineFn>(dlsym(h, "func_80100000"));
    dlclose(h);  // the loader's own reference keeps it loaded
    if (fn) return fn;
  }
  return nullptr;
}

// The caller's calls made straight into the function: the same arguments, the same result.
double run_routine_alone(PsxCpuContext *ctx, RoutineFn fn, u32 calls, u32 *v0) {
  const auto t0 = std::chrono::steady_clock::now();
  u32 last = 0;
  for (u32 left = calls; left != 0; --left) {
    ctx->gpr[4] = last + left;
    ctx->gpr[31] = RETURN_PC;
    fn(ctx);
    last = ctx->gpr[2];
  }
  *v0 = last;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the caller at `caller` for `calls` calls; returns the wall-clock seconds and leaves the
// result in *v0.
double run_calls(PsxCpuContext *ctx, u32 calls, u32 *v0, u32 caller = CALLER_PC) {
  const auto t0 = std::chrono::steady_clock::now();
  ctx->gpr[4] = calls;
  psx_standin_dispatch_call(ctx, caller, RETURN_PC);
  *v0 = ctx->gpr[2];
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OverlayRoutineNativeVsInterpreted(benchmark::State &state) {
  static NativeObject object;
  if (!object.ok) {
    state.SkipWithError("tools/overlay_build.py could not build the object (gcc, python3)");
    return;
  }
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  psx_bios_activate(&kBackend);
  u8 *ram = memory_get_ram_ptr();
  std::memcpy(ram + (CALLER_PC & 0x1FFFFF), kCaller, sizeof kCaller);
  std::memcpy(ram + (ROUTINE_PC & 0x1FFFFF), kRoutine, sizeof kRoutine);
  u32 bare_caller[sizeof kCaller / sizeof kCaller[0]];
  std::memcpy(bare_caller, kCaller, sizeof kCaller);
  bare_caller[3] = kBareCall;
  std::memcpy(ram + (BARE_CALLER_PC & 0x1FFFFF), bare_caller, sizeof bare_caller);
  std::memcpy(ram + (BARE_ROUTINE_PC & 0x1FFFFF), kBareRoutine, sizeof kBareRoutine);
  overlay_loader_init((object.base + "/cache").c_str(), "BENCH", 0);

  const u32 calls = static_cast<u32>(state.range(0));
  const std::string folder = object.base + "/cache/BENCH/gcc/linux-x64/" + overlay_objects::tag_name(0);
  RoutineFn alone = nullptr;
  double interp_s = 0, native_s = 0, alone_s = 0, bare_s = 0;
  // The bare routine returns its argument: the caller folds the calls to this.
  const u32 bare_expected = static_cast<u32>(static_cast<u64>(calls) * (calls + 1) / 2);
  for (auto _ : state) {
    u32 interp_v0 = 0, native_v0 = 0, alone_v0 = 0, bare_v0 = 0;
    overlay_loader_set_native_exec(0);
    interp_s += run_calls(&ctx, calls, &interp_v0);
    overlay_loader_set_native_exec(1);
    native_s += run_calls(&ctx, calls, &native_v0);
    if (interp_v0 != native_v0) {
      state.SkipWithError("the native routine's result differs from the interpreted one");
      break;
    }
    if (!alone) alone = loaded_routine(folder);
    if (!alone) {
      state.SkipWithError("the loader did not load the built object");
      break;
    }
    alone_s += run_routine_alone(&ctx, alone, calls, &alone_v0);
    if (alone_v0 != native_v0) {
      state.SkipWithError("the function called directly gives another result than through the machine");
      break;
    }
    bare_s += run_calls(&ctx, calls, &bare_v0, BARE_CALLER_PC);
    if (bare_v0 != bare_expected) {
      state.SkipWithError("the caller of the routine that only returns folded another result");
      break;
    }
  }
  OverlayLoaderCounters k;
  overlay_loader_counters(&k);
  const double n = static_cast<double>(state.iterations()) * calls;
  state.counters["interp_calls_per_s"] = interp_s > 0 ? n / interp_s : 0;
  state.counters["native_calls_per_s"] = native_s > 0 ? n / native_s : 0;
  state.counters["native_x_interp"] = native_s > 0 ? interp_s / native_s : 0;
  state.counters["alone_x_interp"] = alone_s > 0 ? interp_s / alone_s : 0;
  state.counters["bare_call_ns"] = n > 0 ? bare_s / n * 1e9 : 0;
  state.counters["free_handoff_x_interp"] = alone_s + bare_s > 0 ? interp_s / (alone_s + bare_s) : 0;
  state.counters["routine_x_interp"] = alone_s > 0 ? (interp_s - bare_s) / alone_s : 0;
  state.counters["native_dispatches"] = static_cast<double>(k.disp_native);
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}
BENCHMARK(BM_OverlayRoutineNativeVsInterpreted)->Arg(OVERLAY_CALL_TIMES)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
