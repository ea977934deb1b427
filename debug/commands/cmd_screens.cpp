// Pictures of the display: the current display, the display ring, raw VRAM and the widescreen
// surfaces. Every file goes into the dump folder through a temporary file, so a failed write
// leaves nothing behind.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine_hooks.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "debug/png_write.h"
#include "debug/render_diag_hooks.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

// Turns display memory and renderer output into files for the debug client. A handler resolves the
// output path first, so a bad name fails before pixels are fetched, then gathers the picture in a
// heap buffer, writes it and frees the buffer itself. request_path, save_png and ring_entry_for
// send their own error reply; a caller that gets 0 or null from them must not reply again. Pixels
// come from the CPU-side display reader, from the renderer as 32-bit words or from the display
// ring, and become packed 8-bit RGB for the PNG writer. The present shot is only staged here.
struct PngJob {
  const u8 *rgb;
  u32 w, h;
};

// The user pointer is the PngJob on save_png's stack, so it is valid only while that call runs.
static int write_png_cb(std::FILE *f, void *user) {
  const PngJob *j = static_cast<const PngJob *>(user);
  return png_write_rgb(f, j->rgb, j->w, j->h);
}

// Resolves the "path" key (or the default) inside the dump folder; replies with the error.
static int request_path(int id, const char *line, const char *default_name, char *path, int size) {
  char requested[4096];
  // The server refused a longer name than the buffer holds before the command ran.
  const char *req = json_get_str(line, "path", requested, sizeof requested);
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(req, default_name, path, size, &error)) {
    dbg_reply_error(id, error);
    return 0;
  }
  return 1;
}

// Writes the PNG; replies with the error and returns 0 on failure.
static int save_png(int id, const char *path, const u8 *rgb, u32 w, u32 h) {
  PngJob job = {rgb, w, h};
  int open_failed = 0;
  std::string why;
  if (!dbg_write_file_atomic(path, write_png_cb, &job, &open_failed, &why)) {
    // The most exact reason wins: the writer's own text, then a failed open, and an encoding
    // failure when neither is reported.
    dbg_reply_error(id, !why.empty() ? why.c_str() : open_failed ? "cannot open file" : "png encode failed");
    return 0;
  }
  return 1;
}

// Drops the top byte and stores red, green, blue: 0xFF112233 becomes 0x11, 0x22, 0x33. The caller
// frees the result. On a failed allocation it returns null without replying, so the caller must
// send the error.
static u8 *argb_to_rgb(const u32 *px, u32 count) {
  u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(count) * 3));
  if (!rgb) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    rgb[3 * i] = static_cast<u8>(px[i] >> 16);
    rgb[3 * i + 1] = static_cast<u8>(px[i] >> 8);
    rgb[3 * i + 2] = static_cast<u8>(px[i]);
  }
  return rgb;
}

// Red is in the low five bits and bit 15 is ignored: 0x7C1F gives 248, 0, 248. Multiplying by 8
// makes 31 come out as 248, so full white is not 255.
static void rgb15(u16 p, u8 *out) {
  out[0] = static_cast<u8>((p & 31) * 8);
  out[1] = static_cast<u8>(((p >> 5) & 31) * 8);
  out[2] = static_cast<u8>(((p >> 10) & 31) * 8);
}

// The reply naming the file written: the path is the user's (the dump folder's name may hold any
// byte), so it goes out as JSON text; the frame (when there is one) comes before it, the fields
// that `after` formats after it.
__attribute__((format(printf, 4, 5))) static void reply_path(int id, int frame, const char *path, const char *after, ...) {
  const std::string esc = json_escaped(path);
  // Anything past 127 characters is cut, so `after` should hold only short fields such as numbers.
  char tail[128];
  va_list args;
  va_start(args, after);
  std::vsnprintf(tail, sizeof tail, after, args);
  va_end(args);
  char head[32] = "";
  // Callers without a frame pass -1, which leaves the key out of the reply.
  if (frame >= 0) std::snprintf(head, sizeof head, ",\"frame\":%d", frame);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s,\"path\":\"%s\"%s}", id, head, esc.c_str(), tail);
}

void handle_screenshot_file(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_screenshot.png", path, sizeof path)) return;
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.width <= 0 || d.height <= 0) return dbg_reply_error(id, "display disabled");
  // A hardware renderer draws on the card: the CPU copy is brought up to date before it is read.
  if (!d.depth24 && g_debug_render_diag.sync_cpu) g_debug_render_diag.sync_cpu();
  // A larger display is cropped to its top left 640 by 512 pixels, not scaled down.
  const u32 w = d.width > 640 ? 640u : static_cast<u32>(d.width);
  const u32 h = d.height > 512 ? 512u : static_cast<u32>(d.height);
  u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(w) * h * 3));
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8 *p = rgb + (static_cast<size_t>(y) * w + x) * 3;
      gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
    }
  // save_png has already replied if it failed, so only success is answered here; the buffer is
  // freed either way.
  if (save_png(id, path, rgb, w, h)) reply_path(id, -1, path, ",\"width\":%u,\"height\":%u", w, h);
  std::free(rgb);
}

// The picture as presented (after scaling and the on-screen display) is only known to the host
// frame, so the request is handed to it and completed at its next present.
void handle_present_shot(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_present_shot.png", path, sizeof path)) return;
  // Read before the request is handed over, so the reply carries the number as it stood before
  // this shot. A client can compare it with what handle_present_shot_seq reports later; the file
  // need not exist yet when this reply goes out.
  const unsigned seq = g_psx_host_hooks.present_shot_seq();
  if (!g_psx_host_hooks.present_shot_request(path))
    return dbg_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  reply_path(id, -1, path, ",\"staged\":true,\"seq\":%u", seq);
}

void handle_present_shot_seq(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%u}", id, g_psx_host_hooks.present_shot_seq(), g_psx_host_hooks.present_shot_ok());
}

void handle_screenshot_hires(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_screenshot_hires.png", path, sizeof path)) return;
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.width <= 0 || d.height <= 0) return dbg_reply_error(id, "display disabled");
  // Only the direct display dump, which reads through gpu_display_pixel_rgb, accepts a 24-bit
  // display; the scaled path refuses it.
  if (d.depth24) return dbg_reply_error(id, "24bpp scanout (unsupported)");
  int scale = gr_scale();
  if (scale < 1) scale = 1;
  const u32 w = d.width > 640 ? 640u : static_cast<u32>(d.width);
  const u32 h = d.height > 512 ? 512u : static_cast<u32>(d.height);
  const u32 sw = static_cast<u32>(scale) * w, sh = static_cast<u32>(scale) * h;
  // Zeroed, so pixels the renderer leaves untouched are black instead of leftover memory.
  u32 *px = static_cast<u32 *>(std::calloc(static_cast<size_t>(sw) * sh, 4));
  if (!px) return dbg_reply_error(id, "alloc failed");
  // The second argument is the length of a row in bytes, hence the 4 for each pixel; the result is
  // compared with a pixel count.
  int got = gr_render_display_hires(px, static_cast<int>(sw * 4), d.display_x, d.display_y, static_cast<int>(w),
                                    static_cast<int>(h));
  u32 ow = sw, oh = sh;
  // Too few pixels at full scale means trying again at native size in the same buffer, which is
  // large enough because scale is at least 1. For 320 by 240 at scale 4, fewer than 1228800 pixels
  // leads to a second try that must give 76800. Scale, width and height are reset together so that
  // the PNG and the reply describe the picture really written.
  if (got < static_cast<int>(sw * sh)) {
    scale = 1;
    ow = w;
    oh = h;
    got = gr_render_display(px, static_cast<int>(w * 4), d.display_x, d.display_y, static_cast<int>(w), static_cast<int>(h));
    if (got < static_cast<int>(w * h)) {
      std::free(px);
      return dbg_reply_error(id, "no display surface");
    }
  }
  u8 *rgb = argb_to_rgb(px, ow * oh);
  std::free(px);
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  if (save_png(id, path, rgb, ow, oh)) reply_path(id, -1, path, ",\"width\":%u,\"height\":%u,\"scale\":%d", ow, oh, scale);
  std::free(rgb);
}

// The native-wide extra width is not published by the widescreen engine of this build.
static int native_wide_extra() { return 0; }

void handle_wide_shot(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_wide.png", path, sizeof path)) return;
  if (!gr_wide_supported()) return dbg_reply_error(id, "active backend has no wide compositor");
  const int extra = native_wide_extra();
  if (extra <= 0) return dbg_reply_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.width <= 0 || d.height <= 0) return dbg_reply_error(id, "display disabled");
  int scale = gr_scale();
  if (scale < 1) scale = 1;
  // The extra columns are in native pixels and are scaled with the rest: a 320 wide display with
  // an extra of 100 at scale 2 gives 840.
  const u32 w = static_cast<u32>(scale * (d.width + extra)), h = static_cast<u32>(scale * d.height);
  u32 *px = static_cast<u32 *>(std::calloc(static_cast<size_t>(w) * h, 4));
  if (!px) return dbg_reply_error(id, "alloc failed");
  // Unlike the scaled screenshot, any positive result is accepted here, without comparing it with
  // the pixel count.
  if (gr_render_wide_display(px, static_cast<int>(w * 4), d.display_x, d.display_y, d.height) <= 0) {
    std::free(px);
    return dbg_reply_error(id, "no wide surface for displayed buffer");
  }
  u8 *rgb = argb_to_rgb(px, w * h);
  std::free(px);
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  if (save_png(id, path, rgb, w, h)) reply_path(id, -1, path, ",\"width\":%u,\"height\":%u", w, h);
  std::free(rgb);
}

// Makes the same support and width tests as handle_wide_shot before choosing it. While
// native_wide_extra returns 0, the plain display picture is taken.
void handle_present_screenshot(int id, const char *line) {
  if (gr_wide_supported() && native_wide_extra() > 0) handle_wide_shot(id, line);
  else handle_screenshot_file(id, line);
}

void handle_wide_full(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_wide_full.png", path, sizeof path)) return;
  const int base_x = json_get_int(line, "base_x", 0);
  // Counted in pixels, so the buffer takes 16 MiB.
  constexpr int kCapacity = 4194304;
  u32 *px = static_cast<u32 *>(std::malloc(static_cast<size_t>(kCapacity) * 4));
  if (!px) return dbg_reply_error(id, "alloc failed");
  int w = 0, h = 0;
  const int got = gr_wide_dump_full(px, kCapacity, &w, &h, base_x);
  // The renderer chooses the size, so it is checked before argb_to_rgb reads w * h pixels from the
  // buffer. The product is formed in 64 bits because two large ints could overflow; once past this
  // check it fits an int, and the plain w * h below is fine.
  if (got <= 0 || w <= 0 || h <= 0 || static_cast<long long>(w) * h > kCapacity) {
    std::free(px);
    return dbg_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
  }
  u8 *rgb = argb_to_rgb(px, static_cast<u32>(w * h));
  std::free(px);
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  if (save_png(id, path, rgb, static_cast<u32>(w), static_cast<u32>(h)))
    reply_path(id, -1, path, ",\"width\":%d,\"height\":%d", w, h);
  std::free(rgb);
}

// Reads a fixed 512 by 240 area starting at column 0 and row "y", whatever the display currently
// shows.
void handle_dump_buffer(int id, const char *line) {
  char path[4096];
  if (!request_path(id, line, "psx_buffer.png", path, sizeof path)) return;
  const int y0 = json_get_int(line, "y", 0);
  if (g_debug_render_diag.sync_cpu) g_debug_render_diag.sync_cpu();
  constexpr u32 W = 512, H = 240;
  u8 *rgb = static_cast<u8 *>(std::malloc(W * H * 3));
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  gpu_display_info d;
  // A made-up display description lets the normal pixel reader be used on any row. Clearing it
  // also sets depth24 to 0, so the area is described as not 24-bit whatever mode the display is
  // in.
  std::memset(&d, 0, sizeof d);
  d.display_x = 0;
  d.display_y = y0;
  d.width = W;
  d.height = H;
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) {
      u8 *p = rgb + (static_cast<size_t>(y) * W + x) * 3;
      gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
    }
  if (save_png(id, path, rgb, W, H)) reply_path(id, -1, path, ",\"y\":%d", y0);
  std::free(rgb);
}

// ---- Display ring ----

static const DisplayRingEntry *ring_entry_for(int id, const char *line, int *frame, char *path, int size,
                                              const char *default_name) {
  *frame = json_get_int(line, "frame", -1);
  if (*frame < 0) {
    dbg_reply_error(id, "missing frame");
    return nullptr;
  }
  char requested[512];
  // No default applies here: unlike in request_path, a missing "path" is an error, and the callers
  // pass null as the default name.
  if (!json_get_str(line, "path", requested, sizeof requested)) {
    dbg_reply_error(id, "missing path");
    return nullptr;
  }
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(requested, default_name, path, size, &error)) {
    dbg_reply_error(id, error);
    return nullptr;
  }
  if (!s_disp_ring_started) {
    dbg_reply_error(id, "display ring not started");
    return nullptr;
  }
  // Frames that differ by a multiple of the ring size share a slot; with 8 slots, frames 1 and 9
  // would both use slot 1. The stored frame number must therefore match too, or a newer picture
  // would be returned under the old number. The pointer returned leads into the ring and must not
  // be freed.
  const DisplayRingEntry *e = &s_disp_ring[static_cast<u32>(*frame) & (DISP_RING_SIZE - 1)];
  if (!e->valid || e->frame != static_cast<u32>(*frame)) {
    dbg_reply_error(id, "frame not in display ring");
    return nullptr;
  }
  return e;
}

void handle_display_ring_get(int id, const char *line) {
  int frame;
  char path[4096];
  const DisplayRingEntry *e = ring_entry_for(id, line, &frame, path, sizeof path, nullptr);
  if (!e) return;
  // rgb15 below decodes one 16-bit word for each pixel, which does not suit 24-bit data.
  if (e->depth24) return dbg_reply_error(id, "frame is 24bpp scanout (unsupported)");
  const u32 n = static_cast<u32>(e->w) * e->h;
  u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(n) * 3));
  if (!rgb) return dbg_reply_error(id, "alloc failed");
  for (u32 i = 0; i < n; ++i) rgb15(e->crop[i], rgb + 3 * i);
  if (save_png(id, path, rgb, e->w, e->h))
    reply_path(id, frame, path, ",\"width\":%u,\"height\":%u", static_cast<u32>(e->w), static_cast<u32>(e->h));
  std::free(rgb);
}

// Writes the words as they lie in memory, without a header and in the host's byte order. A short
// write returns 0, which makes the whole dump fail.
static int write_vram_cb(std::FILE *f, void *user) {
  const u32 words = static_cast<u32>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT;
  return std::fwrite(user, 2, words, f) == words;
}

void handle_display_ring_aux(int id, const char *line) {
  int frame;
  char path[4096];
  const DisplayRingEntry *e = ring_entry_for(id, line, &frame, path, sizeof path, nullptr);
  if (!e) return;
  u16 *vram = static_cast<u16 *>(std::malloc(static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 2));
  if (!vram) return dbg_reply_error(id, "alloc failed");
  // Fills the whole buffer with the VRAM belonging to this entry, so it must hold GPU_VRAM_WIDTH *
  // GPU_VRAM_HEIGHT words.
  display_ring_entry_vram(*e, vram);
  std::string why;
  const bool written = dbg_write_file_atomic(path, write_vram_cb, vram, nullptr, &why);
  // Freed before the result is looked at, so the error return has nothing left to release.
  std::free(vram);
  if (!written) return dbg_reply_error(id, why.empty() ? "cannot open file" : why.c_str());
  reply_path(id, frame, path, ",\"vram_words\":%u", static_cast<u32>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
}

void handle_display_ring_stats(int id, const char *) {
  int valid = 0;
  u32 oldest = 0, newest = 0;
  if (s_disp_ring_started) {
    for (const DisplayRingEntry &e : s_disp_ring) {
      if (!e.valid) continue;
      // The first valid entry sets both bounds, since the starting 0 would otherwise always win as
      // the oldest. Slots are not in frame order once the ring has wrapped, so all are compared:
      // frames 9, 2 and 3 give 2 and 9. With no valid entry both stay 0, and "valid" tells that
      // apart from a real frame 0.
      if (!valid || e.frame < oldest) oldest = e.frame;
      if (!valid || e.frame > newest) newest = e.frame;
      ++valid;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
                        static_cast<int>(DISP_RING_SIZE), valid, oldest, newest);
}
