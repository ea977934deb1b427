// The interpreter's logs and the function trace's arm list and ring over the socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "debug/fntrace.h"
#include "debug_test_support.h"
#include "scoped_env.h"

namespace {

class InterpCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    fntrace_arm_clear();
    fntrace_clear();
  }
  void TearDown() override {
    fntrace_arm_clear();
    fntrace_clear();
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(InterpCommands, ArmListKeepsThirtyTwoTargetsAndRecordAllApart) {
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":2,"target":"80010000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":3,"target":"0x80010000"})"),
            "{\"id\":3,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":4,"target":"0xFFFFFFFF"})"),
            "{\"id\":4,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":1}\n");
  for (int i = 1; i < 40; ++i) req("{\"cmd\":\"fntrace_arm\",\"id\":5,\"target\":\"" + std::to_string(0x1000 + 4 * i) + "\"}");
  const std::string armed = req(R"({"cmd":"fntrace_armed","id":6})");
  EXPECT_EQ(armed.rfind("{\"id\":6,\"ok\":true,\"count\":32,\"targets\":[\"0x80010000\",", 0), 0u) << armed;
  EXPECT_EQ(req(R"({"cmd":"fntrace_arm","id":7,"target":"0"})"), "{\"id\":7,\"ok\":true}\n");
  EXPECT_EQ(req(R"({"cmd":"fntrace_armed","id":8})"), "{\"id\":8,\"ok\":true,\"count\":0,\"targets\":[]}\n");
}

TEST_F(InterpCommands, DumpWindowsAndClear) {
  for (u32 i = 0; i < 6; ++i) {
    g_fntrace_ring[i] = FntraceEntry{};
    g_fntrace_ring[i].target = 0x80020000u + 16 * i;
  }
  g_fntrace_seq = 6;
  const std::string newest = req(R"({"cmd":"fntrace_dump","id":1,"count":2})");
  EXPECT_EQ(newest.rfind("{\"id\":1,\"ok\":true,\"total\":6,\"available\":6,\"seq_lo\":0,\"seq_hi\":0,", 0), 0u) << newest;
  EXPECT_NE(newest.find("[{\"seq\":5,\"target\":\"0x80020050\""), std::string::npos) << newest;
  EXPECT_NE(newest.find("],\"emitted\":2}\n\n"), std::string::npos) << newest;
  const std::string window = req(R"({"cmd":"fntrace_dump","id":2,"seq_lo":"2","seq_hi":0,"target_hi":"80020040"})");
  EXPECT_NE(window.find("\"seq_lo\":2,\"seq_hi\":6,"), std::string::npos) << window;
  EXPECT_NE(window.find("[{\"seq\":2,"), std::string::npos) << window;
  EXPECT_NE(window.find("\"emitted\":2}"), std::string::npos) << window;
  EXPECT_EQ(req(R"({"cmd":"fntrace_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
  EXPECT_NE(req(R"({"cmd":"fntrace_dump","id":4})").find("\"total\":0,\"available\":0,"), std::string::npos);
}

TEST_F(InterpCommands, EmptyLogsAndTheirFiles) {
  EXPECT_EQ(req(R"({"cmd":"dirty_insn_log","id":1,"changed_only":5})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
            "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n");
  EXPECT_EQ(req(R"({"cmd":"dirty_flow_log","id":2,"target_lo":"100"})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000100\",\"target_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n\n");
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("psx_dbg_interp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::optional<ScopedEnv> dump_dir(std::in_place, "PSX_DEBUG_DUMP_DIR", dir.string());
  const std::string r = req(R"({"cmd":"dirty_insn_dump_file","id":3})");
  EXPECT_NE(r.find("\"entries\":0}\n\n"), std::string::npos) << r;
  std::ifstream in(dir / "dirty_insn_log.json");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "[]\n");
  dump_dir.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  const std::string stats = req(R"({"cmd":"dirty_ram_stats","id":4})");
  EXPECT_NE(stats.find("\"text_diverged_bitmap_words\":[\"0x"), std::string::npos) << stats;
}

}  // namespace
