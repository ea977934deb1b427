// Guest thread switching in both thread models (the host-fiber model through its own entry, so
// that it can be exercised whatever model the process chose), the fatal paths of the fiber
// table and of unknown dispatch targets, and the diagnostic ledgers of wild control flow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/threads.h"
#include "core/traps.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {

// The table holds 40 threads, more than the 32 the fiber table has room for, so the table-full
// test runs out of fibers before it runs out of TCBs.
constexpr u32 kCell = 0x80000200u;
constexpr u32 kBase = 0x80002000u;
constexpr u32 kThreads = 40;
u32 tcb(u32 i) { return kBase + i * PSX_TCB_SIZE; }

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// comparison in the caller.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps concurrent runs apart. A folder that already exists is used again, so the
// crash text is removed first and a test cannot read one left by an earlier process with the same
// id.
std::string fresh_dir(const char *name) {
  const std::string dir = testing::TempDir() + "threads_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::remove((dir + "/psx_crash.txt").c_str());
  return dir;
}

class Threads : public ::testing::Test {
 protected:
  PsxCpuContext ctx;
  // Lays out the guest's thread table as the switch code reads it: a fixed pointer leads to kCell,
  // and kCell holds the address of the running thread's TCB, here thread 0. Each thread gets its
  // own start PC and stack, so a test can tell from either which thread runs: thread 1 starts at
  // 0x80030100 with sp 0x801EF000.
  void SetUp() override {
    reset_machine(&ctx);
    psx_thread_fibers_reset();
    wr32(PSX_CURRENT_THREAD_CELL_PTR, kCell);
    wr32(kCell, tcb(0));
    wr32(PSX_TCB_ARRAY_BASE, kBase);
    wr32(PSX_TCB_ARRAY_SIZE, kThreads * PSX_TCB_SIZE);
    for (u32 i = 0; i < kThreads; ++i) {
      wr32(tcb(i), PSX_TCB_STATUS_USED);
      wr32(tcb(i) + PSX_TCB_OFF_PC, 0x80030000u + 0x100u * i);
      // Register n is saved at offset 8 + 4 * n of a TCB, so register 29 is at offset 124. The
      // tests below reach s0 (16) and s1 (17) in the same way.
      wr32(tcb(i) + 8 + 4 * 29, 0x801F0000u - 0x1000u * i);  // each thread's own sp
    }
  }
  // The dispatch hook is a global: left set, it would run this test's thread code in the next
  // test.
  void TearDown() override {
    g_on_dispatch = nullptr;
    deactivate_backend();
  }
};

// The syscall takes 3 in a0 as the request to change thread and the target TCB in a1. A PC of 0
// tells the caller to go on after the syscall instead of jumping, and a switch to oneself takes no
// fiber slot.
TEST_F(Threads, ChangeThreadToTheCurrentThreadContinuesAfterTheSyscallInBothModels) {
  ctx.gpr[4] = 3;
  ctx.gpr[5] = tcb(0);
  ctx.pc = 0x80010000u;
  ASSERT_EQ(psx_hle_scheduler_enabled(), 1) << "TCB switching is the default";
  EXPECT_EQ(psx_syscall(&ctx), 0);
  EXPECT_EQ(ctx.pc, 0u);
  // Made nonzero again, so that the 0 checked below can only come from the fiber entry's own call.
  ctx.pc = 0x80010000u;
  EXPECT_EQ(psx_change_thread_fiber(&ctx, tcb(0), tcb(0)), 0);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, PSX_PC0_CHANGE_THREAD_SELF);
  EXPECT_EQ(psx_thread_fiber_slots_used(), 0u);
}

// A refused switch still loads registers from the caller's own TCB: the live s0 of 0x9999 gives
// way to the saved 0x1234, and the PC becomes the 0x80030000 that SetUp stored for thread 0. The
// current-thread cell keeps pointing at thread 0.
TEST_F(Threads, ChangeThreadToAFreeThreadReloadsTheCallerAndReturnsOne) {
  wr32(tcb(2), PSX_TCB_STATUS_FREE);
  wr32(tcb(0) + 8 + 4 * 16, 0x1234u);  // the caller's saved s0
  ctx.gpr[16] = 0x9999u;
  ctx.gpr[4] = 3;
  ctx.gpr[5] = tcb(2);
  EXPECT_EQ(psx_syscall(&ctx), 1);
  EXPECT_EQ(ctx.gpr[16], 0x1234u);
  EXPECT_EQ(ctx.pc, 0x80030000u);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), tcb(0));
}

// Thread 1 runs on its own fiber: it switches back to thread 0 twice, then its code returns.
std::vector<std::string> g_trace;

// Runs as the dispatch hook on thread 1's fiber. Each switch call in it returns only once thread 0
// switches back, so its lines in g_trace interleave with those of the test body, and returning
// from it hands control to thread 0.
void thread1_code(PsxCpuContext *ctx, u32 pc) {
  g_trace.push_back("t1 start sp=" + std::to_string(ctx->gpr[29] == 0x801F0000u - 0x1000u));
  ctx->gpr[31] = pc + 8;
  EXPECT_EQ(psx_change_thread_fiber(ctx, tcb(1), tcb(0)), 0);
  g_trace.push_back("t1 back s1=" + std::to_string(ctx->gpr[17]));
  // Thread 0 must still find 0xA0A0 in its s1 after this, which shows that one thread's register
  // value does not leak into the other.
  ctx->gpr[17] = 0x111u;
  EXPECT_EQ(psx_change_thread_fiber(ctx, tcb(1), tcb(0)), 0);
  g_trace.push_back("t1 ends");
}

// Thread 0 switches three times: the first starts thread 1, the second resumes it after its first
// switch back, and the third resumes it after its second and lets it end. The order of the trace
// proves where each side stopped and went on.
TEST_F(Threads, FiberModelSwitchesBackAndForthKeepingEachThreadsRegisters) {
  g_trace.clear();
  g_on_dispatch = thread1_code;
  ctx.gpr[17] = 0xA0A0u;
  ctx.gpr[31] = 0x80010010u;
  EXPECT_EQ(psx_change_thread_fiber(&ctx, tcb(0), tcb(1)), 0);
  g_trace.push_back("t0 back s1=" + std::to_string(ctx.gpr[17]));
  EXPECT_EQ(psx_sched_current_tcb(&ctx), tcb(0));
  wr32(tcb(1) + 8 + 4 * 17, 0x222u);  // what thread 1's saved s1 holds now is reloaded for it
  ctx.gpr[31] = 0x80010020u;
  EXPECT_EQ(psx_change_thread_fiber(&ctx, tcb(0), tcb(1)), 0);
  g_trace.push_back("t0 again s1=" + std::to_string(ctx.gpr[17]));
  ctx.gpr[31] = 0x80010030u;
  EXPECT_EQ(psx_change_thread_fiber(&ctx, tcb(0), tcb(1)), 0);
  g_trace.push_back("t0 last");
  const std::vector<std::string> want = {
      "t1 start sp=1", "t0 back s1=" + std::to_string(0xA0A0u), "t1 back s1=" + std::to_string(0x222u),
      "t0 again s1=" + std::to_string(0xA0A0u), "t1 ends", "t0 last"};
  EXPECT_EQ(g_trace, want);
  EXPECT_EQ(g_dispatch_count, 1) << "thread 1 was started once; the second switch resumed its fiber";
  // One slot for each of the two threads; the count is still 2 after thread 1's code has returned.
  EXPECT_EQ(psx_thread_fiber_slots_used(), 2u);
}

// Sizes are in KiB: 100 is raised to the minimum of 256, an unset or empty variable gives 1,024,
// and 2048 is taken as it is. Each case runs in a child process, so its environment and any size
// already worked out there do not reach the next case.
TEST(ThreadsDeathTest, FiberStackSizeFromTheEnvironment) {
  struct Case {
    const char *value;
    size_t want;
  } cases[] = {{"100", 256u * 1024}, {nullptr, 1024u * 1024}, {"", 1024u * 1024}, {"2048", 2048u * 1024}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) setenv("PSX_FIBER_STACK_KB", c.value, 1);
          else unsetenv("PSX_FIBER_STACK_KB");
          std::_Exit(psx_thread_fiber_stack_bytes() == c.want ? 0 : 2);
        },
        testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

// Finds the thread's number from its start PC, the reverse of SetUp's layout: 0x80030500 gives 5,
// which then switches to thread 6. No thread in the chain returns, so every fiber stays in use.
void chain_to_next(PsxCpuContext *ctx, u32 pc) {
  const u32 i = (pc - 0x80030000u) / 0x100u;
  psx_change_thread_fiber(ctx, tcb(i), tcb(i + 1));
}

// Threads 0 to 31 fill the 32 slots, and the switch from 31 to 32 asks for one more. The child
// ends with 1 on the fatal path, with 0 if the chain ever came back, and with 99 if the folder
// could not be set. The message reaches the parent through the crash file.
TEST_F(Threads, ThirtyThirdGuestThreadIsFatal) {
  const std::string dir = fresh_dir("table_full");
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        setenv("PSX_FIBER_STACK_KB", "256", 1);
        g_on_dispatch = chain_to_next;
        psx_change_thread_fiber(&ctx, tcb(0), tcb(1));
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"), "BIOS thread fiber table full\n");
}

// ---------------------------------------------------------------------------------------------
// Unknown dispatch targets and the ledgers.

TEST_F(Threads, UnmatchedDispatchTargetFailsFastWithItsReport) {
  const std::string dir = fresh_dir("unknown");
  ctx.gpr[31] = 0x80012345u;
  ctx.gpr[4] = 7;
  ctx.gpr[5] = 8;
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        psx_unknown_dispatch(&ctx, 0x80050000u, 0x50000u);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "");
  const std::string crash = read_file(dir + "/psx_crash.txt");
  // A search allowed to match only at position 0 is a prefix test: the crash file may go on after
  // this line. The three escaped bytes are a dash in UTF-8.
  EXPECT_EQ(crash.rfind("FAIL-FAST unknown dispatch: addr=0x80050000 phys=0x00050000 ra=0x80012345 a0=0x00000007 "
                        "a1=0x00000008 \xE2\x80\x94 see psx_last_run_report.json\n",
                        0),
            0u)
      << crash;
  EXPECT_NE(read_file(dir + "/psx_last_run_report.json").find("FAIL-FAST unknown dispatch"), std::string::npos);
}

// The ledger is not reset here, so the slot numbers, the distinct count and the latched first
// record hold only if nothing was recorded earlier in this process.
TEST(BailLedger, CollidingPairsTakeNeighbouringSlotsAndTheTopIsTheLargestCount) {
  u32 ra = 0, pc = 0;
  psx_bail_ledger_top(&ra, &pc, nullptr, nullptr, nullptr, nullptr);
  // Two pairs with the same home slot: wild PC 0 and site ra r vs. wild PC p and site ra 0
  // where (p x 0x9E37) and (r x 0x9E3779B1) agree in their low ten bits.
  const u32 site_a = 0x400u, wild_a = 0;  // home 0 (both products are multiples of 1,024)
  const u32 site_b = 0, wild_b = 0x800u;  // home 0 as well
  psx_bail_record(site_a, 0x801FFF00u, wild_a, 0x801FFE00u);
  psx_bail_record(site_b, 0x801FFF00u, wild_b, 0x801FFE00u);
  // The same pair again raises the count in its slot instead of taking a third one, which makes it
  // the top entry with 2 against 1.
  psx_bail_record(site_b, 0x801FFF00u, wild_b, 0x801FFE00u);
  const PsxBailSlot *s0 = psx_bail_ledger_slot(0);
  const PsxBailSlot *s1 = psx_bail_ledger_slot(1);
  ASSERT_TRUE(s0->used && s1->used);
  EXPECT_EQ(s0->site_ra, site_a);
  EXPECT_EQ(s0->count, 1u);
  EXPECT_EQ(s1->wild_pc, wild_b);
  EXPECT_EQ(s1->count, 2u);
  u64 count = 0;
  u32 distinct = 0;
  psx_bail_ledger_top(&ra, &pc, nullptr, nullptr, &count, &distinct);
  EXPECT_EQ(pc, wild_b);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(distinct, 2u);
  EXPECT_EQ(psx_bail_first()->site_ra, site_a) << "the first record is latched";

  // The tripwire latches the first time ra is 1 after having been something else. Site 5 does not
  // count because the previous ra was 1 too, site 6 latches, and site 7 would also qualify but
  // must not replace it.
  PsxCpuContext ctx{};
  ctx.gpr[31] = 1;
  psx_ra_tripwire(&ctx, 1, 0x80010000u, 5);
  EXPECT_FALSE(psx_ra_tripwire_get()->latched) << "ra was already 1";
  psx_ra_tripwire(&ctx, 0x80020000u, 0x80010004u, 6);
  psx_ra_tripwire(&ctx, 0x80030000u, 0x80010008u, 7);
  EXPECT_EQ(psx_ra_tripwire_get()->site, 6u);
  EXPECT_EQ(psx_ra_tripwire_get()->prev_ra, 0x80020000u);
}

}  // namespace
