// The interpreter's freeze, gate, call/return watch and snapshot watches over the socket.
#include <gtest/gtest.h>

#include <string>

#include "overlay/interp.h"
#include "debug_test_support.h"

namespace {

// Arms the interpreter's watches through socket commands, then plants or triggers events by
// touching the interpreter's globals and functions directly, and reads the result back over the
// socket. The watches stay armed between requests, so the order of requests inside a test matters.
// TearDown clears the call/return window and its sequence number, while the freeze test zeroes the
// other watches at its own end.
class CodeWatchCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  void TearDown() override {
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(CodeWatchCommands, CallReturnWatchArmsListsAndDisarms) {
  // The rows run in order against one window. Row 1 arms it, row 2 is refused and must leave it as
  // it was, and row 3 proves that by listing it, since disarm 0 counts as no disarm. Row 7 shows
  // that disarm wins over a valid lo and hi.
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})",
       "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n"},
      {R"({"cmd":"callret_watch","id":2,"lo":"80030000"})",
       "{\"id\":2,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\","
       "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n"},
      {R"({"cmd":"callret_watch","id":3,"disarm":0})",
       "{\"id\":3,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"callret_watch","id":4,"disarm":true})",
       "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n"},
      {R"({"cmd":"callret_watch","id":5,"lo":"20","hi":"10"})",
       "{\"id\":5,\"ok\":true,\"lo\":\"0x00000020\",\"hi\":\"0x00000010\",\"armed\":false,"
       "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n"},
      {R"({"cmd":"callret_watch","id":6,"lo":"0"})",
       "{\"id\":6,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
       "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n"},
      {R"({"cmd":"callret_watch","id":7,"lo":"1","hi":"2","disarm":1})",
       "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;

  // 100 recorded calls: the listing shows the 64 newest, oldest first.
  for (u32 i = 0; i < 100; ++i) g_callret_ring[i & 63].pc = 0x80000000u + i;
  // The ring has 64 slots, so calls 64 to 99 overwrote calls 0 to 35. The oldest one left is 36,
  // or 0x24, and 0x23 must be gone.
  g_callret_seq = 100;
  const std::string list = req(R"({"cmd":"callret_watch","id":8})");
  EXPECT_NE(list.find("\"total\":100,\"entries\":[{\"cyc\":"), std::string::npos) << list;
  EXPECT_NE(list.find("\"pc\":\"0x80000024\""), std::string::npos);
  EXPECT_EQ(list.find("\"pc\":\"0x80000023\""), std::string::npos);
  size_t entries = 0;
  // Each entry opens with this key, so counting its occurrences counts entries. Searching from at
  // + 1 keeps the loop from finding the same one again.
  for (size_t at = list.find("{\"cyc\":"); at != std::string::npos; at = list.find("{\"cyc\":", at + 1)) ++entries;
  EXPECT_EQ(entries, 64u);
}

TEST_F(CodeWatchCommands, FreezeAndSnapshotWatchesStoreWhatTheClientAsks) {
  EXPECT_EQ(req(R"({"cmd":"insn_freeze","id":1,"addr":"80012340","nth":0})"),
            "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":0}\n");
  // The freeze address was stored without its segment bits, so the dispatch is noted as 0x12340.
  // With nth 0 the hit is counted but nothing freezes: count 1, frozen 0.
  insn_freeze_note_dispatch(0x12340);
  EXPECT_EQ(req(R"({"cmd":"insn_freeze_status","id":2})"),
            "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":0,\"count\":1,\"frozen\":0,\"insn_log_seq\":0}\n");
  // When nth is left out it becomes 1, not the 0 set earlier.
  EXPECT_EQ(req(R"({"cmd":"insn_freeze","id":3,"addr":"0"})"), "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00000000\",\"nth\":1}\n");
  // Unlike the call/return watch, this one accepts lo without hi. It takes hi as 0, which makes
  // the window empty, so armed is false.
  EXPECT_EQ(req(R"({"cmd":"s3_smear_watch","id":4,"lo":"100"})").rfind(
                "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000100\",\"hi\":\"0x00000000\",", 0),
            0u);
  EXPECT_EQ(req(R"({"cmd":"ra_load_watch","id":5,"value":"80050000"})").rfind("{\"id\":5,\"ok\":true,\"watch\":\"0x80050000\",\"valid\":0,", 0), 0u);
  // A request without value reports the watch and leaves it at 0x80050000.
  const std::string same = req(R"({"cmd":"ra_load_watch","id":6})");
  EXPECT_NE(same.find("\"watch\":\"0x80050000\""), std::string::npos);
  EXPECT_NE(same.find("\"regs\":{\"zero\":\"0x"), std::string::npos);
  EXPECT_NE(same.find("\"ra\":\"0x00000000\"}}\n"), std::string::npos) << same;
  // The gate keeps the segment bits of hi, while the freeze address above loses them. The missing
  // lo reads as 0.
  EXPECT_EQ(req(R"({"cmd":"dirty_insn_gate","id":7,"hi":"80100000"})"),
            "{\"id\":7,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x80100000\"}\n");
  g_ra_load_watch = 0;
  g_s3_smear_lo = 0;
  g_insn_gate_hi = 0;
}

}  // namespace
