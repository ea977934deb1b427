// settings.toml: a lenient reader (a bad key is dropped, never fatal) and a writer that edits the
// user's file in place, writing only the keys whose values changed.
#include "config/user_settings.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "config/config_file_write.h"
#include "config/toml_lines.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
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
    // find throws when the value has another TOML type, and it does so before the assignment, so
    // out still holds the caller's default. A float such as 50.0 does not pass for an integer,
    // which leaves the key dropped.
    out = toml::find<T>(t, key);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool get_int(const toml::value &t, const char *key, std::int64_t &out) { return get(t, key, out); }

// The flag is only ever raised here, never lowered. A key that is absent or mistyped leaves both
// the flag and the default value as they were, and the other readers below follow the same rule.
void read_bool(const toml::value &t, const char *key, bool &set, bool &value) {
  if (get(t, key, value)) set = true;
}

void read_range(const toml::value &t, const char *key, std::int64_t lo, std::int64_t hi, bool &set,
                std::int32_t &value) {
  std::int64_t n = 0;
  // The bounds are tested on the 64-bit number before it is narrowed. Narrowing first would turn
  // 4294967297 into 1 and let it pass as a small valid value. Out-of-range numbers are dropped,
  // not clamped: volume = 101 leaves the default of 100 with its flag down.
  if (get_int(t, key, n) && n >= lo && n <= hi) {
    value = static_cast<std::int32_t>(n);
    set = true;
  }
}

// One accepted spelling and the number it stands for in UserSettings. Several spellings may share
// a number.
struct Choice {
  const char *text;
  std::int32_t value;
};

// The table is taken by reference to an array so that its length is deduced and a new spelling
// needs no count. Matching is exact and case-sensitive, so "OpenGL" is not "opengl"; a text
// outside the table changes nothing.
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

// Text is std::string for names and a filesystem path for files, hence the explicit conversion. An
// empty string counts as no choice, so path = "" leaves the flag down.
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
  // The search starts from the first step and moves only on a strictly smaller distance, so the
  // tie rule holds only while the steps are in ascending order. With 50, 100, 150, 200, a value of
  // 75 is 25 away from both 50 and 100 and stays at 50.
  std::int32_t best = steps[0];
  // Distances are computed in long long because the difference of two 32-bit numbers, such as
  // INT32_MIN and 50, does not fit in 32 bits.
  long long best_dist = std::llabs(static_cast<long long>(v) - best);
  for (std::int32_t s : steps) {
    const long long d = std::llabs(static_cast<long long>(v) - s);
    if (d < best_dist) best = s, best_dist = d;
  }
  return best;
}

// The numbers in these tables are turned back into text by the conditionals in settings_entries. A
// new or renumbered choice must be added in both places, or a save writes a different word from
// the one chosen.
constexpr Choice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr Choice kTextureFiltering[] = {{"nearest", 0}, {"bilinear", 1}};
constexpr Choice kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr Choice kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// Two spellings share each of the values 1 and 0. The writer produces "on" and "immediate", but a
// user's "vsync" or "off" stays in the file as long as the value itself does not change.
constexpr Choice kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};
// Both step lists must stay ascending, since snap relies on that order to settle ties.
constexpr std::int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr std::int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr std::int64_t kMaxPadInputCode = 2098151;
constexpr std::int64_t kMaxStick = 32767;
// Kept in lower case because read_tambrel_timing lowers the file's text before comparing it with
// these names.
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
    // The key is accepted as a number or as a boolean, where true becomes 1 and false 0. The
    // integer is tried first; when that fails n is still 0, and the boolean read decides whether
    // there is anything to take.
    if (!get_int(v, "fullscreen", n)) {
      if (get(v, "fullscreen", b))
        n = b ? 1 : 0;
      else
        got = false;
    }
    if (got) {
      // Unlike the range reads above, a number outside 0 to 2 still counts as a set value and
      // becomes 0: fullscreen = 7 reads as windowed and overrides whatever lies beneath.
      s.fullscreen = (n >= 0 && n <= 2) ? static_cast<std::int32_t>(n) : 0;
      s.fullscreen_set = true;
    }
  }
  read_bool(v, "low_latency_input", s.low_latency_input_set, s.low_latency_input);
  read_choice(v, "vsync", kVsync, s.vsync_set, s.vsync);
  read_bool(v, "frame_interpolation", s.frame_interpolation_set, s.frame_interpolation);
  {
    std::int64_t n = 0;
    // Zero is accepted on its own, and otherwise only 90 and up, so 60 is dropped. The upper bound
    // keeps the cast to 32 bits exact.
    if (get_int(v, "frame_interpolation_fps", n) && (n == 0 || (n >= 90 && n <= INT32_MAX))) {
      s.frame_interpolation_fps = static_cast<std::int32_t>(n);
      s.frame_interpolation_fps_set = true;
    }
  }
  {
    std::string text;
    int w = 0, h = 0;
    // The parts go into locals first, so a text that does not parse cannot leave half a ratio in
    // the settings. The writer joins them with a colon, as in "4:3", and a saved ratio has to
    // parse here again to pass the check in edit_settings_text.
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
  // Only these four rates are accepted; a nearby number is dropped rather than rounded.
  if (get_int(a, "frequency", n) && (n == 32000 || n == 32040 || n == 44100 || n == 48000)) {
    s.frequency = static_cast<std::int32_t>(n);
    s.frequency_set = true;
  }
  read_bool(a, "spu_hq", s.spu_hq_set, s.spu_hq);
}

void read_controller(const toml::value &c, UserSettings &s) {
  for (int p = 0; p < kUserSettingsPlayers; ++p) {
    // Players count from 0 in the arrays and from 1 in the file, so index 0 reads p1_device,
    // p1_mode and so on.
    const std::string prefix = "p" + std::to_string(p + 1);
    read_nonempty(c, (prefix + "_device").c_str(), s.device_set[p], s.device[p]);
    bool analog = false;
    // The boolean key is read before the text key so that the text wins when a file has both:
    // p1_analog = false with p1_mode = "analog" ends as 1.
    if (get(c, (prefix + "_analog").c_str(), analog)) {
      s.mode[p] = analog ? 1 : 2;
      s.mode_set[p] = true;
    }
    std::string text;
    if (get(c, (prefix + "_mode").c_str(), text)) {
      // An unknown word falls back to 1, analog, and still raises the flag, unlike read_choice,
      // which would ignore it.
      s.mode[p] = pad_mode_from_settings_string(text, 1);
      s.mode_set[p] = true;
    }
    read_range(c, (prefix + "_deadzone").c_str(), 0, kMaxStick, s.player_deadzone_set[p], s.player_deadzone[p]);
  }
  read_bool(c, "multitap", s.multitap_set, s.multitap);
  read_bool(c, "multitap_analog", s.multitap_analog_set, s.multitap_analog);
  read_range(c, "deadzone", 0, kMaxStick, s.deadzone_set, s.deadzone);
  // The shared dead zone fills in only the players without one of their own, so it must come after
  // the loop that reads those. With deadzone = 4000 and p2_deadzone = 1000, player 2 gets 1000 and
  // the other four get 4000.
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
    // The lowered text is also what gets stored, so "Medium" in the file is held, and compared at
    // the next save, as "medium".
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
  // at throws for a missing name, which the test above rules out. The pointer returned points into
  // doc and is valid only while doc lives and is not changed.
  const toml::value &t = doc.as_table().at(name);
  return t.is_table() ? &t : nullptr;
}

// Fills s from a parsed document, table by table, and leaves the defaults of anything missing. It
// serves both the loader and the read-back check in edit_settings_text, so both judge a file by
// the same rules.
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

// generic_string separates folders with '/', so a Windows path is written without backslashes,
// which a quoted TOML string would need escaped.
std::string path_text(const fs::path &p) { return toml_quote(p.generic_string()); }

// One key the writer knows: its table, its name, the aligned text a new line starts with, and
// its value as TOML text.
struct Entry {
  // Points at a string literal and is not owned. It has to be compared by content, as find_entry
  // does, not by address.
  const char *table;
  std::string key;
  std::string lead;
  std::string value;
};

// Renders the settings as the lines a file would hold, in the order a new file lists them. The
// same list is used to compare two settings, to write a file and to check an edit, so a field left
// out here is neither saved nor noticed as changed. turbo_loads is left out because it is no
// longer written.
std::vector<Entry> settings_entries(const UserSettings &s) {
  std::vector<Entry> e;
  auto add = [&e](const char *table, const std::string &lead, const std::string &value) {
    // The key is cut from the lead at the first blank or '=', so "p1_mode   = " gives "p1_mode".
    // The name used for searching and the text of a new line therefore cannot drift apart.
    e.push_back({table, lead.substr(0, lead.find_first_of(" =")), lead, value});
  };
  auto num = [](std::int32_t v) { return std::to_string(v); };
  const char *v = "video";
  // A number outside the known choices takes the last branch, "software" here, so the text written
  // is one the reader accepts.
  if (s.renderer_set)
    add(v, "renderer          = ", toml_quote(s.renderer == 1 ? "opengl" : s.renderer == 2 ? "vulkan" : "software"));
  if (s.supersampling_set) add(v, "supersampling     = ", num(s.supersampling));
  if (s.window_width_set) add(v, "window_width      = ", num(s.window_width));
  if (s.antialiasing_set) add(v, "antialiasing      = ", bool_text(s.antialiasing));
  if (s.texture_filtering_set) add(v, "texture_filtering = ", toml_quote(s.texture_filtering == 0 ? "nearest" : "bilinear"));
  if (s.fmv_filter_set)
    add(v, "fmv_filter        = ", toml_quote(s.fmv_filter == 1   ? "bilinear"
                                              : s.fmv_filter == 2 ? "sharp"
                                              : s.fmv_filter == 0 ? "nearest"
                                                                  : "bicubic"));
  if (s.geometry_correction_set) add(v, "geometry_correction   = ", bool_text(s.geometry_correction));
  if (s.perspective_texturing_set) add(v, "perspective_texturing = ", bool_text(s.perspective_texturing));
  if (s.crt_filter_set)
    add(v, "crt_filter        = ", toml_quote(s.crt_filter == 1   ? "crt"
                                              : s.crt_filter == 2 ? "composite"
                                              : s.crt_filter == 3 ? "trinitron"
                                                                  : "raw"));
  if (s.auto_skip_fmv_set) add(v, "auto_skip_fmv     = ", bool_text(s.auto_skip_fmv));
  if (s.fast_boot_set) add(v, "fast_boot         = ", bool_text(s.fast_boot));
  if (s.bios_hle_set) add(v, "bios_hle          = ", bool_text(s.bios_hle));
  if (s.fullscreen_set) add(v, "fullscreen        = ", num(s.fullscreen));
  if (s.low_latency_input_set) add(v, "low_latency_input = ", bool_text(s.low_latency_input));
  // Any negative number is written as "adaptive", 0 as "immediate" and the rest as "on", each of
  // which kVsync reads back to its own value.
  if (s.vsync_set) add(v, "vsync             = ", toml_quote(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : "on"));
  if (s.frame_interpolation_set) add(v, "frame_interpolation = ", bool_text(s.frame_interpolation));
  if (s.frame_interpolation_fps_set) add(v, "frame_interpolation_fps = ", num(s.frame_interpolation_fps));
  if (s.aspect_ratio_set) add(v, "aspect_ratio      = ", toml_quote(num(s.aspect_w) + ":" + num(s.aspect_h)));
  if (s.adaptive_view_set) add(v, "adaptive_view     = ", bool_text(s.adaptive_view));
  if (s.rewind_set) add(v, "rewind            = ", bool_text(s.rewind));
  if (s.rewind_depth_set) add(v, "rewind_depth      = ", num(s.rewind_depth));
  if (s.rewind_interval_set) add(v, "rewind_interval   = ", num(s.rewind_interval));

  if (s.volume_set) add("audio", "volume = ", num(s.volume));
  if (s.frequency_set) add("audio", "frequency = ", num(s.frequency));
  if (s.spu_hq_set) add("audio", "spu_hq = ", bool_text(s.spu_hq));

  if (s.rewind_pad_set) add("hotkeys", "rewind_pad = ", num(s.rewind_pad));
  if (s.save_state_menu_pad_set) add("hotkeys", "save_state_menu_pad = ", num(s.save_state_menu_pad));

  if (s.skip_launcher_set) add("launcher", "skip_launcher = ", bool_text(s.skip_launcher));

  // An empty name gives no entry even with its flag up, because read_nonempty would not read it
  // back. Clearing a name therefore removes its line from the file.
  if (s.player_name_set && !s.player_name.empty()) add("netplay", "player_name = ", toml_quote(s.player_name));
  if (s.lobby_url_set && !s.lobby_url.empty()) add("netplay", "lobby_url = ", toml_quote(s.lobby_url));

  if (s.bios_path_set) add("bios", "path = ", path_text(s.bios_path));

  if (s.disc_path_set) add("disc", "path = ", path_text(s.disc_path));
  if (s.disc_selected_set) add("disc", "selected = ", num(s.disc_selected));

  if (s.memcard_dir_set) add("memcard", "dir     = ", path_text(s.memcard_dir));
  if (s.card1_set) add("memcard", "card1   = ", path_text(s.card1));
  if (s.card2_set) add("memcard", "card2   = ", path_text(s.card2));
  if (s.enable1_set) add("memcard", "enable1 = ", bool_text(s.enable1));
  if (s.enable2_set) add("memcard", "enable2 = ", bool_text(s.enable2));

  const char *c = "controller";
  for (int p = 0; p < kUserSettingsPlayers; ++p) {
    const std::string key = "p" + std::to_string(p + 1);
    if (s.device_set[p]) add(c, key + "_device = ", toml_quote(s.device[p]));
    if (s.mode_set[p]) add(c, key + "_mode   = ", toml_quote(pad_mode_to_string(s.mode[p])));
    if (s.player_deadzone_set[p]) add(c, key + "_deadzone = ", num(s.player_deadzone[p]));
  }
  if (s.multitap_set) add(c, "multitap  = ", bool_text(s.multitap));
  if (s.multitap_analog_set) add(c, "multitap_analog = ", bool_text(s.multitap_analog));
  // When player 1 has a dead zone of its own, the shared key repeats it: with 5000 for player 1
  // and 3277 shared, the line written is deadzone = 5000.
  if (s.deadzone_set || s.player_deadzone_set[0])
    add(c, "deadzone  = ", num(s.player_deadzone_set[0] ? s.player_deadzone[0] : s.deadzone));

  if (s.language_set) add("localization", "language = ", toml_quote(s.language));

  if (s.tambrel_mode_set) add("tambrel_timing", "mode = ", toml_quote(s.tambrel_mode));
  if (s.tambrel_extra_early_set) add("tambrel_timing", "extra_early = ", num(s.tambrel_extra_early));
  if (s.tambrel_extra_late_set) add("tambrel_timing", "extra_late = ", num(s.tambrel_extra_late));
  return e;
}

// A whole new file: the header, then every set key table by table ([video] and [audio] always).
std::string settings_text(const UserSettings &s) {
  std::ostringstream o;
  o << "# vantrel user settings - written by the launcher. Safe to hand-edit.\n";
  o << "# Overrides the bundled game.toml; the command line overrides this file.\n";
  const std::vector<Entry> entries = settings_entries(s);
  // The two tables that appear even when empty come first; the others follow in the order their
  // first entry appears.
  std::vector<std::string> tables = {"video", "audio"};
  for (const Entry &e : entries)
    if (std::find(tables.begin(), tables.end(), e.table) == tables.end()) tables.push_back(e.table);
  // The entries are scanned once per table, so all keys of a table land under a single header even
  // if they are not neighbours in the list. TOML does not allow the same table to be opened twice.
  for (const std::string &t : tables) {
    o << "\n[" << t << "]\n";
    for (const Entry &e : entries)
      if (t == e.table) o << e.lead << e.value << '\n';
  }
  return o.str();
}

const Entry *find_entry(const std::vector<Entry> &entries, const Entry &like) {
  // Both parts have to match, since "path" exists in [bios] and in [disc].
  for (const Entry &e : entries)
    if (e.key == like.key && std::strcmp(e.table, like.table) == 0) return &e;
  return nullptr;
}

// The file's text with the keys that differ between `before` and `after` edited in place: a
// changed value replaces the old one on its own line, a new key joins the end of its table, a key
// no longer set loses its line. Everything else (comments, blank lines, keys this program does
// not know, values written in another spelling) stays as the user left it. False when a key
// cannot be edited line by line.
bool edit_settings_text(std::string &text, const UserSettings &before, const UserSettings &after) {
  const std::vector<Entry> was = settings_entries(before);
  const std::vector<Entry> now = settings_entries(after);
  TomlLines t = toml_split_lines(text);
  for (const Entry &e : now) {
    const Entry *old = find_entry(was, e);
    // The comparison is between the two settings, not with the text of the file, so a value
    // written in another spelling is left alone unless the setting itself changed.
    if (old && old->value == e.value) continue;
    const std::size_t at = toml_find_key(t, e.table, e.key);
    if (at < t.lines.size()) {
      if (!toml_replace_value(t.lines[at], e.value)) return false;
    } else {
      // The setting may have come from another key. With p1_analog = true in the file, a change to
      // digital finds no p1_mode line and adds one; the reader takes p1_mode after p1_analog, so
      // the new line decides.
      toml_append_to_table(t, e.table, e.lead + e.value);
    }
  }
  for (const Entry &e : was) {
    if (find_entry(now, e)) continue;
    const std::size_t at = toml_find_key(t, e.table, e.key);
    // Having no line is not an error, because an entry can exist without one: p2_deadzone may have
    // been filled in from the shared deadzone.
    if (at < t.lines.size()) t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // turbo_loads is retired (start-up says so and that the next save drops it).
  for (std::size_t at; (at = toml_find_key(t, "video", "turbo_loads")) < t.lines.size();)
    t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(at));
  std::string out = toml_join_lines(t);
  // The edit must read back as the keys it meant to write.
  UserSettings back;
  // The edited text goes through the real parser before it is accepted. If [video] had been
  // appended to a file that already holds video = { ... }, the duplicate would make the parse
  // throw, and the caller is told that the edit failed.
  try {
    std::istringstream in(out);
    read_document(toml::parse(in, "settings.toml"), back);
  } catch (const std::exception &) {
    return false;
  }
  const std::vector<Entry> got = settings_entries(back);
  for (const Entry &e : now) {
    const Entry *old = find_entry(was, e);
    // Only the keys this edit wrote are checked; unchanged ones may be spelled in ways the writer
    // would not use.
    if (old && old->value == e.value) continue;
    const Entry *g = find_entry(got, e);
    if (!g || g->value != e.value) return false;
  }
  // text is replaced only here, after every check, so a false return leaves the caller's text as
  // it was.
  text = std::move(out);
  return true;
}

}  // namespace

std::string user_settings_refusal(const char *what, const std::string &text) {
  // An empty result means the text can be kept; callers test for that rather than for a flag.
  if (config_utf8_valid(text)) return std::string();
  return std::string(what) + " \"" + psx_shown_text(text) +
         "\" cannot be remembered: its name is not UTF-8 text, which settings.toml cannot hold. Rename it "
         "(and the folders it is in) with letters that are, then choose it again.";
}

void user_settings_drop_unkept(const UserSettings &before, UserSettings *after, std::string *refused) {
  // The lambda is generic because the values are paths in some calls and strings in others, while
  // the check itself works on text.
  auto drop = [&](const char *what, const std::string &text, auto &value, bool &set, const auto &old_value,
                  bool old_set) {
    // An entry that is not set will not be written, so its text does not matter.
    if (!set) return;
    const std::string why = user_settings_refusal(what, text);
    if (why.empty()) return;
    if (refused) *refused += why + "\n";
    // Value and flag go back together. The entry then equals the one from before, so the
    // comparison in edit_settings_text sees no change and the file's line is not touched.
    value = old_value;
    set = old_set;
  };
  UserSettings &a = *after;
  drop("The BIOS", a.bios_path.string(), a.bios_path, a.bios_path_set, before.bios_path, before.bios_path_set);
  drop("The disc image", a.disc_path.string(), a.disc_path, a.disc_path_set, before.disc_path, before.disc_path_set);
  drop("The memory card folder", a.memcard_dir.string(), a.memcard_dir, a.memcard_dir_set, before.memcard_dir,
       before.memcard_dir_set);
  drop("Memory card 1", a.card1.string(), a.card1, a.card1_set, before.card1, before.card1_set);
  drop("Memory card 2", a.card2.string(), a.card2, a.card2_set, before.card2, before.card2_set);
  drop("The player name", a.player_name, a.player_name, a.player_name_set, before.player_name, before.player_name_set);
  drop("The lobby address", a.lobby_url, a.lobby_url, a.lobby_url_set, before.lobby_url, before.lobby_url_set);
}

int pad_mode_from_settings_string(const std::string &text, int fallback) {
  const std::string m = config_lower_ascii(text);
  if (m == "hybrid" || m == "analog") return 1;  // older files hold "hybrid"; it reads as analog
  if (m == "digital") return 2;
  return fallback;
}

const char *pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

// Gives three kinds of result: plain defaults when there is no path or no file, the values read,
// or a settings object marked parse_failed that otherwise holds only defaults.
UserSettings load_user_settings(const fs::path &path) {
  UserSettings s;
  if (path.empty()) return s;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return s;
  // Failures are reported through a separate object, so values read into s before an exception
  // never reach the caller.
  UserSettings failed;
  failed.parse_failed = true;
  std::string text;
  try {
    text = config_read_text_file(path);
  } catch (const std::exception &e) {
    // Raised only when the text could not be fetched; the later catch leaves it down, which is how
    // a caller tells an unreadable file from a malformed one.
    failed.read_failed = true;
    failed.failure = e.what();
    return failed;
  }
  try {
    // The text is checked before it reaches the parser, and a complaint is thrown so that it ends
    // in the same catch as a syntax error.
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

bool update_user_settings(const fs::path &path, const UserSettings &before, const UserSettings &wanted,
                          std::string *error) {
  // A value the file cannot hold is never written as another one: its key keeps the file's value.
  UserSettings after = wanted;
  // Refusals are not reported from here. A caller that wants to show the sentences has to call
  // user_settings_drop_unkept itself with a string to collect them.
  user_settings_drop_unkept(before, &after, nullptr);
  std::string text, why;
  // The file is read again at this point, so the edit applies to its present text, including lines
  // changed since before was taken.
  const PsxFileStatus st = psx_read_regular_file(path.c_str(), kPsxTextFileLimit, &text, &why);
  if (st == PsxFileStatus::Missing) {
    if (path.has_parent_path()) {
      std::error_code ec;
      // A failure to create the folder is not reported here; the write that follows then fails and
      // fills in error.
      fs::create_directories(path.parent_path(), ec);
    }
    return psx_write_file_atomic(path, settings_text(after), error);
  }
  // A file that is there but cannot be read is never replaced by what this program knows of it.
  if (st != PsxFileStatus::Ok) {
    if (error) *error = "cannot read " + psx_shown_text(path.string()) + ": " + why;
    // The sentence in error already holds the reason, so errno is cleared to keep a leftover code
    // from being taken for the cause.
    errno = 0;
    return false;
  }
  // Text this program cannot edit line by line (a key written as an inline table, say) is
  // written afresh rather than left with a stale value.
  if (!edit_settings_text(text, before, after)) text = settings_text(after);
  return psx_write_file_atomic(path, text, error);
}

bool save_user_settings(const fs::path &path, const UserSettings &s, std::string *error) {
  // What the file holds now serves as the before side of the edit, so only differences from the
  // file are written.
  const UserSettings on_disk = load_user_settings(path);
  // A file that does not parse says nothing the writer could keep.
  if (on_disk.parse_failed) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return psx_write_file_atomic(path, settings_text(s), error);
  }
  return update_user_settings(path, on_disk, s, error);
}

namespace {
// Changes are numbered as their writes are asked for; the writes of one file end in that order, and
// each carries the changes before it. The file holds every change once the newest one's write has
// succeeded; until then a change is not saved, be its write under way or failed.
std::mutex g_unsaved_lock;
// g_newest is the last number handed out, g_ended_through the highest whose write has ended and
// g_saved_through the highest whose write succeeded. With changes 1 and 2 begun and 1 saved they
// are 2, 1, 1, so a write is under way; if 2 then fails they are 2, 2, 1, so the newest change is
// lost; a successful 3 makes all of them 3 and covers change 2 as well.
unsigned long g_newest = 0, g_saved_through = 0, g_ended_through = 0;
std::string g_settings_path, g_settings_reason, g_unfinished_reason;
}  // namespace

unsigned long user_settings_note_change_begun(const std::string &path, const std::string &unfinished_reason) {
  std::lock_guard<std::mutex> hold(g_unsaved_lock);
  g_settings_path = path;
  g_unfinished_reason = unfinished_reason;
  // Numbers start at 1, so the counters' initial 0 means that no change has been made yet. The
  // caller passes the number back to user_settings_note_change_ended.
  return ++g_newest;
}

void user_settings_note_change_ended(unsigned long change, bool ok, const std::string &reason) {
  std::lock_guard<std::mutex> hold(g_unsaved_lock);
  // Taking the maximum keeps the counter from moving back if an older change reports after a newer
  // one.
  g_ended_through = std::max(g_ended_through, change);
  if (ok) {
    // Success covers every lower number too, because a later write carries the earlier changes.
    g_saved_through = std::max(g_saved_through, change);
  } else if (change == g_ended_through) {
    // Only the newest write to have ended may set the reason, so a late report of an older failure
    // does not replace it.
    g_settings_reason = reason;
  }
}

bool user_settings_unsaved(std::string *path, std::string *reason, bool *under_way) {
  std::lock_guard<std::mutex> hold(g_unsaved_lock);
  // Also true before the first change, when both are 0. The output arguments are left untouched in
  // that case.
  if (g_saved_through >= g_newest) return false;
  if (path) *path = g_settings_path;
  // A write still under way carries the newest change; else the newest one failed.
  if (reason) *reason = g_ended_through < g_newest ? g_unfinished_reason : g_settings_reason;
  if (under_way) *under_way = g_ended_through < g_newest;
  return true;
}

}  // namespace VantrelV4
