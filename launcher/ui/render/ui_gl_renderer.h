#pragma once
// The launcher's OpenGL 3.3 renderer of Dear ImGui draw data. When the window's back buffer keeps
// its picture between frames (it is shown by copying a part of it, not swapped), a frame redraws
// only the pixels its draw data can change (see ui_damage.h). Opaque untextured fills (the
// backdrop, panels) are drawn without blending and without a texture fetch, which gives the same
// pixels for less work on a software rasteriser; small triangles of other kinds between them join
// the neighbouring draw call instead of starting their own; under an open modal dialog, what its
// opaque background hides is not drawn.
#include "launcher/ui/render/ui_damage.h"

struct ImDrawData;

// Needs the context current; false when a shader does not build.
bool ui_gl_init();
void ui_gl_shutdown();
// The font atlas as a texture (again after the atlas is rebuilt).
void ui_gl_create_font_texture();
void ui_gl_destroy_font_texture();
// Draws the frame into the back buffer, cleared to `clear` (RGBA), and answers the pixels drawn
// (origin top left; empty when nothing changed). `kept`: the back buffer still holds the frame
// this renderer drew last, so only what changed is drawn; otherwise the frame is drawn whole.
UiDamageRect ui_gl_render(const ImDrawData *d, const float clear[4], bool kept);
// The next frame is drawn whole (after textures changed or the window was exposed).
void ui_gl_invalidate();
// The draw calls the last frame drawn took.
int ui_gl_draw_calls();
// The most pixels a run of triangles may draw as a more general kind than they need (0: each
// change of kind starts a draw call; negative: the renderer's own choice). For comparing pictures.
void ui_gl_set_promote_area(float pixels);
// Whether triangles hidden under a modal dialog are left out (on unless turned off). For comparing
// pictures.
void ui_gl_set_occlusion(bool on);
