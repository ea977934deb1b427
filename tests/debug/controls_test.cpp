// Every command that changes state either changes it or says it cannot in this build: none
// answers "ok" and leaves the machine as it was. Watchpoint changes reach the client.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disc/cdrom_speed.h"
#include "core/clock.h"
#include "core/memory.h"
#include "debug/cycle_watch.h"
#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "core/frame_counter.h"
#include "debug/frame_record.h"
#include "debug_test_support.h"

namespace {

// Sends JSON command lines to the shared debug server and checks the reply text together with the
// emulator state behind it. A request runs on a client thread while the test thread polls the
// server, so the handler has finished on the test thread when req returns and the globals can be
// read directly. That state outlives each request: watch slots, the input route and the cycle
// watch carry over to the next command. The order of requests therefore matters, and what one test
// arms it has to clear for the next.
class Controls : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

// Only the start of the reply is matched, so fields after "ok" may differ by command. The id is
// part of the prefix: for id 1 the reply must begin with {"id":1,"ok":true.
bool replied_ok(const std::string &reply, int id) {
  return reply.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":true", 0) == 0;
}

// Rows run top to bottom and build on each other. The route is cleared before the append so the
// new entry lands at index 0, and start then finds its 2 frames remaining. Buttons come as a hex
// string or a decimal number: 65503 is 0xFFDF and 65534 is 0xFFFE.
TEST_F(Controls, EachStateChangingCommandActs) {
  struct Case {
    const char *line;
    // Reads the globals when called, after the reply has arrived, not when the table is built.
    std::function<bool()> changed;
  } cases[] = {
      {R"({"cmd":"write_ram","id":1,"addr":"80002000","val":"5A"})", [] { return psx_read_byte(0x80002000u) == 0x5A; }},
      {R"({"cmd":"set_input","id":1,"buttons":"FFF7"})", [] { return s_input_override == 0xFFF7 && s_input_frames == 0; }},
      {R"({"cmd":"press","id":1,"buttons":65503,"frames":3})", [] { return s_input_override == 0xFFDF && s_input_frames == 3; }},
      {R"({"cmd":"clear_input","id":1})", [] { return s_input_override == -1 && !s_axis_override; }},
      {R"({"cmd":"input_route_clear","id":1})", [] { return s_input_route_count == 0; }},
      {R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":65534})",
       [] { return s_input_route_count == 1 && s_input_route[0].buttons == 0xFFFE; }},
      {R"({"cmd":"input_route_start","id":1})", [] { return s_input_route_active == 1 && s_input_route_remaining == 2; }},
      {R"({"cmd":"input_route_stop","id":1})", [] { return s_input_route_active == 0; }},
      {R"({"cmd":"turbo","id":1,"enabled":1})", [] { return debug_server_turbo_enabled() == 1; }},
      {R"({"cmd":"turbo","id":1,"enabled":0})", [] { return debug_server_turbo_enabled() == 0; }},
      {R"({"cmd":"dirty_break_range","id":1,"lo":"80030000","hi":"80030010"})",
       [] { return s_dirty_break_active && s_dirty_break_lo == 0x80030000u && g_psx_dispatch_watch_armed; }},
      {R"({"cmd":"dirty_break_clear","id":1})", [] { return !s_dirty_break_active && !g_psx_dispatch_watch_armed; }},
      {R"({"cmd":"cyc_watch","id":1,"pc":"80040000","end":"80040100","n":3})",
       [] { return s_cyc_watch.armed && s_cyc_watch.end_phys == 0x40100u && s_cyc_watch.max_hits == 3 && g_psx_dispatch_watch_armed; }},
      {R"({"cmd":"cyc_watch_clear","id":1})", [] { return !s_cyc_watch.armed && !g_psx_dispatch_watch_armed; }},
      {R"({"cmd":"watch","id":1,"addr":"80002000"})", [] { return s_watchpoints[0].active && s_watchpoints[0].addr == 0x80002000u; }},
      {R"({"cmd":"unwatch","id":1,"addr":"80002000"})", [] { return !s_watchpoints[0].active; }},
      {R"({"cmd":"record_frame","id":1,"frame":77})", [] { return s_rec_frame == 77; }},
      {R"({"cmd":"record_frame","id":1,"frame":-1})", [] { return s_rec_frame == -1; }},
      {R"({"cmd":"set_snapshot","id":1,"slot":2,"addr":"80002000"})",
       [] { return s_snapshot_active[2] && s_snapshot_addrs[2] == 0x80002000u; }},
      {R"({"cmd":"set_snapshot","id":1,"slot":2,"addr":"0"})", [] { return !s_snapshot_active[2]; }},
      {R"({"cmd":"event_ring_clear","id":1})", [] { return event_ring_seq_get() == 0; }},
      {R"({"cmd":"cdrom_instant_rate","id":1,"n":4})", [] { return cdrom_get_instant_rate() == 4; }},
  };
  // Puts one event in the ring first, so the zero sequence expected after event_ring_clear comes
  // from the clear and not from a ring that was never used.
  event_ring_record(EVR_MODE, 1);
  for (const Case &c : cases) {
    const std::string reply = req(c.line);
    EXPECT_TRUE(replied_ok(reply, 1)) << c.line << " -> " << reply;
    EXPECT_TRUE(c.changed()) << c.line << " answered ok but changed nothing";
  }
}

TEST_F(Controls, CommandsThatCannotActSaySo) {
  // Run control was withdrawn: a fixed error, never ok.
  for (const char *cmd : {"pause", "continue", "step", "run_to_frame"})
    EXPECT_FALSE(replied_ok(req(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}"), 3)) << cmd;
}

// Zero, negative and very large counts must give the same list as no count, without an error.
TEST_F(Controls, VulkanReportIsAnEmptyListWithoutVulkanPresents) {
  // No Vulkan context presented in this process: the report holds no record, whatever the count.
  for (const char *line : {R"({"cmd":"vk_perf","id":2})", R"({"cmd":"vk_perf","id":2,"count":0})",
                           R"({"cmd":"vk_perf","id":2,"count":-5})", R"({"cmd":"vk_perf","id":2,"count":100000})"})
    EXPECT_EQ(req(line), "{\"id\":2,\"ok\":true,\"vk_perf\":[]}\n") << line;
}

TEST_F(Controls, WatchpointChangesFollowTheNextReply) {
  // Written before the watch is set, because this value becomes the "old" one in the event.
  psx_write_byte(0x80002100u, 0x11);
  // Stops the test on failure, since the rest needs an armed watch. The slot number is left open
  // because it depends on which slots are free.
  ASSERT_EQ(req(R"({"cmd":"watch","id":4,"addr":"80002100"})").rfind("{\"id\":4,\"ok\":true,\"slot\":", 0), 0u);
  debug_server_check_watchpoints();  // unchanged: nothing to report
  psx_write_byte(0x80002100u, 0x22);
  debug_server_check_watchpoints();
  debug_server_check_watchpoints();  // reported once per change
  // An unrelated command is used on purpose: the queued event rides on whichever reply comes next.
  const std::string reply = req(R"({"cmd":"turbo_state","id":5})");
  // The change goes with the reply, inside its one line.
  EXPECT_EQ(reply, "{\"id\":5,\"ok\":true,\"enabled\":0,\"events\":[{\"event\":\"watchpoint\",\"addr\":\"0x80002100\","
                   "\"old\":\"0x11\",\"new\":\"0x22\",\"frame\":" +
                       std::to_string(s_frame_count) + "}]}\n");
  EXPECT_EQ(req(R"({"cmd":"turbo_state","id":6})"), "{\"id\":6,\"ok\":true,\"enabled\":0}\n") << "each event is sent once";
  // Frees the slot; the slots are shared, and the next test expects its own watch in slot 0.
  req(R"({"cmd":"unwatch","id":7,"addr":"80002100"})");
}

TEST_F(Controls, WatchSlotsAndCycleWatchReplies) {
  // Repeated addresses are not merged: eight identical watches take all eight slots, so a ninth is
  // refused.
  for (int i = 0; i < 8; ++i) req(R"({"cmd":"watch","id":1,"addr":"80002200"})");
  EXPECT_EQ(req(R"({"cmd":"watch","id":8,"addr":"80002204"})"),
            "{\"id\":8,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
  EXPECT_EQ(req(R"({"cmd":"unwatch","id":9,"addr":"80002200"})"), "{\"id\":9,\"ok\":true}\n");
  EXPECT_FALSE(s_watchpoints[0].active);
  EXPECT_TRUE(s_watchpoints[1].active) << "only the first match is cleared";
  // One of the eight went above, so seven more removals empty the table and the next unwatch finds
  // nothing.
  for (int i = 0; i < 7; ++i) req(R"({"cmd":"unwatch","id":1,"addr":"80002200"})");
  EXPECT_EQ(req(R"({"cmd":"unwatch","id":10,"addr":"80002200"})"), "{\"id\":10,\"ok\":false,\"error\":\"watchpoint not found\"}\n");

  EXPECT_EQ(req(R"({"cmd":"cyc_watch","id":11})"), "{\"id\":11,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
  // A count of 5000 is cut to 1024, and a missing end is reported as zero. The physical anchor
  // drops the segment bits: 0x80050000 becomes 0x00050000.
  EXPECT_EQ(req(R"({"cmd":"cyc_watch","id":12,"pc":"80050000","n":5000})"),
            "{\"id\":12,\"ok\":true,\"anchor\":\"0x80050000\",\"anchor_phys\":\"0x00050000\",\"end\":\"0x00000000\","
            "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n");
  debug_server_dispatch_watch(0x80050000u, nullptr);
  debug_server_dispatch_watch(0x80050000u, nullptr);  // the same dispatch seen twice counts once
  // Moves time on, so the third call is a new dispatch and not a repeat of the first two: three
  // calls, two hits.
  psx_cycle_count += 100;
  // 0xA0050000 and 0x80050000 share the physical address 0x00050000, so this counts as a hit.
  debug_server_dispatch_watch(0xA0050000u, nullptr);  // any alias of the anchor
  const std::string dump = req(R"({"cmd":"cyc_watch_dump","id":13})");
  EXPECT_EQ(dump.rfind("{\"id\":13,\"ok\":true,\"anchor\":\"0x80050000\"", 0), 0u) << dump;
  EXPECT_NE(dump.find("\"armed\":1,\"max_hits\":1024,\"hits\":2,\"entries\":[{\"hit_index\":0,\"pc\":\"0x00050000\""),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.substr(dump.size() - 3), "]}\n");
  EXPECT_EQ(req(R"({"cmd":"cyc_watch_clear","id":14})"), "{\"id\":14,\"ok\":true}\n");
  // After the clear the anchor, hits and entries are empty, while max_hits still reads 1024.
  EXPECT_EQ(req(R"({"cmd":"cyc_watch_dump","id":15})"),
            "{\"id\":15,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
            "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":1024,\"hits\":0,\"entries\":[]}\n");
}

}  // namespace
