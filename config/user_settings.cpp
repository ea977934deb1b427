// settings.toml: a lenient reader (a bad key is dropped, never fatal) and a writer that writes
// back only what was set.
#include "config/user_settings.h"

#include "core/atomic_file.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <toml.hpp>

#include "config/config_file_write.h"
#include "config/game_config.h"
#include "config/game_toml_read.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// A key read on its own: absent or of another TOML type leaves out untouched.
template <typename T>
bool get(const toml::value &t, const char *key, T &out) {
  if (!t.contains(key)) return false;
  try {
    out = toml::find<T>(t, key);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool get_int(const toml::value &t, const char *key, std::int64_t &out) { return get(t, key, out); }

void read_bool(const toml::value &t, const char *key, bool &set, bool &value) {
  if (get(t, key, value)) set = true;
}

void read_range(const toml::value &t, const char *key, std::int64_t lo, std::int64_t hi, bool &set,
                std::int32_t &value) {
  std::int64_t n = 0;
  if (get_int(t, key, n) && n >= lo && n <= hi) {
    value = static_cast<std::int32_t>(n);
    set = true;
  }
}

struct Choice {
  const char *text;
  std::int32_t value;
};

template <std::size_t N>
void read_choice(const toml::value &t, const char *key, const Choice (&table)[N], bool &set,
                 std::int32_t &value) {
  std::string s;
  if (!get(t, key, s)) return;
  for (const Choice &c : table)
    if (s == c.text) {
      value = c.value;
      set = true;
      return;
    }
}

template <typename Text>
void read_nonempty(const toml::value &t, const char *key, bool &set, Text &value) {
  std::string s;
  if (get(t, key, s) && !s.empty()) {
    value = Text(s);
    set = true;
  }
}

// The menu offers a few fixed steps; any number snaps to the nearest (the smaller on a tie).
template <std::size_t N>
std::int32_t snap(std::int32_t v, const std::int32_t (&steps)[N]) {
  std::int32_t best = steps[0];
  long long best_dist = std::llabs(static_cast<long long>(v) - best);
  for (std::int32_t s : steps) {
    const long long d = std::llabs(static_cast<long long>(v) - s);
    if (d < best_dist) best = s, best_dist = d;
  }
  return best;
}

constexpr Choice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr Choice kTextureFiltering[] = {{"nearest", 0}, {"bilinear", 1}};
constexpr Choice kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr Choice kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
constexpr Choice kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};
constexpr std::int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr std::int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr std::int64_t kMaxPadInputCode = 2098151;
constexpr std::int64_t kMaxStick = 32767;
constexpr const char *kTimingModes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};

void read_video(const toml::value &v, UserSettings &s) {
  read_choice(v, "renderer", kRenderer, s.renderer_set, s.renderer);
  read_range(v, "supersampling", 1, 4, s.supersampling_set, s.supersampling);
  read_range(v, "window_width", 640, 3840, s.window_width_set, s.window_width);
  read_bool(v, "antialiasing", s.antialiasing_set, s.antialiasing);
  read_choice(v, "texture_filtering", kTextureFiltering, s.texture_filtering_set, s.texture_filtering);
  read_choice(v, "fmv_filter", kFmvFilter, s.fmv_filter_set, s.fmv_filter);
  read_bool(v, "geometry_correction", s.geometry_correction_set, s.geometry_correction);
  read_bool(v, "perspective_texturing", s.perspective_texturing_set, s.perspective_texturing);
  read_choice(v, "crt_filter", kCrtFilter, s.crt_filter_set, s.crt_filter);
  read_bool(v, "auto_skip_fmv", s.auto_skip_fmv_set, s.auto_skip_fmv);
  read_bool(v, "turbo_loads", s.turbo_loads_set, s.turbo_loads);
  read_bool(v, "fast_boot", s.fast_boot_set, s.fast_boot);
  read_bool(v, "bios_hle", s.bios_hle_set, s.bios_hle);
  {
    std::int64_t n = 0;
    bool b = false;
    bool got = true;
    if (!get_int(v, "fullscreen", n)) {
      if (get(v, "fullscreen", b))
        n = b ? 1 : 0;
      else
        got = false;
    }
    if (got) {
      s.fullscreen = (n >= 0 && n <= 2) ? static_cast<std::int32_t>(n) : 0;
      s.fullscreen_set = true;
    }
  }
  read_bool(v, "low_latency_input", s.low_latency_input_set, s.low_latency_input);
  read_choice(v, "vsync", kVsync, s.vsync_set, s.vsync);
  read_bool(v, "frame_interpolation", s.frame_interpolation_set, s.frame_interpolation);
  {
    std::int64_t n = 0;
    if (get_int(v, "frame_interpolation_fps", n) && (n == 0 || (n >= 90 && n <= INT32_MAX))) {
      s.frame_interpolation_fps = static_cast<std::int32_t>(n);
      s.frame_interpolation_fps_set = true;
    }
  }
  {
    std::string text;
    int w = 0, h = 0;
    if (get(v, "aspect_ratio", text) && parse_aspect_ratio(text, &w, &h)) {
      s.aspect_w = w;
      s.aspect_h = h;
      s.aspect_ratio_set = true;
    }
  }
  read_bool(v, "adaptive_view", s.adaptive_view_set, s.adaptive_view);
  read_bool(v, "rewind", s.rewind_set, s.rewind);
  std::int64_t n = 0;
  if (get_int(v, "rewind_depth", n)) {
    s.rewind_depth = snap(static_cast<std::int32_t>(n), kRewindDepths);
    s.rewind_depth_set = true;
  }
  if (get_int(v, "rewind_interval", n)) {
    s.rewind_interval = snap(static_cast<std::int32_t>(n), kRewindIntervals);
    s.rewind_interval_set = true;
  }
}

void read_audio(const toml::value &a, UserSettings &s) {
  read_range(a, "volume", 0, 100, s.volume_set, s.volume);
  std::int64_t n = 0;
  if (get_int(a, "frequency", n) && (n == 32000 || n == 32040 || n == 44100 || n == 48000)) {
    s.frequency = static_cast<std::int32_t>(n);
    s.frequency_set = true;
  }
  read_bool(a, "spu_hq", s.spu_hq_set, s.spu_hq);
}

void read_controller(const toml::value &c, UserSettings &s) {
  for (int p = 0; p < kUserSettingsPlayers; ++p) {
    const std::string prefix = "p" + std::to_string(p + 1);
    read_nonempty(c, (prefix + "_device").c_str(), s.device_set[p], s.device[p]);
    bool analog = false;
    if (get(c, (prefix + "_analog").c_str(), analog)) {
      s.mode[p] = analog ? 1 : 2;
      s.mode_set[p] = true;
    }
    std::string text;
    if (get(c, (prefix + "_mode").c_str(), text)) {
      s.mode[p] = pad_mode_from_settings_string(text, 1);
      s.mode_set[p] = true;
    }
    read_range(c, (prefix + "_deadzone").c_str(), 0, kMaxStick, s.player_deadzone_set[p], s.player_deadzone[p]);
  }
  read_bool(c, "multitap", s.multitap_set, s.multitap);
  read_bool(c, "multitap_analog", s.multitap_analog_set, s.multitap_analog);
  read_range(c, "deadzone", 0, kMaxStick, s.deadzone_set, s.deadzone);
  if (s.deadzone_set)
    for (int p = 0; p < kUserSettingsPlayers; ++p)
      if (!s.player_deadzone_set[p]) {
        s.player_deadzone[p] = s.deadzone;
        s.player_deadzone_set[p] = true;
      }
}

void read_tambrel_timing(const toml::value &t, UserSettings &s) {
  std::string mode;
  if (get(t, "mode", mode)) {
    mode = config_lower_ascii(mode);
    for (const char *m : kTimingModes)
      if (mode == m) {
        s.tambrel_mode = mode;
        s.tambrel_mode_set = true;
      }
  }
  read_range(t, "extra_early", 0, 60, s.tambrel_extra_early_set, s.tambrel_extra_early);
  read_range(t, "extra_late", 0, 60, s.tambrel_extra_late_set, s.tambrel_extra_late);
}

// A table of the file, or null when absent or not a table (such a value is ignored).
const toml::value *table_of(const toml::value &doc, const char *name) {
  if (!doc.is_table() || !doc.contains(name)) return nullptr;
  const toml::value &t = doc.as_table().at(name);
  return t.is_table() ? &t : nullptr;
}

void read_document(const toml::value &doc, UserSettings &s) {
  if (const toml::value *t = table_of(doc, "video")) read_video(*t, s);
  if (const toml::value *t = table_of(doc, "audio")) read_audio(*t, s);
  if (const toml::value *t = table_of(doc, "hotkeys")) {
    read_range(*t, "rewind_pad", 0, kMaxPadInputCode, s.rewind_pad_set, s.rewind_pad);
    read_range(*t, "save_state_menu_pad", 0, kMaxPadInputCode, s.save_state_menu_pad_set, s.save_state_menu_pad);
  }
  if (const toml::value *t = table_of(doc, "launcher")) read_bool(*t, "skip_launcher", s.skip_launcher_set, s.skip_launcher);
  if (const toml::value *t = table_of(doc, "netplay")) {
    read_nonempty(*t, "player_name", s.player_name_set, s.player_name);
    read_nonempty(*t, "lobby_url", s.lobby_url_set, s.lobby_url);
  }
  if (const toml::value *t = table_of(doc, "bios")) read_nonempty(*t, "path", s.bios_path_set, s.bios_path);
  if (const toml::value *t = table_of(doc, "disc")) {
    read_nonempty(*t, "path", s.disc_path_set, s.disc_path);
    std::int64_t n = 0;
    if (get_int(*t, "selected", n)) {
      const std::int32_t sel = static_cast<std::int32_t>(n);
      s.disc_selected = sel <= 0 ? 1 : sel;
      s.disc_selected_set = true;
    }
  }
  if (const toml::value *t = table_of(doc, "memcard")) {
    read_nonempty(*t, "dir", s.memcard_dir_set, s.memcard_dir);
    read_nonempty(*t, "card1", s.card1_set, s.card1);
    read_nonempty(*t, "card2", s.card2_set, s.card2);
    read_bool(*t, "enable1", s.enable1_set, s.enable1);
    read_bool(*t, "enable2", s.enable2_set, s.enable2);
  }
  if (const toml::value *t = table_of(doc, "localization")) read_nonempty(*t, "language", s.language_set, s.language);
  if (const toml::value *t = table_of(doc, "tambrel_timing")) read_tambrel_timing(*t, s);
  if (const toml::value *t = table_of(doc, "controller")) read_controller(*t, s);
}

const char *bool_text(bool b) { return b ? "true" : "false"; }

std::string path_text(const fs::path &p) { return toml_quote(p.generic_string()); }

std::string settings_text(const UserSettings &s) {
  std::ostringstream o;
  auto line = [&o](const char *prefix, const std::string &value) { o << prefix << value << '\n'; };
  auto num = [](std::int32_t v) { return std::to_string(v); };

  o << "# vantrel user settings - written by the launcher. Safe to hand-edit.\n";
  o << "# Overrides the bundled game.toml; the command line overrides this file.\n";
  o << "\n[video]\n";
  if (s.renderer_set)
    line("renderer          = ", toml_quote(s.renderer == 1 ? "opengl" : s.renderer == 2 ? "vulkan" : "software"));
  if (s.supersampling_set) line("supersampling     = ", num(s.supersampling));
  if (s.window_width_set) line("window_width      = ", num(s.window_width));
  if (s.antialiasing_set) line("antialiasing      = ", bool_text(s.antialiasing));
  if (s.texture_filtering_set) line("texture_filtering = ", toml_quote(s.texture_filtering == 0 ? "nearest" : "bilinear"));
  if (s.fmv_filter_set)
    line("fmv_filter        = ", toml_quote(s.fmv_filter == 1   ? "bilinear"
                                            : s.fmv_filter == 2 ? "sharp"
                                            : s.fmv_filter == 0 ? "nearest"
                                                                : "bicubic"));
  if (s.geometry_correction_set) line("geometry_correction   = ", bool_text(s.geometry_correction));
  if (s.perspective_texturing_set) line("perspective_texturing = ", bool_text(s.perspective_texturing));
  if (s.crt_filter_set)
    line("crt_filter        = ", toml_quote(s.crt_filter == 1   ? "crt"
                                            : s.crt_filter == 2 ? "composite"
                                            : s.crt_filter == 3 ? "trinitron"
                                                                : "raw"));
  if (s.auto_skip_fmv_set) line("auto_skip_fmv     = ", bool_text(s.auto_skip_fmv));
  if (s.fast_boot_set) line("fast_boot         = ", bool_text(s.fast_boot));
  if (s.bios_hle_set) line("bios_hle          = ", bool_text(s.bios_hle));
  if (s.fullscreen_set) line("fullscreen        = ", num(s.fullscreen));
  if (s.low_latency_input_set) line("low_latency_input = ", bool_text(s.low_latency_input));
  if (s.vsync_set)
    line("vsync             = ", toml_quote(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : "on"));
  if (s.frame_interpolation_set) line("frame_interpolation = ", bool_text(s.frame_interpolation));
  if (s.frame_interpolation_fps_set) line("frame_interpolation_fps = ", num(s.frame_interpolation_fps));
  if (s.aspect_ratio_set) line("aspect_ratio      = ", toml_quote(num(s.aspect_w) + ":" + num(s.aspect_h)));
  if (s.adaptive_view_set) line("adaptive_view     = ", bool_text(s.adaptive_view));
  if (s.rewind_set) line("rewind            = ", bool_text(s.rewind));
  if (s.rewind_depth_set) line("rewind_depth      = ", num(s.rewind_depth));
  if (s.rewind_interval_set) line("rewind_interval   = ", num(s.rewind_interval));

  o << "\n[audio]\n";
  if (s.volume_set) line("volume = ", num(s.volume));
  if (s.frequency_set) line("frequency = ", num(s.frequency));
  if (s.spu_hq_set) line("spu_hq = ", bool_text(s.spu_hq));

  if (s.rewind_pad_set || s.save_state_menu_pad_set) o << "\n[hotkeys]\n";
  if (s.rewind_pad_set) line("rewind_pad = ", num(s.rewind_pad));
  if (s.save_state_menu_pad_set) line("save_state_menu_pad = ", num(s.save_state_menu_pad));

  if (s.skip_launcher_set) o << "\n[launcher]\n", line("skip_launcher = ", bool_text(s.skip_launcher));

  const bool name = s.player_name_set && !s.player_name.empty();
  const bool lobby = s.lobby_url_set && !s.lobby_url.empty();
  if (name || lobby) o << "\n[netplay]\n";
  if (name) line("player_name = ", toml_quote(s.player_name));
  if (lobby) line("lobby_url = ", toml_quote(s.lobby_url));

  if (s.bios_path_set) o << "\n[bios]\n", line("path = ", path_text(s.bios_path));

  if (s.disc_path_set || s.disc_selected_set) o << "\n[disc]\n";
  if (s.disc_path_set) line("path = ", path_text(s.disc_path));
  if (s.disc_selected_set) line("selected = ", num(s.disc_selected));

  if (s.memcard_dir_set || s.card1_set || s.card2_set || s.enable1_set || s.enable2_set) o << "\n[memcard]\n";
  if (s.memcard_dir_set) line("dir     = ", path_text(s.memcard_dir));
  if (s.card1_set) line("card1   = ", path_text(s.card1));
  if (s.card2_set) line("card2   = ", path_text(s.card2));
  if (s.enable1_set) line("enable1 = ", bool_text(s.enable1));
  if (s.enable2_set) line("enable2 = ", bool_text(s.enable2));

  bool any_controller = s.deadzone_set || s.multitap_set || s.multitap_analog_set;
  for (int p = 0; p < kUserSettingsPlayers; ++p)
    any_controller = any_controller || s.device_set[p] || s.mode_set[p] || s.player_deadzone_set[p];
  if (any_controller) o << "\n[controller]\n";
  for (int p = 0; p < kUserSettingsPlayers; ++p) {
    const std::string key = "p" + std::to_string(p + 1);
    if (s.device_set[p]) o << key << "_device = " << toml_quote(s.device[p]) << '\n';
    if (s.mode_set[p]) o << key << "_mode   = " << toml_quote(pad_mode_to_string(s.mode[p])) << '\n';
    if (s.player_deadzone_set[p]) o << key << "_deadzone = " << s.player_deadzone[p] << '\n';
  }
  if (s.multitap_set) line("multitap  = ", bool_text(s.multitap));
  if (s.multitap_analog_set) line("multitap_analog = ", bool_text(s.multitap_analog));
  if (s.deadzone_set || s.player_deadzone_set[0])
    line("deadzone  = ", num(s.player_deadzone_set[0] ? s.player_deadzone[0] : s.deadzone));

  if (s.language_set) o << "\n[localization]\n", line("language = ", toml_quote(s.language));

  if (s.tambrel_mode_set || s.tambrel_extra_early_set || s.tambrel_extra_late_set) o << "\n[tambrel_timing]\n";
  if (s.tambrel_mode_set) line("mode = ", toml_quote(s.tambrel_mode));
  if (s.tambrel_extra_early_set) line("extra_early = ", num(s.tambrel_extra_early));
  if (s.tambrel_extra_late_set) line("extra_late = ", num(s.tambrel_extra_late));
  return o.str();
}

}  // namespace

int pad_mode_from_settings_string(const std::string &text, int fallback) {
  const std::string m = config_lower_ascii(text);
  if (m == "hybrid" || m == "analog") return 1;  // older files hold "hybrid"; it reads as analog
  if (m == "digital") return 2;
  return fallback;
}

const char *pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

UserSettings load_user_settings(const fs::path &path) {
  UserSettings s;
  if (path.empty()) return s;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return s;
  UserSettings failed;
  failed.parse_failed = true;
  std::string text;
  try {
    text = config_read_text_file(path);
  } catch (const std::exception &e) {
    failed.read_failed = true;
    failed.failure = e.what();
    return failed;
  }
  try {
    const std::string unsafe = toml_text_precheck(text);
    if (!unsafe.empty()) throw std::runtime_error(unsafe);
    std::istringstream in(text);
    const toml::value doc = toml::parse(in, path.string());
    read_document(doc, s);
  } catch (const std::exception &e) {
    failed.failure = e.what();
    return failed;
  }
  return s;
}

bool save_user_settings(const fs::path &path, const UserSettings &s) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  return psx_write_file_atomic(path, settings_text(s));
}

}  // namespace VantrelV4
