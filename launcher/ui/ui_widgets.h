#pragma once
// What every launcher page draws with: the theme turned into a Dear ImGui style, the asset path
// resolver and the small shared widgets.
#include <imgui.h>

#include <cstddef>
#include <string>

struct ImGuiStyle;
struct LauncherTheme;
struct LauncherTexture;
struct LauncherColor;

// The theme of the running launcher, for widgets that take no theme argument.
extern const LauncherTheme *g_th;

// Dear ImGui's default style and colours with the theme's colours and metrics laid over them.
void launcher_style_from_theme(const LauncherTheme &theme, ImGuiStyle *out);
// A name resolved beside the executable unless it is absolute; `base` is the executable's folder.
std::string asset_in(const char *base, const char *name);
std::string asset(const char *name);

void state_mark(bool on, const LauncherTheme &theme);
void eyebrow_tracked(const char *text);
char *elide_left(const char *text, float max_width, char *out, size_t out_size);
void stepper(const char *id, int value, const char *suffix, int *delta);
void image_fit_centered(const LauncherTexture &texture, float box_width, float box_height, float available_width);

// Text in one of the theme's colours, on one line or wrapped at the region's edge.
void ui_text_colored(const LauncherColor &color, const char *text);
// A button of the given size, made wider where its label (or the label's translation) needs more
// room than the width leaves, so no label is ever cut; a width of 0 or less fits the label anyway.
bool ui_button(const char *label, const ImVec2 &size);
// The width a button needs to show its label whole: at least `width`.
float ui_button_width(const char *label, float width);
// The label of a button whose text changes: a binding that shows "[ press... ]" through a capture
// and then the new binding, a setting that shows the value a press moves on to, a file it names.
// Its id is `id` alone, whatever it shows, so the keyboard or gamepad cursor on it stays on it
// through a press that changes the text and the same press goes on from there (the next capture,
// the next value). The buttons of one id scope (PushID) take ids of their own.
struct ValueLabel {
  char text[160];
  ValueLabel(const char *shown, const char *id);
};
void ui_text_colored_wrapped(const LauncherColor &color, const char *text);
// Text wrapped at wrap_x (window coordinates; 0: the region's edge) only where it has a space or a
// line end, so that a file name such as "demo.rom" is never broken at its dots. A word wider than
// the room (a long path) goes on over more lines, broken after its slashes, and a part of it with
// no slash to break at is shortened in its middle, keeping its end: nothing passes wrap_x.
void ui_text_wrapped_at_spaces(const char *text, float wrap_x = 0.0f);
// Text wrapped at wrap_x (window coordinates; 0: the region's edge) where Dear ImGui wraps it,
// except that a quote mark never stands alone on a line: Dear ImGui breaks after a quote mark, and
// before a name wider than the rest of its line (a Japanese name has no blank to break at) it left
// the opening quote alone; the quote then goes on with the name's start, the name cut where the
// line ends.
void ui_text_wrapped_keeping_quotes(const char *text, float wrap_x = 0.0f);
// The launcher's notice (a failure and the way forward) in the warning colour, wrapped at
// wrap_x (0: the window's edge), followed by a gap; nothing for an empty text.
void notice_line(const char *text, const LauncherTheme &theme, float wrap_x = 0.0f);
// Where every dialog of the launcher opens: centred in the window, placed anew each time it
// appears (the centre of a dialog that sizes itself to its content is known only once it has).
void ui_centre_next_dialog();
