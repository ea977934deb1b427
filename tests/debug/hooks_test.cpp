// The hooks other subsystems call: input overrides, the dirty break, the cycle watch, the
// per-dispatch trace hook and the range-list parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/traps.h"
#include "debug/bus_hooks.h"
#include "debug/cycle_watch.h"
#include "debug/debug_internal.h"
#include "debug/fntrace.h"
#include "debug/frame_record.h"
#include "debug/trace_rings.h"
#include "disc/cdrom_internal.h"

namespace {

// Drives the debug hooks by direct calls, with no socket between: a test writes the hooks' global
// state, plays a few frames or dispatches and checks return values, counters and ring entries.
// fntrace_record is the main path, taking one dispatch through the game-start check, the neighbour
// hooks, the stack-pointer ring and the armed trace. That state outlives a test, so tests clear it
// first, restore it afterwards or compare against a count read beforehand.
void reset_input() {
  s_input_override = -1;
  s_input_frames = 0;
  s_input_route_count = s_input_route_index = s_input_route_remaining = 0;
  s_input_route_active = 0;
}

TEST(InputOverride, RoutePlaysStepsThenEnds) {
  reset_input();
  s_input_route[0] = {3, 0xFFFE};
  s_input_route[1] = {2, 0xBFFF};
  s_input_route_count = 2;
  s_input_route_index = 0;
  // The counter must start with the first step's 3 frames; for the second step the hook takes the
  // 2 from the table itself. The sixth call then finds neither a route nor a single override,
  // hence -1.
  s_input_route_remaining = 3;
  s_input_route_active = 1;
  const int expected[] = {0xFFFE, 0xFFFE, 0xFFFE, 0xBFFF, 0xBFFF, -1, -1};
  for (int e : expected) EXPECT_EQ(debug_server_get_input_override(), e);
  EXPECT_EQ(s_input_route_active, 0);
}

TEST(InputOverride, RouteFallsBackToTheSingleOverride) {
  reset_input();
  s_input_override = 0x7FFF;
  s_input_route[0] = {1, 0xFFF0};
  s_input_route_count = 1;
  s_input_route_remaining = 1;
  s_input_route_active = 1;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFF0);
  EXPECT_EQ(debug_server_get_input_override(), 0x7FFF);
}

TEST(InputOverride, CountedOverrideEndsAfterItsLastFrameAndZeroHolds) {
  reset_input();
  s_input_override = 0xFFEF;
  s_input_frames = 2;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF) << "the last counted frame still gets the override";
  EXPECT_EQ(debug_server_get_input_override(), -1);
  s_input_override = 0xFFDF;
  // The countdown above ended with -1, so the override is set anew; a frame count of 0 means no
  // countdown, and it holds call after call.
  s_input_frames = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFDF);
  reset_input();
}

TEST(DirtyBreak, FiresOnceOnTheUnmaskedRange) {
  s_dirty_break_lo = 0x80010000u;
  s_dirty_break_hi = 0x80010004u;
  s_dirty_break_active = 1;
  const u64 hits = s_dirty_break_hits;
  PsxCpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gpr[31] = 0x80020000u;
  ctx.gpr[4] = 44;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00010000u, &ctx), 0) << "the KUSEG alias is another address";
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &ctx), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &ctx), 0) << "one-shot";
  EXPECT_EQ(s_dirty_break_hits, hits + 1);
  EXPECT_EQ(s_dirty_break_ra, 0x80020000u);
  EXPECT_EQ(s_dirty_break_a0, 44u);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 0);
}

// The watch shares its hook with the dirty break but compares physical addresses, so 0x80001000
// and 0x00001000 both open the region and 0xA0002000 closes it. The first hit is 400 - 100 = 300
// cycles, since the anchor at 150 is ignored; the second is 520 - 500 = 20.
TEST(CycleWatch, RegionModeMeasuresAnchorToEnd) {
  CycleWatch &c = s_cyc_watch;
  std::memset(&c, 0, sizeof c);
  c.armed = 1;
  c.anchor_phys = 0x1000;
  c.end_phys = 0x2000;
  c.max_hits = 2;
  c.last_phys = 0xFFFFFFFFu;
  c.last_cycle = ~0ull;
  const u64 t0 = psx_cycle_count;
  psx_cycle_count = 100;
  debug_server_dirty_break_maybe_pause(0x80001000u, nullptr);
  psx_cycle_count = 150;
  debug_server_dirty_break_maybe_pause(0x80001000u, nullptr);  // a second anchor does not restart
  psx_cycle_count = 400;
  debug_server_dirty_break_maybe_pause(0xA0002000u, nullptr);
  EXPECT_EQ(c.hits, 1u);
  EXPECT_EQ(c.ring[0].cycles, 300u);
  psx_cycle_count = 500;
  debug_server_dirty_break_maybe_pause(0x00001000u, nullptr);
  psx_cycle_count = 520;
  debug_server_dirty_break_maybe_pause(0x00002000u, nullptr);
  EXPECT_EQ(c.ring[1].cycles, 20u);
  EXPECT_EQ(c.armed, 0) << "disarms after max_hits";
  psx_cycle_count = t0;
}

// ---- Per-dispatch hook ----

PsxCpuContext make_ctx(u32 sp) {
  PsxCpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gpr[29] = sp;
  ctx.gpr[31] = 0x80001234u;
  return ctx;
}

// The entry is matched without its segment bits: 0x00010000 and 0xA0010000 both count as
// 0x80010000, while 0x80020000 does not start the game.
TEST(Fntrace, GameStartsOnAnyAliasOfTheEntryOnce) {
  fntrace_set_game_range(0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  PsxCpuContext ctx = make_ctx(0x801FFF00u);
  fntrace_record(&ctx, 0x80020000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_record(&ctx, 0x00010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  fntrace_set_game_range(0x80010000u);
  fntrace_maybe_mark_game_started(&ctx, 0xA0010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  // The flag is 1 up to here, so the 0 expected below shows two things: setting the entry clears
  // it, and with an entry of 0 even a dispatch to address 0 does not set it.
  fntrace_set_game_range(0);
  fntrace_maybe_mark_game_started(&ctx, 0x00000000u);
  EXPECT_EQ(fntrace_is_game_started(), 0) << "no entry configured: never started";
}

// The hooks are plain function pointers, so the lambdas below cannot capture and write to this
// global instead.
std::string g_hook_log;
u64 g_fake_bails = 0;

TEST(Fntrace, DispatchRunsTheNeighbourHooksInOrderAndTheGameStartActionsOnce) {
  g_hook_log.clear();
  const FntraceNeighbourHooks saved = g_fntrace_hooks;
  EXPECT_EQ(saved.bail_record, &psx_bail_record) << "the core's bail ledger is wired from the start";
  g_fntrace_hooks.mod_on_dispatch = [](u32 t) { g_hook_log += "mod:" + std::to_string(t & 0xFF) + " "; };
  g_fntrace_hooks.text_xlate_on_dispatch = [](PsxCpuContext *, u32) { g_hook_log += "xlate "; };
  // The trace hook watches this counter through the pointer; a change from 0 to 1 between two
  // dispatches is what makes it call bail_record.
  g_fntrace_hooks.bail_flattened = &g_fake_bails;
  g_fntrace_hooks.bail_record = [](u32, u32 sp, u32 target, u32) {
    g_hook_log += "bail:" + std::to_string(target & 0xFF) + (sp == 0x801FFF00u ? " " : "?sp ");
  };
  g_fntrace_hooks.boot_state_capture = [](PsxCpuContext *) { g_hook_log += "capture "; };
  cdrom_internal::g_game_divisor = 4;
  cdrom_internal::g_disc_speed_divisor = 1;
  fntrace_set_game_range(0x80010000u);

  PsxCpuContext ctx = make_ctx(0x801FFF00u);
  fntrace_record(&ctx, 0x80020004u);
  g_fake_bails = 1;  // a bail happened since the last dispatch
  fntrace_record(&ctx, 0x80010000u);
  fntrace_record(&ctx, 0x80010000u);
  // Each number is the target's low byte: 0x80020004 gives mod:4, the entry gives mod:0. The
  // second dispatch adds bail and capture, and the third, with the counter unchanged and the game
  // running, adds neither.
  EXPECT_EQ(g_hook_log, "mod:4 xlate mod:0 xlate bail:0 capture mod:0 xlate ")
      << "a bail is recorded once per change; the start actions run once";
  EXPECT_EQ(cdrom_internal::g_disc_speed_divisor, 4) << "the drive takes the game's speed at the game start";

  g_fntrace_hooks = saved;
  cdrom_internal::g_game_divisor = 1;
  cdrom_internal::g_disc_speed_divisor = 1;
  fntrace_set_game_range(0);
}

TEST(Fntrace, StackDomainRecordsOnlyUpperHalfChanges) {
  PsxCpuContext a = make_ctx(0x801F0000u);
  fntrace_record(&a, 0x80030000u);  // settles the previous sp
  const u64 before = g_spdom_seq;
  PsxCpuContext b = make_ctx(0x801F00F0u);
  fntrace_record(&b, 0x80030000u);
  EXPECT_EQ(g_spdom_seq, before) << "only the low 16 bits changed";
  PsxCpuContext c = make_ctx(0x801E0000u);
  fntrace_record(&c, 0x80030010u);
  ASSERT_EQ(g_spdom_seq, before + 1);
  // The sequence number read before is the new entry's own, and the mask turns it into a slot,
  // which needs a ring size that is a power of two.
  const SpDomainEntry &e = g_spdom_ring[before & (SPDOM_RING_SIZE - 1)];
  // This is the sp of the dispatch that left no entry: the previous value moves on even when
  // nothing is recorded.
  EXPECT_EQ(e.prev_sp, 0x801F00F0u);
  EXPECT_EQ(e.new_sp, 0x801E0000u);
  EXPECT_EQ(e.target, 0x80030010u);
}

TEST(Fntrace, ArmListFromEnvironment) {
  fntrace_arm_clear();
  // A repeated target takes one place and ALL is not counted as a target, so the list holds 1.
  setenv("PSX_TEST_ARM", "0x80010000,0x80010000; ALL", 1);
  fntrace_arm_from_env("PSX_TEST_ARM");
  EXPECT_EQ(fntrace_arm_count(), 1);
  EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
  setenv("PSX_TEST_ARM", "5 junk 7 0 9", 1);
  fntrace_arm_from_env("PSX_TEST_ARM");
  EXPECT_EQ(fntrace_arm_count(), 1) << "0 in the middle clears what came before";
  EXPECT_EQ(fntrace_arm_get(0), 9u);
  fntrace_arm_clear();
  for (u32 i = 1; i <= 33; ++i) fntrace_arm(0x80000000u + 16 * i);
  EXPECT_EQ(fntrace_arm_count(), 32);
  fntrace_arm_clear();
  unsetenv("PSX_TEST_ARM");
}

TEST(Fntrace, DispatchToTheLowest64BytesIsTracedThenFreezesTheTrace) {
  fntrace_arm_clear();
  fntrace_arm(0x80000080u);
  fntrace_arm(0x80000010u);
  fntrace_arm(0x80040000u);
  fntrace_clear();
  PsxCpuContext ctx = make_ctx(0x801FFF00u);
  fntrace_record(&ctx, 0x80040000u);
  fntrace_record(&ctx, 0x80000080u);  // the interrupt vector does not freeze
  fntrace_record(&ctx, 0x80000010u);
  fntrace_record(&ctx, 0x80040000u);
  // The trigger itself is entry 2; the dispatch after it is armed too but adds nothing, which
  // leaves 3.
  EXPECT_EQ(g_fntrace_seq, 3u);
  EXPECT_EQ(g_fntrace_ring[2].target, 0x80000010u);
  fntrace_arm_clear();
}

// expected is the number of ranges read, -1 for text that is not a valid list, or -2 for more
// ranges than max. max must not pass the 4 slots of the test's output array.
struct RangeCase {
  const char *text;
  int max;
  int expected;
};

TEST(TraceRanges, ParsesLists) {
  const RangeCase cases[] = {
      {" 0x100 , 0x200 ; 0x300,0x400 ", 4, 2}, {"", 4, 0},          {"   ", 4, 0},        {"0x200,0x100", 4, -1},
      {"1,2;", 4, -1},                         {"1,2;3,4;5,6", 2, -2}, {"-1,5", 4, -1},     {"1 2", 4, -1},
      {"0x100000000,0x100000001", 4, -1},
  };
  for (const RangeCase &c : cases) {
    PsxTraceRange out[4];
    EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.max), c.expected) << c.text;
  }
  PsxTraceRange out[2];
  ASSERT_EQ(psx_debug_parse_trace_ranges("0x80010000,0x80020000", out, 2), 1);
  // Stored bounds lose their segment bits: 0x80010000 is kept as 0x10000.
  EXPECT_EQ(out[0].lo, 0x10000u);
  EXPECT_EQ(out[0].hi, 0x20000u);
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 2), -1);
}

// ---- Rings ----

u32 fake_read(void *, u32 addr) { return addr == 0x108 ? 0 : addr ^ 0x5A5A5A5Au; }

TEST(ParityTrace, TriggerFreezesAndWritesOverlapTheWatchedWord) {
  const u32 watch[1] = {0x80001000u};
  parity_trace_reset();
  parity_trace_config(0, 0x80050000u, 136, 0, watch, 1);
  parity_trace_arm(1);
  parity_trace_note_write(0x80001002u, 2, 0x80040000u);  // upper half of the word
  parity_trace_note_write(0x80000FFCu, 4, 0x80040004u);  // ends exactly at the word: no overlap
  parity_trace_record(0, 0x80030000u, 0, 0, 0x80030000u, fake_read, nullptr);
  parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, fake_read, nullptr);
  parity_trace_record(0, 0x80030000u, 0, 0, 0x80030000u, fake_read, nullptr);
  // The trigger dispatch is recorded before the freeze, so of the three calls two count.
  EXPECT_EQ(parity_trace_total(), 2u);
  EXPECT_EQ(parity_trace_is_frozen(), 1);
  ParityTraceEntry out[4];
  ASSERT_EQ(parity_trace_get(out, 4), 2u);
  EXPECT_EQ(out[0].wwpc[0], 0x80040000u);
  EXPECT_EQ(out[1].kind, 6u);
  parity_trace_reset();
  parity_trace_arm(0);
}

// Each record advances the sequence, here by 2, but a target seen before adds nothing to the
// distinct count. Both are compared with their earlier values because the counts last for the
// whole process.
TEST(UnknownDispatch, CountsDistinctTargets) {
  const int before = crash_trace_unknown_unique_count();
  const u64 seq = crash_trace_unknown_seq_get();
  psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
  psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
  EXPECT_EQ(crash_trace_unknown_unique_count(), before + 1);
  EXPECT_EQ(crash_trace_unknown_seq_get(), seq + 2);
}

}  // namespace
