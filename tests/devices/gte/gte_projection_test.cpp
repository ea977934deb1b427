// The perspective step's widescreen rules, the geometry-correction cache, precise NCLIP and the
// precision timeline.
#include <gtest/gtest.h>

#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"

using namespace Vantrel::GTE;

namespace {

// Checks the perspective step through its public calls: horizontal scaling for wide displays, the
// cache from packed screen words to sub-pixel positions, and the sign NCLIP gives when precise
// vertices are known. The engine's settings are global, so the fixture puts them at a 4:3 baseline
// before a test and switches them off afterwards. Tests then change one setting at a time and
// compare results or counters. Two hooks read variables that a test can flip midway, without
// installing the hooks again.
constexpr u32 xy(int x, int y) { return (static_cast<u32>(x) & 0xFFFF) | (static_cast<u32>(y) << 16); }
// 16.16 fixed point, truncated toward zero: 10.25 becomes 0xA4000. The fractions used here are
// exact in binary, so results can be compared for equality.
constexpr i32 fx(double v) { return static_cast<i32>(v * 65536.0); }

int s_native43 = 0;
int native43() { return s_native43; }
int s_precise_nclip = 0;
int precise_nclip() { return s_precise_nclip; }

class GteProjection : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gte_ws_hooks = GteWidescreenHooks{native43, precise_nclip, nullptr, nullptr};
    s_native43 = 0;
    s_precise_nclip = 0;
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    // Reading the depth statistics also clears them, so this call with no outputs drops counts
    // left by an earlier test.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    g_gte_ws_hooks = GteWidescreenHooks{};
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_geometry_correction_set(0);
    // Goes last because switching geometry correction re-decides tracking and could otherwise undo
    // it.
    pgxp_set_enabled(0);
  }
};

TEST_F(GteProjection, DisplayAspectScales) {
  struct {
    int num, den;
    // 16:9 scales by (4 * 9) / (3 * 16) = 3/4, so 0x40000 becomes 0x30000. A zero or negative term
    // leaves x unscaled, as 4:3 does.
    i64 in, out;
  } cases[] = {{16, 9, 0x40000, 0x30000}, {0, 9, 0x40000, 0x40000}, {4, 3, 0x40000, 0x40000}, {-1, 3, 0x40000, 0x40000}};
  for (const auto &c : cases) {
    gte_set_display_aspect(c.num, c.den);
    EXPECT_EQ(gte_project_horizontal(c.in, 100), c.out) << c.num << ":" << c.den;
  }
  // A frame presented as native 4:3 is never squashed.
  gte_set_display_aspect(16, 9);
  s_native43 = 1;
  EXPECT_EQ(gte_project_horizontal(0x40000, 100), 0x40000);
}

TEST_F(GteProjection, FarVerticesUnderSuppressAndWidening) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  EXPECT_EQ(gte_project_horizontal(0x40000, 899), 0x30000);  // near: squashed
  EXPECT_EQ(gte_project_horizontal(0x40000, 900), 0x40000);  // far: kept
  gte_ws_set_dome_expand(1, 16, 9);                           // 16:9 over 4:3: widening 48/36
  // 0x30000 * 48 / 36 = 0x40000: beyond the threshold x is now widened, not merely kept.
  EXPECT_EQ(gte_project_horizontal(0x30000, 1000), 0x40000);
  int mn = -1, mx = -1, n = -1, far = -1;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(n, 3);  // each vertex once, the widened one too
  // The threshold of 900 is inclusive: depths 900 and 1000 count as far, 899 does not.
  EXPECT_EQ(far, 2);
  EXPECT_EQ(mn, 899);
  EXPECT_EQ(mx, 1000);
  gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
  // The read above emptied the statistics, and an empty set reports a minimum of 0.
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(n, 0);
}

TEST_F(GteProjection, DomeCallSitesKeepTheNativeScale) {
  // The command word's issuer is the routine whose return address is in r31: its call site is
  // that address minus 8.
  gte_set_display_aspect(16, 9);
  const u32 site = 0x80012340u;
  gte_ws_configure_dome_sites(&site, 1);
  PsxCpuContext ctx{};
  ctx.cop2_ctrl[0] = 0x1000;   // RT11
  ctx.cop2_ctrl[2] = 0x1000;   // RT22
  ctx.cop2_ctrl[4] = 0x1000;   // RT33
  ctx.cop2_ctrl[7] = 1000;     // TRZ
  ctx.cop2_ctrl[26] = 1000;    // H: q = 0x10000
  // With an identity rotation and q = 1.0, x = 100 projects to 100 before any aspect scaling.
  ctx.cop2_data[0] = xy(100, 0);
  ctx.gpr[31] = site + 8;
  gte_execute(&ctx, 0x00080001);
  EXPECT_EQ(ctx.cop2_data[14] & 0xFFFF, 100u);
  ctx.gpr[31] = site + 0x100;
  gte_execute(&ctx, 0x00080001);
  EXPECT_EQ(ctx.cop2_data[14] & 0xFFFF, 75u);  // 100 * 3 / 4
}

TEST_F(GteProjection, GeometryCacheRemembersAndRefusesAmbiguity) {
  gte_geometry_correction_set(1);
  ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  i32 x = 0, y = 0;
  gte_project_note_vertex(fx(10.25), fx(20.5), 100, xy(10, 20));
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 20), &x, &y), 1);
  EXPECT_EQ(x, fx(10.25));
  EXPECT_EQ(y, fx(20.5));
  // Same packed word, different fraction: the cache cannot tell which vertex is meant, so the
  // lookup refuses instead of returning either.
  gte_project_note_vertex(fx(10.75), fx(20.5), 100, xy(10, 20));
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 20), &x, &y), 0);
  u32 lookups, hits, stale, ambiguous;
  gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
  EXPECT_EQ(ambiguous, 1u);
  // A saturated edge vertex is never stored; its lookup counts and misses.
  gte_project_note_vertex(fx(1023.5), fx(5), 100, xy(1023, 5));
  EXPECT_EQ(gte_geometry_correction_lookup(xy(1023, 5), &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
  // The hit, the ambiguous refusal and this miss each count as a lookup; only the miss counts as
  // stale.
  EXPECT_EQ(lookups, 3u);
  EXPECT_EQ(stale, 1u);
}

TEST_F(GteProjection, TimelineInvalidationWaitsForTheOutermostSpeculation) {
  gte_geometry_correction_set(1);
  i32 x, y;
  gte_project_note_vertex(fx(10.25), fx(20.5), 100, xy(10, 20));
  gte_precision_speculative_begin();
  gte_precision_speculative_begin();
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 20), &x, &y), 0);  // no answers while speculating
  // Inside two nested speculations the invalidation is held back, and takes effect once the outer
  // one has ended.
  gte_precision_timeline_invalidate();
  gte_precision_speculative_end();
  gte_precision_speculative_end();
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 20), &x, &y), 0);  // stale now
  gte_project_note_vertex(fx(10.25), fx(20.5), 100, xy(10, 20));
  gte_precision_speculative_begin();
  gte_precision_speculative_end();
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 20), &x, &y), 1);  // nothing invalidated
}

TEST_F(GteProjection, ReplaySandboxIsOneLevelAndLeavesNoShadow) {
  pgxp_set_enabled(1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  // A nested begin is refused with 0, so the single end below closes the sandbox.
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  EXPECT_EQ(gte_replay_sandbox_active(), 1);
  gte_project_note_vertex(fx(1.5), fx(2.5), 10, xy(1, 2));
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_replay_sandbox_active(), 0);
  // The vertex noted inside the sandbox never reached the SXY2 shadow; the same note repeated
  // outside it does.
  EXPECT_EQ(pgxp_get_gte_sxy_checked(2, xy(1, 2), 1, nullptr, nullptr), 0);
  gte_project_note_vertex(fx(1.5), fx(2.5), 10, xy(1, 2));
  EXPECT_EQ(pgxp_get_gte_sxy_checked(2, xy(1, 2), 1, nullptr, nullptr), 1);
}

TEST_F(GteProjection, PreciseNclipSign) {
  pgxp_set_enabled(1);
  s_precise_nclip = 1;
  // Integer vertices (0,0) (1,0) (0,0) are degenerate (MAC0 0); the precise ones are clockwise.
  GTEState s{};
  s.SXY[0] = xy(0, 0), s.SXY[1] = xy(1, 0), s.SXY[2] = xy(0, 0);
  pgxp_test_seed_gte_sxy(0, s.SXY[0], fx(0.0), fx(0.0), 0, 1);
  pgxp_test_seed_gte_sxy(1, s.SXY[1], fx(1.0), fx(0.0), 0, 1);
  pgxp_test_seed_gte_sxy(2, s.SXY[2], fx(0.0), fx(-0.5), 0, 1);
  u64 hits0, fb0, dis0, hits1, fb1, dis1;
  gte_nclip_precise_stats(&hits0, &fb0, &dis0);
  gte_nclip(&s, 0x06);
  // The precise result stays out of the architectural register: MAC0 keeps the integer value.
  EXPECT_EQ(s.MAC[0], 0);
  EXPECT_EQ(gte_nclip_precise_bltz(0), 1);   // (1 - 0) * (-0.5 - 0) < 0
  EXPECT_EQ(gte_nclip_precise_bltz(-5), 1);  // not the last MAC0: its own sign
  EXPECT_EQ(gte_nclip_precise_bltz(5), 0);
  gte_nclip_precise_stats(&hits1, &fb1, &dis1);
  // Compared as differences, since the fixture does not reset these counters. Of the three queries
  // only the one for MAC0 = 0 counts, and it also disagrees: 0 is not negative, the precise area
  // is.
  EXPECT_EQ(hits1, hits0 + 1);
  EXPECT_EQ(dis1, dis0 + 1);
}

}  // namespace
