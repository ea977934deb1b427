// [video], [audio] and [controller] of game.toml: the game's own defaults for the picture, the
// sound and the pads, and the two text parsers that settings.toml shares.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/game_toml_read.h"

namespace VantrelV4 {

namespace {

// Turns three TOML tables into fields of a RuntimeConfig. read_av_tables is the entry point and
// hands each table that is present to its own reader; a table that is absent leaves its fields as
// the caller set them. Named settings are looked up in the constant text-to-number tables, while
// several numeric ones are range-checked before they are stored. Text or numbers that these checks
// refuse go to config_fail, and the code after each such call relies on it not returning.
struct TextChoice {
  const char *text;
  std::int32_t value;
};

constexpr TextChoice kTextureFiltering[] = {{"nearest", 0}, {"bilinear", 1}};
constexpr TextChoice kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr TextChoice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr TextChoice kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// Two spellings may share one value: "on" and "vsync" both give 1, "off" and "immediate" both give
// 0.
constexpr TextChoice kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};

// Scans the table in order for an exact, case-sensitive match, so "Nearest" is not found. The
// array's length is deduced as N, so a new table row needs no count changed. On failure out keeps
// its old value.
template <std::size_t N>
bool choose(const TextChoice (&table)[N], const std::string &text, std::int32_t &out) {
  for (const TextChoice &c : table)
    if (text == c.text) {
      out = c.value;
      return true;
    }
  return false;
}

// A whole decimal number that fits in 32 bits, as strtol reads it (leading blanks and a sign).
bool parse_int32_whole(const std::string &text, int &out) {
  if (text.empty()) return false;
  const int saved = errno;
  // strtoll sets errno on overflow but never clears it, so it is zeroed first to keep an old
  // ERANGE from counting as this call's. The caller's errno is put back afterwards.
  errno = 0;
  const char *begin = text.c_str();
  char *end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  const bool overflow = errno == ERANGE;
  errno = saved;
  // Refuses text with no digits and text with anything left over: "12x" stops at the x, and "9:1"
  // stops at the colon. Measuring against text.size() also catches a NUL inside the string.
  if (end == begin || overflow || end != begin + text.size()) return false;
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// The locals n and s are reused from key to key, so each is used only once toml_get_opt has
// returned true for the current key; otherwise a value left by an earlier key would be stored.
void read_video(const toml::value &v, RuntimeConfig &rt) {
  std::int64_t n = 0;
  std::string s;
  if (toml_get_opt(v, "supersampling", n)) {
    if (n < 1 || n > 4) config_fail("[video] supersampling out of range (1..4): {}", n);
    rt.supersampling = static_cast<std::int32_t>(n);
  }
  if (toml_get_opt(v, "window_width", n)) {
    if (n < 640 || n > 7680) config_fail("[video] window_width out of range (640..7680): {}", n);
    rt.window_width = static_cast<std::int32_t>(n);
  }
  toml_get_opt(v, "antialiasing", rt.antialiasing);
  // choose runs only when the key was read, so the error is raised for unknown text and not for a
  // missing key.
  if (toml_get_opt(v, "texture_filtering", s) && !choose(kTextureFiltering, s, rt.texture_filtering))
    config_fail("[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", s);
  if (toml_get_opt(v, "fmv_filter", s) && !choose(kFmvFilter, s, rt.fmv_filter))
    config_fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", s);
  if (toml_get_opt(v, "renderer", s) && !choose(kRenderer, s, rt.renderer))
    config_fail("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", s);
  toml_get_opt(v, "offer_vulkan", rt.offer_vulkan);
  toml_get_opt(v, "geometry_correction", rt.geometry_correction);
  toml_get_opt(v, "perspective_texturing", rt.perspective_texturing);
  toml_get_opt(v, "pgxp_cpu_mode", rt.pgxp_cpu_mode);
  toml_get_opt(v, "pgxp_tolerance", rt.pgxp_tolerance);
  if (toml_get_opt(v, "crt_filter", s) && !choose(kCrtFilter, s, rt.crt_filter))
    config_fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", s);
  toml_get_opt(v, "auto_skip_fmv", rt.auto_skip_fmv);
  toml_get_opt(v, "offer_skip_fmv", rt.offer_skip_fmv);
  // Read as 64 bits and then narrowed to unsigned, so a value with the top bit set, such as
  // 0x80010000, arrives intact.
  if (toml_get_opt(v, "fmv_skip_total_table", n)) rt.fmv_skip_total_table = static_cast<std::uint32_t>(n);
  if (toml_get_opt(v, "fmv_skip_movie_id", n)) rt.fmv_skip_movie_id = static_cast<std::uint32_t>(n);
  if (toml_get_opt(v, "fmv_skip_end_total", n)) rt.fmv_skip_end_total = static_cast<std::uint32_t>(n);
  toml_get_opt(v, "fmv_skip_no_xa", rt.fmv_skip_no_xa);
  if (toml_get_opt(v, "fmv_skip_no_xa_hold", n)) {
    const std::int32_t hold = static_cast<std::int32_t>(n);
    if (hold < 4 || hold > 3600) config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rt.fmv_skip_no_xa_hold = hold;
  }
  toml_get_opt(v, "low_latency_input", rt.low_latency_input);
  if (toml_get_opt(v, "vsync", s) && !choose(kVsync, s, rt.vsync))
    config_fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", s);
  toml_get_opt(v, "frame_interpolation", rt.frame_interpolation);
  if (toml_get_opt(v, "frame_interpolation_fps", n)) {
    const std::int32_t fps = static_cast<std::int32_t>(n);
    // 0 is let through as a special case; otherwise 90 is the lowest rate taken, so 60 is refused.
    if (fps != 0 && fps < 90) config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rt.frame_interpolation_fps = fps;
  }
  toml_get_opt(v, "offer_frame_interpolation", rt.offer_frame_interpolation);
  if (toml_get_opt(v, "aspect_ratio", s)) {
    int w = 0, h = 0;
    if (!parse_aspect_ratio(s, &w, &h))
      config_fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                  "\"4:3\", \"16:9\"): {}",
                  s);
    // Both halves are stored together, after the whole text has passed, so the pair is never half
    // updated.
    rt.aspect_w = w;
    rt.aspect_h = h;
  }
}

void read_audio(const toml::value &a, RuntimeConfig &rt) {
  std::int64_t n = 0;
  if (toml_get_opt(a, "buffer_ms", n)) {
    if (n < 30 || n > 500) config_fail("[audio] buffer_ms out of range (30..500): {}", n);
    rt.buffer_ms = static_cast<std::int32_t>(n);
  }
  toml_get_opt(a, "spu_hq", rt.spu_hq);
}

// Gives the same numbers as pad_mode_from_string: 1 for analog, 2 for digital.
std::int32_t analog_mode(bool analog) { return analog ? 1 : 2; }

// The key must exist, since toml::find throws when it is missing; callers test contains first.
// message_key appears only in the error text.
std::int32_t read_stick_range(const toml::value &c, const char *key, const char *message_key) {
  const std::int64_t n = toml::find<std::int64_t>(c, key);
  if (n < 0 || n > 32767) config_fail("[controller] {} out of range (0..32767): {}", message_key, n);
  return static_cast<std::int32_t>(n);
}

// Later keys override earlier ones, so the order of the blocks matters: the analog switches come
// first, then the mode names, and within each group the shared default precedes the per-player
// keys. With p1_analog = true and default_mode = "digital", player 1 ends at 2. The has_ flags
// record that a value was given.
void read_controller(const toml::value &c, RuntimeConfig &rt) {
  bool b = false;
  std::string s;
  if (toml_get_opt(c, "default_analog", b)) {
    rt.pad_mode_p1 = rt.pad_mode_p2 = analog_mode(b);
    rt.has_pad_modes = true;
  }
  if (toml_get_opt(c, "p1_analog", b)) {
    rt.pad_mode_p1 = analog_mode(b);
    rt.has_pad_modes = true;
  }
  if (toml_get_opt(c, "p2_analog", b)) {
    rt.pad_mode_p2 = analog_mode(b);
    rt.has_pad_modes = true;
  }
  if (toml_get_opt(c, "default_mode", s)) {
    rt.pad_mode_p1 = rt.pad_mode_p2 = pad_mode_from_string(s, 1);
    rt.has_pad_modes = true;
  }
  if (toml_get_opt(c, "p1_mode", s)) {
    rt.pad_mode_p1 = pad_mode_from_string(s, 1);
    rt.has_pad_modes = true;
  }
  if (toml_get_opt(c, "p2_mode", s)) {
    rt.pad_mode_p2 = pad_mode_from_string(s, 1);
    rt.has_pad_modes = true;
  }
  // An empty device name counts as not given: the flag becomes false even though the key is there.
  if (toml_get_opt(c, "p1_device", rt.p1_device)) rt.has_p1_device = !rt.p1_device.empty();
  if (toml_get_opt(c, "p2_device", rt.p2_device)) rt.has_p2_device = !rt.p2_device.empty();
  toml_get_opt(c, "lock_mode", rt.lock_mode);
  toml_get_opt(c, "lock_device", rt.lock_device);
  if (c.contains("deadzone")) {
    rt.deadzone = read_stick_range(c, "deadzone", "deadzone");
    rt.has_deadzone = true;
  }
  std::int64_t n = 0;
  if (toml_get_opt(c, "multitap_port", n)) {
    if (n != 1 && n != 2) config_fail("[controller] multitap_port must be 1 or 2, got {}", n);
    rt.multitap_port = static_cast<std::int32_t>(n);
    rt.has_multitap_port = true;
  }
  if (toml_get_opt(c, "multitap_analog", rt.multitap_analog)) rt.has_multitap_analog = true;
  toml_get_opt(c, "legacy_pad_config", rt.legacy_pad_config);
  if (c.contains("anti_deadzone")) {
    rt.anti_deadzone = read_stick_range(c, "anti_deadzone", "anti_deadzone");
    rt.has_anti_deadzone = true;
  }
}

}  // namespace

// Accepts two whole numbers from 1 to 99 around a colon. w and h may be null, and are written only
// on success.
bool parse_aspect_ratio(const std::string &text, int *w, int *h) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  int width = 0, height = 0;
  if (!parse_int32_whole(text.substr(0, colon), width)) return false;
  if (!parse_int32_whole(text.substr(colon + 1), height)) return false;
  if (width < 1 || width > 99 || height < 1 || height > 99) return false;
  // No narrower than 4:3 and no wider than 32:9, compared without division.
  const long long W = width, H = height;
  // Cross-multiplied, so both limits are themselves accepted: 4:3 compares 12 with 12 and 32:9
  // compares 288 with 288. 5:4 fails, as 15 is less than 16.
  if (3 * W < 4 * H || 9 * W > 32 * H) return false;
  if (w) *w = width;
  if (h) *h = height;
  return true;
}

// Case is ignored, and unrecognised text gives the fallback instead of an error; read_controller
// passes 1, so there it means analog.
int pad_mode_from_string(const std::string &text, int fallback) {
  const std::string m = config_lower_ascii(text);
  if (m == "hybrid")
    config_fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not "
                "a game.toml value. Use \"analog\" or \"digital\" here.");
  if (m == "analog") return 1;
  if (m == "digital") return 2;
  return fallback;
}

// Copies this single key into the GameConfig; read_video stores the same key separately in the
// RuntimeConfig.
void read_offer_vulkan(const toml::value &doc, GameConfig &cfg) {
  if (!doc.contains("video")) return;
  toml_get_opt(toml::find(doc, "video"), "offer_vulkan", cfg.offer_vulkan);
}

void read_av_tables(const toml::value &doc, RuntimeConfig &rt) {
  if (doc.contains("video")) read_video(toml::find(doc, "video"), rt);
  if (doc.contains("audio")) read_audio(toml::find(doc, "audio"), rt);
  if (doc.contains("controller")) read_controller(toml::find(doc, "controller"), rt);
}

}  // namespace VantrelV4
