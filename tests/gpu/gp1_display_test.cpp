// GP1 display control, GPUSTAT, the displayed rectangle and the vblank hand-over.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu/gpu_internal.h"
#include "gpu/widescreen.h"
#include "gpu_test_support.h"
#include "tests/temp_dir.h"

using namespace gpu_test;

namespace {

class Gp1Test : public GpuTest {};

gpu_display_info info() {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  return d;
}

TEST_F(Gp1Test, ResetState) {
  const gpu_display_info d = info();
  EXPECT_EQ(d.disabled, 1);
  EXPECT_EQ(g_gpu.h_display_x1, 512);
  EXPECT_EQ(g_gpu.h_display_x2, 3072);
  EXPECT_EQ(g_gpu.v_display_y1, 16);
  EXPECT_EQ(g_gpu.v_display_y2, 256);
  EXPECT_EQ(gpu_read_gpustat() & 0x1C000000u, 0x14000000u);  // ready bits, no GPUREAD data
}

TEST_F(Gp1Test, DisplayWidthTable) {
  struct Case {
    u32 mode;   // GP1(08) bits
    u32 range;  // GP1(06) parameter
    int width;
  } cases[] = {
      {1, 0xC60260, 320},          // ((3168 - 608) / 8 + 2) & ~3
      {3, 0x000C00, 640},          // x2 <= x1: nominal width
      {0, 0x000C00, 256},
      {0x40, 0x000C00, 368},       // 368-pixel mode
      {0x40, 0xC60260, 364},       // (2560 / 7 + 2) & ~3
      {3, 0xFFF000, 640},          // capped at 640
      {0, 0x201200, 4},            // a computed width of 0 becomes 4
  };
  for (const Case &c : cases) {
    gp1(0x08000000u | c.mode);
    gp1(0x06000000u | c.range);
    EXPECT_EQ(info().width, c.width) << std::hex << c.mode << " " << c.range;
  }
}

TEST_F(Gp1Test, DisplayHeightAndOffsetTable) {
  struct Case {
    u32 mode;
    int y1, y2, height, offset;
  } cases[] = {
      {0, 16, 256, 240, 0},
      {0, 40, 280, 216, 12},   // clamped to 40..256
      {8, 20, 308, 288, 1},    // PAL
      {0, 100, 50, 240, -61},  // empty range
      {4, 16, 256, 480, 0},    // 480-line mode doubles
  };
  for (const Case &c : cases) {
    gp1(0x08000000u | c.mode);
    gp1(0x07000000u | static_cast<u32>(c.y1) | static_cast<u32>(c.y2) << 10);
    const gpu_display_info d = info();
    EXPECT_EQ(d.height, c.height) << c.y1 << ".." << c.y2;
    EXPECT_EQ(d.screen_offset_y, c.offset) << c.y1 << ".." << c.y2;
  }
}

TEST_F(Gp1Test, DisplayAreaAndRememberedBases) {
  gp1(0x05000140u);
  const gpu_display_info d = info();
  EXPECT_EQ(d.display_x, 320);
  EXPECT_EQ(d.display_y, 0);
  const int count = ws_fb_base_count;
  gp1(0x05000140u);
  EXPECT_EQ(ws_fb_base_count, count);
}

TEST_F(Gp1Test, InformationRequests) {
  gp0({0xE2012345u, 0xE3000000u | (7u << 10) | 5u, 0xE4000000u | (200u << 10) | 300u,
       0xE5000000u | ((0x7FFu & static_cast<u32>(-3)) << 11) | 9u});
  struct Case {
    u32 word;
    u32 expect;
  } cases[] = {{0x10000002u, 0x12345u},
               {0x10000003u, (7u << 10) | 5u},
               {0x10000004u, (200u << 10) | 300u},
               {0x10000005u, ((static_cast<u32>(-3) << 11) & 0x3FF800u) | 9u},
               {0x10000007u, 2u},
               {0x10000008u, 0u}};
  for (const Case &c : cases) {
    gp1(c.word);
    EXPECT_EQ(gpu_read_gpuread(), c.expect) << std::hex << c.word;
  }
  gp1(0x10000001u);  // leaves the latch
  EXPECT_EQ(gpu_read_gpuread(), 0u);
}

TEST_F(Gp1Test, UnknownCommandHalts) {
  const test_files::TempDir temp("gpu_gp1");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path().string();
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::exit(3);
        gpu_write_gp1(0x09000001u);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream f(dir + "/psx_last_run_report.json");
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("GPU GP1 unknown command 0x09 (word 0x09000001)"), std::string::npos);
}

TEST_F(Gp1Test, GpustatFields) {
  gp0({0xE1000000u | 0x7FFu});  // texture page, blending, depth, dither, draw to display
  gp0({0xE6000003u});
  gp1(0x08000000u | 0x7Fu);
  gp1(0x03000000u);
  gp1(0x04000002u);
  const u32 s = gpu_read_gpustat();
  EXPECT_EQ(s & 0x7FFu, 0x7FFu);
  EXPECT_EQ((s >> 11) & 3u, 3u);   // mask set and check
  EXPECT_EQ((s >> 15) & 1u, 0u);   // texture disable (E1 bit 11) clear
  EXPECT_EQ((s >> 16) & 0x7Fu, 0x7Fu);
  EXPECT_EQ((s >> 23) & 1u, 0u);   // display enabled
  EXPECT_EQ((s >> 25) & 1u, 1u);   // DMA direction nonzero
  EXPECT_EQ((s >> 29) & 3u, 2u);
}

// A GPU state other than the reset one, loaded by one of the changes below.
std::vector<u8> g_other_state;

// The bus keeps GPUSTAT between reads for guests that poll it. After every kind of change to what
// GPUSTAT shows, made with the copy in place, the copy is never a stale word, and a read through the
// bus is the word built afresh and leaves that word as the copy (what a polled read inside a whole
// block answers).

TEST_F(Gp1Test, GpustatReadThroughTheBusFollowsEveryChange) {
  g_other_state.resize(gpu_snapshot_bytes());
  gp1(0x08000000u | 0x3Fu);
  gp0({0xE1000000u | 0x2A5u, 0xE6000002u});
  gpu_snapshot_write(g_other_state.data());
  gpu_init();
  gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});

  struct Change {
    const char *name;
    void (*apply)();
  } changes[] = {
      {"texture page and drawing flags", [] { gp0({0xE1000000u | 0xFFFu}); }},
      {"mask bits", [] { gp0({0xE6000003u}); }},
      {"texture page of a textured polygon",
       [] { gp0({0x24808080u, xy(0, 0), 0u, xy(8, 0), 0x01950000u, xy(0, 8), 0u}); }},
      {"download started", [] { gp0({0xC0000000u, xy(0, 0), xy(2, 1)}); }},
      {"download read to its end", [] { (void)gpu_read_gpuread(); }},
      {"display mode with interlace", [] { gp1(0x08000000u | 0x7Fu); }},
      {"vblank with interlace", [] { gpu_vblank_tick(); }},
      {"second vblank", [] { gpu_vblank_tick(); }},
      {"display mode without interlace", [] { gp1(0x08000000u | 0x09u); }},
      {"display enabled", [] { gp1(0x03000000u); }},
      {"DMA direction", [] { gp1(0x04000003u); }},
      {"interrupt acknowledged", [] { gp1(0x02000000u); }},
      {"command buffer reset", [] { gp1(0x01000000u); }},
      {"snapshot loaded", [] { ASSERT_EQ(gpu_snapshot_read(g_other_state.data(), u32(g_other_state.size())), 1); }},
      {"GPU initialised", [] { gpu_init(); }},
      {"display mode again", [] { gp1(0x08000000u | 0x7Fu); }},
      {"GPU reset", [] { gp1(0x00000000u); }},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    (void)psx_read_word(0x1F801814u);
    c.apply();
    EXPECT_TRUE(g_bus_gpustat == 0 || g_bus_gpustat == gpu_build_gpustat()) << std::hex << g_bus_gpustat;
    const u32 fresh = gpu_build_gpustat();
    EXPECT_EQ(psx_read_word(0x1F801814u), fresh);
    EXPECT_EQ(g_bus_gpustat, fresh);  // what the polled read inside a block answers
  }
}

int g_callback_calls = 0;
void count_callback() { g_callback_calls++; }

TEST_F(Gp1Test, VblankTogglesLineFlagAndCallsHost) {
  g_callback_calls = 0;
  gpu_set_vblank_callback(count_callback);
  const u32 before = gpu_read_gpustat() >> 31;
  const u32 istat_before = i_stat;
  gpu_vblank_tick();
  EXPECT_EQ(gpu_read_gpustat() >> 31, before ^ 1u);
  EXPECT_EQ(g_callback_calls, 1);
  EXPECT_NE(i_stat & 1u, 0u);
  (void)istat_before;
  gpu_set_vblank_callback(nullptr);
  gpu_vblank_tick();
  EXPECT_EQ(g_callback_calls, 1);
}

TEST_F(Gp1Test, InterlaceFieldFollowsPreviousLineFlag) {
  gp1(0x08000000u | 0x20u);
  const i32 lcf0 = g_gpu.lcf;
  gpu_vblank_tick();
  EXPECT_EQ(g_gpu.interlace_field, lcf0);
  const i32 lcf1 = g_gpu.lcf;
  gpu_vblank_tick();
  EXPECT_EQ(g_gpu.interlace_field, lcf1);
  gp1(0x08000000u);
  EXPECT_EQ(g_gpu.interlace_field, 0);
}

TEST_F(Gp1Test, DeferredPresentFlush) {
  g_callback_calls = 0;
  gpu_set_vblank_callback(count_callback);
  EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(g_callback_calls, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(g_callback_calls, 1);
  gpu_set_vblank_callback(nullptr);
}

TEST_F(Gp1Test, GuestResetKeepsUserTextureFilter) {
  gr_set_texture_filter(1);
  gp1(0x00000000u);
  EXPECT_EQ(gr_texture_filter(), 1);
}

TEST_F(Gp1Test, DrawOffsetStatisticsRollOverAtVblank) {
  gpu_vblank_tick();
  gp0({0xE5000000u | (5u << 11), 0xE5000000u | (9u << 11)});
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_cnt_last, 2);
  EXPECT_EQ(g_doff_min_last, 5);
  EXPECT_EQ(g_doff_max_last, 9);
  gpu_vblank_tick();  // a frame without E5 keeps the last values
  EXPECT_EQ(g_doff_cnt_last, 2);
}

TEST_F(Gp1Test, Depth24HoldRule) {
  gp1(0x08000010u);  // 24-bit
  gp1(0x07000000u | 16u | (256u << 10));
  EXPECT_EQ(g_gpu.s_d24_prev_disp_h, 240);
  EXPECT_EQ(g_gpu.s_d24_present_hold, 0);
  gp0({0xA0000000u, xy(0, 0), 0x00010000u | 300u});
  for (int i = 0; i < 150; i++) gp0({0u});
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 200u);  // 600 bytes cover 200 pixels
  gp1(0x07000000u | 16u | (256u << 10));           // same height: no hold
  EXPECT_EQ(g_gpu.s_d24_present_hold, 0);
  gp1(0x07000000u | 16u | (240u << 10));           // new height
  EXPECT_EQ(g_gpu.s_d24_present_hold, 3);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  gpu_depth24_on_savestate_loaded();
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

}  // namespace
