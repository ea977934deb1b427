// PC probes, the MMIO and GP1 traces, the read trace's ranges and the freeze frame over the socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/probes.h"
#include "debug_test_support.h"

namespace {

// Checks the exact replies of the PC probe, trace and freeze-frame commands. SetUp calls
// probes_init_from_env before each test, and the expected counts, slots and empty traces start
// from the state it leaves. Within a test the requests build on each other through the probe state
// held by the server's process, so their order matters.
class ProbeCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    probes_init_from_env();
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(ProbeCommands, ArmTakesPresetsAndListsWithoutDuplicates) {
  // In the first case four entries give one PC: the repeat and the 0 are not counted, and
  // 0xA0010000 is the same address as 0x80010000 once the top three bits are dropped. The sample
  // limit is 32 when n is absent, and 500 is cut to 64. The last case shows that a preset and a
  // list can be combined.
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"pc_probe_arm","id":1,"pcs":"0x80010000,0x80010000 0 0xA0010000"})",
       "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"qm_intro\":0}\n"},
      {R"({"cmd":"pc_probe_arm","id":2,"n":0})",
       "{\"id\":2,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qm_intro=1..5\"}\n"},
      {R"({"cmd":"pc_probe_arm","id":3,"qm_intro":7,"n":500})",
       "{\"id\":3,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":64,\"qm_intro\":7}\n"},
      {R"({"cmd":"pc_probe_arm","id":4,"qm_intro":2,"pcs":"0x80044580"})",
       "{\"id\":4,\"ok\":true,\"armed\":1,\"n_pcs\":8,\"sample_max\":32,\"qm_intro\":2}\n"},
  };
  // These run in order on the same probe state; each successful arm replaces the PCs of the one
  // before, so n_pcs does not add up.
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // The failed arm left the probes cleared.
  req(R"({"cmd":"pc_probe_arm","id":5})");
  EXPECT_EQ(req(R"({"cmd":"pc_probe_dump","id":6})"),
            "{\"id\":6,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[],\"samples\":[]}\n");

  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i * 16) + ",";
  // Fills the same list that the dump below reads, without a request. The entries are 16, 32 and
  // so on up to 320, and only the first sixteen are kept.
  EXPECT_EQ(pc_probe_parse_list(twenty.c_str()), 16);
  const std::string dump = req(R"({"cmd":"pc_probe_dump","id":7})");
  EXPECT_NE(dump.find("\"n_pcs\":16,"), std::string::npos) << dump;
  // The sixteenth entry is 16 * 16 = 256 = 0x100, so this slot is the last one that fits. The
  // leading "},{" shows that other slots come before it.
  EXPECT_NE(dump.find("},{\"pc\":\"0x00000100\",\"count\":0,"), std::string::npos) << dump;
  EXPECT_EQ(req(R"({"cmd":"pc_probe_clear","id":8})"), "{\"id\":8,\"ok\":true}\n");
}

TEST_F(ProbeCommands, ReadTraceRangesStartWithTwoAndStopAtEight) {
  // Slots 0 and 1 are taken from the start, so the first new range gets slot 2. Bounds given as
  // strings are hex with or without 0x, and 0x9F801100 is stored as 0x1F801100.
  EXPECT_EQ(req(R"({"cmd":"rtrace_arm","id":1,"lo":"0x9F801100","hi":"1F801110"})"),
            "{\"id\":1,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}\n");
  EXPECT_EQ(req(R"({"cmd":"rtrace_arm","id":2,"lo":"1"})"), "{\"id\":2,\"ok\":false,\"error\":\"missing hi\"}\n");
  // The request without hi used no slot, so 2 + 1 + 5 ranges now fill all eight. Equal ranges each
  // take a slot of their own.
  for (int i = 0; i < 5; ++i) EXPECT_NE(req(R"({"cmd":"rtrace_arm","id":3,"lo":"1","hi":"2"})").find("\"ok\":true"), std::string::npos);
  // The full table is reported before the missing bounds: this request has neither lo nor hi.
  EXPECT_EQ(req(R"({"cmd":"rtrace_arm","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  const std::string ranges = req(R"({"cmd":"rtrace_ranges","id":5})");
  EXPECT_EQ(ranges.rfind("{\"id\":5,\"ok\":true,\"count\":8,\"ranges\":[{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"},", 0), 0u)
      << ranges;
  EXPECT_EQ(req(R"({"cmd":"rtrace_stats","id":6})"),
            "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
  // Dumps of empty traces share one reply form, also with a count of 0 or with filters given.
  const struct {
    const char *request, *reply;
  } empty[] = {
      {R"({"cmd":"rtrace_dump","id":7,"count":0})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"mmio_dump","id":8,"addr":"1F801070","newest":1})", "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"gp1_dump","id":9})", "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"mmio_clear","id":10})", "{\"id\":10,\"ok\":true}\n"},
      {R"({"cmd":"rtrace_clear","id":11})", "{\"id\":11,\"ok\":true}\n"},
  };
  for (const auto &c : empty) EXPECT_EQ(req(c.request), c.reply) << c.request;
}

TEST_F(ProbeCommands, FreezeFrameIsStoredAndCleared) {
  // The frame number is far beyond what the test run reaches, so frozen stays 0. cur_frame varies
  // and is left open.
  const std::string set = req(R"({"cmd":"capture_freeze","id":1,"frame":123456789})");
  EXPECT_EQ(set.rfind("{\"id\":1,\"ok\":true,\"freeze_frame\":123456789,\"cur_frame\":", 0), 0u) << set;
  EXPECT_NE(set.find("\"frozen\":0}"), std::string::npos);
  // A negative frame is not stored, and the reply still shows the earlier value.
  EXPECT_NE(req(R"({"cmd":"capture_freeze","id":2,"frame":-4})").find("\"freeze_frame\":123456789,"), std::string::npos);
  // Frame 0 clears the setting. The fixture has no TearDown, so this also keeps the freeze frame
  // from staying armed for later tests.
  const std::string cleared = req(R"({"cmd":"capture_freeze","id":3,"frame":0})");
  EXPECT_NE(cleared.find("\"freeze_frame\":0,"), std::string::npos);
  EXPECT_NE(cleared.find("\"frozen\":0}"), std::string::npos);
}

}  // namespace
