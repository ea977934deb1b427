// Whole guest programs through the stand-in backend: a boot ROM built from a C program runs from
// the reset vector under psx_scheduler_run, and interrupts reach its handler through the core's
// check points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "core/vsync_query.h"
#include "gpu/gpu.h"
#include "guest/guest_files.h"
#include "guest/guest_machine.h"
#include "guest/programs/irq_past_ra.h"
#include "guest/programs/r3000_rules.h"
#include "guest/programs/resume_mid.h"
#include "guest/programs/self_modify.h"
#include "guest/programs/threads.h"
#include "guest/programs/vsync_wait.h"
#include "guest/quiet_devices.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

namespace {

// The ROM image, backend and RAM view of the whole-machine tests; this machine keeps quiet
// devices instead of the real ones.
using guest_machine::kBackend;
using guest_machine::word;

// What the vblank callback watches for, and when it stops the scheduler.
int s_frames = 0;
int s_stop_after_frames = 0;
bool s_stop_when_done = false;
u64 s_done_cycle = 0;

void (*s_per_frame)() = nullptr;

void on_vblank() {
  ++s_frames;
  if (s_per_frame) s_per_frame();
  if (s_stop_when_done && word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC) {
    if (s_done_cycle == 0) s_done_cycle = psx_get_cycle_count();
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
  if (s_frames >= s_stop_after_frames) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

class StandinMachine : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};

  void boot(const char *rom) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(psx_guest_read(rom, &bytes)) << psx_guest_path(rom);
    ASSERT_EQ(bytes.size(), PSX_BIOS_SIZE);
    memory_init(psx_guest_path(rom).c_str());
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    // Devices without events: only the clock's vblank schedule drives these programs.
    quiet_devices::reset_machine(&ctx);
    interp_ld_delay_discard();
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    gpu_set_vblank_callback(on_vblank);
    s_frames = 0;
    s_done_cycle = 0;
    s_per_frame = nullptr;
  }

  // Runs until the program is done (checked once per frame) or the frames run out.
  bool run_to_done(int frame_budget) {
    s_stop_when_done = true;
    s_stop_after_frames = frame_budget;
    psx_scheduler_run(&ctx);
    return word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC;
  }

  void TearDown() override {
    s_per_frame = nullptr;
    gpu_set_vblank_callback(nullptr);
    psx_bios_active = nullptr;
    psx_clock_set_device_ops(nullptr);
    memory_set_sr_ptr(nullptr);
    g_interp_whole_machine = 0;
  }
};

TEST_F(StandinMachine, ChecksumProgramLeavesItsResultInRam) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("checksum.rom");
  s_stop_when_done = true;
  s_stop_after_frames = 600;
  psx_scheduler_run(&ctx);

  ASSERT_EQ(word(GUEST_DONE_ADDR), GUEST_DONE_MAGIC) << "program did not finish in 600 frames";
  EXPECT_EQ(word(GUEST_RESULT_ADDR), psx_guest_checksum_expected());
  // Filling, sorting 96 words by insertion and folding them takes some hundred thousand
  // instructions; the loader copies the program from ROM first.
  EXPECT_GT(s_done_cycle, 100000u);
  EXPECT_LT(s_done_cycle, 20u * 564480u);
}

TEST_F(StandinMachine, VblankProgramCountsEveryFrame) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  constexpr int kFrames = 10;
  boot("vblank.rom");
  s_stop_when_done = false;
  // Stopped inside the (kFrames + 1)-th vblank, before that one is delivered.
  s_stop_after_frames = kFrames + 1;
  psx_scheduler_run(&ctx);

  EXPECT_EQ(s_frames, kFrames + 1);
  EXPECT_EQ(word(GUEST_VBLANK_COUNT_ADDR), static_cast<u32>(kFrames));
  EXPECT_EQ(word(GUEST_IRQ_ENTRIES_ADDR), static_cast<u32>(kFrames));
  EXPECT_GE(psx_get_cycle_count(), static_cast<u64>(kFrames + 1) * 564480u);
  // Every delivery found a real resume PC at the stand-in's check points.
  ASSERT_GE(g_irqctx_seq, static_cast<u64>(kFrames));
  for (u64 i = g_irqctx_seq - kFrames; i < g_irqctx_seq; ++i) {
    const PsxIrqCtxEntry &e = g_irqctx_ring[i % PSX_IRQCTX_RING_SIZE];
    EXPECT_NE(e.epc, PSX_EXC_SENTINEL_PC) << "delivery " << i;
  }
}

std::string s_tty;
int tty_hook(PsxCpuContext *ctx, u32 vector) {
  if (vector == 0xA0 && ctx->gpr[9] == 0x3C) {
    s_tty.push_back(static_cast<char>(ctx->gpr[4]));
    ctx->gpr[2] = ctx->gpr[4];
    return 1;
  }
  return 0;
}

TEST_F(StandinMachine, BiosCallsReachTheHookAndBreakIsTheConsolesException) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("tty.rom");
  s_tty.clear();
  g_psx_bios_hle_hook = tty_hook;
  s_stop_when_done = false;
  s_stop_after_frames = 3;
  psx_scheduler_run(&ctx);
  g_psx_bios_hle_hook = nullptr;

  EXPECT_EQ(s_tty, "hello from the guest\n");
  EXPECT_EQ(word(GUEST_TTY_CHARS_ADDR), 21u);
  EXPECT_EQ((word(GUEST_TTY_CAUSE_ADDR) >> 2) & 31, 9u) << "BREAK entered the breakpoint exception";
  EXPECT_EQ(word(word(GUEST_TTY_EPC_ADDR)), (GUEST_TTY_BREAK_CODE << 6) | 0x0Du);
}

// Thread A hands the CPU to thread B with the ChangeThread SYSCALL (the immediate switch) three
// times; then A's interrupt callback makes B current, and the runtime switches after the handler
// (the deferred switch). B hands the CPU back each time and A finishes the program.
TEST_F(StandinMachine, ChangeThreadRoundTripsThroughBothSwitchPaths) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("threads.rom");
  ASSERT_TRUE(run_to_done(120)) << "B runs " << word(THREADS_B_RUNS_ADDR) << ", A back " << word(THREADS_A_BACK_ADDR);
  EXPECT_EQ(word(THREADS_A_BACK_ADDR), THREADS_SYSCALL_ROUNDS);
  EXPECT_EQ(word(THREADS_IRQ_SWITCH_ADDR), 1u);
  EXPECT_EQ(word(THREADS_B_RUNS_ADDR), THREADS_SYSCALL_ROUNDS + 1);
  EXPECT_EQ(word(GUEST_RESULT_ADDR), THREADS_SYSCALL_ROUNDS + 1);
  EXPECT_EQ(g_interp_syscall_armed, 0);
}

// A resume at a PC inside a function (what a state load does) carries on through that function's
// return into its caller and on to the program's end.
TEST_F(StandinMachine, RunResumedInsideAFunctionContinuesPastItsReturn) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("resume_mid.rom");
  s_per_frame = [] {
    static bool resumed;
    if (s_frames == 1) resumed = false;
    if (resumed || word(RESUME_MID_WAITING_ADDR) != 1) return;
    resumed = true;
    guest_machine::set_word(RESUME_MID_GO_ADDR, 1);
    psx_scheduler_resume_at(word(RESUME_MID_SPIN_PC_ADDR));
  };
  ASSERT_TRUE(run_to_done(60));
  EXPECT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(RESUME_MID_RESULT));
}

// The handler's nested run ends at its return from exception, not where the interrupted code's
// r31 points (the callback calls the function found there).
TEST_F(StandinMachine, InterruptHandlerRunsPastTheInterruptedReturnAddress) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("irq_past_ra.rom");
  ASSERT_TRUE(run_to_done(60)) << "callbacks completed: " << word(IRQ_PAST_RA_AFTER_ADDR);
  EXPECT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(IRQ_PAST_RA_ROUNDS));
  EXPECT_GE(word(IRQ_PAST_RA_AFTER_ADDR), static_cast<u32>(IRQ_PAST_RA_ROUNDS));
  EXPECT_EQ(word(IRQ_PAST_RA_HELPER_ADDR), word(IRQ_PAST_RA_AFTER_ADDR));
}

// Load delay, MFC0 and REGIMM as the R3000A runs them; a check point (with a masked interrupt
// pending) changes none of it.
TEST_F(StandinMachine, PipelineRulesHoldWhateverTheCheckPointsFind) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("r3000_rules.rom");
  ASSERT_TRUE(run_to_done(60));
  const struct {
    const char *what;
    u32 addr;
    u32 expected;
  } cases[] = {
      {"load in a branch delay slot", R3K_SLOT_LOAD_QUIET_ADDR, R3K_OLD_VALUE},
      {"the same with a masked interrupt pending", R3K_SLOT_LOAD_MASKED_ADDR, R3K_OLD_VALUE},
      {"write in the load delay slot wins", R3K_SLOT_WRITE_WINS_ADDR, R3K_WRITTEN_VALUE},
      {"MFC0 result one instruction late", R3K_MFC0_NEXT_ADDR, R3K_OLD_VALUE},
      {"MFC0 result after its delay slot", R3K_MFC0_LATER_ADDR, R3K_LOADED_VALUE},
      {"REGIMM rt 3 is BGEZ", R3K_REGIMM_RT3_ADDR, 1},
      {"REGIMM rt 18 is BLTZ", R3K_REGIMM_RT18_ADDR, 1},
      {"REGIMM rt 18 does not link", R3K_REGIMM_RT18_RA_ADDR, 0x1234},
  };
  for (const auto &c : cases) EXPECT_EQ(word(c.addr), c.expected) << c.what;
}

// Code rewritten after it ran (word and byte stores, and a loop rewriting its own next addend)
// runs as rewritten: decoded instructions are never reused for changed words.
TEST_F(StandinMachine, RewrittenCodeRunsAsRewritten) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("self_modify.rom");
  ASSERT_TRUE(run_to_done(60));
  const struct {
    const char *what;
    u32 addr;
    u32 expected;
  } cases[] = {
      {"first run", SMC_FIRST_ADDR, SMC_FIRST_VALUE},
      {"after a word store", SMC_AFTER_WORD_STORE_ADDR, SMC_SECOND_VALUE},
      {"after a byte store", SMC_AFTER_BYTE_STORE_ADDR, (SMC_SECOND_VALUE & ~0xFFu) | (SMC_BYTE_VALUE & 0xFFu)},
      {"loop rewriting its addend", SMC_LOOP_SUM_ADDR, SMC_LOOP_EXPECTED},
  };
  for (const auto &c : cases) EXPECT_EQ(word(c.addr), c.expected) << c.what;
}

// The kernel's putchar calls (A0h:3Ch and B0h:3Dh) reach the TTY capture, which prints lines.
TEST_F(StandinMachine, KernelPutcharReachesTheTtyCapture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("printf.rom");
  psx_guest_tty_reset();
  ::testing::internal::CaptureStderr();
  const bool done = run_to_done(10);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_NE(err.find("tty: guest says 1234 via A0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tty: and B0, line 2\n"), std::string::npos) << err;
}

// The entry of vsync_wait.c's VSync routine: its first four words in the program's EXE image.
u32 vsync_routine_entry() {
  std::vector<std::uint8_t> exe;
  if (!psx_guest_read("vsync_wait.exe", &exe) || exe.size() < 0x800) return 0;
  const u32 head[] = {0x3C028009u, 0x8C420000u, 0x3C038009u, 0x8C630004u};
  const u32 load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | static_cast<u32>(exe[0x1B]) << 24;
  for (size_t at = 0x800; at + sizeof head <= exe.size(); at += 4)
    if (std::memcmp(exe.data() + at, head, sizeof head) == 0) return load + static_cast<u32>(at - 0x800);
  return 0;
}

TEST_F(StandinMachine, VsyncQueryEndsTheWaitAsTheRoutineDoesWithLessInterpreted) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const u32 routine = vsync_routine_entry();
  ASSERT_NE(routine, 0u);
  u64 insns[2] = {};
  u32 result[2] = {}, polls[2] = {};
  for (int on = 0; on < 2; ++on) {
    SCOPED_TRACE(on ? "emulated" : "interpreted");
    psx_vsync_query_hle_configure(on ? routine : 0, VSYNC_COUNTER_ADDR, VSYNC_GPUSTAT_PTR_ADDR, VSYNC_TIMER1_PTR_ADDR,
                                  VSYNC_CACHE_ADDR);
    boot("vsync_wait.rom");
    const u64 before = g_standin_insns_run;
    ASSERT_TRUE(run_to_done(120));
    insns[on] = g_standin_insns_run - before;
    result[on] = word(GUEST_RESULT_ADDR);
    polls[on] = word(VSYNC_WAIT_POLLS_ADDR);
  }
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  EXPECT_EQ(result[0], VSYNC_WAIT_FRAMES);
  EXPECT_EQ(result[1], result[0]);
  // The emulation charges the routine's own cycles, so the wait polls about as often; each poll
  // then costs the loop's few instructions instead of the routine's 26.
  EXPECT_GT(polls[1], polls[0] / 2);
  EXPECT_LT(insns[1], insns[0] / 2) << insns[0] << " interpreted without the emulation";
}

}  // namespace
