#pragma once
// The GPU core's register and port state, shared by the GP0, GP1, snapshot and readout files.
#include "core/cpu_context.h"
#include "core/memory.h"

struct GpuCore {
  // Drawing settings (GP0 E1-E6).
  i32 texpage_x, texpage_y, semi_transparency, texpage_colors;
  i32 dither_enabled, draw_to_display, texture_disable;
  i32 texture_window_value;
  i32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  i32 draw_offset_x, draw_offset_y;
  i32 set_mask_bit, check_mask_bit;

  // Display settings (GP1).
  i32 display_area_x, display_area_y;
  i32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  i32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
  i32 reverse_flag, display_disabled, irq1_flag, dma_direction;
  i32 interlace_field, lcf;
  u32 gpuread_latch;

  // GP0 port.
  i32 gp0_state;  // 0 command, 1 parameters, 2 CPU-to-VRAM data, 3 flat / 4 shaded polyline
  u32 gp0_cmd_buf[16];
  i32 gp0_words_collected, gp0_words_needed;
  i32 gp0_next_source_addr, gp0_cmd_source_addr;

  // Polylines.
  u16 polyline_color;
  i32 polyline_prev_x, polyline_prev_y;
  u16 polyline_prev_c;
  i32 polyline_semi_trans, polyline_has_prev;

  // CPU-to-VRAM transfer.
  u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  u32 vram_write_remaining;

  // VRAM-to-CPU transfer.
  i32 vram_read_active;
  u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

  // 24-bit display bookkeeping.
  i32 s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;

  // GPUSTAT reads that reached the GPU since the last vblank: every read under the poll option,
  // which keeps the bus from answering from its copy; only the option looks at the count.
  i32 gpustat_poll_count;
  u64 gp0_write_count;
};

extern GpuCore g_gpu;

// Every write to a field GPUSTAT shows is followed by this: the bus's copy is built afresh at the
// next read.
inline void gpustat_stale() { g_bus_gpustat = 0; }
// GPUSTAT built afresh from the fields (what the kept word must always equal).
u32 gpu_build_gpustat();

// A 24-bit command colour as a VRAM colour (bit 15 clear).
inline u16 gpu_color24_to_15(u32 c) {
  return static_cast<u16>(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

// Sign-extends an 11-bit vertex coordinate.
inline i32 gpu_sext11(u32 v) { return static_cast<i32>(v << 21) >> 21; }

void gp0_execute_command();
void gp0_commit_cpu_to_vram();
// Displayed width from the CRTC registers (no split-screen viewport).
i32 gpu_crtc_width();
