// Widescreen diagnostics: the backdrop ring report and the census dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"
#include "gpu/gpu_test_support.h"

namespace {

TEST(WsDiag, BackdropRingReportsTheLast512EventsOldestFirst) {
  std::vector<char> buf(1 << 20);
  // The ring only grows: report the events of this test relative to what earlier tests wrote.
  psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  u32 before = 0;
  std::sscanf(buf.data(), "\"seq\":%u", &before);
  ASSERT_EQ(before, 0u) << "the ring must be empty at the start of this test executable";
  for (u32 i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(i, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const int len = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  const std::string s(buf.data());
  EXPECT_EQ(len, static_cast<int>(s.size()) + 1);
  EXPECT_EQ(s.rfind("\"seq\":600,\"n\":512,\"ents\":[{", 0), 0u);
  const size_t first = s.find("\"pc\":\"");
  EXPECT_EQ(s.substr(first, 15), "\"pc\":\"00000058\"");  // event 88
  const size_t last = s.rfind("\"pc\":\"");
  EXPECT_EQ(s.substr(last, 15), "\"pc\":\"00000257\"");  // event 599
  EXPECT_EQ(s.back(), ']');
}

// In a process that has drawn nothing the census holds nothing: the dump reports 0 rows and
// leaves no file (not even a header).
TEST(WsDiagDeathTest, CensusThatNeverRecordedWritesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = std::string(PSX_TEST_BINARY_DIR) + "/ws_census_never.csv";
  std::remove(path.c_str());
  EXPECT_EXIT(
      {
        const int rows = gpu_ws_census_dump(0, 0xFFFFFFFFu, path.c_str());
        const bool no_file = !std::ifstream(path).good();
        std::exit(rows == 0 && gpu_ws_census_seq() == 0 && no_file ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(WsDiag, CensusDumpWritesTheHeaderAndTheFramesAsked) {
  gpu_init();
  gpu_ws_census_set(1);
  const u64 seq = gpu_ws_census_seq();
  gpu_test::gp0({0xE1000000u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
  gpu_test::gp0({0x60000000u | 0xF8u, gpu_test::xy(5, 6), 10u | (10u << 16)});
  EXPECT_EQ(gpu_ws_census_seq(), seq + 1);
  const std::string path = std::string(PSX_TEST_BINARY_DIR) + "/ws_census_test.csv";
  EXPECT_EQ(gpu_ws_census_dump(1, 0, path.c_str()), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
  EXPECT_GE(gpu_ws_census_dump(0, 0xFFFFFFFFu, path.c_str()), 1);
  EXPECT_EQ(gpu_ws_census_dump(0, 0, "/nonexistent-folder/x.csv"), -1);
  std::remove(path.c_str());
}

}  // namespace
