#pragma once
// The present step of the host frame: the software presenter through an SDL renderer with a
// streaming ARGB8888 texture, the display fix-ups and the present-decision ring.
#include <SDL.h>

#include <cstdint>

struct PresentRingEntry {
  uint32_t frame;
  uint16_t source_width;
  uint16_t source_height;
  uint16_t presented_width;
  uint16_t native_wide_extra;
  uint8_t mode;  // 0 blank, 1 native43, 2 wide, 3 canonical
  uint8_t fallback;
  uint8_t gameplay;
  uint8_t native43;
  int32_t frames_since_tag;
  uint16_t gte_vertices;
  uint16_t overlay_count;
};
static_assert(sizeof(PresentRingEntry) == 24, "present ring entries are 24 bytes");

constexpr int PRESENT_RING_SIZE = 4096;
uint64_t present_ring_total();
int present_ring_get(uint64_t index, PresentRingEntry *out);

extern int g_force_present_after_load;
// After a state load: no FMV cut-over blank; with reset_cutover also the cut-over history, the
// disabled-display blank and one forced present.
void present_fixups_reset_after_load(int reset_cutover, int prev_mdec);

// Reads the widescreen surface of framebuffer base_x, presented_w pixels wide, at the renderer's
// internal scale into buf (cap_w x cap_h pixels at most); 1 with the output size, or 0 when there
// is no surface or the picture would not fit.
struct gpu_display_info;
int present_compose_wide(const gpu_display_info &d, int base_x, int presented_w, uint32_t *buf, int cap_w, int cap_h,
                         int *out_w, int *out_h);

// Presents the current display; returns 1 when something was handed to a presenter.
int host_present_frame();
int ensure_sw_sdl_present();
void psx_display_shift_rows_argb(uint32_t *pixels, int width, int height, int shift);
void depth24_fix_trailing_margin(uint32_t *pixels, int width, int height, int display_x);

// Present modes as stored in the ring.
enum PresentMode { PRESENT_MODE_BLANK = 0, PRESENT_MODE_NATIVE43 = 1, PRESENT_MODE_WIDE = 2, PRESENT_MODE_CANONICAL = 3 };

// Depth-24 cut-over tracking, once per presented frame: mdec_3 / mdec_30 tell whether the MDEC
// decoded colour within the last 3 / 30 frames. A new movie blanks its first two frames.
void present_depth24_track(int depth24, int mdec_3, int mdec_30);
// Frames still to be blanked by the cut-over.
int present_depth24_cutover_pending();

// The frame blend history holds at most one 640 x 512 frame.
constexpr int PRESENT_BLEND_MAX_PIXELS = 640 * 512;
// Averages the frame with the previous one of the same pixel count (the history takes the
// unblended frame); a frame of another size only refills the history.
void present_frame_blend(uint32_t *pixels, int n);

// The disabled-display blank: 1 when the black frame is due (once per disabled period, and once
// more after a state load), remembering that it was presented.
int present_disabled_blank_due();
// An enabled display ends the disabled period.
void present_display_enabled();
int rewind_pause_present();
// Where the picture goes in the logical area: all of it, or with pillarbox a centred t x 640
// box, vertically reduced and centred for displays under 240 lines.
SDL_Rect present_pillar_rect(int pillarbox, int logical_w, int t, int display_h);
// Releases the software renderer, texture and staging buffer.
void host_present_shutdown();
