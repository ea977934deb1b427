// Device commands over the socket: interrupt controller, timers, DMA, serial port, memory cards,
// sound RAM and the audio trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/interrupts.h"
#include "devices/dma_diag.h"
#include "devices/memcard.h"
#include "debug/render_diag_hooks.h"
#include "debug_test_support.h"

namespace {

// Sends device commands to the shared debug server and compares the JSON replies, in full where
// the content is fixed and by prefix or fragment where it depends on machine state. Tests first
// put the device globals or hooks they rely on into a known state, then send requests through req,
// which polls the server until the reply is in. Registers, correction settings and render hooks
// that a test overrides are saved and put back by that test. The CPU context is put back by
// TearDown.
class DeviceCommands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  // Some tests register a context that lives on their own stack. Putting the shared one back here,
  // after the test body has ended, keeps the server from holding a pointer to a dead object.
  void TearDown() override { debug_server_set_cpu(dbg_test_server_cpu()); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(DeviceCommands, IrqStateReadsTheRegisteredContextOrNone) {
  // The interrupt registers are globals shared with the other tests, so both are saved here and
  // restored at the end.
  const u32 old_stat = i_stat, old_mask = i_mask;
  i_stat = 0x0000000Du;
  // Chosen so that status and mask differ: 0x0D & 0x05 leaves 0x05 as the pending value.
  i_mask = 0x00000005u;
  // With no context registered the command still succeeds. The controller registers are globals
  // and stay readable, while the fields taken from the CPU read as zero.
  debug_server_set_cpu(nullptr);
  const std::string none = req(R"({"cmd":"irq_state","id":1})");
  EXPECT_EQ(none.rfind("{\"id\":1,\"ok\":true,\"i_stat\":\"0x0000000D\",\"i_mask\":\"0x00000005\",\"pending\":\"0x00000005\","
                       "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,\"dpcr\":",
                       0),
            0u)
      << none;
  PsxCpuContext ctx{};
  // Sets one bit for each reported flag: bit 22 is BEV, bit 10 is IM2 and bit 0 is IEc, which
  // together give 0x00400401. Entry 12 is the coprocessor 0 status register.
  ctx.cop0[12] = (1u << 22) | (1u << 10) | 1u;
  debug_server_set_cpu(&ctx);
  const std::string set = req(R"({"cmd":"irq_state","id":2})");
  EXPECT_NE(set.find("\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1,"), std::string::npos) << set;
  i_stat = old_stat;
  i_mask = old_mask;
}

// Sound RAM holds 524288 bytes, so a start at 524287 leaves one byte of the 16 asked for. A start
// at the end or below zero gives an empty window, not an error. Lengths are held between 1 and
// 4096: 0 becomes 1 and 99999 becomes 4096.
TEST_F(DeviceCommands, SoundRamWindowStopsAtTheEndOfSoundRam) {
  const struct {
    const char *request;
    const char *expect;
  } cases[] = {
      {R"({"cmd":"spu_ram","id":1,"addr":524287,"len":16})", "\"addr\":\"0x7FFFF\",\"len\":1,\"hex\":\""},
      {R"({"cmd":"spu_ram","id":2,"addr":524288})", "\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}"},
      {R"({"cmd":"spu_ram","id":3,"addr":-1})", "\"len\":0,\"hex\":\"\"}"},
      {R"({"cmd":"spu_ram","id":4,"addr":0,"len":99999})", "\"len\":4096,"},
      {R"({"cmd":"spu_ram","id":5,"addr":16,"len":0})", "\"addr\":\"0x00010\",\"len\":1,"},
  };
  for (const auto &c : cases) {
    const std::string r = req(c.request);
    EXPECT_NE(r.find(c.expect), std::string::npos) << c.request << "\n" << r;
  }
  // Clears the event log first, so the totals of zero below hold whatever ran earlier in the
  // process.
  const std::string ev = req(R"({"cmd":"spu_events_reset","id":6})");
  EXPECT_EQ(ev, "{\"id\":6,\"ok\":true}\n");
  EXPECT_EQ(req(R"({"cmd":"spu_events","id":7})"), "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
}

// The second row has both a bad slot and a bad offset, and the slot error wins, which fixes the
// order of checks. An image is 131072 bytes: offset 131073 is out of range, while 131072 itself
// passes the range check and is refused only at the read.
TEST_F(DeviceCommands, CardBufferChecksSlotOffsetAndLengthInOrder) {
  const struct {
    const char *request;
    const char *reply;
  } cases[] = {
      {R"({"cmd":"card_buffer_dump","id":1,"slot":2})", "{\"id\":1,\"ok\":false,\"error\":\"bad slot\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":2,"slot":-1,"offset":999999})", "{\"id\":2,\"ok\":false,\"error\":\"bad slot\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":3,"offset":131073})", "{\"id\":3,\"ok\":false,\"error\":\"bad offset\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":4,"len":0})", "{\"id\":4,\"ok\":false,\"error\":\"bad len\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":5,"offset":131072,"len":4})",
       "{\"id\":5,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
}

TEST_F(DeviceCommands, CardBufferCopiesUpToTheImageEnd) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // card folder.
  const fs::path dir = fs::temp_directory_path() / ("psx_dbg_cards_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  memcard_init(dir.string().c_str());
  // The checks below need an image in slot 0, so without one the test is skipped, not failed.
  if (!memcard_is_present(0)) GTEST_SKIP() << "no card image in slot 0";
  // Only 131072 - 131000 = 72 bytes remain before the image ends, so the 1000 asked for are cut to
  // 72.
  const std::string r = req(R"({"cmd":"card_buffer_dump","id":1,"slot":0,"offset":131000,"len":1000})");
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"", 0), 0u) << r;
  // Each byte takes two hex digits, so 72 bytes add 144 characters to the reply with an empty hex
  // field.
  EXPECT_EQ(r.size(), std::string("{\"id\":1,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"\"}\n").size() + 144);
  const std::string mc = req(R"({"cmd":"mc_status","id":2})");
  EXPECT_NE(mc.find("\"slot0\":{\"present\":true,"), std::string::npos) << mc;
  // 0x4D and 0x43 are the ASCII codes of M and C, so both fields show the same two bytes.
  EXPECT_NE(mc.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << mc;
  memcard_init(nullptr);
  std::error_code ec;
  // The error_code form does not throw, so a failed cleanup cannot fail the test.
  fs::remove_all(dir, ec);
}

// The window commands need a position to centre on and name the missing key, which is seq for the
// trace and byte_seq for the other two. Empty logs still give the full reply shape with zero
// totals. The audio_wav errors use the key "err" where the others use "error", and clients see
// that difference, so the replies are compared in full.
TEST_F(DeviceCommands, SerialTracesAndEmptyShapes) {
  const struct {
    const char *request;
    const char *reply;
  } cases[] = {
      {R"({"cmd":"sio_trace_window","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing seq\"}\n"},
      {R"({"cmd":"sio_pc_window","id":2})", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_ctrl_reg_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_ctrl_reg_trace","id":4})", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sio_ctrl_reg_window","id":5,"byte_seq":3})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"sio_ctrl_reg_clear","id":6})", "{\"id\":6,\"ok\":true}\n"},
      {R"({"cmd":"chain_trace","id":7,"count":5})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sio_pc_trace","id":8,"addr_lo":"80010000"})",
       "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sio_pc_window","id":9,"byte_seq":4})",
       "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":4,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"audio_wav","id":10})", "{\"id\":10,\"ok\":false,\"err\":\"missing path\"}\n"},
      {R"({"cmd":"audio_wav","id":11,"path":"x.wav","tap":4})",
       "{\"id\":11,\"ok\":false,\"err\":\"dump failed: no tap 4 (taps 0 to 3)\"}\n"},
      {R"({"cmd":"audio_wav","id":12,"path":"../x.wav"})",
       "{\"id\":12,\"ok\":false,\"err\":\"dump failed: path must name a file inside the dump folder\"}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
  // The audit values depend on device state, so only the closing braces and the presence of the
  // pad section are checked.
  const std::string audit = req(R"({"cmd":"sio_arm_audit","id":13})");
  EXPECT_EQ(audit.substr(audit.size() - 3), "}}\n") << audit;
  EXPECT_NE(audit.find("},\"pad\":{"), std::string::npos) << audit;
}

TEST_F(DeviceCommands, DmaTraceAndNextEventWithEverythingMasked) {
  // Empties the trace, so the dump can be compared in full with a total of zero.
  dma_debug_clear_trace();
  EXPECT_EQ(req(R"({"cmd":"dma_trace_dump","id":1})"), "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  const std::string st = req(R"({"cmd":"dma_state","id":2})");
  // Channel 6 is the last of the seven DMA channels, so finding it shows that the list reaches the
  // end.
  EXPECT_NE(st.find("{\"ch\":6,"), std::string::npos) << st;
  const u32 old_mask = i_mask;
  // With every interrupt masked no device has an event to wait for, and each one reports
  // 4294967295, the largest 32-bit value, as "none".
  i_mask = 0;
  const std::string next = req(R"({"cmd":"cycles_to_next_event","id":3})");
  EXPECT_NE(next.find("\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}"), std::string::npos)
      << next;
  i_mask = old_mask;
  const std::string timers = req(R"({"cmd":"timers_state","id":4})");
  EXPECT_NE(timers.find("{\"ch\":2,\"counter\":"), std::string::npos) << timers;
}

}  // namespace

namespace {

// Unlike irq_state, which answers with zeros, gte_state refuses when no context is registered.
TEST_F(DeviceCommands, GeometryEngineStateNeedsAContextAndItsTracesAreEmpty) {
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(req(R"({"cmd":"gte_state","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");
  PsxCpuContext ctx{};
  // Marks the last control register and, on the next line, the first data register. The expected
  // text spans the point where one array ends and the other begins, so a wrong length or order
  // shows up.
  ctx.cop2_ctrl[31] = 0x80000000u;
  ctx.cop2_data[0] = 0x12345678u;
  debug_server_set_cpu(&ctx);
  const std::string st = req(R"({"cmd":"gte_state","id":2})");
  EXPECT_NE(st.find("\"gte_ctrl\":[\"0x00000000\""), std::string::npos) << st;
  EXPECT_NE(st.find("\"0x80000000\"],\"gte_data\":[\"0x12345678\","), std::string::npos) << st;
  // A count of 0 is accepted, and an offset of -5 is reported back as 0.
  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"gte_ring_dump","id":3,"count":0})", "{\"id\":3,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
      {R"({"cmd":"gte_intpl_dump","id":4,"offset":-5})", "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
      {R"({"cmd":"gte_frame_stats","id":5})", "{\"id\":5,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
      {R"({"cmd":"gte_latch_dump","id":6})", "{\"id\":6,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.request), c.reply) << c.request;
}

}  // namespace

#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu_precise.h"

namespace {

TEST_F(DeviceCommands, PgxpSwitchesAndTolerance) {
  // Tolerance and both switches are process-wide settings, so they are saved before the commands
  // change them.
  const float tol = pgxp_tolerance();
  const int geom = gte_geometry_correction_enabled(), tex = gpu_texture_correction_enabled();
  // Gives the tolerance a known value, so the 0.500 in the next reply shows that text which is not
  // a number leaves it unchanged.
  pgxp_set_tolerance(0.5f);
  EXPECT_NE(req(R"({"cmd":"pgxp","id":1,"tolerance":"abc"})").find("\"tolerance\":0.500,"), std::string::npos);
  // A negative tolerance is stored as given and not clamped to zero.
  EXPECT_NE(req(R"({"cmd":"pgxp","id":2,"tolerance":-1})").find("\"tolerance\":-1.000,"), std::string::npos);
  // Turned on beforehand, so that the request that names only the texture switch can be seen to
  // leave geometry at 1.
  gte_geometry_correction_set(1);
  req(R"({"cmd":"pgxp","id":3,"texture":0})");
  EXPECT_EQ(gpu_texture_correction_enabled(), 0);
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
  const std::string g = req(R"({"cmd":"geom_correction","id":4})");
  EXPECT_EQ(g.rfind("{\"id\":4,\"ok\":true,\"geometry_correction\":1,", 0), 0u) << g;
  EXPECT_NE(g.find("\"pgxp\":{\"enabled\":"), std::string::npos);
  pgxp_set_tolerance(tol);
  gte_geometry_correction_set(geom);
  gpu_texture_correction_set(tex);
}

}  // namespace

namespace {

TEST_F(DeviceCommands, RendererRingsWithoutAnOpenGlPipeline) {
  // The rectangle would end at 1000 + 100 = 1100, past the 1024-pixel width of video memory. One
  // message covers both that and an inactive pipeline.
  EXPECT_EQ(req(R"({"cmd":"gl_fbo_peek","id":1,"x":1000,"w":100})"),
            "{\"id\":1,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
  // Only the start is compared, because the total depends on what the process has recorded so far.
  EXPECT_EQ(req(R"({"cmd":"gl_coh_ring","id":2,"frame_min":999999})").rfind("{\"id\":2,\"ok\":true,\"total\":", 0), 0u);
  // A minimum frame far beyond the reach of a test run filters out every event, so the list must
  // be empty.
  EXPECT_NE(req(R"({"cmd":"gl_coh_ring","id":3,"frame_min":2000000000})").find(",\"events\":[]}"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"gl_interp","id":4})").rfind("{\"id\":4,\"ok\":true,\"enabled\":", 0), 0u);
  EXPECT_EQ(req(R"({"cmd":"present_ring","id":5,"n":0})").rfind("{\"id\":5,\"ok\":true,\"total\":", 0), 0u);
}

}  // namespace

namespace {

TEST_F(DeviceCommands, MirrorComparisonNeedsTheOpenGlPipeline) {
  // This command takes no rectangle, so its error names only the inactive pipeline, unlike that of
  // gl_fbo_peek.
  EXPECT_EQ(req(R"({"cmd":"gl_vram_diff","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n");
}

}  // namespace

// frame_perf: while the aggregates hold no samples (the back end issues no timer queries) the
// reply is the error; with samples (a stand-in aggregate) the keys come in order with the derived
// per-primitive, canonical and per-pass values.
TEST_F(DeviceCommands, FramePerfAnswersNoSamplesOrTheAggregatesInOrder) {
  // Must be sent before the hooks below are replaced, while there are still no samples.
  EXPECT_EQ(req(R"({"cmd":"frame_perf","id":1})"),
            "{\"id\":1,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
            "yet)\"}\n");
  // Copies the whole hook table by value, so one assignment later puts back all four hooks
  // replaced here.
  const DebugRenderDiag saved = g_debug_render_diag;
  g_debug_render_diag.perf_aggregate = [](int selector, double out[18]) {
    // The slots are read by position: 0 is the sample count, 1 and 2 total time average and
    // maximum, 3 emulation CPU, 4 present wall time, 5 and 6 scene GPU, 7 and 8 present GPU, 9
    // primitives. Slots 10 to 12 hold mirror average, maximum and passes, then come CPU flush, CPU
    // wide, batches, wide sets and framebuffer creations.
    static const double all[18] = {12, 16.5, 20.25, 3.125, 1.5, 4, 6, 0.5, 0.75, 2000.4, 0, 0, 0, 0, 0, 0, 0, 0};
    static const double wide[18] = {5, 17, 0, 3, 0, 5, 7, 0.6, 0, 1000, 2, 3, 4, 0.25, 0.125, 10.5, 2, 0.2};
    static const double a43[18] = {7, 16, 0, 3.2, 0, 3, 4.5, 0.4, 0, 0, 0, 0, 0, 0.3, 0, 9, 0, 0};
    // A negative selector asks for all frames, 1 for the wide ones, and any other value gets the
    // 4:3 set.
    const double *v = selector < 0 ? all : (selector == 1 ? wide : a43);
    for (int i = 0; i < 18; ++i) out[i] = v[i];
    // The return value is the sample count, and the three agree: 5 wide frames and 7 at 4:3 make
    // 12.
    return selector < 0 ? 12 : int(v[0]);
  };
  g_debug_render_diag.batch_diag = [](u64 out[8]) {
    // The first counter is 100 and not 0, so it cannot be mistaken for a slot that was never
    // filled.
    for (int i = 0; i < 8; ++i) out[i] = i ? u64(i) : 100u;
  };
  g_debug_render_diag.perf_tex_frac = [] { return 2.0 / 3.0; };
  g_debug_render_diag.get_ws_ablate = [] { return 2; };
  const std::string r = req(R"({"cmd":"frame_perf","id":2})");
  g_debug_render_diag = saved;
  // For the wide set, 5 ms of scene time over 1000 primitives is 5 us each, 5 - 2 ms of mirror
  // time leaves 3 ms canonical, and 2 ms over 4 passes is 500 us per pass. The 4:3 set has no
  // primitives, and its per-primitive time is reported as 0 with no division by zero. The
  // primitive average of 2000.4 prints as 2000.
  EXPECT_EQ(r,
            "{\"id\":2,\"ok\":true,\"samples\":12,\"wide_frames\":5,\"frames_4_3\":7,\"tex_frac\":0.667,\"ws_ablate\":2,"
            "\"batch_diag\":[100,1,2,3,4,5,6,7],"
            "\"all\":{\"total_ms_avg\":16.500,\"total_ms_max\":20.250,\"emu_cpu_ms_avg\":3.125,\"present_wall_ms_avg\":1.500,"
            "\"scene_gpu_ms_avg\":4.000,\"scene_gpu_ms_max\":6.000,\"present_gpu_ms_avg\":0.500,"
            "\"present_gpu_ms_max\":0.750,\"prims_avg\":2000},"
            "\"wide_16_9\":{\"n\":5,\"total_ms_avg\":17.000,\"emu_cpu_ms_avg\":3.000,\"scene_gpu_ms_avg\":5.000,"
            "\"scene_gpu_ms_max\":7.000,\"present_gpu_ms_avg\":0.600,\"prims_avg\":1000,\"per_prim_us\":5.000,"
            "\"mirror_gpu_ms_avg\":2.000,\"mirror_gpu_ms_max\":3.000,\"canon_gpu_ms_avg\":3.000,\"mirror_passes_avg\":4.0,"
            "\"mirror_pass_us\":500.000,\"cpu_flush_ms_avg\":0.250,\"cpu_wide_ms_avg\":0.125,\"batches_avg\":10.5,"
            "\"wide_sets_avg\":2.0,\"fbo_creates_avg\":0.20},"
            "\"a4_3\":{\"n\":7,\"total_ms_avg\":16.000,\"emu_cpu_ms_avg\":3.200,\"scene_gpu_ms_avg\":3.000,"
            "\"scene_gpu_ms_max\":4.500,\"present_gpu_ms_avg\":0.400,\"prims_avg\":0,\"per_prim_us\":0.000,"
            "\"cpu_flush_ms_avg\":0.300,\"batches_avg\":9.0}}\n");
}

// The widescreen surface's ablation and fast present switches: a mode outside 0..3 is stored as
// 0, any non-zero "on" is 1, and no key only reports.
TEST_F(DeviceCommands, GlWideSwitchesStoreWhatTheBackEndAccepts) {
  // The order matters, since requests without a key report what the row before them stored: id 2
  // reads back the 2 from id 1, and id 6 the 1 that id 5 made out of 5.
  const struct {
    const char *line;
    const char *reply;
  } cases[] = {
      {R"({"cmd":"gl_ws_ablate","id":1,"mode":2})", "{\"id\":1,\"ok\":true,\"mode\":2}\n"},
      {R"({"cmd":"gl_ws_ablate","id":2})", "{\"id\":2,\"ok\":true,\"mode\":2}\n"},
      {R"({"cmd":"gl_ws_ablate","id":3,"mode":7})", "{\"id\":3,\"ok\":true,\"mode\":0}\n"},
      {R"({"cmd":"gl_wide_fast","id":4,"on":0})", "{\"id\":4,\"ok\":true,\"on\":0}\n"},
      {R"({"cmd":"gl_wide_fast","id":5,"on":5})", "{\"id\":5,\"ok\":true,\"on\":1}\n"},
      {R"({"cmd":"gl_wide_fast","id":6})", "{\"id\":6,\"ok\":true,\"on\":1}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(req(c.line), c.reply) << c.line;
}
