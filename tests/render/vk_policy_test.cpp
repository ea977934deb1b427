// Choices the Vulkan back end makes from what the driver reports, and the drawing-state rules
// that need no card.
#include <gtest/gtest.h>

#include "render/vk/vk_policy.h"

namespace {

// Builds a device record whose queue families keep the order of the list, so a family's index in
// the record is its place in the braces. Each pair holds the family's flags and whether it can
// present. The record starts zeroed because family_count is both the running write index and the
// final count.
vk_device_info dev(VkPhysicalDeviceType type, std::initializer_list<std::pair<VkQueueFlags, bool>> families) {
  vk_device_info d{};
  d.type = type;
  for (auto [flags, present] : families) {
    d.family_flags[d.family_count] = flags;
    d.family_present[d.family_count] = present ? VK_TRUE : VK_FALSE;
    d.family_count++;
  }
  return d;
}

constexpr auto INTEGRATED = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto DISCRETE = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
// GFX and COMPUTE share no bit, so a COMPUTE family that can present still fails the graphics test
// and has to be passed over.
constexpr VkQueueFlags GFX = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags COMPUTE = VK_QUEUE_COMPUTE_BIT;

// A family counts only when it has graphics and can present, and a device only when it has such a
// family. Among those, the first discrete device wins, and another type is taken when no discrete
// one qualifies. With a presenting CPU device at 0 and a discrete device at 1 that cannot present,
// the choice is device 0.
TEST(VkPolicy, DeviceChoicePrefersTheFirstDiscreteDeviceThatCanPresent) {
  struct Case {
    const char *what;
    std::vector<vk_device_info> devices;
    int device, family;
  };
  const std::vector<Case> cases = {
      {"integrated before discrete", {dev(INTEGRATED, {{GFX, true}}), dev(DISCRETE, {{GFX, true}})}, 1, 0},
      {"two discrete: the first", {dev(DISCRETE, {{GFX, true}}), dev(DISCRETE, {{GFX, true}})}, 0, 0},
      {"discrete that cannot present loses", {dev(CPU, {{GFX, true}}), dev(DISCRETE, {{GFX, false}})}, 0, 0},
      {"first family with graphics and present", {dev(CPU, {{COMPUTE, true}, {GFX, false}, {GFX, true}})}, 0, 2},
      {"graphics without present is no choice", {dev(CPU, {{GFX, false}})}, -1, 0},
      {"no devices", {}, -1, 0},
  };
  for (const Case &c : cases) {
    const vk_device_choice got = vk_pick_device(c.devices.data(), int(c.devices.size()));
    EXPECT_EQ(got.device, c.device) << c.what;
    // With no usable device the result is -1 and its family means nothing, so the 0 in those rows
    // is only a filler.
    if (c.device >= 0) {
      EXPECT_EQ(got.family, c.family) << c.what;
    }
  }
}

TEST(VkPolicy, SurfaceFormatFallsBackToTheFirstListedPair) {
  const VkSurfaceFormatKHR wanted{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unorm_hdr{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_HDR10_ST2084_EXT};
  VkSurfaceFormatKHR got{};

  // The wanted pair stands last, behind one entry that shares its colour space and one that shares
  // its format. A search that compared only one of the two fields would stop too early.
  const VkSurfaceFormatKHR listed[] = {srgb, unorm_hdr, wanted};
  ASSERT_TRUE(vk_pick_surface_format(listed, 3, &got));
  EXPECT_EQ(got.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(got.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);

  // UNORM in another colour space is not the pair: the first listed format wins with its space.
  const VkSurfaceFormatKHR without[] = {unorm_hdr, srgb};
  // got still holds the wanted pair from the call before. The HDR10 colour space checked below
  // therefore also shows that the fallback wrote its own result.
  ASSERT_TRUE(vk_pick_surface_format(without, 2, &got));
  EXPECT_EQ(got.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(got.colorSpace, VK_COLOR_SPACE_HDR10_ST2084_EXT);

  // An empty list has no first entry to fall back to, so the return value is the only sign that no
  // format was chosen.
  EXPECT_FALSE(vk_pick_surface_format(nullptr, 0, &got));
}

// Request 0 asks for immediate and any other value for mailbox.
TEST(VkPolicy, PresentModeIsTheRequestWhenOfferedElseFifo) {
  const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  const VkPresentModeKHR fifo_mailbox[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
  EXPECT_EQ(vk_pick_present_mode(0, all, 3), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(vk_pick_present_mode(1, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(vk_pick_present_mode(5, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);  // any nonzero asks for mailbox
  // Mailbox is on offer here, but a missing immediate mode goes straight to FIFO and not to the
  // other fast mode.
  EXPECT_EQ(vk_pick_present_mode(0, fifo_mailbox, 2), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(vk_pick_present_mode(1, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
  // Even an empty list gives FIFO, the mode Vulkan requires every surface to support.
  EXPECT_EQ(vk_pick_present_mode(1, nullptr, 0), VK_PRESENT_MODE_FIFO_KHR);
}

TEST(VkPolicy, ImageCountAndExtent) {
  struct Case {
    uint32_t min, max, want;
  };
  // The count is one more than the minimum, held to the maximum, where a maximum of 0 means no
  // limit. So 2..0 gives 3, while 3..3 stays at 3 because a fourth image would pass the limit.
  for (const Case c : {Case{2, 0, 3}, Case{2, 8, 3}, Case{3, 3, 3}, Case{1, 2, 2}}) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageCount = c.min;
    caps.maxImageCount = c.max;
    EXPECT_EQ(vk_pick_image_count(caps), c.want) << c.min << ".." << c.max;
  }
  VkSurfaceCapabilitiesKHR caps{};
  caps.currentExtent = {640, 480};
  EXPECT_EQ(vk_pick_extent(caps, 1280, 960).width, 640u);
  // All bits set is Vulkan's way of saying that the surface takes its size from the swapchain, so
  // the window size passed in is used. Any other current extent, such as 640 x 480 above,
  // overrides the window size.
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  const VkExtent2D e = vk_pick_extent(caps, 1280, 960);
  EXPECT_EQ(e.width, 1280u);
  EXPECT_EQ(e.height, 960u);
}

// The doubled viewport is taken only where the device allows it, and with the halved clip-space
// coordinates it puts every vertex on the window position the image-sized viewport gives.
TEST(VkPolicy, ViewportGuardKeepsEveryVertexWhereItWas) {
  const uint32_t big[2] = {16384, 16384};
  const float wide_bounds[2] = {-32768.0f, 32767.0f};
  struct Case {
    uint32_t w, h, max_w, max_h;
    float lo, hi, want;
    const char *what;
  };
  // A guard of 0.5 stands for a viewport twice the image's size that begins half an image before
  // it. An image 4096 wide then spans -2048 to 6144: the 8192 width must fit the device limit,
  // -2048 must not lie below the lower bound, and 6144 must not pass the upper one. Each row that
  // wants 1.0 breaks one of these conditions, is empty, or, at width 853, would begin at -426.5.
  for (const Case c : {
           Case{1024, 512, 16384, 16384, -32768, 32767, 0.5f, "VRAM at scale 1"},
           Case{4096, 2048, 16384, 16384, -32768, 32767, 0.5f, "VRAM at scale 4"},
           Case{4096, 2048, 4096, 4096, -8192, 8191, 1.0f, "device at the smallest allowed viewport"},
           Case{4096, 2048, 8192, 8192, -1024, 8191, 1.0f, "origin below the bounds"},
           Case{4096, 2048, 8192, 8192, -8192, 6000, 1.0f, "far edge above the bounds"},
           Case{853, 512, 16384, 16384, -32768, 32767, 1.0f, "odd width: no whole-pixel origin"},
           Case{0, 512, 16384, 16384, -32768, 32767, 1.0f, "empty image"},
       }) {
    const uint32_t max_dims[2] = {c.max_w, c.max_h};
    const float bounds[2] = {c.lo, c.hi};
    EXPECT_EQ(vk_viewport_guard(c.w, c.h, max_dims, bounds), c.want) << c.what;
  }
  // Each width is even, as the 0.5 asserted below needs. 3072 and 1706 are not powers of two, so
  // the exact comparison is also tried where the division by half the width can round.
  for (const uint32_t w : {1024u, 2048u, 3072u, 4096u, 1706u}) {
    const uint32_t h = 512;
    const float g = vk_viewport_guard(w, h, big, wide_bounds);
    ASSERT_EQ(g, 0.5f) << w;
    const VkViewport plain = vk_guard_viewport(w, h, 1.0f), guarded = vk_guard_viewport(w, h, g);
    EXPECT_EQ(plain.x, 0.0f);
    EXPECT_EQ(plain.width, float(w));
    // Clip-space x of vertices inside, on and well beyond the image, as the shaders compute them.
    for (const float pos : {0.0f, 0.4921875f, 1.0f, 333.3f, float(w) - 0.5f, float(w), -1.25f, -float(w) / 2 + 1,
                            float(w) * 1.4f}) {
      // The doubled viewport reaches from -w/2 to 3w/2, and every position in the list lies within
      // that span. At width 1024, position 1433.6 has a clip coordinate of 1.8, outside the plain
      // range, and the guard brings it to 0.9.
      const float ndc = pos / (float(w) / 2) - 1.0f;
      const float before = ndc * (plain.width / 2) + (plain.x + plain.width / 2);
      // At width 1024 the guarded viewport begins at -512 and is 2048 wide. Position 0 has clip
      // coordinate -1, halved to -0.5, and -0.5 * 1024 + 512 is 0 again.
      const float after = (ndc * g) * (guarded.width / 2) + (guarded.x + guarded.width / 2);
      // Exact equality is fair here: halving the coordinate and doubling the width only change the
      // floating-point exponent, so no rounding is added. A guard that is not a power of two could
      // not promise this.
      EXPECT_EQ(after, before) << w << " " << pos;
      EXPECT_GE(ndc * g, -1.0f) << pos;
      EXPECT_LE(ndc * g, 1.0f) << pos;
    }
  }
}

// The first argument says whether D24 with stencil is supported, the second whether D32 with
// stencil is; D24 is preferred.
TEST(VkPolicy, StencilFormatFallback) {
  EXPECT_EQ(vk_pick_stencil_format(true, true), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(vk_pick_stencil_format(false, true), VK_FORMAT_D32_SFLOAT_S8_UINT);
  // Vulkan requires a device to support at least one of the two formats, so this row only fixes
  // that a usable enum value comes back.
  EXPECT_EQ(vk_pick_stencil_format(false, false), VK_FORMAT_D24_UNORM_S8_UINT);
}

TEST(VkPolicy, PipelineCacheIndexIsUniqueAndInRange) {
  EXPECT_EQ(vk_pipe_index(0, 0, 0, 0), 0);
  // The strides show in the sum: 60 for a class, 6 for a blend kind (4 * 6 = 24), 2 for a stencil
  // mode and 1 for the last flag. The filter is left to its default argument.
  EXPECT_EQ(vk_pipe_index(1, 4, 2, 1), 60 + 24 + 4 + 1);
  EXPECT_EQ(vk_pipe_index(2, 0, 0, 0), 120);
  bool seen[VK_PIPE_CACHE_SIZE] = {};
  for (int filter = 0; filter < 2; filter++)
    for (int cls = 0; cls < 3; cls++)
      for (int blend = 0; blend < 5; blend++)
        for (int stencil = 0; stencil < 3; stencil++)
          for (int off = 0; off < 2; off++) {
            const int i = vk_pipe_index(cls, blend, stencil, off, filter);
            // These two stop the test instead of only recording a failure, because the index is
            // used on seen just below.
            ASSERT_GE(i, 0);
            ASSERT_LT(i, VK_PIPE_CACHE_SIZE);
            EXPECT_FALSE(seen[i]) << cls << " " << blend << " " << stencil << " " << off << " " << filter;
            seen[i] = true;
          }
  // Blend modes move up by one to leave kind 0 for -1, no blending. Modes 0 to 3 become 1 to 4,
  // which fills the five blend values the loop above runs through.
  EXPECT_EQ(vk_blend_kind(-1), 0);
  EXPECT_EQ(vk_blend_kind(0), 1);
  EXPECT_EQ(vk_blend_kind(3), 4);
}

// Vulkan uses one reference value both for the stencil comparison and for a replace. It is 1 only
// when the mask is set without being checked; once checking is on it stays 0, and mode 2 instead
// of 1 tells that the mask is set as well.
TEST(VkPolicy, StencilModeFromMaskFlags) {
  struct Case {
    int check, set, mode;
    uint32_t ref;
  };
  for (const Case c : {Case{0, 0, 0, 0}, Case{0, 1, 0, 1}, Case{1, 0, 1, 0}, Case{1, 1, 2, 0}}) {
    const vk_stencil_state s = vk_stencil_for(c.check, c.set);
    EXPECT_EQ(s.mode, c.mode) << c.check << c.set;
    EXPECT_EQ(s.reference, c.ref) << c.check << c.set;
  }
}

TEST(VkPolicy, TriangleUvLimits) {
  struct Case {
    const char *what;
    int x[3], y[3], u[3], v[3];
    int umin, umax, vmin, vmax;
    int u0, v0;  // adjusted coordinates of vertex 0
  };
  // In the mirrored row u falls from 16 to 0 over 16 pixels. With vertex 0 moved to 17, the pixel
  // centre at 0.5 gets 16.5 and the one at 15.5 gets 1.5, hence the limits 1 to 16. In the row
  // that crosses a block, u would reach 259; texture coordinates wrap at 256, so the whole 0 to
  // 255 is allowed and the vertices stay as they are. In the rotated row v changes along x alone,
  // so it still loses its far texel.
  const Case cases[] = {
      // u runs with +x, v with +y: the far texel of each axis is never sampled.
      {"axis aligned", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, 15, 0, 15, 0, 0},
      // u runs against +x: the near end moves in and every u grows by one.
      {"u mirrored", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 1, 16, 0, 15, 17, 0},
      {"crosses a 256 block", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 10}, 0, 255, 0, 9, 250, 0},
      {"degenerate keeps ends", {0, 5, 10}, {0, 5, 10}, {3, 9, 20}, {4, 4, 7}, 3, 20, 4, 7, 3, 4},
      // u changes along both screen axes, so it has no single direction and keeps its ends.
      {"rotated", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, {0, 16, 0}, 0, 16, 0, 15, 0, 0},
  };
  for (const Case &c : cases) {
    const vk_uv_adjusted r = vk_triangle_uv_limits(c.x, c.y, c.u, c.v);
    EXPECT_EQ(r.umin, c.umin) << c.what;
    EXPECT_EQ(r.umax, c.umax) << c.what;
    EXPECT_EQ(r.vmin, c.vmin) << c.what;
    EXPECT_EQ(r.vmax, c.vmax) << c.what;
    EXPECT_EQ(r.u[0], c.u0) << c.what;
    EXPECT_EQ(r.v[0], c.v0) << c.what;
  }
}

// Arguments are u0, v0, u1, v1, with the second corner exclusive: 10 to 26 samples texels 10 to
// 25.
TEST(VkPolicy, RectangleUvLimits) {
  vk_rect_uv r = vk_rect_uv_limits(10, 20, 26, 36);
  EXPECT_EQ(r.umin, 10);
  EXPECT_EQ(r.umax, 25);
  EXPECT_EQ(r.vmax, 35);
  EXPECT_EQ(r.u0, 10);
  // Flipped: samples u0 + 1 down to u1 + 1.
  r = vk_rect_uv_limits(26, 20, 10, 36);
  // Both ends move by one, so the width of 16 texels is kept while the limits become 11 to 26.
  EXPECT_EQ(r.u0, 27);
  EXPECT_EQ(r.u1, 11);
  EXPECT_EQ(r.umin, 11);
  EXPECT_EQ(r.umax, 26);
  // The last texel would be 261, past the wrap at 256, so the limits open to the full range, as
  // they do for triangles.
  r = vk_rect_uv_limits(250, 0, 262, 8);
  EXPECT_EQ(r.umin, 0);
  EXPECT_EQ(r.umax, 255);
}

TEST(VkPolicy, PresentRectangles) {
  struct Box {
    const char *what;
    vk_box got, want;
  };
  const vk_box wide = vk_letterbox_43(1280, 720), tall = vk_letterbox_43(800, 800);
  const vk_box box960 = {0, 0, 1280, 960};
  // Far corners are exclusive and the bars are split evenly. In 1280 x 720 a 4:3 picture is 720 *
  // 4 / 3 = 960 wide, which leaves 160 on each side. A CPU frame takes its share of 240 lines: 224
  // of them in 960 rows give 896, with 32 above and below. One line in 100 rows would round down
  // to nothing, so it is held to a height of 1.
  const Box cases[] = {
      {"1280x720: bars left and right", wide, {160, 0, 1120, 720}},
      {"800x800: bars above and below", tall, {0, 100, 800, 700}},
      {"exactly 4:3 fills", vk_letterbox_43(640, 480), {0, 0, 640, 480}},
      {"224 lines in a 960-line box: 896 high, centred", vk_cpu_frame_box(box960, 224), {0, 32, 1280, 928}},
      {"240 lines fill the box", vk_cpu_frame_box(box960, 240), box960},
      {"1 line is at least 1 high", vk_cpu_frame_box({0, 0, 100, 100}, 1), {0, 49, 100, 50}},
      // 3 * 320 * 1280 / (4 * 424) = 724 > 720: as high as the image, 4 * 424 * 720 / 960 = 1272 wide.
      {"widescreen taller than the image", vk_wide_box(1280, 720, 424, 320), {4, 0, 1276, 720}},
      {"widescreen that fits the height", vk_wide_box(1280, 960, 424, 320), {0, 118, 1280, 842}},
      {"16:9 picture fills a 16:9 image", vk_letterbox(1280, 720, 16, 9, 0), {0, 0, 1280, 720}},
      {"16:9 picture in a 4:3 image: bars above and below", vk_letterbox(1280, 960, 16, 9, 0), {0, 120, 1280, 840}},
      {"16:9 picture in a wider image: bars left and right", vk_letterbox(2560, 720, 16, 9, 0), {640, 0, 1920, 720}},
      {"forced 4:3 in a 16:9 image", vk_letterbox(1920, 1080, 16, 9, 1), {240, 0, 1680, 1080}},
  };
  for (const Box &c : cases) {
    EXPECT_EQ(c.got.x0, c.want.x0) << c.what;
    EXPECT_EQ(c.got.y0, c.want.y0) << c.what;
    EXPECT_EQ(c.got.x1, c.want.x1) << c.what;
    EXPECT_EQ(c.got.y1, c.want.y1) << c.what;
  }
}

// A display area is cut where it runs past VRAM's edges; the pieces tile the picture's box in
// the area's order, each from the VRAM its addresses wrap to.
TEST(VkPolicy, DisplayAreaPiecesWrapAtVramsEdges) {
  struct Case {
    const char *what;
    int x, y, w, h;
    int n;
    vk_wrap_piece want[4];
  };
  // Four times 320 x 240, so a piece's place in the box is its offset in the display area times
  // four.
  const vk_box box = {0, 0, 1280, 960};
  // An area starting at column 864 has 160 columns before VRAM ends at 1024; they fill box columns
  // 0 to 640, and the other 160 come from column 0. Each axis is cut at most once here, which
  // gives up to four pieces, left to right and then top to bottom. Far edges are exclusive, so
  // ending at 1024 or 512 makes no empty second piece.
  const Case cases[] = {
      {"inside VRAM: one piece", 0, 0, 320, 240, 1, {{0, 0, 320, 240, {0, 0, 1280, 960}}}},
      {"past the right edge",
       864,
       0,
       320,
       240,
       2,
       {{864, 0, 1024, 240, {0, 0, 640, 960}}, {0, 0, 160, 240, {640, 0, 1280, 960}}}},
      {"past the bottom edge",
       0,
       392,
       320,
       240,
       2,
       {{0, 392, 320, 512, {0, 0, 1280, 480}}, {0, 0, 320, 120, {0, 480, 1280, 960}}}},
      {"past the corner: four pieces",
       864,
       392,
       320,
       240,
       4,
       {{864, 392, 1024, 512, {0, 0, 640, 480}},
        {0, 392, 160, 512, {640, 0, 1280, 480}},
        {864, 0, 1024, 120, {0, 480, 640, 960}},
        {0, 0, 160, 120, {640, 480, 1280, 960}}}},
      {"ending exactly at the edge: one piece", 704, 272, 320, 240, 1, {{704, 272, 1024, 512, {0, 0, 1280, 960}}}},
      {"empty area: nothing", 0, 0, 0, 240, 0, {}},
  };
  for (const Case &c : cases) {
    vk_wrap_piece got[4] = {};
    ASSERT_EQ(vk_wrap_pieces(c.x, c.y, c.w, c.h, box, got), c.n) << c.what;
    for (int i = 0; i < c.n; i++) {
      const vk_wrap_piece &g = got[i], &w = c.want[i];
      EXPECT_TRUE(g.sx0 == w.sx0 && g.sy0 == w.sy0 && g.sx1 == w.sx1 && g.sy1 == w.sy1 && g.dst.x0 == w.dst.x0 &&
                  g.dst.y0 == w.dst.y0 && g.dst.x1 == w.dst.x1 && g.dst.y1 == w.dst.y1)
          << c.what << ", piece " << i << ": VRAM " << g.sx0 << "," << g.sy0 << "-" << g.sx1 << "," << g.sy1
          << " to " << g.dst.x0 << "," << g.dst.y0 << "-" << g.dst.x1 << "," << g.dst.y1;
    }
  }
}

TEST(VkPolicy, OverlayPlacementStaysOnTheImage) {
  struct Case {
    const char *what;
    vk_overlay_kind kind;
    int W, H, w, h;
    float slide;
    int x, y;
  };
  // The volume bar keeps 8 pixels from the right edge: 1280 - 40 - 8 = 1232. When that goes
  // negative it is held at 8, while the strip and the menu are held at 0. The strip rises from the
  // bottom by its height times the slide: 720 - 176 * 0.5 = 632.
  const Case cases[] = {
      {"on-screen display at the corner", VK_OVERLAY_OSD, 1280, 720, 300, 20, 1.0f, 8, 8},
      {"volume bar at the right, centred", VK_OVERLAY_VOLUME, 1280, 720, 40, 200, 1.0f, 1232, 260},
      {"volume bar wider than the image", VK_OVERLAY_VOLUME, 40, 720, 40, 200, 1.0f, 8, 260},
      {"rewind strip half slid in", VK_OVERLAY_REWIND, 1280, 720, 640, 176, 0.5f, 320, 632},
      {"rewind strip taller than the image", VK_OVERLAY_REWIND, 320, 100, 640, 176, 1.0f, 0, 0},
      {"menu centred", VK_OVERLAY_MENU, 1280, 720, 640, 480, 1.0f, 320, 120},
      {"menu larger than the image", VK_OVERLAY_MENU, 320, 240, 640, 480, 1.0f, 0, 0},
  };
  for (const Case &c : cases) {
    // No row expects -1, so a placement that leaves an output unwritten fails.
    int x = -1, y = -1;
    vk_overlay_place(c.kind, c.W, c.H, c.w, c.h, c.slide, &x, &y);
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(y, c.y) << c.what;
  }
  int cw = 0, ch = 0;
  // Placement only keeps the top left corner on the image, so an overlay may still run past the
  // far edges. The extent cuts it there, since a Vulkan image copy must stay inside the image: 640
  // x 176 becomes 320 x 100. When nothing is left to copy the result is false.
  ASSERT_TRUE(vk_overlay_extent(320, 100, 0, 0, 640, 176, &cw, &ch));
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 100);
  EXPECT_FALSE(vk_overlay_extent(320, 100, 320, 0, 10, 10, &cw, &ch)) << "starts past the right edge";
  EXPECT_FALSE(vk_overlay_extent(320, 100, 0, 0, 0, 10, &cw, &ch)) << "empty overlay";
}

}  // namespace
