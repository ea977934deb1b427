// Dispatch statistics, the card-manager trace and the function statistics over the socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/fn_stats.h"
#include "debug_test_support.h"

namespace {

// Sends JSON command lines to the debug server and compares the replies of the dispatch,
// card-manager and function-statistics commands. The function filter is process-wide state: SetUp
// loads it from the environment, the tests change it by command or through PSX_FN_FILTER, and
// TearDown loads it once more with the variable unset. A test's filter therefore does not reach
// the next one.
class FnStatsCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    fn_stats_init_from_env();
  }
  void TearDown() override {
    unsetenv("PSX_FN_FILTER");
    fn_stats_init_from_env();
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(FnStatsCommands, FilterKeepsTheBoundNotGivenAndSwitchesOn) {
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"fn_filter","id":1,"lo":"80010000"})", "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n"},
      {R"({"cmd":"fn_filter","id":2,"hi":"80020000"})", "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n"},
      {R"({"cmd":"fn_disable","id":3})", "{\"id\":3,\"ok\":true,\"active\":0}\n"},
      {R"({"cmd":"fn_clear","id":4})", "{\"id\":4,\"ok\":true}\n"},
      {R"({"cmd":"fn_entry_dump","id":5,"count":5000,"seq_lo":"7"})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":7,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"fn_exit_dump","id":6})",
       "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"fn_entry_tail","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"dispatch_check","id":8,"addr":0})", "{\"id\":8,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n"},
      {R"({"cmd":"dispatch_tail","id":9,"count":"50"})", "{\"id\":9,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n"},
      {R"({"cmd":"card_mgr_trace","id":10,"before":0})", "{\"id\":10,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
      {R"({"cmd":"card_mgr_clear","id":11})", "{\"id\":11,\"ok\":true}\n"},
  };
  // The table is a sequence on one server, so the order counts: request 2 gives only hi and gets
  // back the 0x80010000 that request 1 set as lo.
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // Disable and clear leave the bounds alone, so both still show here with active 0.
  const std::string stats = req(R"({"cmd":"fn_stats","id":12})");
  EXPECT_NE(stats.find("\"entry_capacity\":262144,\"exit_capacity\":262144,\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":0,"),
            std::string::npos)
      << stats;
}

// Bounds are read in decimal or hex, and a refused value also drops the earlier filter: 32,16 runs
// right after 16;32 and must show the full range, not 0x10 to 0x20.
TEST_F(FnStatsCommands, EnvironmentFilterNeedsTwoOrderedNumbers) {
  const struct {
    const char *value;
    const char *expect;
  } cases[] = {
      {"0x80010000 - 0x80020000", "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1"},
      {"16;\t32", "\"filter_lo\":\"0x00000010\",\"filter_hi\":\"0x00000020\",\"active\":1"},
      {"32,16", "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"},
      {"16", "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"},
      {"16/32", "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"},
  };
  for (const auto &c : cases) {
    // The 1 lets each case replace the value the previous one left in the environment.
    setenv("PSX_FN_FILTER", c.value, 1);
    fn_stats_init_from_env();
    const std::string stats = req(R"({"cmd":"fn_stats","id":1})");
    EXPECT_NE(stats.find(c.expect), std::string::npos) << c.value << "\n" << stats;
  }
}

}  // namespace
