// Settings rows: cycles that jump to a fixed entry from any value outside them, switches, and
// labels kept in one buffer per label operation.
#include <cstdio>
#include <cstring>

#include "host/present/window_setup.h"
#include "launcher/model/launcher_model.h"

// Changes and describes the launcher's settings rows, all held in `m->settings`. The cycle, toggle
// and delta functions rewrite a stored value in place, and the label functions turn the same value
// into text without changing it. Both sides have to read an odd stored value alike, or the row
// would show one entry and step on from another. The public functions accept a null model; the
// static helpers that take one dereference it, so their callers check first.
static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Next entry of a cycle; a value outside it becomes `other`.
static int cycle_next(int v, const int *cycle, int n, int other) {
  // The modulo wraps the last entry to the first: in {1, 2, 3}, a 3 is found at index 2 and (2 +
  // 1) % 3 gives index 0, so 1 comes back.
  for (int i = 0; i < n; ++i)
    if (cycle[i] == v) return cycle[(i + 1) % n];
  return other;
}

// The braces give each use its own static table, and do/while makes the expansion one statement,
// so it can stand under an unbraced if or else. `value` is both read and assigned, so it must be a
// plain lvalue without side effects. The first number after it is the fallback; the table starts
// with the one after that.
#define CYCLE(value, other, ...)                                       \
  do {                                                                 \
    static const int kCycle[] = {__VA_ARGS__};                         \
    value = cycle_next(value, kCycle, int(sizeof kCycle / sizeof kCycle[0]), other); \
  } while (0)

void launcher_model_cycle_scale(LauncherModel *m) {
  if (m) CYCLE(m->settings.window_scale, 1, 1, 2, 3, 4, 5, 6);
}

void launcher_model_cycle_scaling_filter(LauncherModel *m) {
  // Two flags hold three states, stepped Nearest, Linear, Sharp fractional and back to Nearest.
  // `scaling_filter` is tested first, as in the label, so a model with both flags set counts as
  // Sharp fractional and goes to Nearest with both cleared.
  if (!m || !m->offers_scaling_filter) return;
  OrlixLauncherCSettings &s = m->settings;
  if (s.scaling_filter) {
    s.linear_filter = 0;
    s.scaling_filter = 0;
  } else if (s.linear_filter) {
    s.linear_filter = 0;
    s.scaling_filter = 1;
  } else {
    s.linear_filter = 1;
  }
}

const int kWindowSizes[] = {960, 1280, 1600, 1920};

static int window_height_for(const LauncherModel *m, int w) {
  const int vm = m->settings.view_mode;
  // Multiplying before dividing matters in integers, since 9 / 21 alone would be 0. A width of
  // 1280 gives 960, 720 or 548 (548.57 cut down) for view modes 0, 1 and 2.
  return vm <= 0 ? w * 3 / 4 : vm == 1 ? w * 9 / 16 : w * 9 / 21;
}

// A window larger than the display's usable area is shrunk when the game opens it.
static bool window_fits(const LauncherModel *m, int w) {
  // With no known display size there is nothing to compare with, so all sizes count as fitting.
  if (m->display_w <= 0 || m->display_h <= 0) return true;
  return w <= m->display_w && window_height_for(m, w) <= m->display_h;
}

// Only the sizes that fit the display are offered; when none does, the smallest (which the game
// then shrinks to the display).
void launcher_model_cycle_window_size(LauncherModel *m) {
  if (!m) return;
  const int n = int(sizeof kWindowSizes / sizeof kWindowSizes[0]);
  // A stored size that is not in the table is treated as if it were the first entry, so the search
  // starts at 1280.
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (kWindowSizes[i] == m->settings.window_size) at = i;
  // Running up to and including n brings the search back to the current size last, so it stays
  // when it is the one size that fits. On a 1920 by 1040 display at 4:3, stepping from 1280
  // rejects 1600 (1200 high) and 1920 (1440 high), then takes 960 (720 high).
  for (int step = 1; step <= n; ++step) {
    const int w = kWindowSizes[(at + step) % n];
    if (window_fits(m, w)) {
      m->settings.window_size = w;
      return;
    }
  }
  m->settings.window_size = kWindowSizes[0];
}

void launcher_model_toggle_renderer(LauncherModel *m) {
  if (!m) return;
  int &r = m->settings.renderer;
  if (m->renderer_count > 0) {
    // Negative values all become -1, so the step lands on entry 0 rather than on a negative
    // remainder.
    const int cur = r < 0 ? -1 : r;
    r = (cur + 1) % m->renderer_count;
    if (r < 0) r = 0;
  } else {
    // Without a renderer list there are two choices, and any non-zero value counts as the second,
    // as in the label.
    r = r == 0 ? 1 : 0;
  }
}

void launcher_model_cycle_supersampling(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.supersampling;
  // Steps 1, 2, 3, 4 and back to 1. Zero and below count as 1 and go to 2; values above 4 count as
  // 4 and go to 1, which matches what the label shows for them.
  v = v <= 0 ? 2 : v > 4 ? 1 : v % 4 + 1;
}

void launcher_model_cycle_aa(LauncherModel *m) {
  if (!m) return;
  if (m->antialiasing_on_off)
    m->settings.antialiasing = m->settings.antialiasing ? 0 : 1;
  else
    CYCLE(m->settings.antialiasing, 0, 0, 2, 4, 8);
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
  if (m && m->offers_fmv_filter) CYCLE(m->settings.fmv_filter, 1, 1, 2, 3, 4);
}

static int screen_kind_count(const LauncherModel *m) {
  // The fallback of 4 equals the number of built-in names in the screen kind label; the two must
  // change together.
  return (m->profile && m->profile->screen_kind_count > 0) ? m->profile->screen_kind_count : 4;
}

void launcher_model_cycle_screen_kind(LauncherModel *m) {
  if (!m) return;
  const int n = screen_kind_count(m);
  int &v = m->settings.screen_kind;
  // A negative value is shown as entry 0, so its next entry is 1. Comparing with n - 1 before
  // adding also keeps a huge stored value from overflowing.
  v = v < 0 ? 1 : v >= n - 1 ? 0 : v + 1;
  // Needed when there is a single kind: a negative value has just become 1, which is out of range
  // for n = 1.
  if (v >= n) v = 0;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
  if (m) CYCLE(m->settings.interp_fps, 90, 0, 90, 120, 144, 165, 240);
}

void launcher_model_cycle_rewind_depth(LauncherModel *m) {
  // The fallback is the entry after the one the label shows for an unknown value: it shows 50, so
  // the next is 100. The interval row does the same with 15 and 30, and the vsync row with On (1)
  // and Off (2).
  if (m && m->offers_rewind) CYCLE(m->settings.rewind_depth, 100, 50, 100, 150, 200);
}

void launcher_model_cycle_rewind_interval(LauncherModel *m) {
  if (m && m->offers_rewind) CYCLE(m->settings.rewind_interval, 30, 1, 4, 8, 12, 15, 30);
}

void launcher_model_cycle_vsync(LauncherModel *m) {
  if (m && m->offers_vsync) CYCLE(m->settings.vsync, 2, 1, 2, 3);
}

void launcher_model_cycle_fullscreen(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.fullscreen;
  // Clamping first makes the step start from the entry the label shows: a stored 7 reads as 2 and
  // goes to 0, a stored -1 reads as 0 and goes to 1.
  v = (clampi(v, 0, 2) + 1) % 3;
}

void launcher_model_cycle_language(LauncherModel *m) {
  if (!m || m->language_count <= 0) return;
  int &v = m->settings.language;
  // The list may be shorter than when the value was stored. With three languages, a stored 9 is
  // clamped to 2 and the step wraps to 0.
  v = (clampi(v, 0, m->language_count - 1) + 1) % m->language_count;
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
  if (!m || m->display_layout_count <= 0) return;
  int &v = m->settings.display_layout;
  // As with the screen kinds, a negative value counts as entry 0 and moves to 1; the check below
  // brings that back to 0 when there is a single layout.
  v = v < 0 ? 1 : v + 1;
  if (v >= m->display_layout_count) v = 0;
}

void launcher_model_cycle_deadzone_pct(LauncherModel *m) {
  if (!m) return;
  // Rounds down to a multiple of 5 before stepping, so 12 becomes 10 and then 15, while 50 wraps
  // to 0. The first element decides, and both elements receive the result, which ends any
  // difference between them.
  int v = clampi(m->settings.deadzone_pct[0], 0, 50) / 5 * 5;
  v = v >= 50 ? 0 : v + 5;
  m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
}

void launcher_model_cycle_freq(LauncherModel *m) {
  if (m) CYCLE(m->settings.audio_rate, 32000, 32000, 44100, 48000, 32040);
}

// Any non-zero value counts as on, so a stored 2 becomes 0, and the result is 0 or 1.
static void flip(int &v) { v = v ? 0 : 1; }

void launcher_model_toggle_filter(LauncherModel *m) {
  if (!m) return;
  flip(m->settings.linear_filter);
  // The sharp filter takes precedence in the label and in the cycle, so leaving it set would hide
  // the linear filter just switched on.
  if (m->settings.linear_filter && m->offers_scaling_filter) m->settings.scaling_filter = 0;
}
void launcher_model_toggle_affine_filter(LauncherModel *m) {
  if (m && m->offers_affine_filter) flip(m->settings.affine_filter);
}
void launcher_model_toggle_widescreen(LauncherModel *m) {
  if (m && m->offers_widescreen) flip(m->settings.widescreen);
}
void launcher_model_toggle_adaptive_view(LauncherModel *m) {
  if (m && m->offers_adaptive_view) flip(m->settings.adaptive_view);
}
void launcher_model_toggle_texture_filter(LauncherModel *m) {
  if (m) flip(m->settings.texture_filter);
}
void launcher_model_toggle_geometry_correction(LauncherModel *m) {
  if (m) flip(m->settings.geometry_correction);
}
void launcher_model_toggle_perspective_texturing(LauncherModel *m) {
  if (m) flip(m->settings.perspective_texturing);
}
void launcher_model_toggle_frame_interp(LauncherModel *m) {
  if (m) flip(m->settings.frame_interp);
}
void launcher_model_toggle_spu_hq(LauncherModel *m) {
  if (m) flip(m->settings.spu_hq);
}
void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
  if (m && m->offers_rewind) flip(m->settings.rewind_enabled);
}
void launcher_model_toggle_skip_fmv(LauncherModel *m) {
  if (m) flip(m->settings.skip_fmv);
}
void launcher_model_toggle_turbo_loads(LauncherModel *m) {
  if (m) flip(m->settings.turbo_loads);
}
void launcher_model_toggle_fullscreen(LauncherModel *m) {
  // Treats the three-way fullscreen value as a switch: both Borderless (1) and Exclusive (2) go to
  // 0, and 0 goes to Borderless.
  if (m) flip(m->settings.fullscreen);
}

void launcher_model_volume_delta(LauncherModel *m, int delta) {
  if (m) m->settings.volume = clampi(m->settings.volume + delta, 0, 100);
}

void launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
  if (!m || !m->profile || !m->profile->ws_cells) return;
  // A stored 0 stands for the default of 8, so a delta of 1 gives 9 rather than 1. The lower bound
  // of 1 keeps the result from turning into that default marker again.
  const int v = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clampi(v + delta, 1, 16);
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
  if (!m || !m->offers_shader_presets) return;
  lm_copy(m->settings.shader_path, sizeof m->settings.shader_path, path);
  // Tested on the stored copy: a non-empty path also switches the presentation and renderer
  // settings, while an empty one leaves them alone. Clearing the path later does not restore their
  // former values.
  if (m->settings.shader_path[0]) {
    m->settings.present_kind = 2;
    m->settings.renderer = 1;
  }
}

void launcher_model_clear_shader_path(LauncherModel *m) {
  if (m && m->offers_shader_presets) m->settings.shader_path[0] = '\0';
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
  if (m) lm_copy(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

void launcher_model_request_skip_toggle(LauncherModel *m) {
  if (!m) return;
  // Switching the skip off takes effect at once. Switching it on merely opens the confirmation;
  // `skip_launcher` changes in launcher_model_skip_confirm, and cancelling leaves it as it was.
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_confirm_open = 1;
}
void launcher_model_skip_confirm(LauncherModel *m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_open = 0;
}
void launcher_model_skip_cancel(LauncherModel *m) {
  if (m) m->skip_confirm_open = 0;
}

int launcher_model_geometry_correction_inert(const LauncherModel *m) {
  // True when geometry correction is on but supersampling is below 2, which includes the unset and
  // negative values the label shows as 1x.
  return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

int launcher_model_aspect_offered(const LauncherModel *m, int k) {
  if (!m) return 0;
  if (k == 0) return 1;
  // Bit k of the mask offers aspect k, so a mask of 4 offers 21:9 but not 16:9. Aspect 0 needs no
  // bit.
  if (k == 1) return (m->view_mode_mask & 2) ? 1 : 0;
  if (k == 2) return (m->view_mode_mask & 4) ? 1 : 0;
  return 0;
}

void launcher_model_cycle_view_mode(LauncherModel *m) {
  if (!m) return;
  OrlixLauncherCSettings &s = m->settings;
  const bool adaptive_on = m->offers_adaptive_view && s.adaptive_view;
  // A model with its own mode list steps through indices 0 to count - 1, then Adaptive if offered,
  // then 0 again. With three modes and Adaptive that is 0, 1, 2, Adaptive, 0.
  if (m->view_mode_count > 0) {
    if (adaptive_on) {
      s.adaptive_view = 0;
      s.view_mode = 0;
      return;
    }
    const int next = s.view_mode + 1;
    if (next >= m->view_mode_count || next < 0) {
      // `view_mode` keeps its last value while Adaptive is on; the branch above resets it to 0 on
      // the next step.
      if (m->offers_adaptive_view) s.adaptive_view = 1;
      else s.view_mode = 0;
    } else {
      s.view_mode = next;
    }
    return;
  }
  // With an empty mask the row works on the two flags instead of `view_mode`: Native, 16:9 fixed,
  // Adaptive, Native, leaving out what is not offered. Each step leaves at most one of the two
  // flags set.
  if (m->view_mode_mask == 0) {
    if (adaptive_on) {
      s.adaptive_view = 0;
      s.widescreen = 0;
    } else if (!s.widescreen && m->offers_widescreen) {
      s.widescreen = 1;
    } else if (m->offers_adaptive_view) {
      s.adaptive_view = 1;
      s.widescreen = 0;
    } else {
      s.widescreen = 0;
      s.adaptive_view = 0;
    }
    return;
  }
  if (adaptive_on) {
    s.adaptive_view = 0;
    s.view_mode = 0;
    return;
  }
  // Looks for the next offered aspect without wrapping, so running off the end is the cue for
  // Adaptive or for 0. With a mask of 4, a step from 0 passes over 1 and takes 2. Index 0 is
  // reached here only from a negative value.
  for (int k = s.view_mode + 1; k <= 2; ++k) {
    if (k < 0) continue;
    if (k == 0 || launcher_model_aspect_offered(m, k)) {
      s.view_mode = k;
      return;
    }
  }
  if (m->offers_adaptive_view) s.adaptive_view = 1;
  else s.view_mode = 0;
}

void launcher_model_cycle_aspect(LauncherModel *m) {
  if (!m) return;
  OrlixLauncherCSettings &s = m->settings;
  // While Adaptive is in force in fullscreen the aspect stays untouched. In a window it can still
  // be changed, and the adaptive flag is left on.
  if (m->offers_adaptive_view && s.adaptive_view && s.fullscreen != 0) return;
  if (m->view_mode_count > 0) {
    s.view_mode = s.view_mode < 0 ? 1 : (s.view_mode + 1) % m->view_mode_count;
    // Catches a negative value that became 1 when the list has just one mode.
    if (s.view_mode >= m->view_mode_count) s.view_mode = 0;
    return;
  }
  if (m->view_mode_mask == 0) return;
  int c = s.view_mode < 0 ? 1 : s.view_mode > 2 ? 0 : (s.view_mode + 1) % 3;
  // The order of these two checks matters: a missing 16:9 falls to 21:9, which is then tested
  // itself and falls to 0. With a mask of 2, a step from 1 gives 2 and ends at 0.
  if (c == 1 && !(m->view_mode_mask & 2)) c = 2;
  if (c == 2) c = (m->view_mode_mask & 4) ? 2 : 0;
  s.view_mode = c;
}

// --- labels ---

#define LABEL(buf_size, ...)               \
  static char buf[buf_size];               \
  std::snprintf(buf, sizeof buf, __VA_ARGS__); \
  return buf

const char *launcher_model_scale_label(const LauncherModel *m) {
  const int v = m ? m->settings.window_scale : 1;
  // The static buffer keeps the returned text alive after the call, until the next call of the
  // same function overwrites it; copy it to keep two results. LABEL expands to several statements
  // ending in a return, so it cannot stand under an unbraced if.
  LABEL(16, "%dx", v <= 0 ? 1 : v);
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  if (m->settings.scaling_filter) return "Sharp fractional";
  return m->settings.linear_filter ? "Linear" : "Nearest";
}

// The size the game opens a window of width `w` at (the rule of its window set-up).
static void opened_size(const LauncherModel *m, int w, int *out_w, int *out_h) {
  const int vm = m->settings.view_mode;
  // These ratios must stay equal to those in window_height_for, or a shrunk window would be
  // described with a different shape from one that fits.
  const int num = vm <= 0 ? 4 : vm == 1 ? 16 : 21, den = vm <= 0 ? 3 : 9;
  if (window_fits(m, w)) {
    *out_w = w;
    *out_h = window_height_for(m, w);
    return;
  }
  // Reached only with a known display size, because window_fits accepts any width when the size is
  // unknown.
  host_window_size(w, m->display_w, m->display_h, num, den, out_w, out_h);
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
  int w = m ? m->settings.window_size : 960;
  if (w <= 0) w = 960;
  int ow = w, oh = w * 3 / 4;
  if (m) opened_size(m, w, &ow, &oh);
  // The two escaped bytes are the UTF-8 multiplication sign. The space after them also ends the
  // hex escape, which would otherwise take in following hex digits.
  LABEL(48, "%d \xc3\x97 %d", ow, oh);
}

const char *launcher_model_window_size_note(const LauncherModel *m) {
  // A null result means there is nothing to tell the user, here because the display size is
  // unknown.
  if (!m || m->display_w <= 0 || m->display_h <= 0) return nullptr;
  static char buf[192];
  const int w = m->settings.window_size > 0 ? m->settings.window_size : 960;
  if (!window_fits(m, w)) {
    int ow = 0, oh = 0;
    opened_size(m, w, &ow, &oh);
    std::snprintf(buf, sizeof buf,
                  "%d \xc3\x97 %d does not fit this display (%d \xc3\x97 %d): the window opens at %d \xc3\x97 %d.", w,
                  window_height_for(m, w), m->display_w, m->display_h, ow, oh);
    return buf;
  }
  // Index 3 is the widest size in the table; if even that fits, no choice is being held back and
  // no note is needed.
  if (window_fits(m, kWindowSizes[3])) return nullptr;
  std::snprintf(buf, sizeof buf, "Larger sizes do not fit this display (%d \xc3\x97 %d).", m->display_w,
                m->display_h);
  return buf;
}

const char *launcher_model_renderer_label(const LauncherModel *m) {
  const int r = m ? m->settings.renderer : 0;
  if (m && m->renderer_count > 0) {
    // The model's own list comes first, then the profile's pair of names, then the built-in names.
    // The clamp keeps an outdated index inside the list.
    const char *l = m->renderer_labels[clampi(r, 0, m->renderer_count - 1)];
    return l ? l : "";
  }
  if (m && m->profile && m->profile->renderer_labels) {
    const char *const *l = m->profile->renderer_labels;
    // The profile's array needs at least two entries, since any non-zero value reads the second.
    return r == 0 ? l[0] : l[1];
  }
  return r == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
  const int v = m ? m->settings.supersampling : 1;
  if (v <= 1) return "1x";
  LABEL(16, "%dx", v > 4 ? 4 : v);
}

const char *launcher_model_aa_label(const LauncherModel *m) {
  switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // Covers the 1 stored by the on/off form of this row, as well as values outside the cycle.
    default: return "On";
  }
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
  return (m && m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m) {
  switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    // An unknown value reads as Bicubic, the last entry, and the cycle sends it to 1, just as it
    // does a real 4.
    default: return "Bicubic";
  }
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
  static const char *const kBuiltIn[] = {"Raw", "CRT", "Composite", "Trinitron"};
  const int v = m ? m->settings.screen_kind : 0;
  if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0)
    return m->profile->screen_kinds[clampi(v, 0, m->profile->screen_kind_count - 1)];
  return kBuiltIn[clampi(v, 0, 3)];
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
  const int v = m ? m->settings.interp_fps : 0;
  if (v == 0) return "Display refresh";
  LABEL(16, "%d fps", v);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m) {
  int v = m ? m->settings.rewind_depth : 50;
  if (v != 50 && v != 100 && v != 150 && v != 200) v = 50;
  LABEL(16, "%d", v);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m) {
  int v = m ? m->settings.rewind_interval : 15;
  if (v != 1 && v != 4 && v != 8 && v != 12 && v != 15 && v != 30) v = 15;
  LABEL(16, "%d", v);
}

const char *launcher_model_vsync_label(const LauncherModel *m) {
  const int v = m ? m->settings.vsync : 1;
  return v == 2 ? "Off" : v == 3 ? "Adaptive" : "On";
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
  static const char *const k[] = {"Off", "Borderless", "Exclusive"};
  return k[clampi(m ? m->settings.fullscreen : 0, 0, 2)];
}

const char *launcher_model_language_label(const LauncherModel *m) {
  if (!m || m->language_count <= 0 || !m->language_labels) return "";
  const char *l = m->language_labels[clampi(m->settings.language, 0, m->language_count - 1)];
  return l ? l : "";
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
  if (!m || m->display_layout_count <= 0 || !m->display_layouts) return "Default";
  const char *l = m->display_layouts[clampi(m->settings.display_layout, 0, m->display_layout_count - 1)];
  return l ? l : "Default";
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
  int v = m ? m->settings.ws_cells : 8;
  if (v == 0) v = 8;
  LABEL(16, "%d cells", clampi(v, 1, 16));
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
  LABEL(16, "%d%%", clampi(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
}

const char *launcher_model_freq_label(const LauncherModel *m) {
  LABEL(24, "%d Hz", m ? m->settings.audio_rate : 0);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
  if (!m || !m->settings.audio_device[0]) return "(system default)";
  // Points into the model itself, so the text changes with the setting and must not outlive the
  // model.
  return m->settings.audio_device;
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
  if (!m) return "Native";
  if (m->offers_adaptive_view && m->settings.adaptive_view) return "Adaptive";
  if (m->view_mode_count > 0 && m->view_mode_labels) {
    const char *l = m->view_mode_labels[clampi(m->settings.view_mode, 0, m->view_mode_count - 1)];
    return l ? l : "";
  }
  // With no aspects in the mask the cycle changes the widescreen flag, so the label reads that
  // flag and not `view_mode`.
  if (m->view_mode_mask == 0) return m->settings.widescreen ? "16:9 fixed" : "Native";
  static const char *const k[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
  return k[clampi(m->settings.view_mode, 0, 2)];
}

const char *launcher_model_aspect_label(const LauncherModel *m) {
  static const char *const k[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
  if (!m) return k[0];
  // Unlike the view mode label, this one ignores the adaptive flag and names the stored aspect
  // even while Adaptive is on.
  if (m->view_mode_count > 0 && m->view_mode_labels) {
    const char *l = m->view_mode_labels[clampi(m->settings.view_mode, 0, m->view_mode_count - 1)];
    return l ? l : "";
  }
  return k[clampi(m->settings.view_mode, 0, 2)];
}
