// The Vulkan operation table: drawing-state setters, CPU-side VRAM writes (run on the CPU copy
// first, then queued for the card) and read-backs; the widescreen slots are in vk_wide.cpp.
#include <cmath>

#include "gpu/renderer_ops.h"
#include "render/vk/vk_draw.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

void vk_copy_rect_card(int sx, int sy, int dx, int dy, int w, int h);
void vk_fill_card(int x, int y, int w, int h, u16 colour);

static vk_software_services s_sw{};

// The services are copied by value into s_sw. Each hook is tested for null before use, so until
// this has run the CPU-side writes do nothing and the display read-backs return 0.
void vk_renderer_bind_software(const vk_software_services &services) { s_sw = services; }

static int depth24() { return s_sw.display_is_depth24 ? s_sw.display_is_depth24() : 0; }

static void flush_queue(vk_upload_queue *, void *) { vk_flush_cpu_upload(); }

static void queue_wrapped(int x, int y, int w, int h) {
  vk_up_add_wrapped(&g_vk.up, x, y, w, h, g_vk.ready != 0, flush_queue, nullptr);
}

// Entering or leaving a 24-bit display drops what is queued: video frames are shown from the CPU
// copy, and the card gets a fresh copy of whatever the game draws next.
static void depth24_rule() {
  // Acts only when the mode differs from the stored flag. Callers run it before queueing their own
  // rectangle; run afterwards, a mode change would throw that rectangle away too.
  const int d = depth24();
  if (d && !g_vk.depth24_skip_up) g_vk.up.count = 0;
  if (!d && g_vk.depth24_skip_up) {
    g_vk.up.count = 0;
    if (s_sw.depth24_upload_span_reset) s_sw.depth24_upload_span_reset();
  }
  g_vk.depth24_skip_up = d;
}

// A transfer onto the shown area of a 24-bit display that looks like a video frame.
static bool is_video_frame(int x, int y, int w, int h) {
  int disp_x = 0, disp_y = 0, disp_w = 0, disp_h = 0;
  if (s_sw.display_area) s_sw.display_area(&disp_x, &disp_y, &disp_w, &disp_h);
  const int dx = disp_x & 1023, dy = disp_y & 511;
  // Width of the shown area in 16-bit VRAM words: a 24-bit pixel takes one and a half. A 320-pixel
  // display gives 961 / 2 = 480 words; 321 gives 964 / 2 = 482, rounded up. The result is never
  // below 8.
  const int num = 3 * disp_w + 1;
  const int f = num > 15 ? num / 2 : 8;
  const int l = disp_h < 1 ? 1 : disp_h;
  // A transfer that fits in 256 by 256 never counts as video, wherever it lands.
  if (w <= 256 && h <= 256) return false;
  const int tx = x & 1023, ty = y & 511;
  if (!(tx < dx + f && tx + w > dx)) return false;
  if (!(ty < dy + l && ty + h > dy)) return false;
  // Either about the display's height and at least three quarters of its width, or at least half
  // its area. For 480 words by 240 lines that means 232 to 256 lines and 360 words, or 57600 words
  // in total. The products are 64-bit so they cannot overflow.
  return (h >= l - 8 && h <= l + 16 && w * 4 >= 3 * f) || (long long)w * h * 2 >= (long long)f * l;
}

static void vkb_init(u16 *vram) {
  // Only the pointer is kept, so this back end and the software renderer work on the same VRAM
  // memory.
  g_vk.vram = vram;
  if (s_sw.sw) s_sw.sw->init(vram);
}
static void vkb_set_scale(int s) {
  // A scale outside 1 to 4 is ignored and the previous one stays.
  if (s >= 1 && s <= 4) g_vk.scale = s;
}
static int vkb_scale() { return g_vk.scale; }
static void vkb_set_texture_filter(int on) { g_vk.texfilter = on ? 1 : 0; }
static int vkb_texture_filter() { return g_vk.texfilter; }
static void vkb_set_mask_bits(int set, int check) {
  g_vk.mask_set = set ? 1 : 0;
  g_vk.mask_check = check ? 1 : 0;
}

static void vkb_fill_rect(int x, int y, int w, int h, u16 colour) {
  if (s_sw.sw) s_sw.sw->fill_rect(x, y, w, h, colour);
  // Cleared on the card, like the OpenGL back end's fills: an upload of the same words would cost
  // a copy of them and a pass over the pixels.
  if (g_vk.ready) vk_fill_card(x, y, w, h, colour);
}

static void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  // A start outside the 1024 by 512 VRAM drops the whole copy; it is not wrapped.
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx > 1023 || dx > 1023 || sy > 511 || dy > 511) return;
  vk_copy_rect_card(sx, sy, dx, dy, w, h);
}

static void vkb_vram_write(int x, int y, u16 value) {
  if (s_sw.sw) s_sw.sw->vram_write(x, y, value);
  if (!g_vk.ready) return;
  depth24_rule();
  // The corners are inclusive, so one pixel is queued with both corners equal.
  vk_up_add(&g_vk.up, x & 1023, y & 511, x & 1023, y & 511, true, flush_queue, nullptr);
}

static void vkb_vram_transfer_in(int x, int y, int w, int h, const u16 *src) {
  if (s_sw.sw) s_sw.sw->vram_transfer_in(x, y, w, h, src);
  if (!g_vk.ready) return;
  depth24_rule();
  // The CPU copy already holds the frame, so only the upload is skipped. A transfer of the whole
  // VRAM is still queued, even in 24-bit mode.
  if (g_vk.depth24_skip_up && w > 0 && h > 0 && is_video_frame(x, y, w, h) && !(w >= 1024 && h >= 512)) return;
  queue_wrapped(x, y, w, h);
}

static u16 vkb_vram_read(int x, int y) {
  vk_refresh_cpu_copy();
  return g_vk.vram ? g_vk.vram[((y & 511) << 10) + (x & 1023)] : 0;
}

static void vkb_vram_transfer_out(int x, int y, int w, int h, u16 *dst) {
  vk_refresh_cpu_copy();
  // Rows and columns wrap separately: x = 1020 with w = 8 reads columns 1020 to 1023, then 0 to 3
  // of the same row. The output is packed, w words per row.
  for (int row = 0; row < h; row++)
    for (int col = 0; col < w; col++)
      dst[row * w + col] = g_vk.vram ? g_vk.vram[(((y + row) & 511) << 10) + ((x + col) & 1023)] : 0;
}

static int vkb_render_display(u32 *out, int pitch, int x, int y, int w, int h) {
  vk_refresh_cpu_copy();
  return s_sw.sw ? s_sw.sw->render_display(out, pitch, x, y, w, h) : 0;
}
static int vkb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h) {
  vk_refresh_cpu_copy();
  return s_sw.sw ? s_sw.sw->render_display_hires(out, pitch, x, y, w, h) : 0;
}

static void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  // Batched primitives must be drawn with the area they were issued under. An unchanged area keeps
  // the batch going.
  if (x1 != g_vk.da_x1 || y1 != g_vk.da_y1 || x2 != g_vk.da_x2 || y2 != g_vk.da_y2) vk_flush_batches();
  g_vk.da_x1 = x1;
  g_vk.da_y1 = y1;
  g_vk.da_x2 = x2;
  g_vk.da_y2 = y2;
}
static void vkb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
  if (x1) *x1 = g_vk.da_x1;
  if (y1) *y1 = g_vk.da_y1;
  if (x2) *x2 = g_vk.da_x2;
  if (y2) *y2 = g_vk.da_y2;
}
static void vkb_set_draw_offset(int, int) {}

// Entries are matched by position, so their order must follow the fields of gr_backend_ops.
const gr_backend_ops VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
};

const gr_backend_ops *vk_software_ops() { return s_sw.sw; }

void vk_renderer_sync_cpu() {
  if (g_vk.ctx_ok) vk_refresh_cpu_copy();
}

void vk_renderer_restage_vram_after_savestate() {
  if (!g_vk.ctx_ok || !g_vk.ready || !g_vk.vram) return;
  // The full-VRAM upload queued below covers whatever was pending.
  g_vk.up.count = 0;
  g_vk.depth24_skip_up = 0;
  vk_up_add(&g_vk.up, 0, 0, 1023, 511, true, flush_queue, nullptr);
  vk_flush_cpu_upload();
  // Set directly so that the next depth24_rule sees no mode change and does not empty the queue.
  if (depth24()) g_vk.depth24_skip_up = 1;
}

int vk_renderer_ready() { return g_vk.ctx_ok && g_vk.ready; }
