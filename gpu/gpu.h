#pragma once
// The GPU: GP0 command stream, GP1 display control, GPUSTAT, the 1024 x 512 VRAM, display timing
// and the once-per-vblank hand-over to the host.
#include "core/cpu_context.h"

constexpr int GPU_VRAM_WIDTH = 1024;
constexpr int GPU_VRAM_HEIGHT = 512;
constexpr u32 GPU_GP0_PORT_ADDR = 0x1F801810u;
constexpr u32 GPU_GP1_PORT_ADDR = 0x1F801814u;

// The displayed rectangle, as presenters ask for it.
struct gpu_display_info {
  i32 display_x;        // VRAM position of the displayed area
  i32 display_y;
  i32 width;            // pixels shown
  i32 height;           // lines shown
  i32 screen_offset_y;  // vertical offset of the picture's centre from the nominal centre
  i32 depth24;          // 1 when the display is 24-bit
  i32 disabled;         // 1 when the display is switched off
};

// Lifecycle.
void gpu_init();
void gpu_reset_state(int clear_vram);

// GP0 port (0x1F801810): the caller names the word's source first.
void gpu_set_gp0_source(i32 addr);
void gpu_write_gp0(u32 word);
u32 gpu_read_gpuread();
int gp0_command_word_count(u8 opcode);

// GP1 port (0x1F801814) and GPUSTAT.
void gpu_write_gp1(u32 word);
u32 gpu_read_gpustat();

// Display.
void gpu_get_display_info(gpu_display_info *out);
int gpu_video_standard_is_pal();

// Vblank hand-over.
void gpu_vblank_tick();
void gpu_set_vblank_callback(void (*callback)());
int gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_clear_deferred_present();
void gpu_vblank_release_present_flush_guard();
void gpu_vblank_flush_present();
extern u64 g_pollhack_vblank_count;

// VRAM.
u16 *gpu_get_vram();
u16 *gpu_get_vram_ptr();
u32 gpu_get_vram_bytes();

// Snapshot section (288 bytes) and co-simulation dump.
u32 gpu_snapshot_bytes();
void gpu_snapshot_write(u8 *buf);
int gpu_snapshot_read(const u8 *buf, u32 len);
u32 gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(u8 *buf);
void gpu_cosim_dump(char *buf, int size);

// Display pixel readout and the 24-bit display path.
u32 gpu_display_pixel_argb(const gpu_display_info *d, u32 x, u32 y);
// Pixels 0 to count - 1 of displayed row y, as gpu_display_pixel_argb gives them.
void gpu_display_row_argb(const gpu_display_info *d, u32 y, u32 *out, u32 count);
void gpu_display_pixel_rgb(const gpu_display_info *d, u32 x, u32 y, u8 *r, u8 *g, u8 *b);
void gpu_depth24_present_row(const gpu_display_info *d, u32 y, u32 *out, u32 count);
int gpu_display_is_depth24();
u32 gpu_depth24_rgb_limit(u32 x, u32 n);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_set_screen_kind(u32 kind);

// Draw-offset statistics of GP0(E5): this frame and the last frame that had any.
extern i32 g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern i32 g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
