#pragma once
// The rewind browser: a strip of the thumbnails rewind kept, opened with the rewind hotkey, moved
// through with left and right, and accepted to go back to one snapshot (loaded at the next safe
// point) or cancelled. It slides in and out over 180 ms and draws a 640 x 176 ARGB strip.
#include <cstdint>

constexpr int REWIND_STRIP_W = 640;
constexpr int REWIND_STRIP_H = 176;

int psx_rewind_toggle();
int psx_rewind_cancel();
int psx_rewind_accept();
void psx_rewind_move(int delta);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
// Presses seen as key events since the last frame, each acting once however briefly it was held.
void psx_rewind_nav_pressed(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
int psx_rewind_is_open();
float psx_rewind_slide();
int psx_rewind_needs_present();
int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height);
// The selected entry of the strip (tests and the host's hints).
int psx_rewind_selected();
