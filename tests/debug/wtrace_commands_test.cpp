// Watchpoints, the write-trace range table and the write-trace stores over the socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/write_traces.h"
#include "debug_test_support.h"

namespace {

// Checks the write-trace range table, the watchpoints and the trace stores, partly through
// commands alone and partly by appending entries directly and dumping them over the socket. The
// tables and stores are shared by the whole process, so the fixture initialises them before and
// after each test. The tests depend on that start: default ranges in the table, empty stores, and
// sequence numbers that begin at 0.
class WriteTraceCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    write_traces_init();
  }
  void TearDown() override { write_traces_init(); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

// Counts the places where part begins in text. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Follows one table through add, delete, clear and fill, so each step relies on the count left by
// the one before.
TEST_F(WriteTraceCommands, RangeTableStartsWithTheDefaultsAndEditsInPlace) {
  const std::string ranges = req(R"({"cmd":"wtrace_ranges","id":1})");
  EXPECT_EQ(ranges.rfind("{\"id\":1,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"},", 0), 0u)
      << ranges;
  EXPECT_NE(ranges.find("{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}\n"), std::string::npos) << ranges;
  EXPECT_EQ(count_of(ranges, "\"slot\":"), 22u);
  EXPECT_NE(req(R"({"cmd":"wtrace_stats","id":2})").find("\"ranges\":22}"), std::string::npos);

  // The table starts with slots 0 to 21, so the added range gets slot 22 and its bounds lose the
  // 0x80000000 segment bit. Slot 23 is then one past the end and is refused, as is a missing slot.
  // The last row deletes slot 0.
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"wtrace_add","id":3,"lo":"0x80010000","hi":"0x80010010"})",
       "{\"id\":3,\"ok\":true,\"slot\":22,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n"},
      {R"({"cmd":"wtrace_arm","id":4,"lo":"10"})", "{\"id\":4,\"ok\":false,\"error\":\"missing hi\"}\n"},
      {R"({"cmd":"wtrace_add","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"missing lo\"}\n"},
      {R"({"cmd":"wtrace_del","id":6,"slot":23})", "{\"id\":6,\"ok\":false,\"error\":\"invalid slot\"}\n"},
      {R"({"cmd":"wtrace_disarm","id":7})", "{\"id\":7,\"ok\":false,\"error\":\"invalid slot\"}\n"},
      {R"({"cmd":"wtrace_del","id":8,"slot":0})", "{\"id\":8,\"ok\":true}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // The delete closes the gap by moving the later ranges down: 23 - 1 = 22 remain, and the range
  // added in slot 22 now sits in slot 21. A slot number from an earlier reply is therefore out of
  // date after a delete.
  const std::string moved = req(R"({"cmd":"wtrace_ranges","id":9})");
  EXPECT_NE(moved.find("\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079DF0\""), std::string::npos) << moved;
  EXPECT_NE(moved.find("{\"slot\":21,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}]}"), std::string::npos) << moved;

  // Equal bounds make an empty range, and the command then leaves the whole table empty instead of
  // storing it. The digits are read as hex without a 0x prefix, so "100" comes back as 0x00000100.
  EXPECT_EQ(req(R"({"cmd":"wtrace_range","id":10,"lo":"100","hi":"100"})"),
            "{\"id\":10,\"ok\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000100\"}\n");
  EXPECT_EQ(req(R"({"cmd":"wtrace_ranges","id":11})"), "{\"id\":11,\"ok\":true,\"count\":0,\"ranges\":[]}\n");

  // The table holds 64 ranges; the 65th is refused and the table stays as it was.
  for (int i = 0; i < 64; ++i) ASSERT_NE(req(R"({"cmd":"wtrace_add","id":12,"lo":"0","hi":"4"})").find("\"ok\":true"), std::string::npos);
  // The 64 ranges before this one were all identical, so duplicates are not merged and each takes
  // a slot. Only the start of the refusal is compared, which leaves its wording free.
  const std::string full = req(R"({"cmd":"wtrace_add","id":13,"lo":"0","hi":"4"})");
  EXPECT_EQ(full.rfind("{\"id\":13,\"ok\":false,\"error\":", 0), 0u) << full;
  EXPECT_NE(req(R"({"cmd":"wtrace_ranges","id":14})").find("\"count\":64,"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"wtrace_disarm_all","id":15})"), "{\"id\":15,\"ok\":true}\n");
  EXPECT_NE(req(R"({"cmd":"wtrace_stats","id":16})").find("\"ranges\":0}"), std::string::npos);
}

// Fills the watchpoint slots with one address, then removes the watches one by one, so the slots
// end up free again.
TEST_F(WriteTraceCommands, NinthWatchIsRefusedAndUnwatchClearsTheFirstMatch) {
  // The same address eight times takes slots 0 to 7, one each. Unlike the trace ranges, the
  // address is reported with its segment bits as sent.
  for (int i = 0; i < 8; ++i) {
    const std::string r = req(R"({"cmd":"watch","id":1,"addr":"0x80001000"})");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x80001000\"}\n");
  }
  EXPECT_EQ(req(R"({"cmd":"watch","id":2,"addr":"0x80001004"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
  EXPECT_EQ(req(R"({"cmd":"unwatch","id":3,"addr":"0x80001000"})"), "{\"id\":3,\"ok\":true}\n");
  // The single unwatch freed only slot 0, and a new watch takes the free slot.
  EXPECT_EQ(req(R"({"cmd":"watch","id":4,"addr":"0x80001004"})"), "{\"id\":4,\"ok\":true,\"slot\":0,\"addr\":\"0x80001004\"}\n");
  // One of the eight was removed above and slot 0 now holds another address, so exactly seven
  // matches are left and the next unwatch finds none.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(req(R"({"cmd":"unwatch","id":5,"addr":"0x80001000"})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(req(R"({"cmd":"unwatch","id":6,"addr":"0x80001000"})"), "{\"id\":6,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
  EXPECT_EQ(req(R"({"cmd":"unwatch","id":7,"addr":"0x80001004"})"), "{\"id\":7,\"ok\":true}\n");
}

// Pins the exact replies of the dump, summary, stats and reset commands before anything is
// recorded.
TEST_F(WriteTraceCommands, EmptyStoresAnswerTheirEmptyShapes) {
  // With nothing recorded, oldest_seq and newest_seq both read 0, the same as for a store holding
  // only entry 0. A client has to look at total to tell the two apart.
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"wtrace_dump","id":1,"count":0})", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_all_dump","id":2})", "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_trans_dump","id":3,"newest":1})", "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_boot_dump","id":4})", "{\"id\":4,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_boot_summary","id":5})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n"},
      {R"({"cmd":"call_focus_dump","id":6})",
       "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_stats","id":7})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":22}\n"},
      {R"({"cmd":"wtrace_all_stats","id":8})", "{\"id\":8,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n"},
      {R"({"cmd":"wtrace_trans_stats","id":9})",
       "{\"id\":9,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1}\n"},
      {R"({"cmd":"wtrace_boot_stats","id":10})",
       "{\"id\":10,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,\"full\":false}\n"},
      {R"({"cmd":"call_focus_stats","id":11})", "{\"id\":11,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n"},
      {R"({"cmd":"wtrace_reset","id":12})", "{\"id\":12,\"ok\":true}\n"},
      {R"({"cmd":"wtrace_boot_reset","id":13})", "{\"id\":13,\"ok\":true}\n"},
      {R"({"cmd":"call_focus_reset","id":14})", "{\"id\":14,\"ok\":true}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // Nothing was recorded, so nothing was allocated.
  EXPECT_EQ(s_wtrace, nullptr);
  // The dumps, stats and resets above must not allocate either: the stats report a capacity of
  // 4194304 entries for this ring while its buffer is still null.
  EXPECT_EQ(s_wtrace_all, nullptr);
  EXPECT_EQ(s_call_focus, nullptr);
}

// Appends a few entries with known addresses, values and frames, then checks which of them each
// filter lets through and in what order.
TEST_F(WriteTraceCommands, DumpsFilterByPhysicalAddressAndWalkBothWays) {
  // The entries get addresses 0x1000 to 0x1010 in steps of 4, values 0 to 4 and frames 10 to 14.
  // No seq is set here: the append numbers them from 0.
  for (u32 i = 0; i < 5; ++i) {
    WriteTraceEntry e{};
    e.addr = 0x1000 + 4 * i;
    e.new_value = i;
    e.frame = 10 + i;
    wtrace_append(e);
    wtrace_boot_append(e);
  }
  WriteTraceEntry top{};
  // This is the highest address the 29-bit physical mask can give. It goes to the main ring only,
  // so the boot store keeps five entries.
  top.addr = 0x1FFFFFFFu;
  wtrace_append(top);
  const std::string oldest = req(R"({"cmd":"wtrace_dump","id":1,"count":2})");
  EXPECT_EQ(oldest.rfind("{\"id\":1,\"ok\":true,\"total\":6,\"available\":6,\"entries\":[{\"seq\":0,\"addr\":\"0x00001000\"", 0), 0u) << oldest;
  EXPECT_NE(oldest.find("],\"emitted\":2}"), std::string::npos);
  // Without addr_hi the default window still takes in the topmost address, so the entry at
  // 0x1FFFFFFF appears as seq 5.
  const std::string newest = req(R"({"cmd":"wtrace_dump","id":2,"count":1,"newest":1})");
  EXPECT_NE(newest.find("[{\"seq\":5,\"addr\":\"0x1FFFFFFF\""), std::string::npos) << newest;
  // An explicit high bound is masked to a physical address and is exclusive.
  const std::string masked = req(R"({"cmd":"wtrace_dump","id":3,"addr_hi":"0xFFFFFFFF"})");
  // The masked bound equals the address of the sixth entry, which therefore drops out: 6 - 1 = 5.
  EXPECT_NE(masked.find("\"emitted\":5}"), std::string::npos) << masked;
  // The addresses leave 0x1004, 0x1008 and 0x100C, as 0x1010 is the excluded bound. Their frames
  // are 11, 12 and 13, and frame_hi is inclusive, so two remain.
  const std::string window = req(R"({"cmd":"wtrace_dump","id":4,"addr_lo":"0x80001004","addr_hi":"0x1010","frame_hi":12})");
  EXPECT_NE(window.find("\"emitted\":2}"), std::string::npos) << window;

  // Five addresses were stored but the summary may list only three, so distinct stops at 3 and
  // overflow tells that some were left out.
  const std::string summary = req(R"({"cmd":"wtrace_boot_summary","id":5,"max_addrs":3})");
  EXPECT_NE(summary.find("\"stored\":5,\"distinct\":3,\"overflow\":true,"), std::string::npos) << summary;
  // The write to 0x1000 stored the value 0, so its row counts no nonzero write. The row of 0x1004
  // has its first one at seq 1.
  EXPECT_NE(summary.find("\"nonzero_writes\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"first_nonzero_seq\":1,"), std::string::npos) << summary;
  EXPECT_EQ(req(R"({"cmd":"wtrace_reset","id":6})"), "{\"id\":6,\"ok\":true}\n");
  EXPECT_NE(req(R"({"cmd":"wtrace_dump","id":7})").find("\"total\":0,\"available\":0"), std::string::npos);

  CallFocusEntry c{};
  c.func = 0x80020000u;
  call_focus_append(c);
  call_focus_append(c);
  // Two calls are stored, as seq 0 and 1. seq_hi is exclusive, so the range from 1 to 1 is empty
  // although entry 1 exists.
  EXPECT_NE(req(R"({"cmd":"call_focus_dump","id":8,"seq_lo":"1","seq_hi":"1"})").find("\"seq_lo\":1,\"seq_hi\":1,\"entries\":[],\"emitted\":0}"),
            std::string::npos);
  // The function filter matches one exact address, given in hex: both calls pass, and an address 4
  // bytes further matches none.
  EXPECT_NE(req(R"({"cmd":"call_focus_dump","id":9,"func":"80020000"})").find("\"emitted\":2}"), std::string::npos);
  EXPECT_NE(req(R"({"cmd":"call_focus_dump","id":10,"func":"80020004"})").find("\"emitted\":0}"), std::string::npos);

  // The all-writes and write-transition rings the same: oldest first or newest first, to the
  // count, within the address window; the statistics count what each took.
  for (u32 i = 0; i < 4; ++i) {
    // Both rings get addresses 0x2000 to 0x200C with seqs 0 to 3, so one table of walks can serve
    // for the two.
    WriteTraceAllEntry a{};
    a.addr = 0x2000 + 4 * i;
    wtrace_all_append(a);
    WriteTraceTransEntry t{};
    t.addr = 0x2000 + 4 * i;
    wtrace_trans_append(t);
  }
  // Lower bounds are inclusive and upper ones exclusive: 0x2004 to 0x200C keeps seqs 1 and 2, and
  // newest turns them into 2, 1. The count is taken from the end where the walk starts, so newest
  // with a count of 2 gives 3, 2.
  const struct {
    const char *request;
    std::vector<std::string> seqs;  // in the order the reply gives them
  } walks[] = {
      {R"({"cmd":"wtrace_all_dump","id":1,"count":2})", {"0", "1"}},
      {R"({"cmd":"wtrace_all_dump","id":2,"count":2,"newest":1})", {"3", "2"}},
      {R"({"cmd":"wtrace_all_dump","id":3,"addr_lo":"0x2004","addr_hi":"0x200C","newest":1})", {"2", "1"}},
      {R"({"cmd":"wtrace_trans_dump","id":4,"count":3})", {"0", "1", "2"}},
      {R"({"cmd":"wtrace_trans_dump","id":5,"count":1,"newest":1})", {"3"}},
      {R"({"cmd":"wtrace_trans_dump","id":6,"seq_lo":"2"})", {"2", "3"}},
      {R"({"cmd":"wtrace_trans_dump","id":7,"addr_lo":"0x2008","newest":1})", {"3", "2"}},
  };
  for (const auto &w : walks) {
    const std::string reply = req(w.request);
    // total and available describe the ring and stay at 4 whatever the filter; only emitted
    // follows the entries returned.
    EXPECT_NE(reply.find("\"total\":4,\"available\":4,"), std::string::npos) << w.request << "\n" << reply;
    std::vector<std::string> seqs;
    // Each number starts 6 characters after the hit, the length of the quoted key and its colon,
    // and runs to the next comma. The opening quote in the pattern keeps keys such as oldest_seq
    // from matching.
    for (size_t at = reply.find("\"seq\":"); at != std::string::npos; at = reply.find("\"seq\":", at + 1))
      seqs.push_back(reply.substr(at + 6, reply.find(',', at) - at - 6));
    EXPECT_EQ(seqs, w.seqs) << w.request << "\n" << reply;
    EXPECT_NE(reply.find("],\"emitted\":" + std::to_string(w.seqs.size()) + "}"), std::string::npos) << reply;
  }
  // Seqs start at 0, so four entries end at newest_seq 3, and the dumps before this have taken
  // nothing out.
  EXPECT_EQ(req(R"({"cmd":"wtrace_all_stats","id":8})"),
            "{\"id\":8,\"ok\":true,\"total\":4,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":3}\n");
  EXPECT_EQ(req(R"({"cmd":"wtrace_trans_stats","id":9})"),
            "{\"id\":9,\"ok\":true,\"total\":4,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":3,\"ranges\":1}\n");
}

}  // namespace
