// GP1 display control, GPUSTAT, the displayed rectangle and the per-vblank hand-over to the host.
#include <climits>
#include <cstdio>

#include "core/env.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "gpu/gpu_upper_hooks.h"

// The serial port's present hold while a card transfer is mid-command (used only under netplay).

u64 g_pollhack_vblank_count = 0;

static void (*vblank_callback)() = nullptr;
// Presents owed to the host. The tick and the arm call only raise it from zero to one, so several
// vblanks between two flushes end in a single present.
static int s_present_pending = 0;
// Set while the flush loop is calling the host, so a flush entered from inside the callback
// returns at once.
static int s_flushing_present = 0;
static int s_pollhack_cache = -1;

// Nominal widths and video clocks per pixel of the four horizontal resolutions; the 368-pixel
// mode takes 7 clocks per pixel.
static const i32 kNominalWidth[4] = {256, 320, 512, 640};
// Each divisor times its nominal width is 2560 clocks, so a range of 2560 clocks gives the nominal
// width in every mode, such as 2560 / 8 = 320.
static const u32 kClocksPerPixel[4] = {10, 8, 5, 4};

// Two places of the game at which a deferred present must not run.
static constexpr u32 kNoPresentPc1 = 0x8006CD54u;
static constexpr u32 kNoPresentPc2 = 0x800768C8u;

// Reached for command numbers 0x09 to 0x0F and 0x20 to 0x3F, as the caller has already cut the
// number to six bits.
[[noreturn]] static void halt_unknown_gp1(u32 c, u32 word) {
  char reason[96];
  std::snprintf(reason, sizeof(reason), "GPU GP1 unknown command 0x%02X (word 0x%08X)", c, word);
  psx_fatal_halt(reason);
}

// The display range only changes height once the guest has settled it; a new height of a 24-bit
// picture means earlier uploads no longer describe what is shown.
static void gp1_vertical_range(u32 word) {
  const i32 y1 = static_cast<i32>(word & 0x3FF);
  const i32 y2 = static_cast<i32>((word >> 10) & 0x3FF);
  const bool depth24 = g_gpu.display_depth & 1;
  // A valid range is at least one line high, so a stored height of zero means there is nothing to
  // compare with yet.
  const bool known = g_gpu.s_d24_prev_disp_h != 0;
  if (y1 < y2) {
    const i32 h = y2 - y1;
    // Going from 240 to 224 lines in 24-bit mode forgets the upload extent and sets the hold to 3;
    // writing the same height again changes neither.
    if (depth24 && known && h != g_gpu.s_d24_prev_disp_h) {
      g_gpu.s_d24_upload_x1 = 0;
      g_gpu.s_d24_present_hold = 3;
    }
    g_gpu.s_d24_prev_disp_h = h;
  } else if (depth24 && known) {
    // An empty or inverted range keeps the recorded height, so the return of the old height does
    // not count as another change.
    g_gpu.s_d24_upload_x1 = 0;
    g_gpu.s_d24_present_hold = 3;
  }
  // The raw values are kept even when inverted; gpu_get_display_info does the clamping and picks
  // the fallback height.
  g_gpu.v_display_y1 = y1;
  g_gpu.v_display_y2 = y2;
}

// For example, 0x08000009 selects hres1 = 1 (nominally 320 pixels) and PAL, with all other mode
// bits clear.
static void gp1_display_mode(u32 word) {
  g_gpu.hres1 = static_cast<i32>(word & 3);
  g_gpu.vres = static_cast<i32>((word >> 2) & 1);
  g_gpu.video_mode = static_cast<i32>((word >> 3) & 1);
  const i32 depth = static_cast<i32>((word >> 4) & 1);
  // This has to compare before the new depth is stored; afterwards a switch between 15 and 24 bits
  // could no longer be seen.
  if (depth != g_gpu.display_depth) g_gpu.s_d24_upload_x1 = 0;
  g_gpu.display_depth = depth;
  g_gpu.vertical_interlace = static_cast<i32>((word >> 5) & 1);
  // The vblank tick updates the field only while interlaced, so without this GPUSTAT bit 13 would
  // keep showing the last field.
  if (!g_gpu.vertical_interlace) g_gpu.interlace_field = 0;
  g_gpu.hres2 = static_cast<i32>((word >> 6) & 1);
  g_gpu.reverse_flag = static_cast<i32>((word >> 7) & 1);
}

// The answer is only latched here. An index without a case leaves the earlier latch value in
// place.
static void gp1_info(u32 word) {
  switch (word & 0xF) {
    case 2: g_gpu.gpuread_latch = static_cast<u32>(g_gpu.texture_window_value); break;
    case 3:
      g_gpu.gpuread_latch = static_cast<u32>(g_gpu.draw_area_top << 10 | g_gpu.draw_area_left);
      break;
    case 4:
      g_gpu.gpuread_latch = static_cast<u32>(g_gpu.draw_area_bottom << 10 | g_gpu.draw_area_right);
      break;
    case 5:
      // The offsets are signed, so each is cut to 11 bits; an x of -1 becomes 0x7FF instead of
      // running over the y bits.
      g_gpu.gpuread_latch = ((static_cast<u32>(g_gpu.draw_offset_y) << 11) & 0x3FF800u) |
                            (static_cast<u32>(g_gpu.draw_offset_x) & 0x7FFu);
      break;
    case 7: g_gpu.gpuread_latch = 2; break;  // GPU version
    case 8: g_gpu.gpuread_latch = 0; break;
    default: break;
  }
}

void gpu_write_gp1(u32 word) {
  // The top two bits of the command byte are ignored, so 0x43 acts as 0x03.
  const u32 c = (word >> 24) & 0x3F;
  switch (c) {
    case 0x00: {
      // A guest reset must not switch off the user's texture filtering.
      const int filter = gr_texture_filter();
      gpu_reset_state(0);
      gr_set_texture_filter(filter);
      break;
    }
    case 0x01:
      // Drops a half-collected command and the rest of a CPU-to-VRAM transfer, so the next GP0
      // word is taken as a new command.
      g_gpu.gp0_state = 0;
      g_gpu.gp0_words_collected = 0;
      g_gpu.gp0_words_needed = 0;
      g_gpu.vram_write_remaining = 0;
      break;
    case 0x02: g_gpu.irq1_flag = 0; break;
    case 0x03:
      // The hook must run before the field changes, because its second argument is the state
      // before this write.
      ws_on_display_enable_write(word, g_gpu.display_disabled == 0);
      g_gpu.display_disabled = static_cast<i32>(word & 1);
      break;
    case 0x04: g_gpu.dma_direction = static_cast<i32>(word & 3); break;
    case 0x05:
      g_gpu.display_area_x = static_cast<i32>(word & 0x3FF);
      g_gpu.display_area_y = static_cast<i32>((word >> 10) & 0x1FF);
      ws_note_fb_base(g_gpu.display_area_x);
      break;
    case 0x06:
      g_gpu.h_display_x1 = static_cast<i32>(word & 0xFFF);
      g_gpu.h_display_x2 = static_cast<i32>((word >> 12) & 0xFFF);
      break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    default:
      if (c >= 0x10 && c <= 0x1F) {
        gp1_info(word);
        break;
      }
      halt_unknown_gp1(c, word);
  }
  // Runs after every handled command, even one that changes nothing in GPUSTAT, so a new case
  // needs no call of its own.
  gpustat_stale();
}

// Each field is masked to its own width so stray bits cannot reach a neighbour. Bits 26 and 28 are
// constant ones, so the result is never zero, which lets gpustat_stale use zero to mean that there
// is no copy.
u32 gpu_build_gpustat() {
  const GpuCore &g = g_gpu;
  u32 s = 0;
  s |= static_cast<u32>(g.texpage_x & 15);
  s |= static_cast<u32>(g.texpage_y & 1) << 4;
  s |= static_cast<u32>(g.semi_transparency & 3) << 5;
  s |= static_cast<u32>(g.texpage_colors & 3) << 7;
  s |= static_cast<u32>(g.dither_enabled & 1) << 9;
  s |= static_cast<u32>(g.draw_to_display & 1) << 10;
  s |= static_cast<u32>(g.set_mask_bit & 1) << 11;
  s |= static_cast<u32>(g.check_mask_bit & 1) << 12;
  s |= static_cast<u32>(g.interlace_field & 1) << 13;
  s |= static_cast<u32>(g.reverse_flag & 1) << 14;
  s |= static_cast<u32>(g.texture_disable & 1) << 15;
  s |= static_cast<u32>(g.hres2 & 1) << 16;
  s |= static_cast<u32>(g.hres1 & 3) << 17;
  s |= static_cast<u32>(g.vres & 1) << 19;
  s |= static_cast<u32>(g.video_mode & 1) << 20;
  s |= static_cast<u32>(g.display_depth & 1) << 21;
  s |= static_cast<u32>(g.vertical_interlace & 1) << 22;
  s |= static_cast<u32>(g.display_disabled & 1) << 23;
  s |= static_cast<u32>(g.irq1_flag & 1) << 24;
  s |= static_cast<u32>((g.dma_direction & 3) != 0) << 25;
  s |= 1u << 26;  // ready for a command
  s |= static_cast<u32>(g.vram_read_active & 1) << 27;
  s |= 1u << 28;  // ready for a DMA block
  s |= static_cast<u32>(g.dma_direction & 3) << 29;
  s |= static_cast<u32>(g.lcf & 1) << 31;
  return s;
}

u32 gpu_read_gpustat() {
  // The vblank tick also clears this count, so the limit is met only by 1000 counted reads without
  // a tick between them.
  if (++g_gpu.gpustat_poll_count >= 1000) {
    g_gpu.gpustat_poll_count = 0;
    // A guest that busy-waits on GPUSTAT for the line flag gets an early vblank when asked.
    if (psx_env_flag("PSX_POLLHACK_VBLANK", &s_pollhack_cache, PsxEnvRule::OnlyOne)) {
      g_pollhack_vblank_count++;
      // The flag flips before the word is built below, so this same read already shows the change.
      // The host callback is not called, so the early vblank presents nothing.
      g_gpu.lcf ^= 1;
      gpustat_stale();
      psx_irq_raise(PSX_IRQ_VBLANK, 0);
      g_psx_debug_hooks.event_ring_record_aux(EVR_DEQ, EVR_SRC_VBLANK, 0xFFFFFFFFu);
    }
  }
  const u32 s = gpu_build_gpustat();
  // The bus answers the next reads from its copy until something GPUSTAT shows changes; under the
  // poll option every read must come here to be counted.
  if (!psx_env_flag("PSX_POLLHACK_VBLANK", &s_pollhack_cache, PsxEnvRule::OnlyOne)) g_bus_gpustat = s;
  return s;
}

i32 gpu_crtc_width() {
  const u32 x1 = static_cast<u32>(g_gpu.h_display_x1), x2 = static_cast<u32>(g_gpu.h_display_x2);
  // The widescreen engine asks several times per primitive; the registers rarely change.
  static u32 s_x1 = ~0u, s_x2 = ~0u;
  // The starting values lie outside what the display commands can store, so the first call
  // computes the width.
  static i32 s_hres1 = -1, s_hres2 = -1, s_width = 0;
  if (x1 == s_x1 && x2 == s_x2 && g_gpu.hres1 == s_hres1 && g_gpu.hres2 == s_hres2) return s_width;
  s_x1 = x1;
  s_x2 = x2;
  s_hres1 = g_gpu.hres1;
  s_hres2 = g_gpu.hres2;
  i32 width;
  if (g_gpu.hres2) {
    // Rounds as in the other modes: 2576 clocks / 7 = 368, plus 2 is 370, and clearing the low two
    // bits gives 368.
    width = x1 < x2 ? static_cast<i32>(((x2 - x1) / 7 + 2) & ~3u) : 368;
  } else {
    const int mode = g_gpu.hres1 & 3;
    // Adding 2 and clearing two bits rounds to the nearest multiple of four: 2550 clocks / 8 = 318
    // becomes 320. An empty range takes the nominal width.
    width = x1 < x2 ? static_cast<i32>(((x2 - x1) / kClocksPerPixel[mode] + 2) & ~3u)
                    : kNominalWidth[mode];
  }
  // A range of one pixel rounds down to zero (1 + 2 = 3, then 0), so the smallest width handed out
  // is 4.
  if (width == 0) width = 4;
  s_width = width > 640 ? 640 : width;
  return s_width;
}

void gpu_get_display_info(gpu_display_info *out) {
  if (!out) return;
  out->display_x = g_gpu.display_area_x;
  out->display_y = g_gpu.display_area_y;
  out->depth24 = g_gpu.display_depth & 1;
  out->disabled = g_gpu.display_disabled;
  out->width = gpu_crtc_width();

  const bool pal = g_gpu.video_mode == 1;
  const i32 lo = pal ? 20 : 16, hi = pal ? 308 : 256;
  i32 y1 = g_gpu.v_display_y1, y2 = g_gpu.v_display_y2;
  y1 = y1 < lo ? lo : (y1 > hi ? hi : y1);
  y2 = y2 < lo ? lo : (y2 > hi ? hi : y2);
  // A range wholly outside the limits clamps to two equal ends and so takes the 240-line fallback.
  i32 height = y1 < y2 ? y2 - y1 : 240;
  i32 offset = (y1 + y2 - (pal ? 326 : 272)) / 2;
  if (g_gpu.vres) {
    // A full PAL range of 288 lines doubles to 576 and is cut to 512, the height of VRAM. The
    // offset doubles too, to stay in the same line units.
    height *= 2;
    if (height > 512) height = 512;
    offset *= 2;
  }
  out->height = height;
  out->screen_offset_y = offset;
}

int gpu_video_standard_is_pal() { return g_gpu.video_mode & 1; }

void gpu_set_vblank_callback(void (*callback)()) { vblank_callback = callback; }

// Returns the count from before the call, so the caller can tell whether a present was already
// owed.
int gpu_vblank_arm_deferred_present() {
  const int previous = s_present_pending;
  if (s_present_pending <= 0) s_present_pending = 1;
  return previous;
}

int gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }

void gpu_vblank_clear_deferred_present() {
  s_present_pending = 0;
  s_flushing_present = 0;
}

// If a callback leaves without returning to the flush loop, the guard stays set and later flushes
// do nothing until it is cleared here.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

void gpu_vblank_tick() {
  const i32 previous_lcf = g_gpu.lcf;
  g_gpu.lcf ^= 1;
  // The field takes the line flag from before the toggle, so the two alternate together from one
  // vblank to the next.
  if (g_gpu.vertical_interlace) g_gpu.interlace_field = previous_lcf;
  gpustat_stale();

  // A frame without draw offsets leaves the last statistics standing; the current ones restart
  // from an empty range either way.
  if (g_doff_cnt_this > 0) {
    g_doff_cnt_last = g_doff_cnt_this;
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
  }
  g_doff_min_this = INT_MAX;
  g_doff_max_this = -INT_MAX;
  g_doff_cnt_this = 0;

  ws_vblank_roll();
  g_gpu.gpustat_poll_count = 0;

  g_gpu_upper_hooks.vblank();
  g_psx_device_hooks.sio_wix_card_unstick_pump();
  psx_irq_raise(PSX_IRQ_VBLANK, 0);

  if (!vblank_callback) return;
  // Outside netplay the host is called right here. Under netplay the present is only noted, for
  // gpu_vblank_flush_present to run later.
  if (!g_psx_host_hooks.psx_netplay_active()) {
    vblank_callback();
  } else if (s_present_pending <= 0) {
    s_present_pending = 1;
  }
}

void gpu_vblank_flush_present() {
  if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
  if (g_psx_host_hooks.psx_netplay_active()) {
    if (g_psx_device_hooks.sio_hold_present_for_card()) return;
    // The guest position comes from the first of three sources that is not zero. A refusal keeps
    // the present owed, so a later flush tries again.
    u32 pc = psx_compiled_irq_resume_pc();
    if (!pc) pc = psx_last_irq_check_pc();
    if (!pc) pc = g_psx_host_hooks.psx_netplay_rb_sticky_bb_pc();
    if (pc == kNoPresentPc1 || pc == kNoPresentPc2) return;
  }
  s_flushing_present = 1;
  // The count drops before the call, so a present armed by the callback is served by another pass.
  // The pointer is tested each time because the callback may remove itself.
  while (vblank_callback && s_present_pending > 0) {
    s_present_pending--;
    vblank_callback();
  }
  if (!vblank_callback) s_present_pending = 0;
  s_flushing_present = 0;
}
