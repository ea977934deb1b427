// [runtime]: the runtime's own per-game switches, its warm CD routes and the overlay settings,
// plus the groups that share RuntimeConfig ([localization], [tambrel_timing] and the video,
// audio and controller tables).
#include <cstdio>

#include "config/game_toml_read.h"

namespace VantrelV4 {

namespace {

// The largest signed 32-bit value, so an accepted LBA also prints correctly through the int32
// casts in the duplicate message.
constexpr std::int64_t kMaxLba = 0x7FFFFFFF;
constexpr std::size_t kMaxWarmRoutes = 16;
constexpr std::size_t kMaxRouteLbas = 64;
constexpr std::int64_t kMaxInstantPerFrame = 4096;
constexpr std::uint32_t kDefaultRouteInstantPerFrame = 32;
constexpr std::int64_t kMaxTimingWindow = 60;  // frames
// Overlays may start anywhere above the first 64 KiB (kernel area) and inside 2 MiB of RAM.
constexpr std::uint32_t kRegionFloorMin = 0x10000u;
constexpr std::uint32_t kRegionFloorMax = 0x1FFFFFu;
// Drops the top three address bits, which makes the KSEG0 and KSEG1 forms of an address equal.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;

// Checks one route and appends it to rt.warm_cd_routes; label names the table in messages. The
// statements after each check count on config_fail not returning.
void read_warm_route(const toml::value &v, const std::string &label, RuntimeConfig &rt) {
  if (!v.contains("arm_lba") || !v.contains("lbas")) config_fail("{} arm_lba and lbas are required", label);
  RuntimeConfig::WarmCdRoute route;
  // Read as 64 bits so that a negative or oversized number is caught before the narrowing cast.
  const std::int64_t arm = toml::find<std::int64_t>(v, "arm_lba");
  if (arm < 0 || arm > kMaxLba) config_fail("{} arm_lba out of range: {}", label, arm);
  route.arm_lba = static_cast<std::uint32_t>(arm);

  const std::vector<std::int64_t> lbas = toml::find<std::vector<std::int64_t>>(v, "lbas");
  // Besides limiting the length, this guarantees a first element for the front() calls in the
  // duplicate test.
  if (lbas.empty() || lbas.size() > kMaxRouteLbas) config_fail("{} lbas must contain 1..64 entries", label);
  for (std::int64_t lba : lbas) {
    if (lba < 0 || lba > kMaxLba) config_fail("{} LBA out of range: {}", label, lba);
    route.lbas.push_back(static_cast<std::uint32_t>(lba));
  }

  // The default goes in first and is replaced only when the key is present and in range.
  route.instant_max_per_frame = kDefaultRouteInstantPerFrame;
  std::int64_t per_frame = 0;
  if (toml_get_opt(v, "instant_max_per_frame", per_frame)) {
    if (per_frame < 1 || per_frame > kMaxInstantPerFrame)
      config_fail("{} instant_max_per_frame out of range (1..4096): {}", label, per_frame);
    route.instant_max_per_frame = static_cast<std::uint32_t>(per_frame);
  }

  // A route is identified by its arm LBA together with its first LBA: two routes may share an arm
  // LBA if their lists start differently. Routes from the deprecated table are in the same vector
  // and are compared too.
  for (const RuntimeConfig::WarmCdRoute &r : rt.warm_cd_routes)
    if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
      config_fail("{} duplicates route arm {} / first LBA {}", label, static_cast<std::int32_t>(route.arm_lba),
                  static_cast<std::int32_t>(route.lbas.front()));
  rt.warm_cd_routes.push_back(std::move(route));
}

// The deprecated single table is read first, so its route comes before those of the array; both
// forms may be present together.
void read_warm_routes(const toml::value &rtv, RuntimeConfig &rt) {
  if (rtv.contains("warm_cd_route")) {
    std::fputs("vantrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
               stderr);
    read_warm_route(toml::find(rtv, "warm_cd_route"), "[runtime.warm_cd_route]", rt);
  }
  if (!rtv.contains("warm_cd_routes")) return;
  const toml::value &arr = toml::find(rtv, "warm_cd_routes");
  // An empty array is an error; to have no routes, leave the key out.
  if (!arr.is_array() || arr.as_array().empty() || arr.as_array().size() > kMaxWarmRoutes)
    config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
  // A separate pass before any entry is read, so a wrong element gets this message instead of a
  // type error from the library.
  for (const toml::value &e : arr.as_array())
    if (!e.is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
  // Entries are numbered from 0 in the messages.
  std::size_t i = 0;
  for (const toml::value &e : arr.as_array())
    read_warm_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i++), rt);
}

// Accepts a hexadecimal string or a TOML integer. The range test is made on the physical address,
// but the value is stored as written.
void read_region_floor(const toml::value &rtv, RuntimeConfig &rt) {
  if (!rtv.contains("overlay_region_floor")) return;
  const toml::value &v = toml::find(rtv, "overlay_region_floor");
  std::uint32_t floor = 0;
  if (v.is_string()) {
    floor = static_cast<std::uint32_t>(parse_hex(v.as_string(), "runtime.overlay_region_floor"));
  } else {
    const std::int64_t n = toml::find<std::int64_t>(rtv, "overlay_region_floor");
    if (n < 0 || n > 0xFFFFFFFFll)
      config_fail("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
                  "prefix allowed): {}",
                  n);
    floor = static_cast<std::uint32_t>(n);
  }
  // 0x80010000 and 0xA0010000 both reduce to 0x10000, the lowest floor accepted.
  const std::uint32_t physical = floor & kPhysicalMask;
  if (physical < kRegionFloorMin || physical > kRegionFloorMax)
    config_fail("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
                "prefix allowed): 0x{:08X}",
                floor);
  rt.has_overlay_region_floor = true;
  // Keeps a segment prefix if one was given, so code that compares this with physical addresses
  // has to mask it first.
  rt.overlay_region_floor = floor;
}

// The has_ flags tell a key that was given from a default. Ranges are checked before the narrowing
// casts, and a flag that follows a check is set only once the value has passed.
void read_runtime_table(const toml::value &rtv, GameConfig &cfg) {
  RuntimeConfig &rt = cfg.runtime;
  toml_get_opt(rtv, "language", rt.language);
  // Shared by the numeric keys below; it may hold an earlier key's value, so use it only where
  // toml_get_opt has just returned true.
  std::int64_t n = 0;
  if (toml_get_opt(rtv, "debug_port", n)) {
    if (n < 0 || n > 65535) config_fail("[runtime] debug_port out of range (0..65535): {}", n);
    rt.has_debug_port = true;
    rt.debug_port = static_cast<std::uint16_t>(n);
  }
  rt.has_window_title = toml_get_opt(rtv, "window_title", rt.window_title);
  if (toml_get_opt(rtv, "controller", rt.controller)) {
    // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock".
    rt.controller = config_lower_ascii(rt.controller);
    if (rt.controller != "digital" && rt.controller != "dualshock")
      config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rt.controller);
    rt.has_controller = true;
  }
  std::string text;
  if (toml_get_opt(rtv, "memcard_dir", text)) {
    // This folder is stored as config_project_path returns it, whereas overlay_capture_persist_dir
    // below is checked and then stored as written.
    rt.memcard_dir = config_project_path(cfg, text);
    rt.has_memcard_dir = true;
  }
  rt.has_disc_speed = toml_get_opt(rtv, "disc_speed", rt.disc_speed);
  if (toml_get_opt(rtv, "instant_max_per_frame", n)) {
    if (n < 1 || n > kMaxInstantPerFrame)
      config_fail("[runtime] instant_max_per_frame out of range (1..4096): {}", n);
    rt.has_instant_max_per_frame = true;
    rt.instant_max_per_frame = static_cast<std::uint32_t>(n);
  }
  read_warm_routes(rtv, rt);
  toml_get_opt(rtv, "fast_boot", rt.fast_boot);
  toml_get_opt(rtv, "card_unstick", rt.card_unstick);
  toml_get_opt(rtv, "openbios", rt.openbios);
  toml_get_opt(rtv, "bios_hle", rt.bios_hle);
  toml_get_opt(rtv, "bios_hle_keep_intro", rt.bios_hle_keep_intro);
  toml_get_opt(rtv, "hle_scheduler", rt.hle_scheduler);
  toml_get_opt(rtv, "overlay_cache", rt.overlay_cache);
  toml_get_opt(rtv, "overlay_capture_history", rt.overlay_capture_history);
  if (toml_get_opt(rtv, "overlay_capture_persist_dir", text)) {
    config_check_project_relative(text, "runtime.overlay_capture_persist_dir");
    rt.overlay_capture_persist_dir = text;
  }
  rt.has_turbo_loads = toml_get_opt(rtv, "turbo_loads", rt.turbo_loads);
  rt.has_offer_turbo_loads = toml_get_opt(rtv, "offer_turbo_loads", rt.offer_turbo_loads);
  toml_get_opt(rtv, "turbo_audio_sink", rt.turbo_audio_sink);
  toml_get_opt(rtv, "idle_skip", rt.idle_skip);
  // An empty command counts as not given: the string is stored but its flag is false.
  if (toml_get_opt(rtv, "overlay_autocompile_cmd", rt.overlay_autocompile_cmd))
    rt.has_overlay_autocompile_cmd = !rt.overlay_autocompile_cmd.empty();
  if (toml_get_opt(rtv, "overlay_autocompile_cmd_tcc", rt.overlay_autocompile_cmd_tcc))
    rt.has_overlay_autocompile_cmd_tcc = !rt.overlay_autocompile_cmd_tcc.empty();
  toml_get_opt(rtv, "overlay_backend", rt.overlay_backend);
  read_region_floor(rtv, rt);
  if (rtv.contains("overlay_native_block"))
    rt.overlay_native_block = toml_hex_list(rtv, "overlay_native_block", "runtime.overlay_native_block");
}

// The key must exist, so callers test contains first.
std::int32_t read_timing_window(const toml::value &tt, const char *key) {
  const std::int64_t v = toml::find<std::int64_t>(tt, key);
  if (v < 0 || v > kMaxTimingWindow) config_fail("[tambrel_timing] {} out of range (0..60): {}", key, v);
  return static_cast<std::int32_t>(v);
}

void read_tambrel_timing(const toml::value &tt, RuntimeConfig &rt) {
  // Set by the presence of the table, even when it is empty.
  rt.has_tambrel_timing = true;
  // Only the letter case is normalised here; an unknown mode is not rejected.
  if (toml_get_opt(tt, "mode", rt.tambrel_mode)) rt.tambrel_mode = config_lower_ascii(rt.tambrel_mode);
  if (tt.contains("extra_early")) rt.tambrel_extra_early = read_timing_window(tt, "extra_early");
  if (tt.contains("extra_late")) rt.tambrel_extra_late = read_timing_window(tt, "extra_late");
}

}  // namespace

// Fills the default language and the list of choices. Unlike the runtime table, it passes over a
// languages value that is no array and entries without a usable code.
void read_localization_table(const toml::value &doc, RuntimeConfig &rt) {
  if (!doc.contains("localization")) return;
  const toml::value &loc = toml::find(doc, "localization");
  toml_get_opt(loc, "language", rt.language);
  // Read after "language", so "default" wins when both are given.
  toml_get_opt(loc, "default", rt.language);
  if (!loc.contains("languages")) return;
  const toml::value &langs = toml::find(loc, "languages");
  if (!langs.is_array()) return;
  for (const toml::value &e : langs.as_array()) {
    static_cast<void>(e.as_table());  // a non-table element is the library's type error
    RuntimeConfig::LanguageOption opt;
    if (!toml_get_opt(e, "code", opt.code) || opt.code.empty()) continue;
    // A choice without a label shows its code.
    if (!toml_get_opt(e, "label", opt.label)) opt.label = opt.code;
    rt.languages.push_back(std::move(opt));
  }
}

void parse_runtime_block(const toml::value &doc, const std::filesystem::path &config_path, GameConfig &cfg) {
  (void)config_path;  // no message of these tables names the file
  // Starts from defaults, so parsing again into the same cfg does not add to the old routes and
  // languages.
  cfg.runtime = RuntimeConfig{};
  // Must run before the [runtime] table: both write rt.language, and the later one, [runtime]
  // language, is meant to win.
  read_localization_table(doc, cfg.runtime);
  // Takes the whole cfg because memcard_dir is resolved through it.
  if (doc.contains("runtime")) read_runtime_table(toml::find(doc, "runtime"), cfg);
  if (doc.contains("tambrel_timing")) read_tambrel_timing(toml::find(doc, "tambrel_timing"), cfg.runtime);
  read_av_tables(doc, cfg.runtime);
}

}  // namespace VantrelV4
