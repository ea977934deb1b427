// The unknown-dispatch summary and tail over the socket.
#include <gtest/gtest.h>

#include <string>

#include "debug/exec_hooks.h"
#include "debug/trace_rings.h"
#include "debug_test_support.h"

namespace {

// Records seven unknown dispatches directly, then reads them back through the summary and the tail
// of one command. Other tests may have recorded before this one, so totals and sequence numbers
// are taken relative to the counter read at the start.
TEST(UnknownDispatchCommands, SummaryOrdersByCountAndTheNextSummaryCountsTheRingAgain) {
  const int port = dbg_test_server_port();
  const u64 before = crash_trace_unknown_seq_get();
  // Two targets seen twice each (equal counts keep slot order), one seen three times.
  for (u32 t : {0x00001000u, 0x00001004u, 0x00001000u, 0x00001004u, 0x00002000u, 0x00002000u, 0x00002000u})
    psx_unknown_dispatch_record(0x80000000u | t, t, 0, 0, 0);
  const std::string first = dbg_test_request(port, R"({"cmd":"unknown_dispatch_log","id":1})");
  const std::string expect_tail =
      "{\"phys\":\"0x00002000\",\"count\":3},{\"phys\":\"0x00001000\",\"count\":2},{\"phys\":\"0x00001004\",\"count\":2}";
  EXPECT_NE(first.find(expect_tail), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 3), "]}\n");
  // Asking twice must not add up: the counts stay 3, 2 and 2, where a running tally would give 6,
  // 4 and 4.
  const std::string second = dbg_test_request(port, R"({"cmd":"unknown_dispatch_log","id":2})");
  EXPECT_NE(second.find(expect_tail), std::string::npos) << second;
  const std::string tail = dbg_test_request(port, R"({"cmd":"unknown_dispatch_log","id":3,"tail":1})");
  EXPECT_NE(tail.find("\"total\":" + std::to_string(before + 7) + ",\"unique\":"), std::string::npos) << tail;
  // The first record takes seq before, so the seventh has before + 6.
  EXPECT_NE(tail.find("\"tail\":1,\"entries\":[{\"seq\":" + std::to_string(before + 6) + ",\"addr\":\"0x80002000\",\"phys\":\"0x00002000\""),
            std::string::npos)
      << tail;
}

}  // namespace
