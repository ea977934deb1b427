// Per-console colour themes; the spacing, sizes and status colours are shared by all.
#include "launcher/window/launcher_theme.h"

#include <cctype>
#include <cstring>

// Turns a system id into a colour theme. The id's first letters pick a row name,
// launcher_theme_for_id finds that row in kThemes and copies its colours, then adds the status
// colours and metrics, which are the same for every row. The row name is the link between the two
// halves, so a name returned here needs a row spelled the same or the id gets the "default"
// colours. The table is constant and the theme is returned by value, so calls share no changing
// state and may come in any order.
const char *launcher_theme_name_for_id(const char *id) {
  if (!id || !id[0]) return "default";
  // Compares one character of the id, ignoring case for letters; c must be given in lower case.
  // The end of the string fails the test, so a chain of && from index 0 stops there and never
  // reads past it.
  auto is = [&](int i, char c) {
    const char ch = id[i];
    if (!ch) return false;
    return std::isalpha((unsigned char)c) ? std::tolower((unsigned char)ch) == c : ch == c;
  };
  // Walks from the start and stops at the terminator, so a short id is not overrun: for "gb" and n
  // = 3 it fails at index 2.
  auto len_at_least = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (!id[i]) return false;
    return true;
  };
  // Only the prefix counts, so "PSX", "ps1" and "ps" all give "psx".
  if (is(0, 'p') && is(1, 's')) return "psx";
  // The third letter is looked at before settling for "gb": "GBA" gives "gba", "gbc" gives "gbc",
  // while "gb" and "gbx" fall through to "gb".
  if (is(0, 'g') && is(1, 'b')) {
    if (len_at_least(3) && is(2, 'a')) return "gba";
    if (len_at_least(3) && is(2, 'c')) return "gbc";
    return "gb";
  }
  if (is(0, 'g') && is(1, 'e')) return "genesis";
  if (is(0, 'n') && is(1, 'd') && is(2, 's')) return "nds";
  if (is(0, 'n') && is(1, '6') && is(2, '4')) return "n64";
  if (is(0, 'n') && is(1, 'e') && is(2, 's')) return "nes";
  return "default";
}

namespace {
// One theme's own values. The thirteen columns of c are red, green and blue from 0 to 1, and are
// matched by position alone to the cols list in launcher_theme_for_id.
struct ThemeRow {
  const char *name;
  float c[13][3];
  int scanlines;
};

// bg, bg_gradient, panel, card, control, control_hover, border, accent, accent_dim, on_accent,
// link, text, text_dim.
const ThemeRow kThemes[] = {
    {"psx",
     {{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},
      {0.102f, 0.353f, 0.839f}, {1, 1, 1}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}},
     0},
    {"default",
     {{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},
      {0.431f, 0.247f, 0.812f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}},
     1},
    {"gba",
     {{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
      {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
      {0.325f, 0.29f, 0.741f}, {1, 1, 1}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}},
     0},
    {"gbc",
     {{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
      {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}},
     0},
    {"gb",
     {{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
      {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    {"genesis",
     {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f}, {1, 1, 1}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}},
     1},
    {"nds",
     {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
      {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
    {"n64",
     {{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f}, {1, 1, 1}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}},
     0},
    {"nes",
     {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
      {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.09f}, {1, 1, 1}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}},
     1},
};
}  // namespace

LauncherTheme launcher_theme_for_id(const char *system_id) {
  const char *name = launcher_theme_name_for_id(system_id);
  // The fallback is taken by index, so the "default" row must stay second in kThemes.
  const ThemeRow *row = &kThemes[1];
  // Compares text, not pointers. The loop does not stop at a match, so with two rows of one name
  // the later would win.
  for (const ThemeRow &t : kThemes)
    if (std::strcmp(t.name, name) == 0) row = &t;
  LauncherTheme th{};
  // Must keep the column order of ThemeRow::c: entry 7 is the accent, for instance. Swapping two
  // entries still compiles but exchanges their colours in every theme.
  LauncherColor *cols[13] = {&th.bg,     &th.bg_gradient, &th.panel,      &th.card,      &th.control,
                             &th.control_hover, &th.border, &th.accent, &th.accent_dim, &th.on_accent,
                             &th.link,   &th.text,        &th.text_dim};
  // Rows hold no alpha; these thirteen colours are made fully opaque.
  for (int i = 0; i < 13; ++i) *cols[i] = {row->c[i][0], row->c[i][1], row->c[i][2], 1.0f};
  th.ok = {0.275f, 0.89f, 0.608f, 1.0f};
  th.warn = {0.961f, 0.698f, 0.235f, 1.0f};
  th.focus = {0.22f, 0.882f, 0.902f, 1.0f};
  // Black at 18% alpha, the one colour of the theme that is not opaque.
  th.scanline = {0, 0, 0, 0.18f};
  th.gap_xs = 4;
  th.gap_s = 8;
  th.gap_m = 16;
  th.gap_l = 24;
  th.rounding_s = 6;
  th.rounding_l = 14;
  th.row_height = 44;
  th.font_size = 18;
  th.size_large = 34;
  th.size_small = 13;
  th.focus_thickness = 2.5f;
  th.scanlines = row->scanlines;
  return th;
}
