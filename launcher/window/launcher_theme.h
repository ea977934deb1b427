#pragma once
// The launcher's colours and metrics, chosen by the configured system id.
struct LauncherColor {
  float r, g, b, a;
};

struct LauncherTheme {
  LauncherColor bg, bg_gradient, panel, card, control, control_hover, border, accent, accent_dim,
      on_accent, link, text, text_dim, ok, warn, focus, scanline;
  float gap_xs, gap_s, gap_m, gap_l, rounding_s, rounding_l, row_height, font_size, size_large,
      size_small, focus_thickness;
  int scanlines;
};

// Theme name for a system id: "psx", "gba", "gbc", "gb", "genesis", "nds", "n64", "nes" or
// "default" (null or unknown ids).
const char *launcher_theme_name_for_id(const char *system_id);
LauncherTheme launcher_theme_for_id(const char *system_id);
