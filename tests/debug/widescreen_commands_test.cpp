// Widescreen tuning commands over the socket: what each stores, reports and refuses, and where
// the census file may go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/debug_state.h"
#include "debug/render_diag_hooks.h"
#include "debug_test_support.h"
#include "devices/gte/gte_projection.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"

namespace fs = std::filesystem;

namespace {

// Drives the widescreen debug commands through the socket and checks both the reply text and the
// engine state behind it. The commands change process-wide settings, so the fixture puts a set of
// them back after each test, and a test that changes others has to restore them itself. One test
// swaps the render-diagnostics hook for its own, and another draws into the GPU and reads the
// census files back from disk.
class WidescreenCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  void TearDown() override {
    // Leave the engine as the other tests of this executable expect it.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_nw_hud_tag_rects(0);
    gte_set_display_aspect(0, 0);
    gte_ws_set_dome_expand(0, 16, 9);
    gpu_ws_tov6_set_freshfix(1);
    g_ws_bd_margin = 0;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_mode = 1;
    gpu_ws_set_dbg_gate(0, 0, 0, 0);
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

// Sends the requests in a fixed order to one engine, then reads the stored values back through the
// engine's own getters and globals.
TEST_F(WidescreenCommands, SettingsAreStoredReportedOrRefused) {
  const struct {
    const char *request;
    const char *expect;  // a piece of the reply
  } cases[] = {
      {R"({"cmd":"ws_margin","id":1,"value":-1})", "{\"id\":1,\"ok\":true,\"override\":-1,\"x_margin\":"},
      {R"({"cmd":"ws_margin","id":2,"value":12})", "{\"id\":2,\"ok\":true,\"override\":12,"},
      {R"({"cmd":"ws_margin","id":3,"value":-2})",
       "{\"id\":3,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
      {R"({"cmd":"ws_margin","id":4})", "\"error\":\"missing value (>=0 to force, -1 to clear)\""},
      {R"({"cmd":"ws_hud_mode","id":5,"tag_rects":5})", "{\"id\":5,\"ok\":true,\"tag_rects\":1}\n"},
      {R"({"cmd":"ws_hud_mode","id":6,"tag_rects":0})", "{\"id\":6,\"ok\":true,\"tag_rects\":0}\n"},
      {R"({"cmd":"ws_hud_mode","id":7})", "\"error\":\"missing tag_rects (0|1)\""},
      {R"({"cmd":"ws_aspect","id":8,"num":4,"den":0})", "\"error\":\"need num>0 den>0 (4 3 = squash off)\""},
      {R"({"cmd":"ws_aspect","id":9})", "\"error\":\"need num>0 den>0 (4 3 = squash off)\""},
      {R"({"cmd":"ws_aspect","id":10,"num":4,"den":3})", "{\"id\":10,\"ok\":true,\"num\":4,\"den\":3}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":11})", "{\"id\":11,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":12,"m":-1})", "{\"id\":12,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":13,"m":-123456789})", "\"margin\":-1,\"mode\":\"whole-row\""},
      {R"({"cmd":"ws_backdrop_margin","id":14,"m":8})", "\"margin\":8,\"mode\":\"widen-cols\""},
      {R"({"cmd":"ws_backdrop_stretch","id":15,"pct":40,"thresh":30})",
       "{\"id\":15,\"ok\":true,\"on\":1,\"pct\":40,\"thresh\":30,\"mode\":1,\"dbg\":{\"applied\":0,"},
      {R"({"cmd":"ws_dbg_stretch","id":16,"mode":0,"lo":"0xA0012345","clut":"0x12345"})",
       "{\"id\":16,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":40,\"lo\":\"00012345\",\"hi\":\"00000000\",\"clut\":\"2345\","},
      {R"({"cmd":"ws_dome","id":17})", "{\"id\":17,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n"},
      {R"({"cmd":"ws_dome","id":18,"on":5,"num":21,"den":9})", "{\"id\":18,\"ok\":true,\"on\":1,\"num\":21,\"den\":9}\n"},
      {R"({"cmd":"ws_dome_probe","id":19})", "{\"id\":19,\"ok\":true,\"n\":0,\"funcs\":[]}\n"},
      // Terms whose scaled products would wrap an int are refused before any arithmetic.
      {R"({"cmd":"ws_dome","id":191,"num":2147483647,"den":9})",
       "{\"id\":191,\"ok\":false,\"error\":\"num and den must lie within -1048576..1048576\"}\n"},
      {R"({"cmd":"ws_dome","id":192,"num":16,"den":-2147483647})", "\"ok\":false"},
      {R"({"cmd":"ws_dome","id":193,"num":1048576,"den":1048575})", "{\"id\":193,\"ok\":true,\"on\":1,\"num\":1048576,\"den\":1048575}\n"},
      {R"({"cmd":"ws_far_threshold","id":20,"t":1234})", "{\"id\":20,\"ok\":true,\"threshold\":1234,"},
      {R"({"cmd":"ws_far_threshold","id":21})", "\"threshold\":1234,"},
      {R"({"cmd":"tov6_freshfix","id":22})",
       "{\"id\":22,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":"},
      {R"({"cmd":"tov6_freshfix","id":23,"on":0})", "\"freshfix\":0,"},
      {R"({"cmd":"ws_aspect_cone_site","id":24})", "{\"id\":24,\"ok\":false,\"error\":\"missing address\"}\n"},
      {R"({"cmd":"ws_aspect_cone_site","id":25,"address":"0x80012345"})", "\"error\":\"aspect-cone site not configured\""},
      {R"({"cmd":"ws_nw","id":26})", "{\"id\":26,\"ok\":true,\"native_wide\":"},
      {R"({"cmd":"ws_backdrop_ring","id":27})", "{\"id\":27,\"ok\":true,\"seq\":"},
      {R"({"cmd":"ws_ui_groups","id":28})", "{\"id\":28,\"ok\":true,\"active\":"},
  };
  // The order of the rows matters, since later ones see what earlier ones stored: id 16 reports
  // the pct of 40 set by id 15, and id 21 sends no t and still reads the 1234 from id 20. Values
  // are also normalised on the way in: tag_rects 5 becomes 1, and any m below zero tried here
  // becomes -1.
  for (const auto &c : cases) {
    const std::string r = req(c.request);
    EXPECT_NE(r.find(c.expect), std::string::npos) << c.request << "\n" << r;
  }
  // The reply alone could echo the request, so the engine is asked as well.
  EXPECT_EQ(gte_ws_get_far_threshold(), 1234);
  // Each variable starts at a value other than the one expected, so a getter that leaves one of
  // them unwritten fails the test.
  int mode = -1;
  u32 lo = 0, hi = 1;
  u16 clut = 0;
  gpu_ws_get_dbg_gate(&mode, &lo, &hi, &clut);
  EXPECT_EQ(mode, 0);
  // The bound sent was 0xA0012345. Its top three bits are dropped, which leaves the physical
  // address 0x00012345.
  EXPECT_EQ(lo, 0x00012345u);
  EXPECT_EQ(hi, 0u);
  // The clut is kept in 16 bits, so 0x12345 loses its leading 1.
  EXPECT_EQ(clut, 0x2345u);
  EXPECT_EQ(g_ws_bd_phase_thresh, 30);
  // Without "on" the command only reports. With no validation counted, validate_bad reads -1 and
  // not 0, so it can't be taken for an index.
  const std::string fix = req(R"({"cmd":"tov6_freshfix","id":29})");
  EXPECT_NE(fix.find("\"validate_total\":0,\"validate_bad\":-1}"), std::string::npos) << fix;
  // TearDown does not touch this threshold, so it is put back here. The checks above are EXPECTs,
  // which carry on after a failure, so this line is still reached.
  g_ws_bd_phase_thresh = 24;
}

// The backdrop-stretch replies carry the OpenGL back end's backdrop-guard counters of its last
// present (a stand-in here); without the back end they read 0.
TEST_F(WidescreenCommands, BackdropRepliesCarryTheBackEndsGuardCounters) {
  // The whole hook table is copied, so the last assignment brings back whatever was installed
  // before the test.
  const DebugRenderDiag saved = g_debug_render_diag;
  // The lambda captures nothing, which lets it convert to the plain function pointer of the hook.
  // The six numbers all differ, so two fields swapped in the reply would show; they also fit
  // together, 53 being half of 426 - 320.
  g_debug_render_diag.backdrop_guard = [](i32 out[6]) {
    const i32 v[6] = {3, 120, 1, 320, 426, 53};
    for (int i = 0; i < 6; ++i) out[i] = v[i];
  };
  const std::string stretch = req(R"({"cmd":"ws_backdrop_stretch","id":1})");
  const std::string dbg = req(R"({"cmd":"ws_dbg_stretch","id":2})");
  // A null hook stands for running without the back end: the command must still answer, with zeros
  // in place of the counters.
  g_debug_render_diag.backdrop_guard = nullptr;
  const std::string none = req(R"({"cmd":"ws_backdrop_stretch","id":3})");
  // The table goes back before the checks, as nothing below needs the hook.
  g_debug_render_diag = saved;
  EXPECT_NE(stretch.find("\"dbg\":{\"applied\":3,\"prims\":120,\"wide_cur\":1,\"base\":320,\"wide_w\":426,\"off\":53,"),
            std::string::npos)
      << stretch;
  EXPECT_NE(dbg.find("\"applied\":3}"), std::string::npos) << dbg;
  EXPECT_NE(none.find("\"dbg\":{\"applied\":0,\"prims\":0,\"wide_cur\":0,\"base\":0,\"wide_w\":0,\"off\":0,"),
            std::string::npos)
      << none;
}

// A census that has recorded writes its header and rows (one drawn dot here, so the dump has
// something whatever ran before); one that never recorded writes no file (the GPU's own tests).
TEST_F(WidescreenCommands, CensusSwitchesOnlyOnExactWordsAndDumpsInsideTheDumpFolder) {
  // The folder comes from the environment, so PSX_DEBUG_DUMP_DIR must be set before this test
  // starts.
  const std::string dir = std::getenv("PSX_DEBUG_DUMP_DIR");
  gpu_init();
  // Command 0x68 draws a single-pixel rectangle, here in white. The next word gives its place, y
  // in the high half and x in the low half, so 0x00050004 means x 4, y 5.
  gpu_write_gp0(0x68FFFFFFu);
  gpu_write_gp0(0x00050004u);
  const struct {
    const char *request;
    const char *expect;
  } cases[] = {
      {R"({"cmd":"ws_census","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
      {R"({"cmd":"ws_census","id":2,"action":"On"})", "\"error\":\"missing start/end (or action on|off)\""},
      {R"({"cmd":"ws_census","id":3,"start":0})", "\"error\":\"missing start/end (or action on|off)\""},
      {R"({"cmd":"ws_census","id":4,"action":"off"})", "{\"id\":4,\"ok\":true,\"on\":0,\"seq\":"},
      {R"({"cmd":"ws_census","id":5,"action":"on"})", "{\"id\":5,\"ok\":true,\"on\":1,\"seq\":"},
      {R"({"cmd":"ws_census","id":6,"start":0,"end":0,"out":"../census.csv"})", "{\"id\":6,\"ok\":false,"},
      {R"({"cmd":"ws_census","id":7,"start":0,"end":0,"out":"/tmp/census.csv"})", "{\"id\":7,\"ok\":false,"},
      {R"({"cmd":"ws_census","id":8,"start":0,"end":0,"out":"census_case.csv"})",
       "\"ok\":true,\"rows\":"},
      {R"({"cmd":"ws_census","id":9,"start":0,"end":0,"out":"census_case.csv"})", "\"path\":\"census_case.csv\",\"seq\":"},
  };
  // Ids 6 and 7 try to leave the dump folder, by a parent step and by an absolute path. Ids 8 and
  // 9 write the same file twice to look at different parts of the reply. Id 5 leaves the census
  // switched on after id 4 turned it off.
  for (const auto &c : cases) {
    const std::string r = req(c.request);
    EXPECT_NE(r.find(c.expect), std::string::npos) << c.request << "\n" << r;
  }
  // This is where "../census.csv" would have landed, so the refusal is checked on disk as well as
  // in the reply.
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "census.csv"));
  std::ifstream in(dir + "/census_case.csv");
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  // The very high end takes in every row recorded so far. The dot was drawn before the off and on
  // above, so its row must outlive that switching.
  EXPECT_NE(req(R"({"cmd":"ws_census","id":10,"start":0,"end":2000000000,"out":"census_all.csv"})").find("\"ok\":true"),
            std::string::npos);
  std::ifstream all(dir + "/census_all.csv");
  std::string row, last;
  while (std::getline(all, row)) last = row;
  // In the header's order these four columns are x, y, xmin and xmax. The commas at both ends stop
  // a value such as 14 from matching.
  EXPECT_NE(last.find(",4,5,4,4,"), std::string::npos) << last;  // the dot: x 4, y 5, xmin = xmax = 4
}

}  // namespace
