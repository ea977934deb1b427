#pragma once
// The OpenGL presenter's place in the host: context creation with its fall-back to software,
// the hooks the OpenGL back end calls for overlays and screenshots, and the present branch.
#include "gpu/gpu.h"

struct SDL_Window;

// Makes the OpenGL context when the OpenGL table is selected; 1 when it presents from now on.
// On failure the software table is selected again and 0 returned (nothing drawn is lost: the
// OpenGL table ran on the software rasteriser until then).
int host_gl_setup(SDL_Window *window);
// The present step while an OpenGL context presents: 1 when it presented (or skipped an
// unchanged frame).
int host_gl_present_frame(const gpu_display_info &d, int smooth, int pillarbox_43);
void host_gl_present_blank();
void host_gl_shutdown();
