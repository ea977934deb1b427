#pragma once
// On-screen display: short notices, a persistent status line, the volume bar, and the host
// output volume. Images are ARGB8888 built with the 8x8 font.
#include <cstdint>

struct SDL_Renderer;

// The longest text kept. A text is shown whole: where the window is too narrow for it on one
// line, it goes on over more.
constexpr int OSD_TEXT_MAX = 255;

// A message pushed before the screen is up (before the first message image is drawn) counts its
// time from then.
void host_osd_push(const char *text, int duration_ms);
// Test seam: the clock in milliseconds that messages and the volume bar are timed by (null
// restores the program's, SDL's ticks).
void host_osd_set_clock(uint32_t (*now_ms)());
// A message of the start that the player must see: it is the first shown once the screen is up,
// for its whole time, and a message pushed before then follows it.
void host_osd_push_first(const char *text, int duration_ms);
int host_osd_set_status(const char *text);
// Test seam: no message, no status line, and the screen not yet up, as at the program's start.
void host_osd_reset_for_tests();
// The notice last pushed, until a frame finds it expired; empty when none.
const char *host_osd_notice();
void host_osd_show_volume(int percent, int duration_ms);

int host_volume_get();
void host_volume_set(int v);
int host_volume_adjust(int delta);

int host_osd_needs_present();
// The text image (message, else status line) laid out for the game window's width: 24 pixels
// high for one line, 20 more for each further line.
int host_osd_image(const uint32_t **pixels, int *width, int *height);
// The same laid out for a view of the given size (0: unknown), over which the image is drawn at
// the view's whole-number scale, min(height / 480, 8), with a margin of 8 scaled pixels.
int host_osd_image_for_view(int view_w, int view_h, const uint32_t **pixels, int *width, int *height);
int host_osd_volume_image(const uint32_t **pixels, int *width, int *height);
int host_osd_present_done();
void host_osd_draw_sdl(SDL_Renderer *renderer);

// The modal menus' pictures, drawn over the game by the software presenter: a panel centred and
// scaled to the window height, and the rewind strip sliding up from the bottom edge. Filled by
// the menus at start-up; empty entries draw nothing.
struct HostOverlayHooks {
  int (*menu_image)(const uint32_t **pixels, int *width, int *height);
  int (*strip_image)(const uint32_t **pixels, int *width, int *height);
  float (*strip_slide)();
  // Nonzero while the save-state panel is open or the rewind strip is shown or moving: frames
  // must keep being presented even when nothing else on screen changes.
  int (*menu_needs_present)();
  int (*strip_needs_present)();
  // A slot file was written: the panel draws its cards again.
  void (*slots_changed)();
};
extern HostOverlayHooks g_host_overlay_hooks;

// The menus' pictures through those hooks, for the card presenters: nothing while the menus are
// not installed.
int host_overlay_menu_image(const uint32_t **pixels, int *width, int *height);
int host_overlay_strip_image(const uint32_t **pixels, int *width, int *height);
float host_overlay_strip_slide();
