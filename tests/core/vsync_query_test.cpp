// VSync-query emulation: refusals and their counters, the routine's guest effect, the event
// horizon at registered sites, the site lists and the stats text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/vsync_query.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {

constexpr u32 kFunc = 0x80050000u;
// Guest addresses of the four words the emulated routine works from; SetUp registers them and
// fills them with values the emulation accepts.
constexpr u32 kCounter = 0x80090100u, kGpuPtr = 0x80090104u, kTimerPtr = 0x80090108u, kCache = 0x8009010Cu;
constexpr u32 kSite = 0x80012000u, kOtherSite = 0x80013000u;

u32 g_next_event = 0xFFFFFFFFu;
u32 g_cdrom_next = 0xFFFFFFFFu;
u32 timers_next(u32) { return g_next_event; }
u32 cdrom_next(u32) { return g_cdrom_next; }
void no_advance(u32) {}
// The entries are matched by position. Only the CD-ROM's and the timers' next-event entries answer
// with values a test sets, so g_cdrom_next and g_next_event alone steer the event horizon.
const PsxClockDeviceOps kOps = {no_advance, no_advance, no_advance, no_advance, no_event, cdrom_next,
                                no_event0,  timers_next, no_event,  no_event};
int g_loading = 1;
int loading() { return g_loading; }

std::string stats() {
  char buf[1024];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  return buf;
}

class VsyncQuery : public ::testing::Test {
 protected:
  PsxCpuContext ctx;
  // Sets up a call that will be handled: a0 of 0xFFFFFFFF asks for the counter, and the two
  // pointers hold the register addresses the layout check wants. A test then spoils one of these
  // to get a refusal. The return address is the unlisted site, so no horizon jump happens unless a
  // test asks for one.
  void SetUp() override {
    reset_machine(&ctx);
    psx_clock_set_device_ops(&kOps);
    g_psx_vsync_query_load_in_progress = loading;
    g_next_event = g_cdrom_next = 0xFFFFFFFFu;
    psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kTimerPtr, kCache);
    wr32(kCounter, 77);
    wr32(kGpuPtr, 0x1F801814u);
    wr32(kTimerPtr, 0x1F801110u);
    wr32(kCache, 0x1234u);
    ctx.gpr[4] = 0xFFFFFFFFu;
    ctx.gpr[29] = 0x801FF000u;
    ctx.gpr[31] = kOtherSite;
  }
  void TearDown() override {
    g_psx_vsync_query_load_in_progress = nullptr;
    deactivate_backend();
  }
  // Clock cycles one handled call took.
  u64 timed_call(u32 ra) {
    ctx.gpr[31] = ra;
    ctx.gpr[29] = 0x801FF000u;
    psx_cyc_fold_all();
    const u64 before = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
    psx_cyc_fold_all();
    return psx_get_cycle_count() - before;
  }
};

// The threadsafe style starts the program afresh for the child, so its counters have not been
// touched by earlier tests; a plain fork would inherit them. Only the start of the text is
// compared.
TEST(VsyncQueryFresh, StatsOfAFreshSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string s = stats();
        std::_Exit(s.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,"
                           "\"calls\":0,\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,"
                           "\"fallback_layout\":0,\"horizon_sites\":0,\"horizon_hits\":0,\"horizon_cycles\":0,"
                           "\"extra_horizon_sites\":0,\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0",
                           0) == 0
                       ? 0
                       : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Three calls are refused for three reasons: a PC that is not the routine's, an a0 of 1, and a GPU
// pointer of 0x1F801810 instead of 0x1F801814. The first is not even counted as a call, which is
// why the calls differ by 2 and not 3.
TEST_F(VsyncQuery, RefusalsCountWhatTheyShould) {
  PsxCpuContext before = ctx;
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc + 4), 0) << "a foreign PC counts nothing";
  const std::string s0 = stats();
  ctx.gpr[4] = 1;
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
  const std::string s1 = stats();
  EXPECT_NE(s0, s1);
  ctx.gpr[4] = 0xFFFFFFFFu;
  wr32(kGpuPtr, 0x1F801810u);
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
  EXPECT_EQ(ctx.gpr[2], before.gpr[2]) << "a refused call changes nothing";
  // This is where a handled call stores ra in its stack frame; it is still 0, so the refusal came
  // before any write to the guest's stack.
  EXPECT_EQ(rd32(0x801FF000u - 32 + 24), 0u);
  // Counter deltas: one mode fallback, one layout fallback, two calls.
  auto num = [](const std::string &s, const char *key) {
    // Skips the key, its two quotes and the colon to reach the number. Differences are compared
    // because the counters are not assumed to start at 0 here.
    const size_t at = s.find(std::string("\"") + key + "\":");
    return std::strtoull(s.c_str() + at + std::string(key).size() + 3, nullptr, 10);
  };
  const std::string s2 = stats();
  EXPECT_EQ(num(s1, "fallback_mode") - num(s0, "fallback_mode"), 1u);
  EXPECT_EQ(num(s2, "fallback_layout") - num(s1, "fallback_layout"), 1u);
  EXPECT_EQ(num(s2, "calls") - num(s0, "calls"), 2u);
}

// A handled call leaves what the real routine would: the counter (77) in v0, the cached word in
// v1, and a 32-byte frame below sp with s0, s1 and ra at offsets 16, 20 and 24. With sp at
// 0x801FF000, ra lands at 0x801FEFF8. The frame's words stay in memory although sp is back where
// it was.
TEST_F(VsyncQuery, HandledCallReturnsTheCounterAndKeepsSavedRegisters) {
  ctx.gpr[16] = 0x1616u;
  ctx.gpr[17] = 0x1717u;
  ctx.gpr[31] = kOtherSite;
  ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
  EXPECT_EQ(ctx.gpr[2], 77u);
  EXPECT_EQ(ctx.gpr[3], 0x1234u);
  EXPECT_EQ(ctx.gpr[16], 0x1616u);
  EXPECT_EQ(ctx.gpr[17], 0x1717u);
  EXPECT_EQ(ctx.gpr[29], 0x801FF000u);
  EXPECT_EQ(ctx.gpr[31], kOtherSite);
  EXPECT_EQ(ctx.pc, kOtherSite);
  EXPECT_EQ(rd32(0x801FF000u - 32 + 24), kOtherSite);
  EXPECT_EQ(rd32(0x801FF000u - 32 + 20), 0x1717u);
  EXPECT_EQ(rd32(0x801FF000u - 32 + 16), 0x1616u);
}

// Each case is compared with the plain cost of a call from the unlisted site. A jump needs a
// listed site, a load in progress and an event neither too near nor too far: 500,000 cycles is
// jumped whole, while 1,200,001 is past the limit. With the next event only 10 away, the CD-ROM's
// own time is used if it is far enough: 300 is, 64 is not.
TEST_F(VsyncQuery, EventHorizonJumpsAtRegisteredSitesWhileLoading) {
  psx_vsync_query_hle_add_event_horizon_site(kSite);
  // Warm the instruction cache and let the load-delay state settle.
  for (int i = 0; i < 3; ++i) timed_call(kOtherSite);
  const u64 base = timed_call(kOtherSite);
  ASSERT_GT(base, 0u);
  struct Case {
    const char *what;
    u32 next, cdrom;
    int loading;
    u32 ra;
    u64 jump;
  } cases[] = {
      {"next event far", 500000, 0xFFFFFFFFu, 1, kSite, 500000},
      {"next event close: the CD-ROM's service", 10, 300, 1, kSite, 300},
      {"both close", 10, 64, 1, kSite, 0},
      {"beyond the limit", 1200001, 0xFFFFFFFFu, 1, kSite, 0},
      {"not loading", 500000, 0xFFFFFFFFu, 0, kSite, 0},
      {"unlisted site", 500000, 0xFFFFFFFFu, 1, kOtherSite, 0},
  };
  for (const Case &c : cases) {
    g_next_event = c.next;
    g_cdrom_next = c.cdrom;
    g_loading = c.loading;
    EXPECT_EQ(timed_call(c.ra), base + c.jump) << c.what;
  }
  g_loading = 1;
  u64 hits = 0, cycles = 0;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  // The first two cases jump, 500,000 + 300 cycles together. The totals may hold more from
  // elsewhere in the process, so they are only bounded from below.
  EXPECT_GE(hits, 2u);
  EXPECT_GE(cycles, 500300u);
}

// Of 60 different addresses the list keeps 48 and drops the rest without an error. The repeated
// address and the 0 that follow leave the count unchanged.
TEST_F(VsyncQuery, SiteListsIgnoreZeroDuplicatesAndA49thSite) {
  auto sites = [] {
    const std::string s = stats();
    const size_t at = s.find("\"extra_horizon_sites\":");
    // The searched key, with its quotes and colon, is 22 characters long, so the number starts
    // right after it.
    return std::strtoul(s.c_str() + at + 22, nullptr, 10);
  };
  const unsigned long before = sites();
  for (u32 i = 0; i < 60; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80100000u + 4 * i);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80100000u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(sites(), 48u);
}

}  // namespace
