// [netplay] (what a netplay disc must look like, the local screen split) and
// [load_accel.vsync_query] (the game's VSync-query routine and its event-horizon sites).
#include "config/game_toml_read.h"

namespace VantrelV4 {

// Two independent readers copy optional settings into GameConfig and leave it untouched when their
// table is absent. The netplay one folds fingerprints and viewport names to lowercase, then
// rejects viewport values outside a fixed set. The VSync-query one takes five addresses as a
// group, all or none, and only then looks at the event-horizon settings.
void read_netplay_table(const toml::value &doc, GameConfig &cfg) {
  if (!doc.contains("netplay")) return;
  const toml::value &np = toml::find(doc, "netplay");
  toml_get_opt(np, "require_cue", cfg.require_cue);
  std::int64_t n = 0;
  if (toml_get_opt(np, "required_tracks", n)) cfg.required_tracks = static_cast<std::int32_t>(n);
  // The flag tells a lead-out that was given as 0 from one that was not given.
  if (toml_get_opt(np, "required_leadout_lba", n)) {
    cfg.has_required_leadout_lba = true;
    cfg.required_leadout_lba = static_cast<std::uint32_t>(n);
  }
  if (toml_get_opt(np, "required_disc_fp", cfg.required_disc_fp))
    cfg.required_disc_fp = config_lower_ascii(cfg.required_disc_fp);
  if (toml_get_opt(np, "required_disc_fps", cfg.required_disc_fps))
    for (std::string &fp : cfg.required_disc_fps) fp = config_lower_ascii(fp);

  // This must be read before the aspect, whose check depends on it. An empty string is accepted
  // and counts as no split.
  if (toml_get_opt(np, "local_viewport", cfg.local_viewport)) {
    cfg.local_viewport = config_lower_ascii(cfg.local_viewport);
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
      config_fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport);
  }
  if (toml_get_opt(np, "local_viewport_aspect", cfg.local_viewport_aspect)) {
    // The reference binds to the field after the lowercase text is stored, so "Adaptive" passes
    // the check below as "adaptive".
    const std::string &a = cfg.local_viewport_aspect = config_lower_ascii(cfg.local_viewport_aspect);
    if (!a.empty() && a != "16:9" && a != "21:9" && a != "adaptive")
      config_fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'", a);
    // An aspect only has meaning for a split view, so it is refused on its own.
    if (!a.empty() && cfg.local_viewport.empty())
      config_fail("[netplay] local_viewport_aspect requires local_viewport");
  }
}

void read_vsync_query_table(const toml::value &doc, GameConfig &cfg) {
  if (!doc.contains("load_accel")) return;
  const toml::value &la = toml::find(doc, "load_accel");
  if (!la.contains("vsync_query")) return;
  const toml::value &vq = toml::find(la, "vsync_query");

  // The order must match targets below, since the two arrays are paired by index.
  static const char *const kAddressKeys[] = {"func", "counter_addr", "gpustat_ptr_addr",
                                             "timer1_ptr_addr", "timer1_cache_addr"};
  int present = 0;
  for (const char *k : kAddressKeys) present += vq.contains(k) ? 1 : 0;
  // With none of the five set, the table counts as absent and its event-horizon keys are not read
  // either.
  if (present == 0) return;
  // A partial group is an error: three of the five keys, for example, stop the load here.
  if (present != 5)
    config_fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, "
                "and timer1_cache_addr must be set together",
                config_path_text(cfg));

  std::uint32_t *const targets[] = {&cfg.func, &cfg.counter_addr, &cfg.gpustat_ptr_addr,
                                    &cfg.timer1_ptr_addr, &cfg.timer1_cache_addr};
  // Each error label carries its own key, such as load_accel.vsync_query.func.
  for (int i = 0; i < 5; ++i)
    *targets[i] = toml_hex32(vq, kAddressKeys[i], std::string("load_accel.vsync_query.") + kAddressKeys[i]);
  if (vq.contains("event_horizon_sites"))
    cfg.event_horizon_sites =
        toml_hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
  if (vq.contains("event_horizon_extra_sites"))
    cfg.event_horizon_extra_sites = toml_hex_list(vq, "event_horizon_extra_sites",
                                                  "load_accel.vsync_query.event_horizon_extra_sites");
  toml_get_opt(vq, "event_horizon_any", cfg.event_horizon_any);
}

}  // namespace VantrelV4
