#pragma once
// The one place that knows which Dear ImGui and SDL the launcher is built with (Dear ImGui 1.86
// on SDL2, drawn by the launcher's own OpenGL 3.3 renderer): the run loop talks to these calls only.
#include <SDL.h>

#include <vector>

#include "launcher/ui/render/ui_damage.h"

struct ImFontAtlas;

bool ui_backend_init(SDL_Window *window, void *gl_context);
void ui_backend_shutdown();
bool ui_backend_process_event(const SDL_Event *e);
void ui_backend_new_frame();
// Each frame moves the interface's clock (fades, hover delays, blinking) by `seconds` instead of
// the time that passed, so that a given frame always shows the same moment of every animation
// however slowly the frames come; 0 returns to the time that passed.
void ui_backend_set_frame_step(float seconds);
// Draws the frame into the window's back buffer, cleared to `clear_rgba`, and answers the pixels
// drawn (origin top left). `kept`: the back buffer still holds the last frame (it was shown
// without a swap), so only what changed is drawn again; else the frame is drawn whole.
UiDamageRect ui_backend_render(const float clear_rgba[4], bool kept);
// The next frame is drawn whole (the window was exposed or resized).
void ui_backend_invalidate();
void ui_backend_rebuild_font_texture();
// Keeps the navigation cursor drawn even after mouse use (no configuration switch in 1.86).
void ui_backend_force_nav_cursor_visible();
// Turns gamepad navigation of the interface on or off.
void ui_backend_set_gamepad_nav(bool on);
// Whether the atlas may hold glyphs beyond the Basic Multilingual Plane (16-bit ImWchar in 1.86).
bool ui_backend_wide_glyphs();

// Children whose height follows their content: Dear ImGui 1.86 has no auto-resizing flag for
// child windows, so the content height measured when the child ended last frame is used (the
// first frame draws it at one line). Width 0 fills the line, as for BeginChild. With a
// `max_height`, a taller content scrolls inside a child of that height.
bool ui_begin_fit_child(const char *id, float width, bool border, int window_flags, float max_height = 0);
void ui_end_fit_child();

// A window whose panels are child windows only for their layout (borders, columns, scrolling):
// the arrows and the d-pad move over every panel's items as over one page, the nearest item in the
// pressed direction first, whichever panel holds it, with no panel to enter or leave. Dear ImGui
// 1.86 enters nested children one level per press and, in a flattened hierarchy, prefers any item
// of the focused item's own child over a nearer one next door. Call begin in the window before its
// panels and end after them; children begun in between with ui_begin_fit_child or
// ui_nav_region_child_flags() belong to the region. One region at a time.
void ui_nav_region_begin();
void ui_nav_region_end();
// The window flags a child of the current navigation region takes (none outside a region).
int ui_nav_region_child_flags();
// The next frame starts with the cursor on the first enabled item submitted after this call
// within the current window's navigation region (a page's first control), or on the item given
// the default focus.
void ui_nav_focus_first_here();
// Items submitted in between are Tab stops: Tab and Shift+Tab step through them in the order
// they are drawn (Dear ImGui 1.86 stops only at text fields, sliders and drags).
void ui_nav_tab_stops_begin();
void ui_nav_tab_stops_end();
// Called after the frame has started: a Tab pressed this frame goes on from the focused control.
void ui_backend_tab_from_cursor();

// A dialog holds every press while it is open: the window behind it takes none (its shortcuts
// included), the dialog's own controls take the moves, and "back" is the dialog's Cancel. Dear
// ImGui 1.86 keeps the window behind a modal from the mouse, not from a focus request made there.
// The run loop calls ui_popups_frame_begin before each new frame: a press of the frame belongs to
// the popup that was on top as it began (a list or menu open over a dialog takes "back" itself).
void ui_popups_frame_begin();
// Whether a popup holds this frame's presses: one was on top as the frame began, or a dialog is
// open now.
bool ui_popup_holds_presses();
// The window's events for this frame, from the batch gathered since the last one and the
// releases held back then: a key let go in the same batch as its press would reach Dear ImGui 1.86
// as never pressed (it reads the key's state once a frame), so the release, and any later event of
// that key in the batch, waits in *held for the next frame. On a loaded machine a frame can be
// longer than a quick tap.
std::vector<SDL_Event> ui_backend_frame_events(std::vector<SDL_Event> *held, std::vector<SDL_Event> batch);
// The player's "back", pressed this frame: Escape, the gamepad's right face button (Dear ImGui's
// cancel input) or Backspace, which a text being typed keeps for itself.
bool ui_back_pressed();
// In a dialog's body, beside its Cancel button: "back" was pressed this frame and the dialog was
// on top as the frame began, so the dialog takes it as its Cancel.
bool ui_dialog_cancel_pressed();
