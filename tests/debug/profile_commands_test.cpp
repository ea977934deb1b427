// Profiles, switches and trace control over the socket.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "debug/exec_hooks.h"
#include "debug/trace_rings.h"
#include "debug_test_support.h"

namespace {

class ProfileCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(ProfileCommands, ProfileWindowIsClampedAndSharesStayFractions) {
  const std::string wide = req(R"({"cmd":"phase_profile","id":1,"window":100})");
  EXPECT_EQ(wide.rfind("{\"id\":1,\"ok\":true,\"window_s\":62,\"samples\":", 0), 0u) << wide;
  EXPECT_NE(wide.find("\"interp_share\":"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"phase_profile","id":2,"window":-3})").rfind("{\"id\":2,\"ok\":true,\"window_s\":1,", 0), 0u);
  const std::string hot = req(R"({"cmd":"phase_hot","id":3,"set":"static","top":0})");
  EXPECT_EQ(hot.rfind("{\"id\":3,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":", 0), 0u) << hot;
  EXPECT_EQ(req(R"({"cmd":"phase_hot","id":4,"set":"x"})").rfind("{\"id\":4,\"ok\":true,\"set\":\"native\",", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"starv_ring","id":5,"kind":3})"), "{\"id\":5,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

TEST_F(ProfileCommands, SwitchesActOnlyOnZeroOrOne) {
  const int before = g_idle_skip_enabled;
  g_idle_skip_enabled = -1;
  EXPECT_EQ(req(R"({"cmd":"idle_skip","id":1,"enable":2})").rfind("{\"id\":1,\"ok\":true,\"enabled\":-1,", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"idle_skip","id":2,"enable":0})").rfind("{\"id\":2,\"ok\":true,\"enabled\":0,", 0), 0u);
  g_idle_skip_enabled = before;
  const std::string vq = req(R"({"cmd":"vsync_query_hle","id":3})");
  EXPECT_EQ(vq.rfind("{\"id\":3,\"ok\":true,\"enabled\":", 0), 0u) << vq;

  EXPECT_EQ(req(R"({"cmd":"parity_ctl","id":4,"reset":1,"arm":1})"),
            "{\"id\":4,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
  EXPECT_EQ(req(R"({"cmd":"parity_ctl","id":5,"arm":0})"), "{\"id\":5,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
  EXPECT_EQ(req(R"({"cmd":"parity_dump","id":6,"count":0})"),
            "{\"id\":6,\"ok\":true,\"total\":0,\"armed\":0,\"frozen\":0,\"count\":0,\"entries\":[],\"emitted\":0}\n\n");
  EXPECT_EQ(req(R"({"cmd":"devtrace_ctl","id":7,"reset":1,"arm":1})"), "{\"id\":7,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
  device_trace_note(3, 7);
  device_trace_note(2, 9);
  const std::string all = req(R"({"cmd":"devtrace_dump","id":8})");
  EXPECT_NE(all.find("\"count\":2,\"events\":[{"), std::string::npos) << all;
  EXPECT_NE(all.find("\"emitted\":2}\n\n"), std::string::npos) << all;
  EXPECT_NE(req(R"({"cmd":"devtrace_dump","id":9,"src":2})").find("\"emitted\":1}"), std::string::npos);
  EXPECT_NE(req(R"({"cmd":"devtrace_dump","id":10,"cyc_lo":"100","cyc_hi":"100"})").find("\"emitted\":0}"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"devtrace_ctl","id":11,"reset":1,"arm":0})"), "{\"id\":11,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

TEST_F(ProfileCommands, CodeEmitterProfileIsTheEmptyObject) {
  const std::string ce = req(R"({"cmd":"ce_profile","id":1})");
  const std::string object =
      "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
      "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
  EXPECT_EQ(object.size(), 133u);
  EXPECT_EQ(ce, "{\"id\":1,\"ok\":true,\"ce\":" + object + "}\n");
}

}  // namespace
