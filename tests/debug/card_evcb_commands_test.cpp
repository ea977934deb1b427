// Memory-card and event-callback diagnostics over the socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "debug_test_support.h"

namespace {

// Sends memory-card and event-table queries as JSON lines and compares the replies, mostly in the
// state where nothing has been recorded yet. SetUp fetches the server port. TearDown puts the
// server's own cpu pointer back, which matters because the snapshot test installs a context that
// lives on its stack. That test also plants table words directly in guest RAM and zeroes them
// itself before it ends.
class CardEvcbCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  void TearDown() override { debug_server_set_cpu(dbg_test_server_cpu()); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

// off counts bytes from the start of RAM and is not a guest address. So a table at guest
// 0x80010000 is filled through offset 0x10000.
void put_word(u32 off, u32 v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }

TEST_F(CardEvcbCommands, EventBlockSnapshotReadsTheGuestTable) {
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(req(R"({"cmd":"evcb_snapshot","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
  PsxCpuContext ctx{};
  ctx.gpr[4] = 0x11;
  debug_server_set_cpu(&ctx);
  put_word(0x120, 0x80010000u);
  put_word(0x124, 27);
  // An entry takes 28 bytes, so a table of 27 bytes holds no whole entry and must list none. The
  // two sequence fields are the largest 64-bit value, which is -1 read as unsigned.
  const std::string none = req(R"({"cmd":"evcb_snapshot","id":2})");
  EXPECT_NE(none.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
                      "\"evcb_base\":\"0x80010000\",\"evcb_total_bytes\":27,\"entry_count\":0,\"a0\":\"0x00000011\""),
            std::string::npos)
      << none;
  EXPECT_NE(none.find("\"entries\":[]}}\n"), std::string::npos) << none;
  put_word(0x124, 2000);
  put_word(0x10000 + 28 * 31, 0xF0000011u);
  // 2000 / 28 gives 71 entries, but the reply stops at 32. The last one listed is therefore index
  // 31, at table offset 868, where the class word was planted.
  const std::string full = req(R"({"cmd":"evcb_snapshot","id":3})");
  EXPECT_NE(full.find("\"entry_count\":32,"), std::string::npos);
  EXPECT_NE(full.find("{\"i\":31,\"class\":\"0xF0000011\","), std::string::npos) << full;
  put_word(0x120, 0);
  put_word(0x124, 0);
  put_word(0x10000 + 28 * 31, 0);
}

TEST_F(CardEvcbCommands, EmptyShapes) {
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"card_trace_dump","id":1,"count":-5,"addr_lo":"0"})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"count\":-5,\"filtered\":1,\"entries\":[]}\n"},
      {R"({"cmd":"card_handoff","id":2,"count":-1})", "{\"id\":2,\"ok\":true,\"armed\":0,\"total\":0,\"count\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sio_irq_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"evcb_walk_stats","id":4})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
       "\"ring_cap\":4096,\"max_entries\":32}\n"},
      {R"({"cmd":"card_read_summary","id":5})", "{\"id\":5,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // The totals in this reply are not pinned, so only its start and the closing of its list are
  // checked.
  const std::string txn = req(R"({"cmd":"card_txn_dump","id":6})");
  EXPECT_EQ(txn.rfind("{\"id\":6,\"ok\":true,\"total_closed\":", 0), 0u) << txn;
  EXPECT_NE(txn.find("],\"emitted\":"), std::string::npos) << txn;
}

}  // namespace
