// The widescreen hand-off of start-up. Every setter is called for every game so that a game
// without a [widescreen] table runs with the engine's defaults, not with a previous game's.
#include "host/startup/startup_widescreen.h"

#include <vector>

#include "devices/gte/gte_projection.h"
#include "gpu/widescreen.h"
#include "host/frame/savestate_hooks.h"
#include "host/startup/startup_neighbours.h"

namespace {

// The site setters take a bare pointer and an int count, so a list's data() must always travel
// with the count of that same list.
int count_of(const std::vector<u32> &v) { return static_cast<int>(v.size()); }

}  // namespace

// Copies one game's widescreen description into the engine, partly by writing globals and partly
// through setters. Lists taken straight from cfg are passed as pointers into its vectors, which
// stay good only while cfg lives and those vectors are not changed.
void handoff_widescreen(const VantrelV4::GameConfig &cfg) {
  g_ws_anchor_addr = cfg.sprite_anchor_addr;
  g_ws_hud_sprt = cfg.hud_sprt_squash ? 1 : 0;
  gpu_ws_set_auto_ui_squash(cfg.auto_ui_squash);
  gpu_ws_set_full_2d(cfg.full_2d);
  gpu_ws_bg2d_configure(cfg.bg2d_layer_base, cfg.bg2d_ring_base, cfg.bg2d_map_size_addr, cfg.bg2d_layer_stride_addr,
                        cfg.bg2d_ring_cols, cfg.bg2d_layer_count, cfg.bg2d_layer_struct_stride,
                        cfg.bg2d_packet_cap);
  gpu_ws_set_gte_game_mode(cfg.gte_game_mode);
  gpu_ws_set_precise_nclip(cfg.precise_nclip);
  // With no values listed the count is 0 and data() may be null, so the count alone says whether
  // there is anything to read.
  gpu_ws_set_gameplay_state_gate(cfg.gameplay_state_addr, cfg.gameplay_state_values.data(),
                                 count_of(cfg.gameplay_state_values));
  g_ws_native_wide = cfg.native_wide ? 1 : 0;
  gpu_ws_set_nw_hud_corners(cfg.nw_hud_corners);
  gpu_ws_set_nw_left_hud_packet_range(cfg.nw_left_hud_packet_lo, cfg.nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(cfg.nw_backdrop);
  gpu_ws_set_nw_flat_backdrop(cfg.nw_flat_backdrop);
  gpu_ws_set_nw_phase_backdrop(cfg.nw_phase_backdrop);
  gpu_ws_set_nw_textured_edges(cfg.nw_textured_edges, cfg.nw_textured_edge_scale);
  // The sense is inverted here: a game that asks for the full mirror (true) passes 0 and turns the
  // fast wide path off, and one that does not passes 1.
  startup_gl_set_wide_fast(cfg.nw_full_mirror ? 0 : 1);
  {
    // The setter wants parallel arrays, not structs, so each site is split over them: site i is
    // addrs[i] with words[i]. The arrays die at the end of this block, so their pointers are good
    // for the call alone.
    std::vector<u32> addrs, words;
    for (const auto &s : cfg.signed_x_bound) {
      addrs.push_back(s.address);
      words.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(addrs.data(), words.data(), count_of(addrs));
  }
  gpu_ws_set_clear_reveal(cfg.clear_reveal);

  gpu_ws_set_cull_guard_pixels(cfg.guard_pixels);
  gpu_ws_set_activation_guard_pixels(cfg.activation_guard_pixels);
  // Three separate lists share this call, each followed by its own count; their lengths need not
  // match.
  gpu_ws_set_explicit_cull_sites(cfg.bias_sites.data(), count_of(cfg.bias_sites), cfg.slti_sites.data(),
                                 count_of(cfg.slti_sites), cfg.range_sites.data(), count_of(cfg.range_sites));
  gpu_ws_set_slti_lower_cull_sites(cfg.slti_lower_sites.data(), count_of(cfg.slti_lower_sites));
  gpu_ws_set_negsub_cull_sites(cfg.negsub_sites.data(), count_of(cfg.negsub_sites));
  gpu_ws_set_vxrange_cull_sites(cfg.vxrange_sites.data(), count_of(cfg.vxrange_sites));
  gpu_ws_set_depth_cull_sites(cfg.depth_sites.data(), count_of(cfg.depth_sites));
  gpu_ws_set_plane_nx_sites(cfg.plane_nx_sites.data(), count_of(cfg.plane_nx_sites));
  gpu_ws_set_xclip_load_sites(cfg.xclip_load_sites.data(), count_of(cfg.xclip_load_sites));
  {
    // Same split as for the signed bounds, with a third array: results[i] belongs to the site at
    // addrs[i].
    std::vector<u32> addrs, words, results;
    for (const auto &s : cfg.cull_keep) {
      addrs.push_back(s.address);
      words.push_back(s.expected);
      results.push_back(s.result);
    }
    gpu_ws_set_cull_keep_sites(addrs.data(), words.data(), results.data(), count_of(addrs));
  }
  {
    std::vector<u32> addrs, words;
    for (const auto &s : cfg.cull_angle) {
      addrs.push_back(s.address);
      words.push_back(s.expected);
    }
    gpu_ws_set_angle_sites(addrs.data(), words.data(), count_of(addrs));
  }
  {
    // Eight arrays are filled in step, one entry in each per site. A push left out of the loop
    // would make one array shorter than the single count passed below, and the setter would be
    // told of entries that do not exist.
    std::vector<u32> addrs, words, thr, obj, xr, zr, yr, guard;
    for (const auto &s : cfg.aspect_cone_sites) {
      addrs.push_back(s.address);
      words.push_back(s.expected);
      thr.push_back(s.cosine_threshold);
      obj.push_back(static_cast<u32>(s.object_reg));
      xr.push_back(static_cast<u32>(s.x_reg));
      zr.push_back(static_cast<u32>(s.z_reg));
      yr.push_back(static_cast<u32>(s.y_reg));
      // The flag is widened to a u32 of 0 or 1, since a vector of bool has no data() pointer to
      // hand over.
      guard.push_back(s.queue_guard ? 1 : 0);
    }
    // One count covers all eight arrays, while the forward address, type offset, hysteresis and
    // reserve are single values shared by the sites. The three queue lists at the end go without
    // any count, so their length is a fixed agreement between the config type and the setter:
    // change both together.
    gpu_ws_set_aspect_cone(addrs.data(), words.data(), thr.data(), obj.data(), xr.data(), zr.data(), yr.data(),
                           guard.data(), count_of(addrs), cfg.forward_addr, cfg.object_type_offset,
                           cfg.hysteresis_pixels, cfg.queue_reserve, cfg.queue_count_addrs.data(),
                           cfg.queue_capacities.data(), cfg.queue_type_masks.data());
  }
  gte_ws_configure_dome_sites(cfg.call_sites.data(), count_of(cfg.call_sites));
  gpu_ws_set_auto_hooks(cfg.auto_screen_x, cfg.auto_backdrop);
  // One filled list is enough for the call; the other then goes along with a count of 0.
  if (!cfg.screen_w_imms.empty() || !cfg.screen_h_imms.empty())
    gpu_ws_set_cull_imms(cfg.screen_w_imms.data(), count_of(cfg.screen_w_imms), cfg.screen_h_imms.data(),
                         count_of(cfg.screen_h_imms));
  if (!cfg.x_sites.empty()) psx_ws_set_backdrop_sites(cfg.x_sites.data(), count_of(cfg.x_sites));
}
