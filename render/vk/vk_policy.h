#pragma once
// Decisions of the Vulkan back end that depend only on what the driver reports or on the GPU's
// drawing state: no Vulkan object is touched here, so every rule can be checked without a card.
#include <vulkan/vulkan.h>

#include <cstdint>

constexpr int VK_MAX_DEVICES = 8;
constexpr int VK_MAX_FAMILIES = 16;

// What device choice needs to know of one physical device.
struct vk_device_info {
  VkPhysicalDeviceType type;
  uint32_t family_count;                      // at most VK_MAX_FAMILIES are looked at
  VkQueueFlags family_flags[VK_MAX_FAMILIES];
  VkBool32 family_present[VK_MAX_FAMILIES];   // the surface can be presented from that family
};

struct vk_device_choice {
  int device;  // -1 when no device has a graphics family that can present
  int family;
};

// The first discrete device with a graphics family that can present, else the first device with
// such a family.
vk_device_choice vk_pick_device(const vk_device_info *devices, int count);

// B8G8R8A8_UNORM with sRGB-nonlinear when offered, else the first listed pair. False when the
// surface lists no format at all.
bool vk_pick_surface_format(const VkSurfaceFormatKHR *formats, uint32_t count, VkSurfaceFormatKHR *out);

// Request 0 asks for immediate presentation, anything else for mailbox; FIFO, which every surface
// offers, when the request is not among the modes.
VkPresentModeKHR vk_pick_present_mode(int request, const VkPresentModeKHR *modes, uint32_t count);

// One image more than the minimum, so acquiring never waits for the presentation engine, limited
// by the maximum when the surface sets one (0 means no limit).
uint32_t vk_pick_image_count(const VkSurfaceCapabilitiesKHR &caps);

// The surface's current extent, or the window's size in pixels when the surface leaves it to us.
VkExtent2D vk_pick_extent(const VkSurfaceCapabilitiesKHR &caps, int window_w, int window_h);

// The factor the vertex shaders scale clip-space x and y by for a pass drawing into a w x h image:
// 0.5 with a viewport twice the image's size centred on it, so vertices up to half the image
// beyond any edge (a console triangle grown outward by a pixel at the screen's edge, a polygon
// partly off screen) stay inside the clip volume and the driver does not clip them (a software
// driver's clipping path costs far more than drawing); the scissor keeps the pixels on the image.
// Halving and the doubled viewport cancel exactly, so every vertex lands on the same pixel
// position as with the image-sized viewport, which (factor 1) is used when the doubled one
// would pass the device's viewport limits or its origin would not be a whole pixel.
float vk_viewport_guard(uint32_t w, uint32_t h, const uint32_t max_dims[2], const float bounds[2]);
// The viewport that goes with that factor.
VkViewport vk_guard_viewport(uint32_t w, uint32_t h, float guard);

// D24S8 when it can be a depth-stencil attachment, else D32S8 when that can, else D24S8 anyway.
VkFormat vk_pick_stencil_format(bool d24s8_attachment, bool d32s8_attachment);

// Graphics pipelines are cached by class (0 geometry, 1 textured, 2 blit), blend kind (0 opaque,
// 1-4 semi-transparency mode + 1), stencil mode (0-2), colour-write-off and, for textured ones,
// nearest or bilinear sampling.
constexpr int VK_PIPE_CACHE_SIZE = 360;
constexpr int vk_pipe_index(int cls, int blend, int stencil, int colour_off, int filter = 0) {
  return filter * 180 + cls * 60 + blend * 6 + stencil * 2 + colour_off;
}
// Blend kind of a batch whose semi-transparency mode is semi (-1 opaque).
constexpr int vk_blend_kind(int semi) { return semi >= 0 ? semi + 1 : 0; }

// The mask bit lives in bit 0 of the stencil image. Without mask check every drawn pixel's
// stencil becomes set-mask (mode 0); with it only pixels whose bit is clear are drawn (mode 1) and,
// when set-mask is on, marked (mode 2).
struct vk_stencil_state {
  int mode;
  uint32_t reference;
};
vk_stencil_state vk_stencil_for(int check_mask, int set_mask);

// Texel coordinates of a textured triangle after the console's edge adjustment, with the limits
// the fragment shader clamps to (inclusive, 0-255).
struct vk_uv_adjusted {
  int u[3], v[3];
  int umin, vmin, umax, vmax;
};
vk_uv_adjusted vk_triangle_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);

// The same for a textured rectangle whose texels run from (u0, v0) to (u1, v1).
struct vk_rect_uv {
  int u0, v0, u1, v1;
  int umin, vmin, umax, vmax;
};
vk_rect_uv vk_rect_uv_limits(int u0, int v0, int u1, int v1);

// A rectangle on the swapchain image, ends exclusive.
struct vk_box {
  int x0, y0, x1, y1;
};

// The 4:3 picture inside a W x H swapchain image: full height with bars left and right when the
// image is wider than 4:3, else full width with bars above and below.
vk_box vk_letterbox_43(int W, int H);
// The picture of shape num : den (4:3 when force43) as large as fits in a W x H image, centred;
// the same rule as the OpenGL presenter's.
vk_box vk_letterbox(int W, int H, int num, int den, int force43);

// Where a CPU-made frame of the given height goes inside the 4:3 box: frames shorter than the
// console's 240 lines keep their proportion to a full frame, centred; taller frames fill the box.
vk_box vk_cpu_frame_box(const vk_box &box, int height);

// A widescreen surface wide_w columns wide whose middle content columns are shown at 4:3:
// as wide as the image when that fits its height, else as high, centred either way.
vk_box vk_wide_box(int W, int H, int wide_w, int content_w);

// One piece of a display area: a rectangle of VRAM (console pixels, ends exclusive) and where
// it goes in the picture's box.
struct vk_wrap_piece {
  int sx0, sy0, sx1, sy1;
  vk_box dst;
};
// The display area x, y, w x h cut where it runs past VRAM's right and bottom edges: the video
// output wraps its addresses, so what lies past an edge comes from the opposite one. Up to four
// pieces, each given its share of box; returns how many (0 for an empty area).
int vk_wrap_pieces(int x, int y, int w, int h, const vk_box &box, vk_wrap_piece out[4]);

// Placement of one host overlay of w x h on a W x H image. The rewind strip slides up from the
// bottom edge by slide (0 to 1) of its height and stays inside the image.
enum vk_overlay_kind { VK_OVERLAY_OSD, VK_OVERLAY_VOLUME, VK_OVERLAY_REWIND, VK_OVERLAY_MENU };
void vk_overlay_place(vk_overlay_kind kind, int W, int H, int w, int h, float slide, int *x, int *y);

// The part of a w x h overlay at (x, y) that lies on a W x H image: columns and rows clipped at
// the right and bottom edges; false when nothing is left.
bool vk_overlay_extent(int W, int H, int x, int y, int w, int h, int *cw, int *ch);
