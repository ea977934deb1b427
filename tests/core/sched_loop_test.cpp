/*
 * Runs the scheduler loop against the fake machine of the support header and checks which PCs it
 * dispatches, in what order, and what state it leaves. A test resets the machine, seeds guest RAM
 * or the context, may set g_on_dispatch, calls psx_scheduler_run, then reads g_dispatched and the
 * globals. Hooks act on one PC only, so a later dispatch returns normally and the run ends. The
 * backend, hook and counters are process-wide, hence the reset at the start and deactivate_backend
 * at the end.
 */
#include <gtest/gtest.h>

#include "core/bios_backend.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/overlay_state.h"
#include "sched_test_support.h"

using namespace exec_test;

TEST(SchedRegistry, EmptyRegistryAnswersNothing) {
  EXPECT_EQ(psx_bios_find("scph1001"), nullptr);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_bundled(), nullptr);
  EXPECT_EQ(psx_bios_has_selectable(), 0);
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  // Dispatch functions alone are not enough: a backend without an image is refused just like a
  // null pointer.
  const PsxBiosBackend no_image = {nullptr, fake_dispatch, fake_dispatch_call, nullptr, 0};
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
}

TEST(SchedRegistry, LookupsSkipNullEntriesAndMatchByImage) {
  const PsxBiosImage retail = {0, 0, 0, 0, 0, 0, 0, 0, nullptr, "scph1001", 0};
  const PsxBiosImage open = {0, 0, 0, 0, 0, 0, 0, 0, nullptr, "openbios", 1};
  const PsxBiosImage unnamed = {0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0};
  const PsxBiosBackend a = {&unnamed, nullptr, nullptr, nullptr, 0};
  const PsxBiosBackend b = {&open, nullptr, nullptr, nullptr, 0};
  const PsxBiosBackend c = {&retail, nullptr, nullptr, nullptr, 0};
  // The search for "scph1001" must get past a null entry and an image with a null name before it
  // reaches c.
  const PsxBiosBackend *reg[] = {nullptr, &a, &b, &c};
  EXPECT_EQ(psx_bios_find_in(reg, 4, "scph1001"), &c);
  EXPECT_EQ(psx_bios_find_in(reg, 4, "none"), nullptr);
  EXPECT_EQ(psx_bios_bundled_in(reg, 4), &b);
  EXPECT_EQ(psx_bios_has_selectable_in(reg, 4), 1);
  // The image whose last field is 1 counts as bundled and not as selectable, so a registry holding
  // only that one has nothing to select.
  const PsxBiosBackend *only_open[] = {&b};
  EXPECT_EQ(psx_bios_has_selectable_in(only_open, 1), 0);
}

TEST(SchedLoop, NoBackendReturnsAfterOnePassWithStop) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  deactivate_backend();
  psx_scheduler_run(&ctx);
  EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESCAPE_STOP);
  EXPECT_EQ(g_in_scheduler_run, 0);
}

// Sets up the BIOS thread table: TCB array at 0x80001000 (4 TCBs), current-thread cell at 0x80000200.
static void setup_threads(u32 current) {
  // The current thread is found through two reads: this pointer gives the cell's address, and the
  // cell gives the TCB's address. The array size is in bytes, not in TCBs.
  wr32(PSX_CURRENT_THREAD_CELL_PTR, 0x80000200u);
  wr32(0x80000200u, current);
  wr32(PSX_TCB_ARRAY_BASE, 0x80001000u);
  wr32(PSX_TCB_ARRAY_SIZE, 4 * PSX_TCB_SIZE);
}

TEST(SchedLoop, DispatchesTcbResumePcOrKeepsPcForAnInvalidTcb) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  const u32 tcb = 0x80001000u + PSX_TCB_SIZE;
  setup_threads(tcb);
  wr32(tcb + PSX_TCB_OFF_PC, 0x80012000u);
  // Register n is saved at offset 8 + 4 * n of the TCB, so gpr[29] is at byte 124.
  wr32(tcb + 8 + 4 * 29, 0x801FFF00u);
  psx_scheduler_run(&ctx);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], 0x80012000u);
  EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
  EXPECT_EQ(ctx.gpr[26], 0x80012000u) << "the BIOS jumps to the resume PC through k0";

  // Inside the table but off a 192-byte boundary: not a TCB.
  reset_machine(&ctx);
  // Offset 100 is no multiple of 192, so the loop must ignore this TCB and dispatch ctx.pc as it
  // stands.
  setup_threads(0x80001000u + 100);
  ctx.pc = 0x80030000u;
  psx_scheduler_run(&ctx);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], 0x80030000u);
  deactivate_backend();
}

// A state load that resumes elsewhere long-jumps to the loop and drops the charged batch.
static void resume_once(PsxCpuContext *, u32 pc) {
  if (pc == 0x80040000u) {
    // These 20 cycles are still pending when the jump leaves the dispatch; folding them in would
    // make psx_cycle_count 20.
    g_psx_cyc_batch = 20;
    psx_scheduler_resume_at(0x80050000u);
  }
}

// An escape from inside a check point (which raises the lockstep suppression for its length)
// left the suppression raised for the rest of the run.
static void escape_from_a_check_point(PsxCpuContext *, u32 pc) {
  if (pc == 0x80040000u) {
    // The resume below does not come back here, so no matching decrement can follow; the loop
    // itself has to clear the count.
    ++g_ls_suppress_record;
    psx_scheduler_resume_at(0x80050000u);
  }
}

TEST(SchedLoop, EscapeClearsTheLockstepSuppressionOfItsCheckPoint) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  // reset_machine does not touch this counter, so a value left by an earlier test would spoil the
  // check.
  g_ls_suppress_record = 0;
  ctx.pc = 0x80040000u;
  g_on_dispatch = escape_from_a_check_point;
  psx_scheduler_run(&ctx);
  ASSERT_EQ(g_dispatch_count, 2);
  EXPECT_EQ(g_ls_suppress_record, 0);
  deactivate_backend();
}

TEST(SchedLoop, ResumeAtEscapesToTheLoopAndDropsTheBatch) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  ctx.pc = 0x80040000u;
  g_on_dispatch = resume_once;
  psx_scheduler_run(&ctx);
  ASSERT_EQ(g_dispatch_count, 2);
  EXPECT_EQ(g_dispatched[1], 0x80050000u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 0u) << "cycles left in the batch are dropped, not folded";
  EXPECT_EQ(g_sched_top_level_resume, 1);
  EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESCAPE_STOP);
  deactivate_backend();
}

static void change_thread_once(PsxCpuContext *ctx, u32 pc) {
  if (pc == 0x80060000u) {
    ctx->gpr[4] = 3;
    // Targets the second TCB; the return address set next differs from the PC this hook tests, so
    // resuming the caller does not switch threads again.
    ctx->gpr[5] = 0x80001000u + PSX_TCB_SIZE;
    ctx->gpr[31] = 0x80060010u;
    psx_change_thread(ctx, ctx->gpr[5]);
  }
}

TEST(SchedLoop, ChangeThreadRunsTheTargetThenReturnsToTheCaller) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  const u32 from = 0x80001000u;
  const u32 to = from + PSX_TCB_SIZE;
  setup_threads(from);
  wr32(from, PSX_TCB_STATUS_USED);
  wr32(from + PSX_TCB_OFF_PC, 0x80060000u);
  wr32(to, PSX_TCB_STATUS_USED);
  wr32(to + PSX_TCB_OFF_PC, 0x80070000u);
  g_on_dispatch = change_thread_once;
  // Expected order: 0x80060000 from the first TCB, 0x80070000 from the target, then 0x80060010,
  // where the caller left off.
  psx_scheduler_run(&ctx);
  ASSERT_EQ(g_dispatch_count, 3);
  EXPECT_EQ(g_dispatched[1], 0x80070000u);
  EXPECT_EQ(g_dispatched[2], 0x80060010u) << "the caller resumes at its return address";
  deactivate_backend();
}

TEST(SchedSnapshot, PayloadRoundTripAndRejects) {
  PsxCpuContext ctx;
  reset_machine(&ctx);
  setup_threads(0x80001000u);
  u8 buf[16];
  g_sched_return_tcb = 0x80001000u + PSX_TCB_SIZE;
  psx_scheduler_snapshot_write(buf, sizeof buf);
  g_sched_return_tcb = 0;
  EXPECT_EQ(psx_scheduler_snapshot_read(buf, 16, &ctx), 1);
  EXPECT_EQ(g_sched_return_tcb, 0x80001000u + PSX_TCB_SIZE);

  u8 bad[16];
  std::memcpy(bad, buf, 16);
  bad[8] = 1;  // word 2 must be 0
  // 7 is no TCB address, so a refused read that still stored something would show.
  g_sched_return_tcb = 7;
  EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &ctx), 0);
  EXPECT_EQ(g_sched_return_tcb, 7u) << "a refused payload changes nothing";
  EXPECT_EQ(psx_scheduler_snapshot_read(buf, 12, &ctx), 0);
  // Word 2 is made valid again so that word 0 alone causes the next refusal: its low byte turns
  // 0x800010C0 into 0x80001004, 4 bytes into the table.
  bad[8] = 0;
  bad[0] = 4;  // not a TCB boundary
  EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &ctx), 0);
  g_sched_return_tcb = 0;
  deactivate_backend();
}

TEST(SchedSnapshot, SnapshotAtOutsideTheLoopReturnsZero) {
  // Holds only if every earlier run cleared the flag on its way out, including runs left by a long
  // jump.
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(psx_scheduler_snapshot_at(0x80010000u), 0);
  EXPECT_EQ(psx_is_dispatchable(0), 0);
  EXPECT_EQ(psx_is_dispatchable(PSX_EXC_SENTINEL_PC), 0);
  EXPECT_EQ(psx_is_dispatchable(0x80010000u), 1);
}
