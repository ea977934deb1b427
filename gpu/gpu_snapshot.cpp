// The GPU's snapshot section: register and port state packed little-endian without padding, and
// a text rendering of the same fields for co-simulation comparisons. VRAM is saved elsewhere.
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"

namespace {

// Walks the field list once for every use: counting, writing, reading or printing.
struct Emitter {
  // One walk serves all four modes, so size, order and field widths cannot drift apart between
  // saving, loading and printing.
  enum Mode { Count, Write, Read, Print } mode;
  // Write cursor. It stays null in the other modes, as rpos does outside Read.
  u8 *pos;
  const u8 *rpos;
  // One past the last byte of the section, for Write and Read alike.
  const u8 *end;
  // Grows by the width of the field in every mode, even when a copy was skipped for lack of room,
  // so after a walk it holds the full section size and not the amount copied.
  u32 bytes;
  char *text;
  int text_size;
  // Characters so far without the terminator; append keeps it at text_size - 1 or below.
  int text_len;
  // Set when snprintf reports an error. Later appends then do nothing, and gpu_cosim_dump hands
  // back an empty string instead of a partial line.
  bool text_failed;
  bool print_on;  // the 24-bit fields are not printed

  // Takes the value by reference because Read stores into it.
  template <typename T>
  void field(const char *name, T &value) {
    // A field of another width fails to compile; Print relies on this, since it chooses between
    // u16 and u32 by size alone.
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    switch (mode) {
      case Count: break;
      case Write:
        if (pos && pos + sizeof(T) <= end) {
          std::memcpy(pos, &value, sizeof(T));  // host is little-endian like the section
          pos += sizeof(T);
        }
        break;
      case Read:
        // A field that would cross the end is skipped whole and keeps its old value.
        // gpu_snapshot_read demands the exact length, so there it does not come to that.
        if (rpos && rpos + sizeof(T) <= end) {
          std::memcpy(&value, rpos, sizeof(T));
          rpos += sizeof(T);
        }
        break;
      case Print:
        if (print_on) {
          // Going through the unsigned type of the same width first stops sign extension: an i32
          // of -1 prints as ffffffff, not as sixteen f's.
          unsigned long long bits = sizeof(T) == 2 ? static_cast<u16>(value) : static_cast<u32>(value);
          append(" %s %llx", name, bits);
        }
        break;
    }
    bytes += sizeof(T);
  }

  // Printed command words carry their index in the name and are padded to eight digits; the other
  // modes treat them as ordinary fields.
  void words(u32 *buf, int n) {
    for (int i = 0; i < n; i++) {
      if (mode == Print) {
        if (print_on) append(" gp0_cmd_buf%d %08x", i, static_cast<unsigned>(buf[i]));
        // Print does not go through field here, so the size has to be counted by hand to agree
        // with the other modes.
        bytes += 4;
      } else {
        field("gp0_cmd_buf", buf[i]);
      }
    }
  }

  // Adds formatted text at text_len and truncates once the buffer is full.
  template <typename... Args>
  void append(const char *fmt, Args... args) {
    if (text_failed || text_len >= text_size - 1) return;
    int n = std::snprintf(text + text_len, static_cast<size_t>(text_size - text_len), fmt, args...);
    if (n < 0) {
      text_failed = true;
      return;
    }
    // snprintf returns the length it wanted, not what fitted. With text_size 10, text_len 6 and an
    // 8-character piece, this gives 14, which the next line pulls back to 9, the place of the
    // terminator.
    text_len += n;
    if (text_len > text_size - 1) text_len = text_size - 1;
  }
};

// The order and widths of these calls are the section's format. The length check in
// gpu_snapshot_read notices a change only if the total size moves: swapping two fields of equal
// width would load old sections into the wrong places. Read mode writes straight into the live
// g_gpu.
void emit_fields(Emitter &e) {
  GpuCore &g = g_gpu;
  e.field("texpage_x", g.texpage_x);
  e.field("texpage_y", g.texpage_y);
  e.field("semi_transparency", g.semi_transparency);
  e.field("texpage_colors", g.texpage_colors);
  e.field("dither_enabled", g.dither_enabled);
  e.field("draw_to_display", g.draw_to_display);
  e.field("texture_disable", g.texture_disable);
  e.field("texture_window_value", g.texture_window_value);
  e.field("set_mask_bit", g.set_mask_bit);
  e.field("check_mask_bit", g.check_mask_bit);
  e.field("interlace_field", g.interlace_field);
  e.field("reverse_flag", g.reverse_flag);
  e.field("draw_area_left", g.draw_area_left);
  e.field("draw_area_top", g.draw_area_top);
  e.field("draw_area_right", g.draw_area_right);
  e.field("draw_area_bottom", g.draw_area_bottom);
  e.field("draw_offset_x", g.draw_offset_x);
  e.field("draw_offset_y", g.draw_offset_y);
  e.field("hres1", g.hres1);
  e.field("hres2", g.hres2);
  e.field("vres", g.vres);
  e.field("video_mode", g.video_mode);
  e.field("display_depth", g.display_depth);
  e.field("vertical_interlace", g.vertical_interlace);
  e.field("display_disabled", g.display_disabled);
  e.field("irq1_flag", g.irq1_flag);
  e.field("dma_direction", g.dma_direction);
  e.field("lcf", g.lcf);
  e.field("display_area_x", g.display_area_x);
  e.field("display_area_y", g.display_area_y);
  e.field("h_display_x1", g.h_display_x1);
  e.field("h_display_x2", g.h_display_x2);
  e.field("v_display_y1", g.v_display_y1);
  e.field("v_display_y2", g.v_display_y2);
  e.field("gpuread_latch", g.gpuread_latch);
  // The port state goes along, so a snapshot taken between two words of a command resumes with the
  // next word.
  e.field("gp0_state", g.gp0_state);
  // All 16 words go out whatever gp0_words_collected says, which keeps the section size constant.
  e.words(g.gp0_cmd_buf, 16);
  e.field("gp0_words_collected", g.gp0_words_collected);
  e.field("gp0_words_needed", g.gp0_words_needed);
  e.field("gp0_next_source_addr", g.gp0_next_source_addr);
  e.field("gp0_cmd_source_addr", g.gp0_cmd_source_addr);
  e.field("polyline_color", g.polyline_color);
  e.field("polyline_prev_x", g.polyline_prev_x);
  e.field("polyline_prev_y", g.polyline_prev_y);
  e.field("polyline_prev_c", g.polyline_prev_c);
  e.field("polyline_semi_trans", g.polyline_semi_trans);
  e.field("polyline_has_prev", g.polyline_has_prev);
  // Rectangle and cursor are enough to resume a transfer: the pixels received so far are already
  // in VRAM, and the commit reads them back from there.
  e.field("vram_write_x", g.vram_write_x);
  e.field("vram_write_y", g.vram_write_y);
  e.field("vram_write_w", g.vram_write_w);
  e.field("vram_write_h", g.vram_write_h);
  e.field("vram_write_col", g.vram_write_col);
  e.field("vram_write_row", g.vram_write_row);
  e.field("vram_write_remaining", g.vram_write_remaining);
  e.field("vram_read_active", g.vram_read_active);
  e.field("vram_read_x", g.vram_read_x);
  e.field("vram_read_y", g.vram_read_y);
  e.field("vram_read_w", g.vram_read_w);
  e.field("vram_read_h", g.vram_read_h);
  e.field("vram_read_col", g.vram_read_col);
  e.field("vram_read_row", g.vram_read_row);
  // Only Print looks at this flag; the fields below are still counted, saved and restored. A field
  // that should show up in the text belongs above this line.
  e.print_on = false;
  e.field("s_d24_upload_x1", g.s_d24_upload_x1);
  e.field("s_d24_present_hold", g.s_d24_present_hold);
  e.field("s_d24_prev_disp_h", g.s_d24_prev_disp_h);
}

// The empty braces zero every pointer and counter, which the null tests in field depend on. The
// caller then sets the cursor and end, or the text buffer, for its mode.
Emitter make(Emitter::Mode mode) {
  Emitter e{};
  e.mode = mode;
  e.print_on = true;
  return e;
}

}  // namespace

// Measured by a counting walk, so the size follows the field list by itself.
u32 gpu_snapshot_bytes() {
  Emitter e = make(Emitter::Count);
  emit_fields(e);
  return e.bytes;
}

// The buffer must hold at least gpu_snapshot_bytes() bytes; no capacity is passed in.
void gpu_snapshot_write(u8 *buf) {
  if (!buf) return;
  Emitter e = make(Emitter::Write);
  e.pos = buf;
  e.end = buf + gpu_snapshot_bytes();
  emit_fields(e);
}

namespace {

bool within(i32 v, i32 lo, i32 hi) { return v >= lo && v <= hi; }

// A transfer rectangle as GP0 A0/C0 leave it: inside VRAM, 1..1024 by 1..512 while active, its
// cursor inside the rectangle.
bool transfer_valid(bool active, u16 x, u16 y, u16 w, u16 h, u16 col, u16 row) {
  if (x > 0x3FF || y > 0x1FF || w > 1024 || h > 512) return false;
  // The cursor is tested only while active, because a finished transfer leaves its row equal to h,
  // and after a reset w and h are 0.
  return !active || (w >= 1 && h >= 1 && col < w && row < h);
}

// Only values the GPU itself can produce are taken: the fields index the command buffer, the
// transfer staging buffer and VRAM, so a crafted section would otherwise write outside them.
bool snapshot_values_valid(const GpuCore &g) {
  // States: 0 waits for a command, 1 collects parameters, 2 receives pixels for VRAM, 3 and 4 take
  // flat and shaded polyline words.
  if (!within(g.gp0_state, 0, 4) || !within(g.gp0_words_collected, 0, 16) || !within(g.gp0_words_needed, 0, 16))
    return false;
  // Parameters are being collected for the command in the first word: it must be a command
  // that takes exactly that many words.
  if (g.gp0_state == 1 && (g.gp0_words_needed < 1 || g.gp0_words_collected > g.gp0_words_needed ||
                           gp0_command_word_count(static_cast<u8>(g.gp0_cmd_buf[0] >> 24)) != g.gp0_words_needed))
    return false;
  if (!transfer_valid(g.gp0_state == 2, g.vram_write_x, g.vram_write_y, g.vram_write_w, g.vram_write_h,
                      g.vram_write_col, g.vram_write_row))
    return false;
  // The counter is in words of two pixels, rounded up: a 3 by 3 rectangle has 9 pixels, so at most
  // (9 + 1) / 2 = 5 words.
  if (g.gp0_state == 2 && g.vram_write_remaining > (static_cast<u32>(g.vram_write_w) * g.vram_write_h + 1) / 2)
    return false;
  if (!within(g.vram_read_active, 0, 1) ||
      !transfer_valid(g.vram_read_active != 0, g.vram_read_x, g.vram_read_y, g.vram_read_w, g.vram_read_h,
                      g.vram_read_col, g.vram_read_row))
    return false;
  const i32 area[] = {g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom};
  for (i32 v : area)
    if (!within(v, 0, 0x3FF)) return false;
  // The polyline limits are sums of two signed 11-bit values: -1024 - 1024 = -2048 and 1023 + 1023
  // = 2046.
  return within(g.display_area_x, 0, 0x3FF) && within(g.display_area_y, 0, 0x1FF) &&
         within(g.h_display_x1, 0, 0xFFF) && within(g.h_display_x2, 0, 0xFFF) && within(g.v_display_y1, 0, 0x3FF) &&
         within(g.v_display_y2, 0, 0x3FF) && within(g.hres1, 0, 3) && within(g.hres2, 0, 1) && within(g.vres, 0, 1) &&
         within(g.display_depth, 0, 1) && within(g.video_mode, 0, 1) && within(g.texpage_x, 0, 15) &&
         within(g.texpage_y, 0, 1) && within(g.texpage_colors, 0, 3) && within(g.semi_transparency, 0, 3) &&
         within(g.texture_window_value, 0, 0xFFFFF) && within(g.s_d24_upload_x1, 0, 1024) &&
         // The drawing offset is 11 bits signed and a polyline's last vertex is one 11-bit
         // coordinate plus it: both are added to coordinates, and a crafted one would overflow.
         within(g.draw_offset_x, -1024, 1023) && within(g.draw_offset_y, -1024, 1023) &&
         within(g.polyline_prev_x, -2048, 2046) && within(g.polyline_prev_y, -2048, 2046) &&
         within(g.polyline_has_prev, 0, 2);
}

}  // namespace

// Returns 1 when the section was taken and 0 when it was refused. A null buffer or a wrong length
// is turned away before g_gpu is touched.
int gpu_snapshot_read(const u8 *buf, u32 len) {
  if (!buf || len != gpu_snapshot_bytes()) return 0;
  // The walk overwrites the live state, and the values can be judged only after that, so a full
  // copy is kept for the way back.
  const GpuCore before = g_gpu;
  Emitter e = make(Emitter::Read);
  e.rpos = buf;
  e.end = buf + len;
  emit_fields(e);
  gpustat_stale();
  if (!snapshot_values_valid(g_gpu)) {
    g_gpu = before;  // the section is refused and the GPU left as it was
    return 0;
  }
  // The renderer gets its drawing area by call, so restoring the fields alone would leave it with
  // the previous one.
  gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right,
                   g_gpu.draw_area_bottom);
  ws_nw_sync_target();
  return 1;
}

u32 gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(u8 *buf) { gpu_snapshot_write(buf); }

// Writes one line of name and hexadecimal value pairs, terminated for any size of at least 1.
void gpu_cosim_dump(char *buf, int size) {
  if (!buf || size < 1) return;
  buf[0] = '\0';
  Emitter e = make(Emitter::Print);
  e.text = buf;
  e.text_size = size;
  emit_fields(e);
  e.print_on = true;
  // Dropped when the buffer is already full, so a line cut short has no newline.
  e.append("\n");
  if (e.text_failed) buf[0] = '\0';
}
