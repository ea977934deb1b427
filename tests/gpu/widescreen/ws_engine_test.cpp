// The widescreen engine's arithmetic and decisions: ratios and offsets, frame classification,
// squash and HUD transforms, sprite tags, HUD grouping, split-screen layout, guest-code
// predicates, background columns and the aspect cone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "gpu/gpu_internal.h"
#include "gpu/widescreen/ws_internal.h"
#include "gpu/ws_diag.h"
#include "gpu/gpu_test_support.h"

namespace {

using gpu_test::gp0;
using gpu_test::gp1;
using gpu_test::xy;

// A reset GPU showing a 320 x 240 15-bit NTSC display at VRAM (0, 0), switched on.
void display_320x240() {
  gpu_init();
  gp1(0x08000001u);
  gp1(0x06000000u | 0x260u | ((0x260u + 8u * 320u) << 12));
  gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gp1(0x05000000u);
  gp1(0x03000000u);
}

class WsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    display_320x240();
    s_frame_count = 5000;
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    unsetenv("PSX_WS_FORCE_2D");
    ws_force_2d_forget();
    s_frame_count = 0;
  }
  // Native wide at 16:9 with every frame widened (m = 53 on the 320-pixel display).
  void native_wide_169() {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
  }
};

TEST_F(WsEngine, RatiosOffsetsAndPresentedWidth) {
  struct Case {
    int num, den, mode, xnum, xden, cfg_num, cfg_den;
  };
  const Case cases[] = {
      {16, 9, 1, 3, 4, 16, 9}, {21, 9, 1, 4, 7, 21, 9}, {4, 3, 1, 1, 1, 4, 3},
      {0, -5, 1, 1, 1, 4, 3},  {16, 9, 2, 1, 1, 16, 9},
  };
  for (const Case &c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
    EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
    EXPECT_EQ(ws_cfg_num, c.cfg_num);
    EXPECT_EQ(ws_cfg_den, c.cfg_den);
  }
  native_wide_169();
  EXPECT_EQ(ws_disp_w(), 320);
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(ws_nw_offset(), 53);
  EXPECT_EQ(ws_nw_extra(), 106);
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  // Squash at 16:9: the margin is the squash extension.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(ws_nw_present_width(), 320);
}

TEST_F(WsEngine, FrameClassification) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  // Mode 0 never reports a 4:3 frame.
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  // Without activity, a gate or forcing, the frame is plain 4:3.
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);

  // A gate of {2, 5}: word 3 makes the frame plain whatever else holds; 5 lets forcing through.
  const u32 values[] = {2, 5};
  const u32 gate = 0x80001000u;
  gpu_ws_set_gameplay_state_gate(gate, values, 2);
  psx_write_word(gate, 3);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_write_word(gate, 5);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
  gpu_ws_set_full_2d(0);

  // The environment forces widening only with a leading "1".
  struct EnvCase {
    const char *value;
    int plain;
  };
  const EnvCase env[] = {{"1", 0}, {"yes", 1}, {"0", 1}};
  for (const EnvCase &e : env) {
    setenv("PSX_WS_FORCE_2D", e.value, 1);
    ws_force_2d_forget();
    EXPECT_EQ(gpu_ws_present_native_43(), e.plain) << e.value;
  }

  // GTE game mode: three projected vertices widen the frame for 45 frames.
  unsetenv("PSX_WS_FORCE_2D");
  ws_force_2d_forget();
  gpu_ws_set_gte_game_mode(1);
  psx_ws_note_gte_project(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count += 46;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);

  // A 24-bit display is always plain 4:3 (the movie test is cached per frame).
  gpu_ws_set_full_2d(1);
  s_frame_count += 1;
  gp1(0x08000011u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsEngine, SquashHudAnchorsAndTags) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  struct Scale {
    int x, anchor, want;
  };
  const Scale scales[] = {{10, 0, 8}, {-10, 0, -8}, {160, 160, 160}, {320, 320, 320}, {0, 160, 40}};
  for (const Scale &s : scales) EXPECT_EQ(ws_scale_about(s.x, s.anchor), s.want) << s.x << " about " << s.anchor;
  EXPECT_EQ(ws_scale_width(16), 12);
  EXPECT_EQ(ws_scale_width(1), 1);

  struct Third {
    int x, want;
  };
  const Third thirds[] = {{152, 160}, {0, 0}, {300, 320}};
  for (const Third &t : thirds) EXPECT_EQ(ws_third_anchor(t.x, 16), t.want) << t.x;

  // A tag is fresh for two frames, not three.
  gpu_ws_configure(16, 9, 0x80002000u, 0, 1);
  psx_write_word(0x80002000u, 100);
  PsxCpuContext ctx{};
  ctx.read_word = psx_read_word;
  ctx.gpr[4] = 0x80030000u;
  EXPECT_EQ(psx_ws_sprite_tag(&ctx), 100);
  g_gpu.gp0_cmd_source_addr = 0x30000;
  i32 anchor = 0;
  s_frame_count += 2;
  EXPECT_EQ(ws_tag_lookup(&anchor), 1);
  EXPECT_EQ(anchor, 100);
  s_frame_count += 1;
  EXPECT_EQ(ws_tag_lookup(&anchor), 0);
  // The link word in front of the packet is looked up too.
  g_gpu.gp0_cmd_source_addr = 0x30004;
  s_frame_count -= 1;
  EXPECT_EQ(ws_tag_lookup(&anchor), 1);
  g_gpu.gp0_cmd_source_addr = -1;
}

TEST_F(WsEngine, HudGroupingAndSplitScreenLayout) {
  // 32 items anchor every group at the centre.
  WsUiBox dense[32];
  for (int i = 0; i < 32; i++) dense[i] = WsUiBox{i + 1, 10 * i, 8, 0, 8, -1, -1};
  ws_ui_group_assign(dense, 32, 320, 1);
  for (const WsUiBox &b : dense) EXPECT_EQ(b.anchor, 160);

  // Groups by their bounds: 10..60 left, 140..180 centre, 280..310 right.
  WsUiBox boxes[] = {{1, 10, 8, 0, 8, 0, 0},  {1, 28, 8, 0, 8, 0, 0},  {1, 46, 14, 0, 8, 0, 0},
                     {2, 140, 40, 100, 8, 0, 0}, {3, 280, 30, 200, 8, 0, 0}};
  ws_ui_group_assign(boxes, 5, 320, 0);
  const int want[] = {0, 0, 0, 160, 320};
  for (int i = 0; i < 5; i++) EXPECT_EQ(boxes[i].anchor, want[i]) << i;
  EXPECT_EQ(boxes[0].root, boxes[2].root);

  int vx = -1, half = 0, wide = 0, side = 0;
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(ws_local_viewport_layout(&vx, &half, &wide, &side), 1);
  EXPECT_EQ(half, 160);
  EXPECT_EQ(side, 133);
  EXPECT_EQ(wide, 426);
  EXPECT_EQ(vx, 0);
  // Both halves drawn every frame: the split is recent after one vblank; slot 1 is the right half.
  gpu_ws_set_netplay_local_viewport(1, 1);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 159u});
  gp0({0xE3000000u | 160u, 0xE4000000u | (239u << 10) | 319u});
  gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  for (int i = 0; i < 9; i++) gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
}

TEST_F(WsEngine, GuestCodePredicates) {
  native_wide_169();
  ASSERT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 1);
  EXPECT_EQ(psx_ws_cull_slti(380, 320), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-50), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(0xFFFF, 320), 1);
  EXPECT_EQ(psx_ws_player_x_bound(320), 426);
  EXPECT_EQ(psx_ws_player_x_bound(-321), -427);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604);
  EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023);
  EXPECT_EQ(psx_ws_xclip_bound(100), 0x7FFFFFFFu);

  // Background columns: e = 4 extra columns, P = 64 pixels a side.
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(psx_ws_tov6_bg_startcol(2), 62);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 36);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);

  // With no margin every predicate gives the game's own answer.
  gpu_ws_configure(4, 3, 0, 0, 0);
  ASSERT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-1), 1);
  EXPECT_EQ(psx_ws_player_x_bound(320), 320);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);
  EXPECT_EQ(psx_ws_xclip_bound(100), 100u);
  EXPECT_EQ(psx_ws_depth_bound(1000), 1000);
  EXPECT_EQ(psx_ws_cull_keep_result(0, 1), 0u);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
}

TEST_F(WsEngine, AspectCone) {
  native_wide_169();
  // A forward vector with no horizontal part makes every cone test false.
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 900, 53), 0);
  // Straight ahead along +x with a 45-degree half-angle (cosine 724/1024).
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 724, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 1100, 0, 4096, 0, 0, 724, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 1100, 0, 4096, 0, 0, 724, 53), 1);

  // A site keeps an object the game would cull when the widened cone holds it, and keeps the
  // game's cull with a degenerate forward vector.
  const u32 fwd = 0x80004000u;
  psx_write_half(fwd, 4096);
  psx_write_half(fwd + 2, 0);
  psx_write_half(fwd + 4, 0);
  const u32 addr = 0x80050000u, word = 0x28000000u | 724u;
  gpu_ws_set_aspect_cone(&addr, &word, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, fwd, 0, 0, 0,
                         nullptr, nullptr, nullptr);
  u32 th = 724, zero = 0, obj = 4, x = 5, z = 6, y = 7, guard = 0;
  gpu_ws_set_aspect_cone(&addr, &word, &th, &obj, &x, &z, &y, &guard, 1, fwd, 0, 0, 0, nullptr, nullptr, nullptr);
  (void)zero;
  EXPECT_EQ(psx_ws_aspect_cone_result(addr, 1, 0x80060000u, 1000, 1100, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_result(addr, 1, 0x80060000u, 1000, 3000, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_result(addr, 0, 0x80060000u, 1000, 3000, 0), 0);
  psx_write_half(fwd, 0);
  psx_write_half(fwd + 4, 4096);
  EXPECT_EQ(psx_ws_aspect_cone_result(addr, 1, 0x80070000u, 0, 1000, 0), 1);
  ws_aspect_cone_site_stats st{};
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80050000u, &st), 1);
  EXPECT_EQ(st.address, 0x80050000u);
  EXPECT_EQ(st.counters[0], 4u);
}

TEST_F(WsEngine, NativeWideHudShiftAndBackdropStretch) {
  native_wide_169();
  gpu_ws_set_nw_hud_corners(1);
  g_gpu.gp0_cmd_source_addr = -1;
  EXPECT_EQ(ws_nw_hud_shift(10, 20), -53);
  EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
  EXPECT_EQ(ws_nw_hud_shift(300, 20), 53);

  int xs[4] = {-2, 321, -2, 321};
  const int ys[4] = {0, 0, 239, 239};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(xs, ys), 1);
  // About the centre 160 by 426/320: -162 -> -216, 161 -> 214 (halves away from zero).
  EXPECT_EQ(xs[0], -56);
  EXPECT_EQ(xs[1], 374);
  int low[4] = {-2, 321, -2, 321};
  const int low_y[4] = {0, 0, 62, 62};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(low, low_y), 0);

  // Through GP0: a 16 x 16 HUD sprite at x 0 lands 53 pixels further left (off VRAM's screen),
  // one at 150 stays.
  gp0({0xE1000000u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
  gp0({0x78000000u | 0xF8u, xy(150, 8)});
  EXPECT_EQ(gpu_test::px(150, 8), 0x001F);
  gp0({0x78000000u | 0xF8u, xy(60, 40)});
  EXPECT_EQ(gpu_test::px(60, 40), 0x0000);
  EXPECT_EQ(gpu_test::px(7, 40), 0x001F);
}

}  // namespace
