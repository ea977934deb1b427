// GPU core state, VRAM, the reset, the GP0 word state machine and GPUREAD.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_upper_hooks.h"
#include "core/fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/vram_dirty.h"
#include "gpu/widescreen.h"
#include "core/overlay_state.h"

GpuCore g_gpu;

// One u16 per pixel and 1024 pixels per row: pixel (x, y) is at (y << 10) + x.
static u16 s_vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
// A finished CPU-to-VRAM rectangle, packed row after row for the renderer.
static u16 s_vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// Both accessors return the same writable array. Writing through the pointer marks no row dirty,
// unlike gp0_store_half.
u16 *gpu_get_vram() { return s_vram; }
u16 *gpu_get_vram_ptr() { return s_vram; }
u32 gpu_get_vram_bytes() { return sizeof(s_vram); }

void gpu_init() { gpu_reset_state(1); }

// With clear_vram 0 the pixels stay and only the registers and port state start over.
void gpu_reset_state(int clear_vram) {
  if (clear_vram) {
    std::memset(s_vram, 0, sizeof(s_vram));
    gpu_vram_dirty_mark_all();
  }
  gr_init(s_vram);

  // Everything of the port and drawing state starts at zero; counters outlive a reset.
  const u64 write_count = g_gpu.gp0_write_count;
  // This also puts gp0_state back to 0, so a half-collected command or transfer is dropped and the
  // next word starts a new command.
  std::memset(&g_gpu, 0, sizeof(g_gpu));
  gpustat_stale();
  g_gpu.gp0_write_count = write_count;

  // -1 stands for no source address, which the zero left by the memset could not express.
  g_gpu.gp0_next_source_addr = -1;
  g_gpu.gp0_cmd_source_addr = -1;
  g_gpu.display_disabled = 1;
  g_gpu.h_display_x1 = 0x200;
  g_gpu.h_display_x2 = 0xC00;
  g_gpu.v_display_y1 = 16;
  g_gpu.v_display_y2 = 256;
  ws_on_gpu_reset();
}

// Counts the command word itself. -1 marks a polyline, which runs until its terminator, and 0 an
// opcode that gp0_command_word refuses.
int gp0_command_word_count(u8 op) {
  if (op <= 0x01) return 1;
  if (op == 0x02) return 3;
  if (op <= 0x1F) return 1;
  if (op < 0x40) {
    // The two lowest opcode bits do not change the length. Opcode 0x2C gives (0x2C - 0x20) >> 2 =
    // 3, so 9 words: the command with its colour, four vertices and four texture words.
    static const int kPolygonWords[8] = {4, 7, 5, 9, 6, 9, 8, 12};
    return kPolygonWords[(op - 0x20) >> 2];
  }
  if (op <= 0x47) return 3;
  if (op <= 0x4F) return -1;
  if (op <= 0x57) return 4;
  if (op <= 0x5F) return -1;
  if (op < 0x80) {
    // Only the first two entries include a size word; the others are rectangles of fixed size.
    // 0x64 gives index 1: colour, position, texture and size.
    static const int kRectWords[8] = {3, 4, 2, 3, 2, 3, 2, 3};
    return kRectWords[(op - 0x60) >> 2];
  }
  if (op <= 0x9F) return 4;
  // Transfers count their header only; pixel words for VRAM arrive afterwards in state 2.
  if (op <= 0xDF) return 3;
  if (op <= 0xEF) return 1;
  if (op <= 0xFE) return 0;
  return 1;
}

// Has to be called before the command word is written, since gp0_command_word copies the address
// at that moment.
void gpu_set_gp0_source(i32 addr) { g_gpu.gp0_next_source_addr = addr; }

// Polyline vertices carry the drawing offset; segments longer than the GPU can draw are skipped
// but still become the previous vertex.
static void polyline_vertex(u32 word, i32 *x, i32 *y) {
  *x = gpu_sext11(word) + g_gpu.draw_offset_x;
  *y = gpu_sext11(word >> 16) + g_gpu.draw_offset_y;
}

// Measured from the previous vertex: a step of 1023 across still fits, 1024 does not.
static bool polyline_segment_fits(i32 x, i32 y) {
  return std::abs(x - g_gpu.polyline_prev_x) <= 1023 && std::abs(y - g_gpu.polyline_prev_y) <= 511;
}

// Only the top four bits of each half are compared, so 0x50005000 and 0x55555555 both end the
// line.
static bool polyline_terminator(u32 word) { return (word & 0xF000F000u) == 0x50005000u; }

static void gp0_flat_polyline_word(u32 word) {
  if (polyline_terminator(word)) {
    g_gpu.gp0_state = 0;
    return;
  }
  i32 x, y;
  polyline_vertex(word, &x, &y);
  if (g_gpu.polyline_has_prev && polyline_segment_fits(x, y))
    gr_draw_line(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, x, y, g_gpu.polyline_color);
  g_gpu.polyline_prev_x = x;
  g_gpu.polyline_prev_y = y;
  g_gpu.polyline_has_prev = 1;
}

// The first colour came with the command, so the words run vertex, colour, vertex, colour.
// polyline_has_prev tells what is due: 0 the first vertex, 1 a colour, 2 the vertex that goes with
// it.
static void gp0_shaded_polyline_word(u32 word) {
  if (polyline_terminator(word)) {
    g_gpu.gp0_state = 0;
    return;
  }
  i32 x, y;
  switch (g_gpu.polyline_has_prev) {
    case 0:
      polyline_vertex(word, &x, &y);
      g_gpu.polyline_prev_x = x;
      g_gpu.polyline_prev_y = y;
      g_gpu.polyline_prev_c = g_gpu.polyline_color;
      g_gpu.polyline_has_prev = 1;
      break;
    case 1:
      // polyline_prev_c still holds the previous vertex's colour, so the next vertex finds the
      // colours of both ends.
      g_gpu.polyline_color = gpu_color24_to_15(word);
      g_gpu.polyline_has_prev = 2;
      break;
    default:
      polyline_vertex(word, &x, &y);
      if (polyline_segment_fits(x, y))
        gr_draw_shaded_line(g_gpu.polyline_prev_x, g_gpu.polyline_prev_y, g_gpu.polyline_prev_c, x,
                            y, g_gpu.polyline_color);
      g_gpu.polyline_prev_x = x;
      g_gpu.polyline_prev_y = y;
      g_gpu.polyline_prev_c = g_gpu.polyline_color;
      g_gpu.polyline_has_prev = 1;
      break;
  }
}

// Returns true when the rectangle was completed (and committed) by this half.
static bool gp0_store_half(u16 value) {
  // Rectangles wrap at the VRAM edges: start 1020 plus column 6 is 1026, which becomes 2.
  const u32 x = (g_gpu.vram_write_x + g_gpu.vram_write_col) & 0x3FF;
  const u32 y = (g_gpu.vram_write_y + g_gpu.vram_write_row) & 0x1FF;
  // A protected pixel is left alone, but the cursor below moves on, or the rest of the block would
  // shift.
  if (!(g_gpu.check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000))) {
    s_vram[(y << 10) + x] = static_cast<u16>(value | (g_gpu.set_mask_bit ? 0x8000 : 0));
    gpu_vram_dirty_mark_row(y);
  }
  if (++g_gpu.vram_write_col >= g_gpu.vram_write_w) {
    g_gpu.vram_write_col = 0;
    if (++g_gpu.vram_write_row >= g_gpu.vram_write_h) {
      gp0_commit_cpu_to_vram();
      return true;
    }
  }
  return false;
}

static void gp0_cpu_to_vram_word(u32 word) {
  gpu_diag_a0_word(word);
  // With an odd pixel count the upper half of the last word is padding. Returning here keeps it
  // out of VRAM: a 3 by 1 block takes two words and drops the fourth half.
  if (gp0_store_half(static_cast<u16>(word))) return;
  if (gp0_store_half(static_cast<u16>(word >> 16))) return;
  // Reached only if neither half filled the rectangle; the word count can then still end the
  // transfer early.
  if (g_gpu.vram_write_remaining > 0 && --g_gpu.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// Reads the rectangle back from s_vram instead of using the received words, so the renderer gets
// the result after mask protection, the forced mask bit and wrapping.
void gp0_commit_cpu_to_vram() {
  const u32 x = g_gpu.vram_write_x, y = g_gpu.vram_write_y;
  const u32 w = g_gpu.vram_write_w, h = g_gpu.vram_write_h;
  for (u32 r = 0; r < h; r++) {
    const u16 *row = s_vram + (((y + r) & 0x1FF) << 10);
    u16 *dst = s_vram_write_pixels + r * w;
    for (u32 c = 0; c < w; c++) dst[c] = row[(x + c) & 0x3FF];
  }
  gr_vram_transfer_in(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                      static_cast<int>(h), s_vram_write_pixels);
  // For 24-bit display, remembers the furthest right edge of uploads at least 256 wide. x 640 with
  // w 480 gives 1120, held at 1024.
  if ((g_gpu.display_depth & 1) && w >= 256 && g_gpu.s_d24_present_hold <= 0) {
    i32 right = static_cast<i32>(x + w > 1024 ? 1024 : x + w);
    if (right > g_gpu.s_d24_upload_x1) g_gpu.s_d24_upload_x1 = right;
  }
  // The port is idle again before the hook below runs.
  g_gpu.gp0_state = 0;
  g_gpu.vram_write_remaining = 0;
  g_gpu_upper_hooks.vram_upload_done(static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(w),
                         static_cast<u16>(h));
}

static void gp0_command_word(u32 word) {
  const u8 op = static_cast<u8>(word >> 24);
  const int n = gp0_command_word_count(op);
  if (n == 0) {
    char reason[96];
    std::snprintf(reason, sizeof(reason), "GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
    psx_fatal_halt(reason);
  }
  if (n < 0) {
    // Polylines never reach gp0_execute_command, so their first word is recorded here.
    gp0_ring_record(&word, 1);
    g_gpu.polyline_has_prev = 0;
    g_gpu.polyline_semi_trans = (word >> 25) & 1;
    g_gpu.polyline_color = gpu_color24_to_15(word);
    g_gpu.polyline_prev_c = g_gpu.polyline_color;
    gr_set_semi_transparency(g_gpu.polyline_semi_trans, g_gpu.semi_transparency);
    // Bit 28 selects shading: 0x48 leads to state 3, 0x58 to state 4.
    g_gpu.gp0_state = (word & (1u << 28)) ? 4 : 3;
    return;
  }
  g_gpu.gp0_cmd_buf[0] = word;
  g_gpu.gp0_cmd_source_addr = g_gpu.gp0_next_source_addr;
  if (n == 1) {
    g_gpu.gp0_words_collected = 1;
    g_gpu.gp0_words_needed = 1;
    gp0_execute_command();
    return;
  }
  g_gpu.gp0_state = 1;
  g_gpu.gp0_words_collected = 1;
  g_gpu.gp0_words_needed = n;
}

// Feeds one word to whatever the port is waiting for. The caller's execution phase is put back at
// the end.
void gpu_write_gp0(u32 word) {
  const int saved_phase = exec_phase_get();
  exec_phase_set(EXEC_PHASE_GPU);
  g_gpu.gp0_write_count++;
  switch (g_gpu.gp0_state) {
    case 2:
      gp0_cpu_to_vram_word(word);
      break;
    case 3:
      gp0_flat_polyline_word(word);
      break;
    case 4:
      gp0_shaded_polyline_word(word);
      break;
    case 1:
      if (g_gpu.gp0_words_collected < 16) g_gpu.gp0_cmd_buf[g_gpu.gp0_words_collected] = word;
      if (++g_gpu.gp0_words_collected >= g_gpu.gp0_words_needed) {
        // Cleared before the command runs, so that a state the command sets for itself survives.
        g_gpu.gp0_state = 0;
        gp0_execute_command();
      }
      break;
    default:
      gp0_command_word(word);
      break;
  }
  exec_phase_set(saved_phase);
}

// Without an active transfer this repeats the latch. Otherwise it packs two pixels, the first in
// the low half; when an odd count runs out, the upper half stays zero.
u32 gpu_read_gpuread() {
  if (!g_gpu.vram_read_active) return g_gpu.gpuread_latch;
  u32 word = 0;
  for (int half = 0; half < 2; half++) {
    const int x = (g_gpu.vram_read_x + g_gpu.vram_read_col) & 0x3FF;
    const int y = (g_gpu.vram_read_y + g_gpu.vram_read_row) & 0x1FF;
    word |= static_cast<u32>(gr_vram_read(x, y)) << (16 * half);
    if (++g_gpu.vram_read_col >= g_gpu.vram_read_w) {
      g_gpu.vram_read_col = 0;
      if (++g_gpu.vram_read_row >= g_gpu.vram_read_h) {
        g_gpu.vram_read_active = 0;
        gpustat_stale();
        gpu_diag_c0_end();
        break;
      }
    }
  }
  g_gpu.gpuread_latch = word;
  gpu_diag_c0_word(word);
  return word;
}
