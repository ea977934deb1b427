// Coherency between the CPU copy of VRAM, the card's scaled image and its raw mirror: queued
// CPU uploads, the pack pass, read-back, fills, copies, the 24-bit display policy and the
// diagnostics that compare the copies.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/vram_copy.h"

// Keeps three copies of VRAM in step: the CPU words in s_vram, the scaled image that is drawn
// into, and the raw 16-bit mirror that texture reads use. CPU writes queue rectangles, and a flush
// converts and draws them into the scaled image and stores their words in the mirror. Fills and
// copies change the scaled image and widen a pending pack rectangle, which pack_flush later turns
// into mirror words. Read-back runs the other way, through pack and mirror into s_vram, when
// s_gpu_dirty says the card is ahead. Batched draws and queued uploads must be flushed before an
// operation that depends on their order.
int s_gpu_dirty = 0;
int s_pack_dirty_on = 0;
// Bounds are inclusive and in VRAM words, not scaled pixels; they mean something only while
// s_pack_dirty_on is set.
GlIRect s_pack_dirty = {};
// One bit per 16x16 cell of VRAM: 512 / 16 gives the 32 rows and 1024 / 16 the 64 bits of each
// row.
uint64_t s_present_dirty[32] = {};
uint64_t s_probe_dirty_marks = 0;
int s_depth24_skip_up = 0;

namespace {

// Rectangles with inclusive corners and no pixel data: the words are taken from s_vram at flush
// time, so a later CPU write to a queued area goes up with it.
GlIRect s_up_rects[UPLOAD_LIST_MAX];
int s_up_nrects = 0;

// Must stay a power of two, because events are placed with the mask COH_RING - 1.
constexpr int COH_RING = 65536;
GlCoherencyEvent s_coh_ring[COH_RING];
uint64_t s_coh_seq = 0;

GlUploadDiag s_up_diag = {};
int s_up_diag_on = -1;  // read at the first upload flush

int s_d24_band_on = 0;
GlIRect s_d24_band = {};

bool netplay_running() { return s_hooks.netplay_active && s_hooks.netplay_active(); }

// Grows to the bounding box, so the result can take in words that neither rectangle held; up_add
// therefore checks the shapes first where it needs an exact union.
void merge_rect(GlIRect &into, int x0, int y0, int x1, int y1) {
  into.x0 = x0 < into.x0 ? x0 : into.x0;
  into.y0 = y0 < into.y0 ? y0 : into.y0;
  into.x1 = x1 > into.x1 ? x1 : into.x1;
  into.y1 = y1 > into.y1 ? y1 : into.y1;
}

// Takes inclusive corners already clipped to 0..1023 and 0..511; beyond that the row index would
// leave the array and the shift would pass 63.
void mark_present_cells(int x0, int y0, int x1, int y1) {
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r)
    for (int c = x0 >> 4; c <= (x1 >> 4); ++c) s_present_dirty[r] |= uint64_t(1) << c;
  s_probe_dirty_marks += 1;
}

uint64_t ticks() { return SDL_GetPerformanceCounter(); }

// RGBA8 bytes of the CPU copy's words: the 5-bit channels at the top of each byte, alpha the
// mask bit.
void convert_rect(const GlIRect &r) {
  const int w = r.x1 - r.x0 + 1;
  uint8_t *out = s_conv;
  for (int y = r.y0; y <= r.y1; ++y) {
    const u16 *row = s_vram + size_t(y) * VRAM_W + r.x0;
    for (int x = 0; x < w; ++x) {
      const u16 c = row[x];
      out[0] = uint8_t((c & 31) << 3);
      out[1] = uint8_t(((c >> 5) & 31) << 3);
      out[2] = uint8_t(((c >> 10) & 31) << 3);
      out[3] = (c & 0x8000) ? 255 : 0;
      out += 4;
    }
  }
}

// Corners are inclusive VRAM coordinates, hence the + 1 on the far sides; the vertex shader maps
// 1024x512 to the whole viewport, so the same quad serves every scale. The caller sets program,
// uniforms, scissor and stencil.
void blit_quad(int x0, int y0, int x1, int y1) {
  const float fx0 = float(x0), fy0 = float(y0), fx1 = float(x1 + 1), fy1 = float(y1 + 1);
  const float v[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx0, fy1, fx1, fy1};
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  s_draw_calls += 1;
}

void hr_full_viewport() {
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, s_scale * VRAM_W, s_scale * VRAM_H);
}

// Widens the band that depth24_upload_policy clears when 24-bit display ends, so a display area
// that moves between frames leaves its earlier places in it too.
void depth24_mark_scanout_band() {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  const int x0 = d.display_x & 1023, y0 = d.display_y & 511;
  // A width of 320 gives 961 / 2 = 480 words. Results of 15 or less, including a width of 0, are
  // replaced by 8.
  const int span = (3 * d.width + 1) / 2 > 15 ? (3 * d.width + 1) / 2 : 8;  // 24-bit pixels take 1.5 words
  // The far corner is clipped to VRAM here, not wrapped round to column or row 0.
  int x1 = x0 + span - 1, y1 = y0 + (d.height > 1 ? d.height : 1) - 1;
  x1 = x1 > 1023 ? 1023 : x1;
  y1 = y1 > 511 ? 511 : y1;
  if (!s_d24_band_on) {
    s_d24_band = GlIRect{x0, y0, x1, y1};
    s_d24_band_on = 1;
  } else {
    merge_rect(s_d24_band, x0, y0, x1, y1);
  }
}

// The clear obeys the scissor but also the stencil write mask and clear value, which the caller
// must have set. Alpha 0 leaves bit 15 clear in the packed words, and the rectangle joins the
// pending pack.
void clip_segment_fill(int x0, int y0, int w, int h, float r, float g, float b) {
  const int S = s_scale;
  glScissor(x0 * S, y0 * S, w * S, h * S);
  glClearColor(r, g, b, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pack_merge(x0, y0, x0 + w - 1 > 1023 ? 1023 : x0 + w - 1, y0 + h - 1 > 511 ? 511 : y0 + h - 1);
}

// One step of a copy: every piece's source into the same place of the scratch image, then each
// piece drawn from there to its destination through the mask rules.
void copy_step(const render_copy::Piece *p, int n) {
  const int S = s_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  // A framebuffer blit is cut by the scissor test, so a rectangle left from earlier drawing would
  // drop part of the source.
  glDisable(GL_SCISSOR_TEST);
  // All sources are saved before any piece is drawn, so a destination that overlaps another
  // piece's source in this step cannot spoil it, and the scaled image is never read while it is
  // the target.
  for (int i = 0; i < n; i++) {
    const int x0 = p[i].sx * S, y0 = p[i].sy * S, x1 = (p[i].sx + p[i].w) * S, y1 = (p[i].sy + p[i].h) * S;
    p_glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  hr_full_viewport();
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  p_glUseProgram(s_prog.blit);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  p_glUniform1i(s_prog.blit_maskset, s_st.mask_set);
  p_glUniform1i(s_prog.blit_src_div, 1);
  for (int i = 0; i < n; i++) {
    const render_copy::Piece &c = p[i];
    glScissor(c.dx * S, c.dy * S, c.w * S, c.h * S);
    // The shader adds this offset to the target pixel. With scale 2, sx 100 and dx 300 it is -400,
    // so target column 600 reads scratch column 200, which is 100 * 2.
    p_glUniform2i(s_prog.blit_src_off, S * (c.sx - c.dx), S * (c.sy - c.dy));
    // The stencil value is fixed per draw, so each piece is drawn twice: first the pixels whose
    // bit 15 is clear, then those that have it set. The shader discards the other kind, and
    // discarded pixels leave the stencil alone.
    p_glUniform1i(s_prog.blit_stp_pass, 1);
    apply_stencil(s_st.mask_set);
    blit_quad(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
    p_glUniform1i(s_prog.blit_stp_pass, 2);
    if (s_st.mask_check) {
      // The test needs reference 0 to pass unmasked pixels only, so GL_REPLACE would write that 0
      // back; inverting turns the stencil bit from 0 to 1 instead.
      glStencilFunc(GL_EQUAL, 0, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    blit_quad(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
  }
}

bool read_allowed() { return s_raster_ok && s_ctx; }

}  // namespace

// The event keeps the coordinates as given, narrowed to 16 bits, while only the four kinds that
// change the picture also mark presentation cells, after clipping to VRAM. Leaving out this call
// after such a change would hide it from gl_renderer_present_rect_dirty.
void coh_record(int kind, int x0, int y0, int x1, int y1) {
  GlCoherencyEvent &e = s_coh_ring[s_coh_seq & (COH_RING - 1)];
  e.frame = gl_frame_now();
  e.kind = uint8_t(kind);
  e.x0 = int16_t(x0);
  e.y0 = int16_t(y0);
  e.x1 = int16_t(x1);
  e.y1 = int16_t(y1);
  s_coh_seq += 1;
  if (kind == GL_COH_FLUSH || kind == GL_COH_FILL || kind == GL_COH_COPY || kind == GL_COH_DRAW) {
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > 1023 ? 1023 : x1;
    y1 = y1 > 511 ? 511 : y1;
    if (x0 <= x1 && y0 <= y1) mark_present_cells(x0, y0, x1, y1);
  }
}

void present_dirty_mark_all() {
  for (uint64_t &w : s_present_dirty) w = ~uint64_t(0);
}

void up_clear() { s_up_nrects = 0; }
int up_count() { return s_up_nrects; }

// Expects non-negative near corners; the far ones are clipped and an empty result is ignored. The
// first entry that contains the new rectangle, lies inside it, or joins it exactly settles the
// matter, so entries may still overlap, which costs a repeated upload but changes no words.
void up_add(int x0, int y0, int x1, int y1) {
  x1 = x1 > 1023 ? 1023 : x1;
  y1 = y1 > 511 ? 511 : y1;
  if (x0 > x1 || y0 > y1) return;
  for (int i = 0; i < s_up_nrects; ++i) {
    GlIRect &e = s_up_rects[i];
    if (e.x0 <= x0 && e.y0 <= y0 && e.x1 >= x1 && e.y1 >= y1) return;
    if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
      e = GlIRect{x0, y0, x1, y1};
      return;
    }
    // With the same columns, touching or overlapping rows make the union an exact rectangle: rows
    // 0..15 followed by 16..31 pass because 15 + 1 >= 16, and become 0..31. The next test does the
    // same for equal rows.
    if (e.x0 == x0 && e.x1 == x1 && e.y1 + 1 >= y0 && e.y0 - 1 <= y1) {
      merge_rect(e, x0, y0, x1, y1);
      return;
    }
    if (e.y0 == y0 && e.y1 == y1 && e.x1 + 1 >= x0 && e.x0 - 1 <= x1) {
      merge_rect(e, x0, y0, x1, y1);
      return;
    }
  }
  if (s_up_nrects == UPLOAD_LIST_MAX) {
    // A full queue is flushed when the card can take it, and the new rectangle then starts an
    // empty list. Without the raster a flush would throw the entries away, so they collapse into
    // one bounding box instead.
    if (s_raster_ok) {
      flush_cpu_upload();
    } else {
      GlIRect all = s_up_rects[0];
      for (int i = 1; i < s_up_nrects; ++i)
        merge_rect(all, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
      merge_rect(all, x0, y0, x1, y1);
      s_up_rects[0] = all;
      s_up_nrects = 1;
      return;
    }
  }
  s_up_rects[s_up_nrects++] = GlIRect{x0, y0, x1, y1};
}

// A transfer wraps at column 1024 and row 512: up to four rectangles.
void up_add_transfer(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  const int x0 = x & 1023, y0 = y & 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  // The part past the edge starts again at 0: x 1000 with width 100 gives wa 24 and wb 76, so
  // columns 1000..1023 and 0..75 are queued.
  const int wa = x0 + w > 1024 ? 1024 - x0 : w, wb = w - wa;
  const int ha = y0 + h > 512 ? 512 - y0 : h, hb = h - ha;
  up_add(x0, y0, x0 + wa - 1, y0 + ha - 1);
  if (wb > 0) up_add(0, y0, wb - 1, y0 + ha - 1);
  if (hb > 0) up_add(x0, 0, x0 + wa - 1, hb - 1);
  if (wb > 0 && hb > 0) up_add(0, 0, wb - 1, hb - 1);
}

// Sends the queued rectangles to the card in two stages: words into the textures first, then quads
// that enlarge them into the scaled image with the right stencil. The mirror receives its words
// directly, so no pack is requested for them.
void flush_cpu_upload() {
  if (s_up_diag_on < 0) {
    const char *e = std::getenv("PSX_RUNTIME_PERF_DIAG");
    // An unset or empty variable, or a value starting with 0, leaves the counters off; the answer
    // is kept for later flushes.
    s_up_diag_on = (e && *e && *e != '0') ? 1 : 0;
  }
  if (s_up_diag_on) {
    s_up_diag.flushes += 1;
    s_up_diag.rects += uint64_t(s_up_nrects);
  }
  // Draws batched so far came before these uploads and must land first, or they would paint over
  // the newer words.
  flush_flat_batch();
  flush_tex_batch();
  GlIRect rects[UPLOAD_LIST_MAX];
  const int n = s_up_nrects;
  std::memcpy(rects, s_up_rects, sizeof(GlIRect) * size_t(n));
  // The queue is emptied even when the next line returns early, so without the raster or the CPU
  // copy its entries are lost.
  s_up_nrects = 0;
  if (!n || !s_vram || !s_raster_ok) return;

  uint64_t t0 = ticks();
  uint64_t t_conv = 0, t_up = 0;
  for (int i = 0; i < n; ++i) {
    const GlIRect &r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    coh_record(GL_COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
    const uint64_t a = ticks();
    convert_rect(r);
    const uint64_t b = ticks();
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // The source is a window into rows VRAM_W words long, so GL must skip the rest of each row.
    // The setting is put back to 0 below because the s_conv rows are packed tightly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, VRAM_W);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    s_vram + size_t(r.y0) * VRAM_W + r.x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    t_conv += b - a;
    t_up += ticks() - b;
    if (s_up_diag_on) s_up_diag.pixels += uint64_t(w) * uint64_t(h);
  }
  const uint64_t t_draw0 = ticks();
  const int S = s_scale;
  hr_full_viewport();
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  p_glUseProgram(s_prog.blit);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_up_tex);
  p_glUniform1i(s_prog.blit_maskset, 0);
  // Dividing the target pixel by the scale fills a whole block from one texel: at scale 4, columns
  // 12 to 15 all read texel 3.
  p_glUniform1i(s_prog.blit_src_div, S);
  p_glUniform2i(s_prog.blit_src_off, 0, 0);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  for (int i = 0; i < n; ++i) {
    const GlIRect &r = rects[i];
    glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
    // Uploads ignore the mask test: the stencil takes each pixel's own bit 15.
    p_glUniform1i(s_prog.blit_stp_pass, 1);
    glStencilFunc(GL_ALWAYS, 0, 1);
    blit_quad(r.x0, r.y0, r.x1, r.y1);
    p_glUniform1i(s_prog.blit_stp_pass, 2);
    glStencilFunc(GL_ALWAYS, 1, 1);
    blit_quad(r.x0, r.y0, r.x1, r.y1);
  }
  gl_neutral_state();
  if (s_up_diag_on) {
    s_up_diag.ticks_convert += t_conv;
    s_up_diag.ticks_upload += t_up;
    s_up_diag.ticks_draw += ticks() - t_draw0;
  }
  (void)t0;
}

// Only notes the area; the work waits for pack_flush, so several fills and copies can share one
// pass. Corners must already lie within VRAM, since they become the scissor there.
void pack_merge(int x0, int y0, int x1, int y1) {
  if (!s_pack_dirty_on) {
    s_pack_dirty = GlIRect{x0, y0, x1, y1};
    s_pack_dirty_on = 1;
  } else {
    merge_rect(s_pack_dirty, x0, y0, x1, y1);
  }
}

// Rebuilds the mirror's words for the pending area from the scaled image. The shader reads the
// sample at the pixel position times the scale, so the top-left sample of each block becomes the
// VRAM word.
void pack_flush() {
  if (!s_pack_dirty_on) return;
  s_pack_dirty_on = 0;
  const GlIRect r = s_pack_dirty;
  coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, VRAM_W, VRAM_H);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  p_glUseProgram(s_prog.pack);
  p_glUniform1i(s_prog.pack_scale, s_scale);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  p_glBindVertexArray(s_empty_vao);
  // The vertex shader builds one oversized triangle from the vertex numbers alone, so an empty
  // vertex array is enough and the scissor limits the pass to the pending area.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_draw_calls += 1;
  gl_neutral_state();
}

// Overwrites the whole of s_vram with the card's contents. The order matters: queued uploads exist
// only in s_vram until flushed, so reading back first would destroy them, and the pack must follow
// both draws and uploads for the mirror to be current.
void ensure_cpu() {
  flush_flat_batch();
  flush_tex_batch();
  if (s_raster_ok) {
    if (up_count()) flush_cpu_upload();
    pack_flush();
  }
  if (s_vram && s_raster_ok) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_vram);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  s_gpu_dirty = 0;
  coh_record(GL_COH_ENSURE, 0, 0, 1023, 511);
}

// Reads back only when the card is ahead. With s_cpu_auth_dual set or netplay running, the CPU
// copy is kept as it stands and just the flag is dropped.
void cpu_bring_up_to_date() {
  if (!s_raster_ok || !s_gpu_dirty) return;
  if (s_cpu_auth_dual || netplay_running()) {
    s_gpu_dirty = 0;
    return;
  }
  ensure_cpu();
}

// Acts only when the display depth differs from the state remembered in s_depth24_skip_up;
// otherwise a call does nothing but compare. The table's write operations call it before queuing
// their own rectangle, as entering 24-bit display empties the queue.
void depth24_upload_policy() {
  const int d = gpu_display_is_depth24() ? 1 : 0;
  if (d && !s_depth24_skip_up) {
    cpu_bring_up_to_date();
    up_clear();
    s_d24_band_on = 0;
  } else if (!d && s_depth24_skip_up) {
    if (s_raster_ok && s_d24_band_on) {
      flush_flat_batch();
      flush_tex_batch();
      // The band's CPU words hold packed 24-bit pixels, not 15-bit ones: it is cleared, not uploaded.
      const GlIRect b = s_d24_band;
      const int S = s_scale;
      hr_full_viewport();
      glEnable(GL_SCISSOR_TEST);
      glScissor(b.x0 * S, b.y0 * S, (b.x1 - b.x0 + 1) * S, (b.y1 - b.y0 + 1) * S);
      glClearColor(0, 0, 0, 0);
      // glClear respects the stencil write mask, so it is opened fully; otherwise old mask bits
      // could survive under the cleared pixels.
      glStencilMask(0xFF);
      glClearStencil(0);
      glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
      glViewport(0, 0, VRAM_W, VRAM_H);
      glScissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      gl_neutral_state();
      pack_merge(b.x0, b.y0, b.x1, b.y1);
      mark_present_cells(b.x0, b.y0, b.x1, b.y1);
      s_d24_band_on = 0;
      // Uploads queued during 24-bit display go up after the clear, which would otherwise wipe
      // those that fall inside the band.
      if (up_count()) flush_cpu_upload();
    } else if (s_raster_ok && up_count()) {
      flush_cpu_upload();
    }
    gpu_depth24_upload_span_reset();
    gl_renderer_invalidate_present();
  }
  s_depth24_skip_up = d;
}

// Resets the bookkeeping only: neither s_vram nor a texture is touched. Marking every cell makes
// the next presentation check report a change.
void gl_vram_reset() {
  s_pack_dirty_on = 0;
  s_up_nrects = 0;
  s_gpu_dirty = 0;
  s_d24_band_on = 0;
  s_depth24_skip_up = 0;
  present_dirty_mark_all();
}

// Table operations.
void glb_vram_write(int x, int y, u16 value) {
  sw_vram_write(x, y, value);
  depth24_upload_policy();
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *src) {
  sw_vram_transfer_in(x, y, w, h, src);
  depth24_upload_policy();
  if (!src || w <= 0 || h <= 0) return;
  if (s_depth24_skip_up && gpu_display_is_depth24()) {
    gpu_display_info d{};
    gpu_get_display_info(&d);
    const int x0 = x & 1023, y0 = y & 511;
    const int dx = d.display_x & 1023, dy = d.display_y & 511;
    // Same width and height rules as depth24_mark_scanout_band; the two must agree, or the band
    // would not match the area tested for video.
    const int f = (3 * d.width + 1) / 2 > 15 ? (3 * d.width + 1) / 2 : 8;
    const int l = d.height > 1 ? d.height : 1;
    const bool overlaps = !(x0 + w <= dx || x0 >= dx + f || y0 + h <= dy || y0 >= dy + l);
    // Counts as a movie frame when it is large, overlaps the display, and either nearly matches
    // its height or covers half its area. For 320x240, f is 480 and l is 240: a height of 232..256
    // needs a width of at least 360, and otherwise w * h must reach 57600.
    const bool video = (w > 256 || h > 256) && overlaps &&
                       ((h >= l - 8 && h <= l + 16 && w * 4 >= 3 * f) || w * h * 2 >= f * l);
    if (video) {
      // A movie frame is shown from the CPU copy; its words are packed 24-bit pixels.
      if (w >= 1024 && h >= 512) {
        up_add_transfer(x, y, w, h);
        s_d24_band_on = 0;
      }
      depth24_mark_scanout_band();
      coh_record(GL_COH_UPLOAD, x0, y0, x0 + w - 1, y0 + h - 1);
      return;
    }
  }
  up_add_transfer(x, y, w, h);
  coh_record(GL_COH_UPLOAD, x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1);
}

u16 glb_vram_read(int x, int y) {
  cpu_bring_up_to_date();
  return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16 *dst) {
  cpu_bring_up_to_date();
  sw_vram_transfer_out(x, y, w, h, dst);
}

int glb_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  cpu_bring_up_to_date();
  return sw_render_display(out, pitch_bytes, x, y, w, h);
}

int glb_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  cpu_bring_up_to_date();
  return sw_render_display_hires(out, pitch_bytes, x, y, w, h);
}

// The software fill runs when the CPU copy is kept in parallel or there is no raster. Otherwise
// only the card is filled, and s_gpu_dirty makes the next CPU read fetch the result.
void glb_fill_rect(int x, int y, int w, int h, u16 colour) {
  if (s_cpu_auth_dual || !s_raster_ok) sw_fill_rect(x, y, w, h, colour);
  if (!s_raster_ok || w <= 0 || h <= 0) return;
  flush_flat_batch();
  flush_tex_batch();
  // Earlier CPU writes must reach the card before the fill; flushed later, they would cover it
  // with old words.
  if (up_count()) flush_cpu_upload();
  const int x0 = x & 1023, y0 = y & 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  const float r = float((colour & 31) << 3) / 255.0f, g = float(((colour >> 5) & 31) << 3) / 255.0f,
              b = float(((colour >> 10) & 31) << 3) / 255.0f;
  hr_full_viewport();
  glEnable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearStencil(0);
  // A fill wraps like the console's: the parts past column 1023 or row 511 start again at 0.
  const int wa = x0 + w > 1024 ? 1024 - x0 : w, wb = w - wa;
  const int ha = y0 + h > 512 ? 512 - y0 : h, hb = h - ha;
  clip_segment_fill(x0, y0, wa, ha, r, g, b);
  if (wb > 0) clip_segment_fill(0, y0, wb, ha, r, g, b);
  if (hb > 0) clip_segment_fill(x0, 0, wa, hb, r, g, b);
  if (wb > 0 && hb > 0) clip_segment_fill(0, 0, wb, hb, r, g, b);
  gl_neutral_state();
  if (!s_cpu_auth_dual) s_gpu_dirty = 1;
  coh_record(GL_COH_FILL, x0, y0, x0 + w - 1, y0 + h - 1);
}

// Follows the same split between CPU and card as glb_fill_rect. for_each_step supplies the pieces,
// and each step is finished on the card before the next begins, so later steps read what earlier
// ones wrote.
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (s_cpu_auth_dual || !s_raster_ok) sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!s_raster_ok || w <= 0 || h <= 0) return;
  flush_flat_batch();
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
  render_copy::for_each_step(sx, sy, dx, dy, w, h, [](const render_copy::Piece *p, int n) {
    copy_step(p, n);
    for (int i = 0; i < n; i++) {
      const render_copy::Piece &c = p[i];
      pack_merge(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
      coh_record(GL_COH_COPY_SRC, c.sx, c.sy, c.sx + c.w - 1, c.sy + c.h - 1);
      coh_record(GL_COH_COPY, c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
    }
  });
  gl_neutral_state();
  if (!s_cpu_auth_dual) s_gpu_dirty = 1;
}

// Host API.
void gl_renderer_flush_cpu_uploads() {
  if (!s_raster_ok) return;
  flush_flat_batch();
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
}

void gl_renderer_sync_cpu() { cpu_bring_up_to_date(); }

// Here s_vram is the truth, so all of it goes to the card. Pending draws are flushed first so that
// the full upload covers them, and the old queue is dropped because the full rectangle includes
// it.
void gl_renderer_restage_vram_after_savestate() {
  if (!s_raster_ok || !s_vram) return;
  flush_flat_batch();
  flush_tex_batch();
  up_clear();
  s_d24_band_on = 0;
  s_depth24_skip_up = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24()) {
    // The 24-bit state is set directly, so the next policy call sees no change and does not start
    // a read-back; the band is marked so that leaving 24-bit display still clears it.
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  if (s_cpu_auth_dual) s_gpu_dirty = 0;
}

// Answers by whole cells, so a change beside the rectangle but in the same 16x16 cell also counts.
// It clips rather than wraps, and leaves the marks in place for the caller to deal with.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  if (!s_raster_ok || w <= 0 || h <= 0) return 0;
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
  if (x0 > x1 || y0 > y1) return 0;
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r)
    for (int c = x0 >> 4; c <= (x1 >> 4); ++c)
      if (s_present_dirty[r] & (uint64_t(1) << c)) return 1;
  return 0;
}

// Returns 0 for a rectangle that is empty or leaves VRAM, as nothing wraps here. dst receives w *
// h words without gaps, and neither s_vram nor s_gpu_dirty is updated from them.
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *dst) {
  if (!read_allowed() || !dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
  if (up_count()) flush_cpu_upload();
  flush_flat_batch();
  flush_tex_batch();
  // Forces the area through the pack even when nothing is pending, so the words come from the
  // scaled image and not from what the mirror happened to hold.
  pack_merge(x, y, x + w - 1, y + h - 1);
  pack_flush();
  coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

// Returns 0 when no comparison was made, otherwise the number of samples plus one, so 1 means the
// copies agree. Uploads are flushed first, so words merely waiting in the queue do not count as
// differences. Each output pointer may be null.
int gl_renderer_vram_diff(int *mismatches, int bbox[4], int samples_xy[16], int samples_val[16]) {
  if (!read_allowed() || !s_vram) return 0;
  u16 *card = static_cast<u16 *>(std::malloc(size_t(VRAM_W) * VRAM_H * 2));
  if (!card) return 0;
  if (up_count()) flush_cpu_upload();
  flush_flat_batch();
  flush_tex_batch();
  pack_merge(0, 0, 1023, 511);
  pack_flush();
  coh_record(GL_COH_DIFF, 0, 0, 1023, 511);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(0, 0, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, card);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  int count = 0, samples = 0;
  // Starts inverted so that the first mismatch sets all four sides; with no mismatch the caller
  // gets 1024, 512, -1, -1.
  int bb[4] = {1024, 512, -1, -1};
  for (int y = 0; y < VRAM_H; ++y) {
    for (int x = 0; x < VRAM_W; ++x) {
      const size_t i = size_t(y) * VRAM_W + size_t(x);
      if (card[i] == s_vram[i]) continue;
      // Samples mismatches 0, 977, 1954 and so on, up to 8, which spreads them out and fills at
      // most the 16 entries of each array; in samples_val the card's word comes before the CPU's.
      if (count % 977 == 0 && samples < 8) {
        if (samples_xy) {
          samples_xy[samples * 2] = x;
          samples_xy[samples * 2 + 1] = y;
        }
        if (samples_val) {
          samples_val[samples * 2] = card[i];
          samples_val[samples * 2 + 1] = s_vram[i];
        }
        samples += 1;
      }
      count += 1;
      bb[0] = x < bb[0] ? x : bb[0];
      bb[1] = y < bb[1] ? y : bb[1];
      bb[2] = x > bb[2] ? x : bb[2];
      bb[3] = y > bb[3] ? y : bb[3];
    }
  }
  std::free(card);
  if (mismatches) *mismatches = count;
  if (bbox)
    for (int i = 0; i < 4; ++i) bbox[i] = bb[i];
  return samples + 1;
}

// Reports state without flushing. Each summary is a count or flag followed by an inclusive
// bounding box, with zeros when nothing is pending.
void gl_renderer_diag(int *gpu_dirty, int upload_summary[5], int pack_summary[5]) {
  if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
  if (upload_summary) {
    for (int i = 0; i < 5; ++i) upload_summary[i] = 0;
    upload_summary[0] = s_up_nrects;
    if (s_up_nrects) {
      GlIRect all = s_up_rects[0];
      for (int i = 1; i < s_up_nrects; ++i)
        merge_rect(all, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
      upload_summary[1] = all.x0;
      upload_summary[2] = all.y0;
      upload_summary[3] = all.x1;
      upload_summary[4] = all.y1;
    }
  }
  if (pack_summary) {
    pack_summary[0] = s_pack_dirty_on;
    pack_summary[1] = s_pack_dirty_on ? s_pack_dirty.x0 : 0;
    pack_summary[2] = s_pack_dirty_on ? s_pack_dirty.y0 : 0;
    pack_summary[3] = s_pack_dirty_on ? s_pack_dirty.x1 : 0;
    pack_summary[4] = s_pack_dirty_on ? s_pack_dirty.y1 : 0;
  }
}

// Fills as many rows as are queued, so UPLOAD_LIST_MAX must not exceed the 16 rows the caller
// provides.
int gl_renderer_upload_queue(int rects[16][4]) {
  for (int i = 0; i < s_up_nrects; ++i) {
    rects[i][0] = s_up_rects[i].x0;
    rects[i][1] = s_up_rects[i].y0;
    rects[i][2] = s_up_rects[i].x1;
    rects[i][3] = s_up_rects[i].y1;
  }
  return s_up_nrects;
}

void gl_renderer_runtime_diag(GlUploadDiag *out) {
  if (out) *out = s_up_diag;
}

uint64_t gl_renderer_coh_total() { return s_coh_seq; }

// The index is the event's number since the start, not a ring slot. After 70000 events, 4464 to
// 69999 can still be read; older ones have been overwritten and give 0.
int gl_renderer_coh_get(uint64_t index, GlCoherencyEvent *out) {
  if (!out || index >= s_coh_seq || s_coh_seq - index > uint64_t(COH_RING)) return 0;
  *out = s_coh_ring[index & (COH_RING - 1)];
  return 1;
}
