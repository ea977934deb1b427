// Data-shard and lockstep commands: switches apply only with valid values, reports embed the
// module's own text.
#include <gtest/gtest.h>

#include <string>

#include "debug_test_support.h"
#include "overlay/datashard/data_shards.h"
#include "overlay/lockstep/lockstep.h"

namespace {

class OverlayChecksCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    ds_reset_for_tests();
    ls_reset_for_tests();
  }
  void TearDown() override {
    ds_reset_for_tests();
    ls_reset_for_tests();
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(OverlayChecksCommands, DataShardsSwitchesOnlyWithZeroOrOne) {
  EXPECT_EQ(req(R"({"cmd":"data_shards","id":3})").rfind("{\"id\":3,\"ok\":true,\"enabled\":0,\"enters\":0,", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"data_shards","id":3,"enable":2})").find("\"enabled\":0,"), 18u);
  const std::string on = req(R"({"cmd":"data_shards","id":3,"enable":1})");
  EXPECT_NE(on.find("\"enabled\":1,"), std::string::npos) << on;
  EXPECT_NE(on.find("\"poison_stale\":0}\n"), std::string::npos) << on;
}

TEST_F(OverlayChecksCommands, LockstepWindowNeedsBothBounds) {
  std::string r = req(R"({"cmd":"lockstep","id":4,"lo":5})");
  EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"lockstep\":{\"found\":0,", 0), 0u) << r;
  EXPECT_NE(r.find("\"window\":[0,0]"), std::string::npos) << r;
  r = req(R"({"cmd":"lockstep","id":4,"lo":5,"hi":9})");
  EXPECT_NE(r.find("\"window\":[5,9]"), std::string::npos) << r;
  r = req(R"({"cmd":"lockstep_func","id":4,"lo":2,"hi":3,"record_only":1})");
  EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"lockstep_func\":{\"found\":0,", 0), 0u) << r;
  EXPECT_NE(r.find("\"window\":[2,3]"), std::string::npos) << r;
}

}  // namespace
