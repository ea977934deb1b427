#pragma once
// GPU diagnostics: every executed GP0 command in a large ring with its guest context, command
// counts by opcode and class, the CPU-to-VRAM and VRAM-to-CPU transfer histories, an armable
// capture of gouraud quads, and getters of the display and drawing registers. Recording never
// changes what the GPU draws.
#include "core/cpu_context.h"

struct gp0_ring_entry {
  u32 frame;
  u32 seq;
  u32 src_addr;
  u32 store_pc;
  u32 func_addr;
  u32 ra;
  u8 opcode;
  u8 words;
  u16 ot_rank;
  u32 cmd[12];
  u32 copy_callers[6];
  u32 copy_sp;
};

struct gpu_shaded_quad_sample {
  i32 x[4], y[4];
  u32 colour[4];
};

struct gpu_draw_area_info {
  u32 left, top, right, bottom;
  i32 offset_x, offset_y;
};

u64 gpu_gp0_ring_total();
int gpu_gp0_ring_capacity();
int gpu_gp0_ring_max_words();
int gpu_gp0_ring_dump_frame(u32 frame, gp0_ring_entry *out, int max);
void gpu_gp0_ring_frame_span(u32 *first, u32 *last);
u32 gpu_get_opcode_count(u32 op);
u64 gpu_get_gp0_count();
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);

int gpu_get_a0_count();
int gpu_get_a0_history(int i, i32 *x, i32 *y, i32 *w, i32 *h, i32 *data0, i32 *data1, i32 *words);
int gpu_get_a0_extra(int i, i32 *func_addr, i32 *sp, i32 *ra, u32 *s1, u32 stack[10]);
int gpu_get_a0_src(int i, i32 *s2, i32 *a0, i32 *a1, i32 *frame);
int gpu_get_c0_count();
int gpu_get_c0_history(int i, i32 *x, i32 *y, i32 *w, i32 *h, i32 *func_addr, i32 *sp, i32 *s1, i32 *data0,
                       i32 *data1, i32 *words);

void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(const gpu_shaded_quad_sample **out);

void gpu_get_crtc_debug(u32 *x1, u32 *x2, u32 *y1, u32 *y2, u32 *hres1, u32 *hres2);
void gpu_get_draw_area(gpu_draw_area_info *out);
u16 gpu_vram_peek(u32 x, u32 y);

// The ordering-table rank of the linked-list node whose words reach GP0 now; -1 outside a
// linked list (DMA channel 2 sets it per node and clears it when the walk ends).
void gpu_set_gp0_ot_rank(i32 rank);

// Recording points inside the GPU core.
void gp0_ring_record(const u32 *words, int count);
void gpu_diag_a0_begin(u16 x, u16 y, u16 w, u16 h);
void gpu_diag_a0_word(u32 word);
void gpu_diag_c0_begin(u16 x, u16 y, u16 w, u16 h);
void gpu_diag_c0_word(u32 word);
void gpu_diag_c0_end();
void gpu_diag_shaded_quad(const i32 x[4], const i32 y[4], const u32 colour[4]);
