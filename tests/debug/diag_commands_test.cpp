// Diagnostic commands over the socket: the CD-ROM controller's rings and load-speed switches,
// the load turbo, the latency ring, the GPU's counters and VRAM, and the translation report.
#include <gtest/gtest.h>

#include <string>

#include "disc/cdrom.h"
#include "disc/cdrom_speed.h"
#include "host/frame/load_turbo.h"
#include "host/startup/startup_settings.h"
#include "debug_test_support.h"

namespace {

// Sends JSON request lines to a debug server running in this test process and compares the text of
// the replies. Each test starts from a controller freshly initialised without a disc, so counters,
// rings and the last sector have known values. Tests also call the controller or set globals
// directly, then read the effect back through the socket. Replies are matched whole where every
// value is known, and by prefix or fragment where some values may vary.
class DiagCommands : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    // Starting again here is what lets the tests expect exact totals, such as the three trace
    // entries, whatever ran before.
    cdrom_init(nullptr);
    cdrom_set_instant_rate(32);  // the default, whatever an earlier test in this process left
  }
  // The rate outlives the fixture: the switches test leaves 4096 in force, which a later test in
  // this process would otherwise inherit.
  void TearDown() override { cdrom_set_instant_rate(32); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

// The cases run in order. The requests for 0 and -4 come while the 32 from SetUp is in force and
// must report 32; only then does 10000 change the rate, reported as the upper limit 4096.
TEST_F(DiagCommands, LoadSpeedSwitchesReportWhatIsInForce) {
  const struct {
    const char *request, *reply;
  } cases[] = {
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":0}", "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":32}\n"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":2,\"n\":-4}", "{\"id\":2,\"ok\":true,\"instant_max_per_frame\":32}\n"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":3,\"n\":10000}", "{\"id\":3,\"ok\":true,\"instant_max_per_frame\":4096}\n"},
      {"{\"cmd\":\"turbo_loads\",\"id\":4,\"n\":2}",
       "{\"id\":4,\"ok\":true,\"enabled\":0,\"load_active\":0,\"game_started\":0,\"turbo_frames\":0}\n"},
      {"{\"cmd\":\"warm_cd_route\",\"id\":5}",
       "{\"id\":5,\"ok\":true,\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
       "\"arm_lba\":-1,\"route_entries\":0,\"rate\":0,\"next_entry\":0,\"matches\":0,\"mismatches\":0,\"sectors\":0,"
       "\"consumer_waits\":0,\"consumer_wait_cycles\":0}\n"},
      {"{\"cmd\":\"gpu_frame_dump\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"missing frame\"}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  const std::string bursts = req("{\"cmd\":\"cdrom_bursts\",\"id\":7}");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the total itself open.
  EXPECT_EQ(bursts.rfind("{\"id\":7,\"ok\":true,\"total\":", 0), 0u) << bursts;
  EXPECT_NE(bursts.find("\"bursts\":[]}\n"), std::string::npos) << bursts;
  const std::string timing = req("{\"cmd\":\"cdrom_timing\",\"id\":8,\"reset\":1}");
  EXPECT_EQ(timing.rfind("{\"id\":8,\"ok\":true,\"stream_starts\":0,\"records\":0,", 0), 0u) << timing;
}

TEST_F(DiagCommands, ControllerRingsAndLastSector) {
  // Init wrote one trace entry; two register writes follow.
  cdrom_write(0x1F801800u, 1);
  // Ends with index 0 selected, which the cdrom_state reply below reports.
  cdrom_write(0x1F801800u, 0);
  // The entries are numbered 0 to 2, and a count of 1 must pick the newest: sequence 2, the write
  // of 0, while the total still says 3.
  const std::string trace = req("{\"cmd\":\"cdrom_trace_dump\",\"id\":1,\"count\":1}");
  EXPECT_EQ(trace.rfind("{\"id\":1,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[{\"seq\":2,\"kind\":\"write\","
                        "\"addr\":\"0x1F801800\",\"val\":\"0x00000000\",\"w\":1,",
                        0),
            0u)
      << trace;
  EXPECT_NE(trace.find("],\"emitted\":1}\n"), std::string::npos);
  EXPECT_EQ(req("{\"cmd\":\"cdrom_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(req("{\"cmd\":\"cdrom_trace_dump\",\"id\":3}"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  // No sector has been read, so the offset is echoed as asked but the length is cut from 5000 to
  // 0.
  const std::string dump = req("{\"cmd\":\"cdrom_sector_dump\",\"id\":4,\"offset\":5000,\"len\":5000}");
  EXPECT_NE(dump.find("\"offset\":5000,\"len\":0,\"hex\":\"\"}"), std::string::npos) << dump;
  const std::string state = req("{\"cmd\":\"cdrom_state\",\"id\":5}");
  EXPECT_EQ(state.rfind("{\"id\":5,\"ok\":true,\"seq\":0,\"has_disc\":0,\"index\":0,\"stat\":\"0x10\",", 0), 0u) << state;
  EXPECT_NE(state.find("\"last_sector\":{\"lba\":-1,\"size\":0,\"frame\":0,\"mode\":\"0x00\",\"have_raw\":0},\"i_stat\":"),
            std::string::npos)
      << state;
  // Both writes went to the index register, so they appear in the trace but not as commands.
  EXPECT_EQ(req("{\"cmd\":\"cdrom_command_history\",\"id\":6}"),
            "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DiagCommands, FrameGpuAndTranslationReports) {
  const std::string lat = req("{\"cmd\":\"latency\",\"id\":1,\"raw\":1,\"count\":4}");
  EXPECT_EQ(lat.rfind("{\"id\":1,\"ok\":true,\"summary\":{\"backend\":", 0), 0u) << lat;
  EXPECT_NE(lat.find(",\"frames\":["), std::string::npos) << lat;
  // The row covers x 1020 to 1027, but VRAM is 1024 pixels wide. At four hex digits a pixel, the
  // last 16 digits are the four pixels past the edge, which must read as zero.
  const std::string peek = req("{\"cmd\":\"vram_peek\",\"id\":2,\"x\":1020,\"w\":8}");
  EXPECT_NE(peek.find("\"x\":1020,\"y\":0,\"w\":8,\"h\":1,\"hex\":\""), std::string::npos) << peek;
  EXPECT_NE(peek.find("0000000000000000\"}"), std::string::npos) << peek;
  const std::string ring = req("{\"cmd\":\"gpu_ring_stats\",\"id\":3}");
  EXPECT_NE(ring.find("\"capacity\":1048576,\"max_words\":12,"), std::string::npos) << ring;
  EXPECT_EQ(req("{\"cmd\":\"capture_quads\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
  // Nothing is drawn after the capture request, so the list is empty.
  EXPECT_EQ(req("{\"cmd\":\"get_quads\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"count\":0,\"quads\":[]}\n");
  const std::string xl = req("{\"cmd\":\"xlate\",\"id\":6}");
  EXPECT_EQ(xl.rfind("{\"id\":6,\"ok\":true,\"xlate\":{\"lang\":\"", 0), 0u) << xl;
  const std::string gpu = req("{\"cmd\":\"gpu_state\",\"id\":8}");
  EXPECT_EQ(gpu.rfind("{\"id\":8,\"ok\":true,\"display_x\":", 0), 0u) << gpu;
  EXPECT_NE(gpu.find("\"gp0_writes\":"), std::string::npos) << gpu;
  EXPECT_EQ(gpu.substr(gpu.size() - 3), "}}\n");
  const std::string edges = req("{\"cmd\":\"load_transitions\",\"id\":7,\"count\":0}");
  EXPECT_EQ(edges.rfind("{\"id\":7,\"ok\":true,\"total\":", 0), 0u) << edges;
}

TEST_F(DiagCommands, FmvStateEscapesTheConfigurationPath) {
  EXPECT_NE(req("{\"cmd\":\"fmv_state\",\"id\":1}").find("\"config_path\":\"(null)\",\"auto_skip_fmv\":0,"),
            std::string::npos);
  // The path holds one quote and one backslash; each must come back with a backslash before it, or
  // the reply would not be valid JSON.
  g_active_config_path = "/games/a\"b\\c/game.toml";
  g_fmv_skip_total_table = 0x80012340u;
  const std::string r = req("{\"cmd\":\"fmv_state\",\"id\":2}");
  // The fixture does not reset these globals, and the first request above relies on an empty path
  // to get "(null)", so both are put back here.
  g_active_config_path.clear();
  g_fmv_skip_total_table = 0;
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"config_path\":\"/games/a\\\"b\\\\c/game.toml\",\"auto_skip_fmv\":0,"
                    "\"fmv_skip_no_xa_hold\":4,\"fmv_skip_total_table\":\"0x80012340\",",
                    0),
            0u)
      << r;
}

}  // namespace
