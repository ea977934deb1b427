// Profiles, switches and trace control over the socket.
#include <gtest/gtest.h>

#include <string>

#include <time.h>

#include "core/clock.h"
#include "debug/exec_hooks.h"
#include "debug/phase_sampler.h"
#include "debug/trace_rings.h"
#include "debug_test_support.h"

namespace {

// Checks profile, switch and trace commands over the socket, and the phase sampler's timing and
// counting by calling its functions directly. Both ways reach the same globals, because the server
// runs in the test process, so a test can set a switch or record an event and then read it back
// through a command. The fixture resets nothing; tests that change shared state put it back
// themselves.
class ProfileCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(ProfileCommands, ProfileWindowIsClampedAndSharesStayFractions) {
  // The window is held between 1 and 62 seconds: 100 becomes 62, and -3 below becomes 1. The table
  // of seconds has 64 slots, so even the widest window fits without meeting the same slot twice.
  const std::string wide = req(R"({"cmd":"phase_profile","id":1,"window":100})");
  EXPECT_EQ(wide.rfind("{\"id\":1,\"ok\":true,\"window_s\":62,\"samples\":", 0), 0u) << wide;
  EXPECT_NE(wide.find("\"interp_share\":"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"phase_profile","id":2,"window":-3})").rfind("{\"id\":2,\"ok\":true,\"window_s\":1,", 0), 0u);
  const std::string hot = req(R"({"cmd":"phase_hot","id":3,"set":"static","top":0})");
  EXPECT_EQ(hot.rfind("{\"id\":3,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":", 0), 0u) << hot;
  // An unknown set name is not an error; the reply falls back to "native".
  EXPECT_EQ(req(R"({"cmd":"phase_hot","id":4,"set":"x"})").rfind("{\"id\":4,\"ok\":true,\"set\":\"native\",", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"starv_ring","id":5,"kind":3})"), "{\"id\":5,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

// The sampler wakes every millisecond while the emulation thread runs, and once at the end of a
// frame pacer's sleep longer than two milliseconds.
TEST(PhaseSampler, WakesAtTheEndOfALongSleepElseEveryMillisecond) {
  struct Case {
    const char *name;
    u64 idle_until, wake;
  };
  const u64 now = 5000000000ull;
  // Times are in nanoseconds, so 1000000 is one millisecond. The limit is strict: a sleep of
  // exactly 2000000 still wakes after one millisecond, while one of 14000000 is slept through to
  // its end.
  const Case cases[] = {{"running", 0, now + 1000000},
                        {"sleep over", now - 3000000, now + 1000000},
                        {"sleep of two milliseconds", now + 2000000, now + 1000000},
                        {"sleep of a frame", now + 14000000, now + 14000000}};
  for (const Case &c : cases) EXPECT_EQ(phase_sampler_wake_ns(now, c.idle_until), c.wake) << c.name;
}

// The samples of a sleep are taken at its end, one per millisecond, each in its own second's slot.
TEST(PhaseSampler, ASpanGivesOneSamplePerMillisecondInEachSecondsSlot) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds half the table away from now: the running sampler thread writes none of their slots
  // during the test.
  const u64 second = static_cast<u64>(ts.tv_sec) + 32;
  // Seconds that are 64 apart share a slot, so s_phase_sec tells which second a count belongs to.
  // Masking second + 1 separately handles the wrap: slot 63 is followed by slot 0.
  const u32 a = static_cast<u32>(second & 63), b = static_cast<u32>((second + 1) & 63);
  // The start is left out and the end is counted. Milliseconds 500 to 999 give 500 samples in the
  // first second, and 1000 to 1999 give 1000 in the next.
  phase_sample_span(second * 1000 + 499, second * 1000 + 1999);
  EXPECT_EQ(s_phase_sec[a].load(), second);
  EXPECT_EQ(s_phase_total[a].load(), 500u);
  EXPECT_EQ(s_phase_sec[b].load(), second + 1);
  EXPECT_EQ(s_phase_total[b].load(), 1000u);
  phase_sample_span(second * 1000 + 1999, second * 1000 + 1999);  // an empty span
  EXPECT_EQ(s_phase_total[b].load(), 1000u);
  s_phase_sec[a] = s_phase_sec[b] = 0;  // the slots start over when their seconds come
}

TEST_F(ProfileCommands, SwitchesActOnlyOnZeroOrOne) {
  const int before = g_idle_skip_enabled;
  // Neither 0 nor 1, so the reply to the ignored value 2 proves that the switch was left alone.
  // The saved value is put back further down.
  g_idle_skip_enabled = -1;
  EXPECT_EQ(req(R"({"cmd":"idle_skip","id":1,"enable":2})").rfind("{\"id\":1,\"ok\":true,\"enabled\":-1,", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"idle_skip","id":2,"enable":0})").rfind("{\"id\":2,\"ok\":true,\"enabled\":0,", 0), 0u);
  g_idle_skip_enabled = before;
  const std::string vq = req(R"({"cmd":"vsync_query_hle","id":3})");
  EXPECT_EQ(vq.rfind("{\"id\":3,\"ok\":true,\"enabled\":", 0), 0u) << vq;

  // One request can both reset and arm: total is back at 0 and armed is 1.
  EXPECT_EQ(req(R"({"cmd":"parity_ctl","id":4,"reset":1,"arm":1})"),
            "{\"id\":4,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n");
  EXPECT_EQ(req(R"({"cmd":"parity_ctl","id":5,"arm":0})"), "{\"id\":5,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n");
  EXPECT_EQ(req(R"({"cmd":"parity_dump","id":6,"count":0})"),
            "{\"id\":6,\"ok\":true,\"total\":0,\"armed\":0,\"frozen\":0,\"count\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(req(R"({"cmd":"devtrace_ctl","id":7,"reset":1,"arm":1})"), "{\"id\":7,\"ok\":true,\"armed\":1,\"total\":0}\n");
  // Recorded directly, after the request above armed the trace. The first argument is the source
  // that "src" filters on, so src 2 finds only the second event.
  device_trace_note(3, 7);
  device_trace_note(2, 9);
  const std::string all = req(R"({"cmd":"devtrace_dump","id":8})");
  EXPECT_NE(all.find("\"count\":2,\"events\":[{"), std::string::npos) << all;
  EXPECT_NE(all.find("\"emitted\":2}\n"), std::string::npos) << all;
  EXPECT_NE(req(R"({"cmd":"devtrace_dump","id":9,"src":2})").find("\"emitted\":1}"), std::string::npos);
  // Both cycle bounds are 100, a window that holds neither event, so nothing is emitted.
  EXPECT_NE(req(R"({"cmd":"devtrace_dump","id":10,"cyc_lo":"100","cyc_hi":"100"})").find("\"emitted\":0}"), std::string::npos);
  // Drops the two events and leaves the trace disarmed for the tests that follow.
  EXPECT_EQ(req(R"({"cmd":"devtrace_ctl","id":11,"reset":1,"arm":0})"), "{\"id\":11,\"ok\":true,\"armed\":0,\"total\":0}\n");
}

TEST_F(ProfileCommands, CodeEmitterProfileIsTheEmptyObject) {
  const std::string ce = req(R"({"cmd":"ce_profile","id":1})");
  // The profile's own text, expected unchanged behind "ce". 4294967295 is the largest unsigned
  // 32-bit value.
  const std::string object =
      "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
      "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
  // Checks the length of the literal above, not the reply, so an accidental edit of the expected
  // text shows up here.
  EXPECT_EQ(object.size(), 133u);
  EXPECT_EQ(ce, "{\"id\":1,\"ok\":true,\"ce\":" + object + "}\n");
}

}  // namespace
