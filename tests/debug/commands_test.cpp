// Command families over the socket: input injection, save-state requests, turbo, the dispatch
// break, the frame history and the context rings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "debug/debug_internal.h"
#include "debug/frame_record.h"
#include "devices/mdec/mdec.h"
#include "host/frame/host_globals.h"
#include "debug_test_support.h"

namespace {

// Exercises many debug commands through one socket fixture and checks their effect from both
// sides: in the JSON reply and in the emulator's own globals, VRAM or getters. Most tests send a
// request, call straight into the frame recorder, GPU or motion decoder to make something happen,
// and then query again. The server, the frame counter and the GPU are shared by all tests in the
// process, so expected frame numbers are built from the current counter. This helper formats a
// byte as the two lowercase digits used in RAM dumps.
std::string byte_hex(u8 b) {
  char t[3];
  std::snprintf(t, sizeof t, "%02x", b);
  return t;
}

// There is no TearDown, so a test that changes an override, a snapshot slot or an interpreter
// global has to put it back itself.
class Commands : public testing::Test {
 protected:
  void SetUp() override { port = dbg_test_server_port(); }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(Commands, SetInputIsReportedAndReachesThePadSampling) {
  // Quoted button values are read as hexadecimal. The ry of 300 is beyond a byte and is held at
  // 255, while the three axes not given take the centre value 128.
  EXPECT_EQ(req(R"({"cmd":"set_input","id":1,"buttons":"FFFE","ry":300})"),
            "{\"id\":1,\"ok\":true,\"buttons_active_low\":\"0xFFFE\"}\n");
  const std::string pad = req(R"({"cmd":"pad_status","id":2})");
  // 65534 is 0xFFFE in decimal.
  EXPECT_NE(pad.find("\"override\":65534,\"override_frames\":0,\"override_axes\":[128,128,128,255],\"override_axes_valid\":true"),
            std::string::npos)
      << pad;
  EXPECT_EQ(pad.substr(pad.size() - 2), "}\n");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
  u32 axes = 0;
  EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
  // The four axes are packed one byte each with ry on top, so 255 after three times 128 gives
  // 0xFF808080.
  EXPECT_EQ(axes, 0xFF808080u);
  EXPECT_EQ(req(R"({"cmd":"set_input","id":3,"buttons":1000})"), "{\"id\":3,\"ok\":true,\"buttons_active_low\":\"0x03E8\"}\n")
      << "a bare number is decimal";
  EXPECT_EQ(req(R"({"cmd":"clear_input","id":4})"), "{\"id\":4,\"ok\":true}\n");
  // -1 can mean "no override" because each valid pad word lies between 0 and 65535.
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
}

TEST_F(Commands, PressAndRouteChecks) {
  // The rows depend on each other: the route is emptied, refuses to start, gets one step, starts,
  // and then refuses another step while active. 65536 is the first value too large for a pad word.
  // No frame is recorded between start and status, so the index is still 0 and both frames of the
  // step remain.
  struct Case {
    const char *line;
    const char *reply;
  } cases[] = {
      {R"({"cmd":"press","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {R"({"cmd":"press","id":1,"buttons":-1})", "{\"id\":1,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {R"({"cmd":"input_route_clear","id":2})", "{\"id\":2,\"ok\":true}\n"},
      {R"({"cmd":"input_route_start","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"input route is empty\"}\n"},
      {R"({"cmd":"input_route_append","id":4})", "{\"id\":4,\"ok\":false,\"error\":\"frames must be positive\"}\n"},
      {R"({"cmd":"input_route_append","id":5,"frames":2,"buttons":65536})",
       "{\"id\":5,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n"},
      {R"({"cmd":"input_route_append","id":6,"frames":2,"buttons":65534})", "{\"id\":6,\"ok\":true,\"steps\":1}\n"},
      {R"({"cmd":"input_route_start","id":7})", nullptr},
      {R"({"cmd":"input_route_append","id":8,"frames":1,"buttons":1})", "{\"id\":8,\"ok\":false,\"error\":\"input route is active\"}\n"},
      {R"({"cmd":"input_route_status","id":9})", "{\"id\":9,\"ok\":true,\"active\":true,\"steps\":1,\"index\":0,\"remaining\":2}\n"},
      {R"({"cmd":"clear_input","id":10})", "{\"id\":10,\"ok\":true}\n"},
      {R"({"cmd":"press","id":11,"buttons":0,"frames":0})", "{\"id\":11,\"ok\":true,\"buttons_active_low\":\"0x0000\"}\n"},
  };
  for (const Case &c : cases) {
    const std::string r = req(c.line);
    // The reply to start carries a frame number that depends on the frames recorded before, so its
    // row has a null reply and only the fixed beginning is compared.
    if (c.reply) EXPECT_EQ(r, c.reply) << c.line;
    else EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"steps\":1,\"start_frame\":", 0), 0u) << r;
  }
  EXPECT_EQ(debug_server_get_input_override(), 0) << "zero is a valid pad word, held with frames 0";
  req(R"({"cmd":"clear_input","id":12})");
}

TEST_F(Commands, SavestateTurboAndRunControl) {
  // The savestate rows fail one check later each time: slot, op, the spelling of op (case
  // matters), and last the storage itself. Turbo takes either on or enabled, and its state row
  // reads back the 0 set just before. A break range whose lo equals hi is empty and is refused.
  struct Case {
    const char *line;
    const char *reply;
  } cases[] = {
      {R"({"cmd":"savestate","id":1,"op":"save"})", "{\"id\":1,\"ok\":false,\"error\":\"missing slot\"}\n"},
      {R"({"cmd":"savestate","id":1,"slot":0})", "{\"id\":1,\"ok\":false,\"error\":\"missing op\"}\n"},
      {R"({"cmd":"savestate","id":1,"slot":0,"op":"SAVE"})", "{\"id\":1,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
      {R"({"cmd":"savestate","id":1,"slot":12,"op":"load"})", "{\"id\":1,\"ok\":false,\"error\":\"savestate request refused: load rejected: storage is not configured\"}\n"},
      {R"({"cmd":"turbo","id":2})", "{\"id\":2,\"ok\":false,\"error\":\"missing enabled\"}\n"},
      {R"({"cmd":"turbo","id":2,"on":1})", "{\"id\":2,\"ok\":true,\"enabled\":1}\n"},
      {R"({"cmd":"turbo","id":2,"enabled":0})", "{\"id\":2,\"ok\":true,\"enabled\":0}\n"},
      {R"({"cmd":"turbo_state","id":3})", "{\"id\":3,\"ok\":true,\"enabled\":0}\n"},
      {R"({"cmd":"continue","id":4})", "{\"id\":4,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
      {R"({"cmd":"dirty_break_range","id":5,"lo":"100","hi":"100"})", "{\"id\":5,\"ok\":false,\"error\":\"invalid range\"}\n"},
      {R"({"cmd":"dirty_break_range","id":5,"lo":"100"})", "{\"id\":5,\"ok\":false,\"error\":\"missing hi\"}\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(req(c.line), c.reply) << c.line;
  EXPECT_EQ(req(R"({"cmd":"dirty_break_range","id":6,"lo":"80010000","hi":"80010004"})"),
            "{\"id\":6,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010004\"}\n");
  // The dispatch check is called directly, with no cpu context, for an address at the lower bound
  // of the range. It returns 1 for the hit.
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 1);
  const std::string st = req(R"({"cmd":"dirty_break_state","id":7})");
  // A single hit uses the break up: active drops to false, but the range and the target stay
  // readable. The server is not left paused either.
  EXPECT_NE(st.find("\"active\":false,\"lo\":\"0x80010000\""), std::string::npos) << st;
  EXPECT_NE(st.find("\"target\":\"0x80010000\""), std::string::npos) << st;
  EXPECT_NE(st.find("\"paused\":false}"), std::string::npos);
}

TEST_F(Commands, FrameHistoryWindowAndSnapshots) {
  EXPECT_EQ(req(R"({"cmd":"set_snapshot","id":1,"slot":4,"addr":"80001000"})"),
            "{\"id\":1,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n");
  EXPECT_EQ(req(R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":"80001000"})"),
            "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80001000\"}\n");
  // The byte is written before the frames are recorded, so each of the five snapshots of slot 1
  // contains it, at offset 0x10 of the region.
  req(R"({"cmd":"write_ram","id":2,"addr":"80001010","val":"C3"})");
  // Earlier tests may already have recorded frames. The five new ones are numbered first to first
  // + 4.
  const u64 first = s_frame_count;
  for (int i = 0; i < 5; ++i) debug_server_record_frame();
  EXPECT_EQ(s_frame_count, first + 5);
  const std::string h = req(R"({"cmd":"history","id":3})");
  // Oldest is expected to be 0, so this holds only while the history has not yet dropped its first
  // frame.
  EXPECT_NE(h.find("\"count\":" + std::to_string(first + 5) + ",\"oldest\":0,\"newest\":" + std::to_string(first + 4)),
            std::string::npos)
      << h;
  const std::string f = std::to_string(first + 2);
  // Only the first of the two bytes was set here. The second is whatever RAM holds, so it is read
  // live, which works because nothing writes it after the frames were recorded.
  EXPECT_EQ(req(R"({"cmd":"read_frame_ram","id":4,"frame":)" + f + R"(,"addr":"80001010","len":2})"),
            "{\"id\":4,\"ok\":true,\"frame\":" + f + ",\"addr\":\"0x80001010\",\"len\":2,\"hex\":\"c3" +
                byte_hex(psx_read_byte(0x80001011u)) + "\"}\n");
  // The region is 128 bytes long and ends at 0x80001080. Eight bytes from 0x80001079 reach up to
  // 0x80001081, and a partly covered read is refused as a whole.
  EXPECT_EQ(req(R"({"cmd":"read_frame_ram","id":5,"frame":)" + f + R"(,"addr":"80001079","len":8})"),
            "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n")
      << "one byte past the region";
  EXPECT_EQ(req(R"({"cmd":"get_frame","id":6,"frame":99999999})"), "{\"id\":6,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
  EXPECT_NE(req(R"({"cmd":"get_frame","id":6,"frame":)" + f + "}").find("\"last_func\":\"(no tracking)\",\"gpr\":[\"0x00001000\""),
            std::string::npos);
  // Both ends are included, so 10 to 210 is 201 frames, one above the limit.
  EXPECT_EQ(req(R"({"cmd":"frame_range","id":7,"start":10,"end":210})"),
            "{\"id\":7,\"ok\":false,\"error\":\"max 200 frames per request\"}\n");
  // An end before the start is an empty window, not an error.
  EXPECT_EQ(req(R"({"cmd":"frame_range","id":7,"start":10,"end":9})"), "{\"id\":7,\"ok\":true,\"frames\":[]}\n");
  // A window ending at the largest int overflowed the frame counter and wrote past the reply.
  for (const char *cmd : {"frame_range", "frame_timeseries"}) {
    // This window has only 48 frames, so it passes the size limit and really reaches the last int.
    const std::string r = req(std::string(R"({"cmd":")") + cmd + R"(","id":7,"start":2147483600,"end":2147483647})");
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n") << cmd;
    // The seventh character tells the two commands apart, r for range and t for timeseries. They
    // mark a frame that is not in the history differently: an object with available false, or a
    // plain null.
    EXPECT_NE(r.find(cmd[6] == 'r' ? "{\"frame\":2147483647,\"available\":false}]}" : "null,null]}"), std::string::npos)
        << r;
  }
  // The window runs from first + 2 to first + 6, but the newest frame is first + 4. The last two
  // places must be null, so the list keeps one place per frame asked for.
  const std::string ts = req(R"({"cmd":"frame_timeseries","id":8,"start":)" + f + ",\"end\":" + std::to_string(first + 6) + "}");
  EXPECT_NE(ts.find("\"f\":" + f + ","), std::string::npos) << ts;
  EXPECT_NE(ts.find(",null]}"), std::string::npos) << "a frame not recorded yet is null";
  EXPECT_EQ(req(R"({"cmd":"first_failure","id":9})"), "{\"id\":9,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  // Address 0 turns the slot off, which also cleans up after this test.
  EXPECT_EQ(req(R"({"cmd":"set_snapshot","id":10,"slot":1,"addr":0})"), "{\"id\":10,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}\n");
  EXPECT_NE(req(R"({"cmd":"get_snapshots","id":11})").find("{\"slot\":1,\"addr\":\"0x00000000\",\"active\":0}"), std::string::npos);
  const std::string stats = req(R"({"cmd":"display_ring_stats","id":12})");
  EXPECT_EQ(stats.rfind("{\"id\":12,\"ok\":true,\"capacity\":64,", 0), 0u) << stats;
}

TEST_F(Commands, ContextRingsOnEmptyAndFilteredInput) {
  // No frame is both at least 10 and at most 5, so the filter lets nothing through whatever the
  // ring holds.
  const std::string ic = req(R"({"cmd":"irqctx_ring","id":1,"frame_lo":10,"frame_hi":5})");
  // The expected ending is exactly 15 characters long, so a count such as 10 would not match.
  EXPECT_EQ(ic.substr(ic.size() - 15), "],\"emitted\":0}\n") << ic;
  const std::string fc = req(R"({"cmd":"freeze_check","id":2,"window":0})");
  // The window is held between 1 and 65536, so 0 is raised to 1 and 100000 is lowered to 65536.
  EXPECT_NE(fc.find("\"window\":1,"), std::string::npos) << fc;
  EXPECT_NE(req(R"({"cmd":"freeze_check","id":2,"window":100000})").find("\"window\":65536,"), std::string::npos);
  EXPECT_EQ(req(R"({"cmd":"d44_ring","id":3})").rfind("{\"id\":3,\"ok\":true,\"total\":", 0), 0u);
}

// The interpreter's last precise slice, its first jump to address 0 and the asynchronous returns
// are what freeze_check prints; the nesting gate's four reasons add up to the blocked re-entries.
TEST_F(Commands, FreezeCheckPrintsWhatTheInterpreterAndTheGateKept) {
  // These globals belong to the interpreter, so their values are kept and written back at the end.
  // The checks in between are all EXPECT, so a failed one still lets the test reach the restore.
  // An ASSERT here would return early and leave the planted values behind.
  struct Saved {
    u32 slice[8], pczero[5];
    u64 rfe_set;
  } saved{{g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
           g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable},
          {g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe},
          g_async_rfe_set_count};
  // Nearly every field gets a value of its own, so a reply that mixes up two of them is noticed.
  g_slice_last_block = 0x80012340u;
  g_slice_last_first_pc = 0x80012344u;
  g_slice_last_first_insn = 0x24020007u;
  g_slice_last_committed = 0x80012350u;
  g_slice_last_istat = 0x5u;
  g_slice_last_imask = 0x4u;
  g_slice_last_sr = 0x401u;
  g_slice_entry_deliverable = 1;
  g_pczero_addr = 0x80020000u;
  g_pczero_ra = 0x80030008u;
  g_pczero_in_exc = 1;
  g_pczero_async_rfe = 0x80040000u;
  g_pczero_dirty_safe = 0x80050000u;
  g_async_rfe_set_count = 3;
  const std::string fc = req(R"({"cmd":"freeze_check","id":4})");
  const struct {
    const char *key, *value;
  } expected[] = {
      {"async_rfe_set", "3"},
      {"slice_block", "\"0x80012340\""},
      {"slice_first_pc", "\"0x80012344\""},
      {"slice_first_insn", "\"0x24020007\""},
      {"slice_committed", "\"0x80012350\""},
      {"slice_istat", "\"0x00000005\""},
      {"slice_imask", "\"0x00000004\""},
      {"slice_sr", "\"0x00000401\""},
      {"slice_entry_deliverable", "1"},
      {"pczero_addr", "\"0x80020000\""},
      {"pczero_ra", "\"0x80030008\""},
      {"pczero_in_exc", "1"},
      {"pczero_async_rfe", "\"0x80040000\""},
      {"pczero_dirty_safe", "\"0x80050000\""},
  };
  // The comma after the value is part of the search, so an expected 1 does not match a longer
  // number such as 10.
  for (const auto &e : expected)
    EXPECT_NE(fc.find("\"" + std::string(e.key) + "\":" + e.value + ","), std::string::npos) << e.key << "\n" << fc;
  // Skips the key, its two quotes and the colon, which is the + 3, and reads the number there. A
  // missing key gives -1, which can't equal a counter.
  const auto number = [&](const char *key) {
    const size_t at = fc.find("\"" + std::string(key) + "\":");
    return at == std::string::npos ? -1ll : std::atoll(fc.c_str() + at + std::strlen(key) + 3);
  };
  u64 depth = 0, rfe = 0, reason = 0, iec = 0;
  // The counters are read after the reply was made and compared exactly, so no interrupt check
  // that moves them may run in between.
  psx_interrupt_nestgate_diag(&depth, &rfe, &reason, &iec);
  EXPECT_EQ(number("nestgate_depth"), static_cast<long long>(depth)) << fc;
  EXPECT_EQ(number("nestgate_rfepend"), static_cast<long long>(rfe)) << fc;
  EXPECT_EQ(number("nestgate_escreason"), static_cast<long long>(reason)) << fc;
  EXPECT_EQ(number("nestgate_iec"), static_cast<long long>(iec)) << fc;
  EXPECT_EQ(number("nestgate_depth") + number("nestgate_rfepend") + number("nestgate_escreason") +
                number("nestgate_iec"),
            number("exception_reentry_blocks"))
      << fc;
  // The indexes follow the order in which saved was filled above. A field added to one list must
  // be added at the same place in the other.
  g_slice_last_block = saved.slice[0];
  g_slice_last_first_pc = saved.slice[1];
  g_slice_last_first_insn = saved.slice[2];
  g_slice_last_committed = saved.slice[3];
  g_slice_last_istat = saved.slice[4];
  g_slice_last_imask = saved.slice[5];
  g_slice_last_sr = saved.slice[6];
  g_slice_entry_deliverable = saved.slice[7];
  g_pczero_addr = saved.pczero[0];
  g_pczero_ra = saved.pczero[1];
  g_pczero_in_exc = saved.pczero[2];
  g_pczero_async_rfe = saved.pczero[3];
  g_pczero_dirty_safe = saved.pczero[4];
  g_async_rfe_set_count = saved.rfe_set;
}

}  // namespace

namespace {

TEST_F(Commands, PresentShotIsHandedToTheHostFrame) {
  // Before any request both the sequence number and the written flag are 0.
  EXPECT_EQ(req(R"({"cmd":"present_shot_seq","id":1})"), "{\"id\":1,\"ok\":true,\"seq\":0,\"wrote\":0}\n");
  // Headless mode has no window to read back from, so the request is refused instead of being
  // staged for a frame that never comes.
  g_headless = 1;
  EXPECT_EQ(req(R"({"cmd":"present_shot","id":2,"path":"shot.png"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which "
            "has no present readback)\"}\n");
  g_headless = 0;
  const std::string staged = req(R"({"cmd":"present_shot","id":3,"path":"shot.png"})");
  EXPECT_NE(staged.find("\"ok\":true"), std::string::npos) << staged;
  // Staging only leaves the request for the host frame. No host frame runs here, so seq is still
  // 0. The search begins at the file name because a directory may stand before it in the reply.
  EXPECT_NE(staged.find("shot.png\",\"staged\":true,\"seq\":0}"), std::string::npos) << staged;
  // A path that climbs out of its directory with .. is refused.
  EXPECT_NE(req(R"({"cmd":"present_shot","id":4,"path":"../shot.png"})").find("\"ok\":false"), std::string::npos);
}

}  // namespace

// The display ring's crop is the displayed area as the display fetch reads it, wrapping at the
// right and bottom edges of VRAM.
TEST_F(Commands, DisplayRingCropWrapsAtTheVramEdges) {
  // Resets the GPU first, since earlier tests in the process may have used it.
  gpu_init();
  gpu_write_gp1(0x03000000u);                          // display on
  gpu_write_gp1(0x05000000u | (500u << 10) | 1000u);   // display area starts at (1000, 500)
  u16 *vram = gpu_get_vram();
  ASSERT_NE(vram, nullptr);
  // The pattern changes from column to column and row to row, so a crop shifted by a pixel or a
  // line does not match. For example (1000, 500) holds 72500 & 0x7FFF = 6964, while (0, 500) holds
  // 32732.
  for (u32 y = 0; y < GPU_VRAM_HEIGHT; ++y)
    for (u32 x = 0; x < GPU_VRAM_WIDTH; ++x) vram[y * GPU_VRAM_WIDTH + x] = static_cast<u16>((x * 7 + y * 131) & 0x7FFF);
  gpu_display_info d;
  gpu_get_display_info(&d);
  // These are ASSERTs because the rest proves nothing about wrapping unless the area really
  // crosses both edges.
  ASSERT_EQ(d.display_x, 1000);
  ASSERT_GT(d.display_x + d.width, GPU_VRAM_WIDTH) << "the area must cross the right edge";
  ASSERT_GT(d.display_y + d.height, GPU_VRAM_HEIGHT) << "and the bottom edge";
  // Taken before recording, because recording moves the counter on. The mask picks the slot, which
  // works as a remainder only while the ring size is a power of two.
  const u64 frame = s_frame_count;
  debug_server_record_frame();
  const DisplayRingEntry &e = s_disp_ring[frame & (DISP_RING_SIZE - 1)];
  ASSERT_EQ(e.valid, 1);
  ASSERT_EQ(e.frame, static_cast<u32>(frame));
  int mismatches = 0;
  for (u32 row = 0; row < e.h; ++row)
    for (u32 col = 0; col < e.w; ++col) {
      // VRAM is 1024 by 512, so column 24 of the crop comes from x = 1024 % 1024 = 0, and row 12
      // comes from y = 0.
      const u32 x = (1000 + col) % GPU_VRAM_WIDTH, y = (500 + row) % GPU_VRAM_HEIGHT;
      // The counter goes up for each wrong pixel, but only the first three are printed, so a
      // broken crop does not flood the log.
      if (e.crop[row * e.w + col] != vram[y * GPU_VRAM_WIDTH + x] && mismatches++ < 3)
        ADD_FAILURE() << "crop (" << col << ", " << row << ")";
    }
  EXPECT_EQ(mismatches, 0);
  // The slot must also give back the whole VRAM, not just the crop. A pixel takes two bytes, hence
  // the factor 2 in the comparison.
  std::vector<u16> copy(GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
  display_ring_entry_vram(e, copy.data());
  EXPECT_EQ(std::memcmp(copy.data(), vram, GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2), 0);
}

// Each slot's VRAM copy refreshes only rows written since the slot was last used, and still
// equals VRAM as it was at its frame: fills between frames, a slot reused after a full lap of the
// ring, and a whole-VRAM upload.
TEST_F(Commands, DisplayRingVramCopiesFollowEveryWrite) {
  gpu_init();
  gpu_write_gp1(0x03000000u);
  const u16 *vram = gpu_get_vram();
  ASSERT_NE(vram, nullptr);
  // A GP0 fill is three words: the command with its colour, the position with y in the upper half,
  // and the size with the height in the upper half. All three must be sent, or the GPU takes the
  // next word as part of this fill.
  const auto fill = [](u32 x, u32 y, u32 w, u32 h, u32 rgb) {
    gpu_write_gp0(0x02000000u | rgb);
    gpu_write_gp0((y << 16) | x);
    gpu_write_gp0((h << 16) | w);
  };
  // The counter already points past the frame just recorded, so the newest slot is one back. A
  // failed ASSERT leaves only this lambda, and the test goes on with its next step.
  const auto check_latest = [&](const char *what) {
    const DisplayRingEntry &e = s_disp_ring[(s_frame_count - 1) & (DISP_RING_SIZE - 1)];
    ASSERT_EQ(e.valid, 1) << what;
    std::vector<u16> copy(GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
    display_ring_entry_vram(e, copy.data());
    EXPECT_EQ(std::memcmp(copy.data(), vram, GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2), 0) << what;
  };
  // With 64 slots this makes 67 frames, so the last three reuse slots 0 to 2 of the lap. Each fill
  // has a new place and colour: at i = 37 it is x 80, y 259 and three rows high. The lowest row
  // reached stays inside VRAM, since y is below 500 and the height is at most 5.
  for (u32 i = 0; i < DISP_RING_SIZE + 3; ++i) {
    fill(16 * (i % 32), (i * 7) % 500, 16, 1 + i % 5, 0x10 * (i + 1));
    debug_server_record_frame();
    check_latest("after a fill");
  }
  // A full lap without writes brings each slot up to date, so the next fill is the only change a
  // slot has to pick up.
  for (u32 i = 0; i < DISP_RING_SIZE; ++i) debug_server_record_frame();
  // vram points at live memory, so the contents before the fill have to be copied now to compare
  // with later.
  const std::vector<u16> before_fill(vram, vram + GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
  fill(0, 200, 64, 3, 0xFF);
  debug_server_record_frame();
  check_latest("a quiet lap, then one fill");
  // The frame before keeps the rows as they were: slots share a row only while nothing wrote it.
  {
    // Two back is the last frame of the quiet lap. It must still show rows 200 to 202 as they
    // were, although the newer frame next to it has them filled.
    const DisplayRingEntry &prev = s_disp_ring[(s_frame_count - 2) & (DISP_RING_SIZE - 1)];
    std::vector<u16> copy(GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
    display_ring_entry_vram(prev, copy.data());
    EXPECT_EQ(copy, before_fill) << "the frame before the fill";
  }
  std::vector<u16> picture(GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
  // Multiplying by a large odd constant scatters the values over the picture. The product is
  // formed before the shift, so i = 1 gives 2654435761 >> 17 = 20251.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<u16>(i * 2654435761u >> 17);
  // This upload goes straight to the renderer and not through GP0, so row tracking has to notice
  // writes made on that path too.
  gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, picture.data());
  debug_server_record_frame();
  check_latest("a whole-VRAM upload");
}

namespace {

TEST_F(Commands, MotionDecoderStateTraceAndMovieState) {
  // Resets the decoder so that the counts below start from zero.
  mdec_init();
  mdec_write(MDEC_DATA_PORT, 0x38000004u);  // 15-bit decode collecting four words
  mdec_write(MDEC_DATA_PORT, 0);
  const std::string st = req(R"({"cmd":"mdec_state","id":1})");
  // The command asks for four words, which is eight halfwords. The one data word written after it
  // supplies two of them, so the decoder is still collecting input.
  EXPECT_EQ(st.rfind("{\"id\":1,\"ok\":true,\"command\":\"0x38000004\",\"expected_halfwords\":8,\"input_count\":2,", 0), 0u)
      << st;
  // The depth comes from bits 27 and 28 of the command word: both are set in 0x38000004, which
  // gives 3, the 15-bit format.
  EXPECT_NE(st.find("\"output_depth\":3,"), std::string::npos) << st;
  EXPECT_NE(st.find(",\"trace_total\":0}\n"), std::string::npos) << st;

  // With nothing traced, the bounds are all 0 and the list is empty, not an error.
  EXPECT_EQ(req(R"({"cmd":"mdec_trace","id":2})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(req(R"({"cmd":"mdec_trace","id":3,"seq_hi":"0x100","count":0})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n")
      << "seq_hi never exceeds the total";
  EXPECT_EQ(req(R"({"cmd":"mdec_trace_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");

  const std::string fmv = req(R"({"cmd":"fmv_state","id":5})");
  EXPECT_EQ(fmv.rfind("{\"id\":5,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,", 0), 0u) << fmv;
  // The expected count is read from the decoder itself, so the check holds whatever other tests
  // decoded before.
  EXPECT_NE(fmv.find("\"mdec_decode_count\":" + std::to_string(mdec_get_decode_count()) + ","), std::string::npos)
      << fmv;
}

}  // namespace
