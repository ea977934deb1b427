#pragma once
// The present step of the host frame: the software presenter through an SDL renderer with a
// streaming ARGB8888 texture, the display fix-ups and the present-decision ring.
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

// Presents the current display; returns 1 when something was handed to a presenter.
int host_present_frame();
int ensure_sw_sdl_present();
void psx_display_shift_rows_argb(uint32_t *pixels, int width, int height, int shift);
void depth24_fix_trailing_margin(uint32_t *pixels, int width, int height, int display_x);
int rewind_pause_present();
// Releases the software renderer, texture and staging buffer.
void host_present_shutdown();
