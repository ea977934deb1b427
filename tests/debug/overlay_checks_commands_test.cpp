// Data-shard and lockstep commands: switches apply only with valid values, reports embed the
// module's own text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_test_support.h"
#include "overlay/datashard/data_shards.h"
#include "overlay/lockstep/lockstep.h"
#include "overlay/lockstep/xprobe.h"
#include "overlay/overlay_loader.h"

namespace {

// Sends request lines to the debug server, which runs inside the test process, and compares the
// reply text, whole or in part. The server and the modules behind it live on between tests, so the
// fixture resets the data-shard and lockstep state both before and after each test. XProbeCommands
// builds on it and does the same for the probe. Where a dump needs recorded data, the test calls
// the module directly first and then asks for the file over the socket.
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
  // rfind with position 0 can match only at the start, so a result of 0 means the reply begins
  // with this text; the fields behind it are left open.
  EXPECT_EQ(req(R"({"cmd":"data_shards","id":3})").rfind("{\"id\":3,\"ok\":true,\"enabled\":0,\"enters\":0,", 0), 0u);
  // Offset 18 is the length of {"id":3,"ok":true, so enabled directly follows it and is still 0:
  // the value 2 is ignored, not reported as an error.
  EXPECT_EQ(req(R"({"cmd":"data_shards","id":3,"enable":2})").find("\"enabled\":0,"), 18u);
  const std::string on = req(R"({"cmd":"data_shards","id":3,"enable":1})");
  EXPECT_NE(on.find("\"enabled\":1,"), std::string::npos) << on;
  EXPECT_NE(on.find("\"poison_stale\":0}\n"), std::string::npos) << on;
}

TEST_F(OverlayChecksCommands, LockstepWindowNeedsBothBounds) {
  // A single bound changes nothing: lo 5 without hi leaves the window at [0,0], and the reply is
  // still ok.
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

namespace {

TEST_F(OverlayChecksCommands, FingerprintDumpWritesInsideTheDumpFolderOnly) {
  // The first dbg_test_server_port() call, made in SetUp, sets this variable. Without it getenv
  // could return null, which must not be passed to std::string.
  const std::string dir = std::getenv("PSX_DEBUG_DUMP_DIR");
  overlay_fp_reset_for_tests();
  PsxCpuContext c{};
  OverlayRegsSnap before;
  // The snapshot has to come before gpr[2] changes, so that the logged call has different
  // registers before and after.
  overlay_regs_snap(&before, &c);
  c.gpr[2] = 7;
  // The file must show 0x800A1000 as 0x000A1000, without the top address bit. The reset above
  // makes this the only entry, hence seq 0 and "entries":1.
  overlay_fp_log(0x800A1000u, &before, &c, 1);
  std::string r = req(R"({"cmd":"overlay_fp_dump","id":5})");
  EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"file\":\"" + dir + "/overlay_fp.json\",\"entries\":1}\n");
  std::FILE *f = std::fopen((dir + "/overlay_fp.json").c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Zero-filled and read one byte short of its size, so the text is terminated even if the file is
  // longer.
  char text[2048] = {};
  std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(text).rfind("[{\"seq\":0,\"cycle\":", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("\"addr\":\"0x000A1000\""), std::string::npos) << text;
  for (const char *bad : {"../fp.json", "/tmp/fp.json"}) {
    r = req(std::string(R"({"cmd":"overlay_fp_dump","id":5,"path":")") + bad + "\"}");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":false,", 0), 0u) << bad << r;
  }
  overlay_fp_reset_for_tests();
}

}  // namespace

namespace {

class XProbeCommands : public OverlayChecksCommands {
 protected:
  // The base class comes first here and last in TearDown, so the probe is reset while the base
  // fixture is set up.
  void SetUp() override {
    OverlayChecksCommands::SetUp();
    xprobe_reset_for_tests();
  }
  void TearDown() override {
    xprobe_reset_for_tests();
    OverlayChecksCommands::TearDown();
  }
};

// Starts with a comma and carries the closing brace and newline, so it can be appended directly to
// an empty watching list.
constexpr const char *kNoTargetsNote =
    ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; pass "
    "targets=0x... to watch\"}\n";

TEST_F(XProbeCommands, WatchReportsReplacesClearsAndKeepsThirtyTwo) {
  EXPECT_EQ(req(R"({"cmd":"xprobe_watch","id":5})"), std::string("{\"id\":5,\"ok\":true,\"count\":0,\"watching\":[]") +
                                                          kNoTargetsNote);
  // Comma, blank and semicolon all separate targets, and a number without 0x is decimal: 4096
  // becomes 0x00001000.
  EXPECT_EQ(req(R"({"cmd":"xprobe_watch","id":5,"targets":"0x8001A954, 4096;0x80046264"})"),
            "{\"id\":5,\"ok\":true,\"count\":3,\"watching\":[\"0x0001A954\",\"0x00001000\",\"0x00046264\"]}\n");
  // Without "targets" the list stays.
  EXPECT_EQ(req(R"({"cmd":"xprobe_watch","id":5})").find("\"count\":3,"), 18u);
  std::string forty;
  // to_string gives decimal digits that are then read as hex: i = 31 gives 0x80010031, listed as
  // 0x00010031. That is the 32nd and last target kept; the other eight are dropped.
  for (int i = 0; i < 40; ++i) forty += "0x" + std::to_string(80010000 + i) + " ";
  const std::string many = req(R"({"cmd":"xprobe_watch","id":5,"targets":")" + forty + "\"}");
  EXPECT_EQ(many.rfind("{\"id\":5,\"ok\":true,\"count\":32,\"watching\":[\"0x00010000\",", 0), 0u) << many;
  EXPECT_NE(many.find("\"0x00010031\"]}\n"), std::string::npos) << many;
  EXPECT_EQ(req(R"({"cmd":"xprobe_watch","id":5,"targets":""})"),
            std::string("{\"id\":5,\"ok\":true,\"count\":0,\"watching\":[]") + kNoTargetsNote);
}

TEST_F(XProbeCommands, ArmEchoesItsValuesAndTheReportEmbedsTheProbe) {
  EXPECT_EQ(req(R"({"cmd":"xprobe_arm","id":6,"frame_trip":5,"warmup":2})"),
            "{\"id\":6,\"ok\":true,\"frame_trip\":5,\"stk_kb\":0,\"warmup\":2}\n");
  const std::string r = req(R"({"cmd":"xprobe","id":6})");
  // The blanks inside the object come from the probe's own text, which is embedded unchanged, so
  // the expected strings must keep them.
  EXPECT_EQ(r.rfind("{\"id\":6,\"ok\":true,\"xprobe\":{    \"tripped\": 0,", 0), 0u) << r;
  EXPECT_NE(r.find("\"frame_trip\": 5, \"stk_kb_trip\": 0, \"warmup\": 2,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"detail\": []  }}\n"), std::string::npos) << r;
}

}  // namespace
