// The interpreter's widescreen hooks: configured sites and recognised screen-cull code get the
// engine's widened results; a code change makes the pattern test look again.
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "interp_fixture.h"
#include "mips_asm.h"

namespace {

using namespace mips;

constexpr u32 slti(u32 rt, u32 rs, int imm) { return i_type(10, rs, rt, static_cast<u32>(imm)); }
constexpr u32 sltiu(u32 rt, u32 rs, int imm) { return i_type(11, rs, rt, static_cast<u32>(imm)); }
constexpr u32 bltz(u32 rs, int off) { return i_type(1, rs, 0, static_cast<u32>(off)); }
constexpr u32 A0 = 4, A1 = 5, V0 = 2, V1 = 3;

class InterpWs : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 8u * 320u) << 12));
    gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
    gpu_write_gp1(0x03000000u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);  // native wide: margin 53
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    InterpFixture::TearDown();
  }
};

TEST_F(InterpWs, ConfiguredSitesTakeTheWidenedResults) {
  const u32 base = 0x80020000u;
  put_words(base, {slti(V0, A0, 320), lui(V1, 0x0140), sltiu(A1, A0, 320), nop()});
  const u32 slti_site = base, lui_site = base + 4;
  const u32 lui_word = lui(V1, 0x0140);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, &slti_site, 1, nullptr, 0);
  gpu_ws_set_signed_x_bound_sites(&lui_site, &lui_word, 1);
  ASSERT_EQ(g_ws_guest_hooks_on, 1);
  ctx.gpr[A0] = 360;
  run(base, base + 16);
  EXPECT_EQ(ctx.gpr[V0], 1u);                 // 360 < 320 + 53
  EXPECT_EQ(ctx.gpr[V1], 426u << 16);         // 320 widened to 426
  EXPECT_EQ(ctx.gpr[A1], 0u);                 // not a site: the plain compare

  // Margin 0 (a 4:3 aspect): the game's own results.
  gpu_ws_configure(4, 3, 0, 0, 0);
  run(base, base + 16);
  EXPECT_EQ(ctx.gpr[V0], 0u);
  EXPECT_EQ(ctx.gpr[V1], 320u << 16);
}

TEST_F(InterpWs, AspectConeWinsOverKeepAtOneSlti) {
  const u32 base = 0x80021000u;
  const u32 word = slti(V0, A0, 100);
  put_words(base, {word, nop()});
  const u32 keep_result = 0;
  gpu_ws_set_cull_keep_sites(&base, &word, &keep_result, 1);
  // A cone site whose forward vector has no horizontal part: every test is outside, so the
  // game's cull (1) stands, where the keep site would force 0.
  const u32 th = 724, reg = A1;
  gpu_ws_set_aspect_cone(&base, &word, &th, &reg, &reg, &reg, &reg, nullptr, 1, 0x80001000u, 0, 0, 0, nullptr,
                         nullptr, nullptr);
  ctx.gpr[A0] = 50;  // the game culls it (50 < 100)
  ctx.gpr[A1] = 0;
  run(base, base + 4);
  EXPECT_EQ(ctx.gpr[V0], 1u);
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                         nullptr, nullptr, nullptr);
  run(base, base + 4);
  EXPECT_EQ(ctx.gpr[V0], 0u);
}

TEST_F(InterpWs, AutomaticScreenCullAndItsCache) {
  const u32 base = 0x80022000u;
  // A function that compares y with the height, branches on x < 0 and compares x with the width
  // in the delay slot.
  put_words(base, {slti(V1, A1, 224), bltz(A0, 2), slti(V0, A0, 320), addiu(V1, 0, 7), nop()});
  gpu_ws_set_auto_hooks(1, 0);
  // x = -50 is inside the widened screen: the branch past the ADDIU is not taken.
  ctx.gpr[A0] = static_cast<u32>(-50);
  ctx.gpr[A1] = 10;
  EXPECT_EQ(run(base, base + 16), base + 16);
  EXPECT_EQ(ctx.gpr[V1], 7u);
  EXPECT_EQ(ctx.gpr[V0], 1u);
  ctx.gpr[A0] = 360;
  run(base + 8, base + 12);
  EXPECT_EQ(ctx.gpr[V0], 1u);

  // Without the height compare and with a new word at the cached PC the pattern is gone.
  put_words(base, {nop()});
  put_words(base + 8, {slti(V0, A0, 321)});
  run(base + 8, base + 12);
  EXPECT_EQ(ctx.gpr[V0], 0u);
}

}  // namespace
