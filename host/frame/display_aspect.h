#pragma once
// The display aspect: fixed, or adaptive to the window's shape up to a widest aspect.

extern int g_ws_adaptive_view;     // [0] the aspect follows the window
extern int g_ws_adaptive_max_num;  // [16] widest aspect an adaptive view reaches
extern int g_ws_adaptive_max_den;  // [9]

// The aspect for a window of w x h pixels: 4:3 while the window is at most a pixel wider than
// 4:3; else the widest aspect, or the window's own shape (reduced) while it is narrower than
// that. 0 when the size is not positive.
int host_adaptive_aspect_for(int w, int h, int max_num, int max_den, int *num, int *den);
// Host frame step: follows the window's shape when the adaptive view is on and a window exists.
void host_frame_adaptive_display_aspect();

// The mod setters: a fixed aspect (adaptive view off), or the adaptive view up to max_num:max_den.
// Both take aspects from 4:3 to 32:9 with terms 1..99; anything else is refused with a message.
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
