// The cross-frame probe: watched targets from the environment or a list, per-frame counting of
// crossings, the one-time halt past an armed threshold, and the report's lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "overlay/interp_sites.h"
#include "overlay/lockstep/xprobe.h"
#include "json_check.h"

namespace {

// Reasons arrive here in order, so a test can check both that a halt was requested and how many
// times. SetUp empties the list because it outlives each fixture object.
std::vector<std::string> g_halts;
void record_halt(const char *reason) { g_halts.emplace_back(reason); }

class XProbe : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  u64 saved_frame = 0;
  void SetUp() override {
    saved_frame = s_frame_count;
    // A fixed starting frame lets the tests expect exact frame numbers in the report. TearDown
    // puts the saved count back because it is a global shared with other tests.
    s_frame_count = 100;
    // The probe reads these variables at a crossing, so values inherited from the shell must be
    // gone before a test makes its first one.
    unsetenv("PSX_XPROBE_WATCH");
    unsetenv("PSX_XPROBE_FRAME_TRIP");
    xprobe_reset_for_tests();
    // The recorder takes the place of the real halt, so execution carries on after a trip and the
    // tests can look at what follows.
    xprobe_set_halt_for_tests(record_halt);
    g_halts.clear();
  }
  void TearDown() override {
    unsetenv("PSX_XPROBE_WATCH");
    unsetenv("PSX_XPROBE_FRAME_TRIP");
    xprobe_set_halt_for_tests(nullptr);
    xprobe_reset_for_tests();
    s_frame_count = saved_frame;
  }
  // One call out and back: two crossings.
  void call(u32 target, u32 ret) {
    // The last argument tells the directions apart: 0 is the way out and 1 the way back. The
    // report gives them sites 20 and 21.
    dirty_ram_xprobe_call_note(&ctx, target, ret, 0);
    dirty_ram_xprobe_call_note(&ctx, target, ret, 1);
  }
  static std::string json(int size = 1 << 20) {
    std::string buf(static_cast<size_t>(size), '\0');
    const int n = dirty_ram_xprobe_json(buf.data(), size);
    // The returned length trims the unused zero bytes, so comparisons of the whole text or of its
    // last characters see report text alone.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  static std::vector<u32> watched() {
    std::vector<u32> out;
    u32 a = 0;
    // The getter returns zero past the last entry, which ends the loop without asking for the
    // count.
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &a); ++i) out.push_back(a);
    return out;
  }
  static size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(XProbe, WatchListFromTheEnvironmentAndFromText) {
  // Two KSEG0 addresses in hexadecimal and a decimal number, read on the first crossing.
  setenv("PSX_XPROBE_WATCH", "0x8001A954, 0x80046264;1234", 1);
  // This target is not on the list, yet the call is enough to make the probe read the variable.
  // Addresses are kept in physical form, so 0x8001A954 is stored as 0x0001A954, while 1234 has no
  // segment bits to lose.
  dirty_ram_xprobe_call_note(&ctx, 0x80010000u, 0, 0);
  EXPECT_EQ(watched(), (std::vector<u32>{0x0001A954u, 0x00046264u, 1234u}));

  struct Case {
    const char *text;
    std::vector<u32> expect;
  } cases[] = {
      {"0x1000 010\t20 junk 0x3000", {0x1000u, 8u, 20u}},  // octal; the list ends at the first non-number
      {"", {}},
      {"0xFFFFFFFF", {0x1FFFFFFFu}},
  };
  for (const Case &c : cases) {
    dirty_ram_xprobe_watch_set(c.text);
    EXPECT_EQ(watched(), c.expect) << c.text;
  }
  std::string forty;
  // std::to_string writes decimal, so the text runs 256,260 and so on up to 412. Forty entries are
  // offered and the list keeps 32.
  for (int i = 0; i < 40; ++i) forty += std::to_string(0x100 + i * 4) + ",";
  dirty_ram_xprobe_watch_set(forty.c_str());
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
  dirty_ram_xprobe_watch_set(nullptr);
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
  // A list set by hand is not replaced by the environment later.
  dirty_ram_xprobe_watch_set("0x80050000");
  // PSX_XPROBE_WATCH is still set from the start of the test, so this crossing would bring the
  // three old addresses back if the variable were read again.
  dirty_ram_xprobe_call_note(&ctx, 0x80050000u, 0, 0);
  EXPECT_EQ(watched(), (std::vector<u32>{0x00050000u}));
}

TEST_F(XProbe, FrameTripHaltsOnceOnTheFirstCrossingPastIt) {
  dirty_ram_xprobe_watch_set("0x8001A954");
  // The first argument is the number of crossings a frame may have. Three are allowed, so the
  // fourth watched crossing in frame 100 trips.
  dirty_ram_xprobe_arm(3, 0, 0);
  for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020000u, 0);
  // If this one were counted it would be the fourth, and the check that no halt has happened yet
  // would fail.
  dirty_ram_xprobe_call_note(&ctx, 0x80099999u, 0x80020000u, 0);  // not watched: not a crossing
  EXPECT_TRUE(g_halts.empty());
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020000u, 0);
  ASSERT_EQ(g_halts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the reason free.
  EXPECT_EQ(g_halts[0].rfind("xprobe: interp<->compiled boundary onset trip", 0), 0u);
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020000u, 0);
  s_frame_count = 101;
  // Six crossings in a new frame pass the limit of three again, which shows that the trip holds
  // across frames and not just within frame 100.
  for (int i = 0; i < 6; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020000u, 0);
  EXPECT_EQ(g_halts.size(), 1u) << "a tripped probe stays quiet";
  const std::string j = json();
  EXPECT_NE(j.find("\"tripped\": 1, \"trip_frame\": 100,"), std::string::npos) << j;
  // Re-arming clears the trip; the warm-up keeps early frames from tripping.
  dirty_ram_xprobe_arm(1, 0, 200);
  // Frame 102 lies before the warm-up limit of 200. The two calls below make four crossings
  // against a limit of 1, and still the halt count stays at the one from before.
  s_frame_count = 102;
  call(0x8001A954u, 0);
  call(0x8001A954u, 0);
  EXPECT_EQ(g_halts.size(), 1u);
}

TEST_F(XProbe, FrameTripFromTheEnvironment) {
  setenv("PSX_XPROBE_WATCH", "0x80046264", 1);
  setenv("PSX_XPROBE_FRAME_TRIP", "1", 1);
  // One call is two crossings, so with a limit of 1 the way out passes and the way back trips.
  call(0x80046264u, 0x80020000u);
  EXPECT_EQ(g_halts.size(), 1u);
}

TEST_F(XProbe, ReportSummarisesFramesAndListsCrossings) {
  // An untouched probe still prints a complete object with empty lists. The first_depth_frame
  // value, 4294967295, is the largest 32-bit number and not a frame that was reached.
  EXPECT_EQ(json(),
            "{\n    \"tripped\": 0, \"trip_frame\": 0, \"mixed_depth_now\": 0,\n    \"first_depth_frame\": 4294967295, "
            "\"first_depth_cycle\": 0,\n    \"frame_trip\": 0, \"stk_kb_trip\": 0, \"warmup\": 0,\n    \"watched\": [],\n"
            "    \"summary\": [],\n    \"detail\": []\n  }");
  dirty_ram_xprobe_watch_set("0x8001A954 0x80046264");
  // Different values for status and mask make a swap of the two visible in the ist and imk fields.
  i_stat = 0x4;
  i_mask = 0x5;
  // The ds field comes from a different register in each direction: r4 (0x1111) on the way out and
  // r2 (0x2222) on the way back.
  ctx.gpr[4] = 0x1111;
  ctx.gpr[2] = 0x2222;
  ctx.gpr[29] = 0x801FFF00u;
  call(0x8001A954u, 0x80020010u);
  call(0x80046264u, 0x80020020u);
  s_frame_count = 101;
  // Thirty calls make 60 crossings in frame 101, none of them to 0x8001A954, so its a954 count is
  // 0. Frame 100 has four crossings, two of them to that address.
  for (int i = 0; i < 30; ++i) call(0x80046264u, 0x80020030u);
  const std::string j = json();
  EXPECT_NE(j.find("\"summary\": [{\"f\":100,\"cr\":4,\"a954\":2,\"dmax\":0,\"stk\":0,\"cyc\":"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"f\":101,\"cr\":60,\"a954\":0,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"watched\": [{\"f\":100,\"cyc\":"), std::string::npos) << j;
  EXPECT_NE(j.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80020010\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00001111\","
                   "\"sp\":\"0x801FFF00\""),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"site\":21,\"src\":\"0x80020010\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00002222\""), std::string::npos);
  EXPECT_EQ(count_of(j, "\"site\":"), 64u + 64u) << "every crossing, then frame 101's 60 and 4 before it";
  EXPECT_NE(j.find("\"detail\": [{\"f\":100,"), std::string::npos) << "the detail starts in the frame before";
  EXPECT_NE(j.find("\"ist\":\"0x4\",\"imk\":\"0x5\"}"), std::string::npos);
  EXPECT_EQ(j.substr(j.size() - 5), "]\n  }");
  // A small buffer cuts the lists but still closes the text.
  const std::string small = json(2000);
  EXPECT_EQ(small.substr(small.size() - 5), "]\n  }") << small;
  EXPECT_LT(small.size(), 2000u);
}

// The crash trace carries the probe as one value and the interpreter's site histories as members;
// with both filled the whole report must still read as JSON.
TEST_F(XProbe, CrashReportWithTheProbeAndSiteHistoriesIsValidJson) {
  // The site record is a global, so it is copied here and put back right after the report is
  // built. The restore comes before the assertions, since a failing ASSERT leaves the test at
  // once.
  const DirtySiteRecord saved = g_dirty_site_954;
  g_dirty_site_954 = {};
  // The fields are frame, count and cycle. For f = 2 the entry is {12, 10, 2000}, which the report
  // prints last because it lists the history oldest first.
  for (u32 f = 0; f < 3; ++f) g_dirty_site_954.history[f] = {10 + f, 5 * f, 1000ull * f};
  // Three entries were written above, and seq has to agree with that for the report to list
  // exactly those three.
  g_dirty_site_954.seq = 3;
  g_dirty_site_954.count = 2;
  g_dirty_site_954.frame = 13;
  g_dirty_site_954.max_per_frame = 10;
  dirty_ram_xprobe_watch_set("0x8001A954");
  call(0x8001A954u, 0x80020000u);
  // The 8 MiB buffer lives on the heap, as it could exceed the stack.
  std::vector<char> buf(8 << 20);
  const int n = psx_crash_report_build(buf.data(), static_cast<int>(buf.size()), "xprobe test");
  g_dirty_site_954 = saved;
  ASSERT_GT(n, 0);
  const std::string report(buf.data(), static_cast<size_t>(n));
  EXPECT_TRUE(JsonCheck(report).whole_object()) << report;
  EXPECT_NE(report.find("\n  \"dispatch_8001A954\": {\"max_per_frame\":10,\"cur_frame\":13,\"cur_count\":2,\"history\":"
                        "[{\"f\":10,\"n\":0,\"cyc\":0},{\"f\":11,\"n\":5,\"cyc\":1000},{\"f\":12,\"n\":10,\"cyc\":2000}]},\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  \"reentry_interp_8001A954\": {\"max_per_frame\":0,"), std::string::npos);
  EXPECT_NE(report.find("\n  \"xprobe\": {\n    \"tripped\": 0,"), std::string::npos);
}

}  // namespace
