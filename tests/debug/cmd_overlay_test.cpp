// The overlay commands act on the loader's switches and report its state.
#include <gtest/gtest.h>

#include <string>

#include "debug_test_support.h"
#include "overlay/overlay_loader.h"

namespace {

// Drives the overlay loader through socket commands and checks both the reply and, for several
// switches, the loader's own getters. The loader's switches are process-wide, so SetUp starts each
// test with native execution on and an empty block list, and TearDown also turns interrupt
// suppression and diff mode off. Without that, a switch thrown in one test would show up in the
// status replies of the next.
class OverlayCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    overlay_loader_set_native_exec(1);
    overlay_loader_native_block_clear();
  }
  void TearDown() override {
    overlay_loader_set_native_exec(1);
    overlay_loader_native_block_clear();
    overlay_loader_set_irq_suppress(0, 0);
    overlay_loader_set_diff_mode(0);
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(OverlayCommands, SwitchesAct) {
  EXPECT_EQ(req(R"({"cmd":"overlay_native_off","id":7})"), "{\"id\":7,\"ok\":true,\"native_exec\":0}\n");
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(req(R"({"cmd":"overlay_native_on","id":7})"), "{\"id\":7,\"ok\":true,\"native_exec\":1}\n");
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  // A negative n is raised to 1 and still turns suppression on. The getter afterwards confirms
  // that the loader holds the same pair, 1 and 1, and not the -3 that was sent.
  EXPECT_EQ(req(R"({"cmd":"overlay_irq_ratelimit","id":7,"n":-3})"),
            "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n");
  int on = 0;
  u32 rate = 0;
  overlay_loader_get_irq_suppress(&on, &rate, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(rate, 1u);
  req(R"({"cmd":"overlay_native_block","id":7,"addr":"80012340"})");
  // clear empties the list before addr is added, so the earlier 80012340 is gone and the count is
  // 1, not 2. The address is listed without its segment bits: 800A1000 becomes 0x000A1000.
  EXPECT_EQ(req(R"({"cmd":"overlay_native_block","id":7,"clear":1,"addr":"800A1000"})"),
            "{\"id\":7,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x000A1000\"]}\n");
}

TEST_F(OverlayCommands, StatusHasNoCheckedKeyBeforeAnyRegionWasTried) {
  const std::string r = req(R"({"cmd":"overlay_loader_status","id":8})");
  EXPECT_EQ(r.rfind("{\"id\":8,\"ok\":true,\"active\":", 0), 0u) << r;
  // Here npos is the wanted result: the key must be absent, not present with an empty value.
  EXPECT_EQ(r.find("\"checked\""), std::string::npos) << r;
  EXPECT_NE(r.find("\"image_warm_pending\":0}\n"), std::string::npos) << r;
  const std::string a = req(R"({"cmd":"autocompile_status","id":9})");
  EXPECT_NE(a.find("\"wedged\":0"), std::string::npos) << a;
  EXPECT_NE(a.find("\"compile\":{\"degraded\":0"), std::string::npos) << a;
  EXPECT_EQ(req(R"({"cmd":"autocompile_run","id":9})"), "{\"id\":9,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}\n");
}

TEST_F(OverlayCommands, ShadowComparisonSwitchesAndReports) {
  EXPECT_EQ(req(R"({"cmd":"overlay_diff_on","id":4})"), "{\"id\":4,\"ok\":true,\"diff_mode\":1}\n");
  EXPECT_EQ(overlay_loader_get_diff_mode(), 1);
  // Turning the comparison on records nothing by itself. Only diff_mode and native_exec are 1, and
  // the latter comes from SetUp.
  EXPECT_EQ(req(R"({"cmd":"overlay_shadow_dump","id":4})"),
            "{\"id\":4,\"ok\":true,\"shadow\":{\"diff_mode\":1,\"shadow_calls\":0,\"divergences\":0,"
            "\"skipped_device\":0,\"interior_gated\":0,\"in_shadow\":0,\"native_exec\":1,\"escapes\":0,"
            "\"escapes_native\":0,\"records\":[]}}\n");
  EXPECT_EQ(req(R"({"cmd":"overlay_diff_off","id":4})"), "{\"id\":4,\"ok\":true,\"diff_mode\":0}\n");
  EXPECT_EQ(overlay_loader_get_diff_mode(), 0);
  EXPECT_EQ(req(R"({"cmd":"overlay_shadow_detail","id":4})"),
            "{\"id\":4,\"ok\":true,\"detail\":{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":"
            "{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\","
            "\"interp\":\"0x00000000\"}}}\n");
}

TEST_F(OverlayCommands, DispatchProbeIsReArmedOnlyWithAnAddress) {
  // This tail is shared by all three replies, so they differ only in probe_pc. The -1 fields show
  // that no candidate has been chosen or compared.
  const char *fresh =
      ",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-1,\"chosen_nranges\":-1,\"cands_in_range\":0,"
      "\"crc_matched\":-1,\"outcome\":0}\n";
  EXPECT_EQ(req(R"({"cmd":"overlay_cps_probe","id":6,"addr":"0x800A1004"})"),
            std::string("{\"id\":6,\"ok\":true,\"probe_pc\":\"0x000A1004\"") + fresh);
  // Without addr the command only reports, so the probe keeps 0x000A1004 from the request before.
  EXPECT_EQ(req(R"({"cmd":"overlay_cps_probe","id":6})"),
            std::string("{\"id\":6,\"ok\":true,\"probe_pc\":\"0x000A1004\"") + fresh);
  // An explicit zero counts as an address, so it replaces the probe, unlike a missing addr.
  EXPECT_EQ(req(R"({"cmd":"overlay_cps_probe","id":6,"addr":"0"})"),
            std::string("{\"id\":6,\"ok\":true,\"probe_pc\":\"0x00000000\"") + fresh);
}

}  // namespace
