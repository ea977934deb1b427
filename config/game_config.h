#pragma once
// game.toml: the per-game description read once at start-up.
//
// load_game_config validates every table it knows and either returns a complete GameConfig
// or throws std::runtime_error (TOML library errors pass through unchanged). Guest addresses
// are kept exactly as written; masking to the physical address happens only where a site is
// compared with another site.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelV4 {

// One [[recompiler.patch]] entry: an instruction word the generator replaces.
struct RecompilerPatch {
  std::string id;
  std::uint32_t address = 0;  // as written; a multiple of 4
  std::uint32_t expected = 0;
  std::uint32_t replacement = 0;
  std::string note;
};

// A LUI that loads a signed screen-x bound ([[widescreen.signed_x_bound]]).
struct WidescreenSignedBoundSite {
  std::uint32_t address = 0;
  std::uint32_t expected = 0;
};

// A compare whose result is forced while a cull margin is active ([[widescreen.cull.keep]]).
struct WidescreenCullKeepSite {
  std::uint32_t address = 0;
  std::uint32_t expected = 0;
  std::uint32_t result = 0;
};

// An instruction loading a terrain half-angle immediate ([[widescreen.cull.angle]]).
struct WidescreenAngleSite {
  std::uint32_t address = 0;
  std::uint32_t expected = 0;
};

// One per-object visibility compare of the aspect cone ([[widescreen.cull.aspect_cone.sites]]).
struct WidescreenAspectConeSite {
  std::uint32_t address = 0;
  std::uint32_t expected = 0;
  std::uint32_t cosine_threshold = 0;
  std::int32_t object_reg = 0;
  std::int32_t x_reg = 0;
  std::int32_t z_reg = 0;
  std::int32_t y_reg = 0;
  bool queue_guard = true;
};

struct RuntimeConfig {
  struct WarmCdRoute {
    std::uint32_t arm_lba = 0;
    std::vector<std::uint32_t> lbas;
    std::uint32_t instant_max_per_frame = 32;
  };
  struct LanguageOption {
    std::string code;
    std::string label;
  };

  bool has_debug_port = false;
  std::uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;  // "digital" or "dualshock"
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  std::uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool card_unstick = false;  // the one game whose card driver needs the unstick
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;  // project-relative, as written
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  // Compile commands are kept as text; their user splits them into words and never hands
  // them to a shell.
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  std::uint32_t overlay_region_floor = 0;  // as written, segment bits included
  std::vector<std::uint32_t> overlay_native_block;

  // [tambrel_timing]: the rhythm-timing window.
  bool has_tambrel_timing = false;
  std::string tambrel_mode = "stock";
  std::int32_t tambrel_extra_early = 0;
  std::int32_t tambrel_extra_late = 0;

  // [video]
  std::int32_t supersampling = 1;
  std::int32_t window_width = 0;  // 0: not given
  bool antialiasing = true;
  std::int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
  std::int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  std::int32_t renderer = 1;           // 0 software, 1 OpenGL, 2 Vulkan
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool offer_vulkan = false;  // copy; start-up reads GameConfig::offer_vulkan
  bool low_latency_input = true;
  std::int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive
  bool frame_interpolation = false;
  std::int32_t frame_interpolation_fps = 0;  // 0: the display's rate
  bool offer_frame_interpolation = true;
  std::int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  std::uint32_t fmv_skip_total_table = 0;
  std::uint32_t fmv_skip_movie_id = 0;
  std::uint32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  std::int32_t fmv_skip_no_xa_hold = 4;  // vblanks
  std::int32_t aspect_w = 4;
  std::int32_t aspect_h = 3;

  // [audio]
  std::int32_t buffer_ms = 180;
  bool spu_hq = false;

  // [controller]
  bool has_pad_modes = false;
  std::int32_t pad_mode_p1 = 1;  // 1 analog, 2 digital
  std::int32_t pad_mode_p2 = 1;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  std::int32_t deadzone = 0;
  bool has_multitap_port = false;
  std::int32_t multitap_port = 1;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  std::int32_t anti_deadzone = 0;
};

struct GameConfig {
  // 1, 2: where the file is and the project it belongs to.
  std::filesystem::path config_path;
  std::filesystem::path project_root;

  // 3: [game] (or [program]).
  std::string name;
  std::string id;
  std::string region;
  std::int32_t players = 1;
  std::filesystem::path exe;
  std::uint32_t load_address = 0;
  std::uint32_t entry_pc = 0;
  std::uint32_t text_size = 0;
  std::uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  bool has_disc_crc = false;
  std::uint32_t disc_crc = 0;
  std::string disc_sha1;  // lower case

  // 4: [netplay].
  bool require_cue = false;
  std::int32_t required_tracks = 0;
  bool has_required_leadout_lba = false;
  std::uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;

  // 5: [recompiler].
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;

  // 6: runtime switches, language, video, audio and controller defaults.
  RuntimeConfig runtime;

  // 7: [widescreen] sprite tagging.
  std::vector<std::uint32_t> sprite_tag_funcs;
  std::uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  bool auto_ui_squash = false;

  // 8: [data_shards] and the function lists of [recompiler].
  std::vector<std::uint32_t> data_shard_funcs;
  std::vector<std::uint32_t> mod_function_entry_funcs;
  std::vector<std::uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<std::uint32_t> load_charge_batch_funcs;

  // 9: [load_accel.vsync_query].
  std::uint32_t func = 0;
  std::uint32_t counter_addr = 0;
  std::uint32_t gpustat_ptr_addr = 0;
  std::uint32_t timer1_ptr_addr = 0;
  std::uint32_t timer1_cache_addr = 0;
  std::vector<std::uint32_t> event_horizon_sites;
  std::vector<std::uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;

  // 10: [widescreen.cull].
  std::vector<std::uint32_t> bias_sites;
  std::vector<std::uint32_t> range_sites;
  std::vector<std::uint32_t> a1_sites;
  std::vector<std::uint32_t> screen_x_sites;
  std::vector<std::uint32_t> slti_sites;
  std::vector<std::uint32_t> slti_lower_sites;
  std::vector<std::uint32_t> bltz_sites;
  std::vector<std::uint32_t> negsub_sites;
  std::vector<std::uint32_t> vxrange_sites;
  std::vector<std::uint32_t> depth_sites;
  std::vector<std::uint32_t> plane_nx_sites;
  std::vector<std::uint32_t> xclip_load_sites;
  std::vector<std::uint32_t> nclip_keep_sites;
  std::vector<std::uint32_t> nclip_exact_sites;
  std::vector<std::uint32_t> branch_keep_sites;
  std::vector<WidescreenCullKeepSite> cull_keep;
  std::vector<WidescreenAngleSite> cull_angle;
  std::vector<WidescreenAspectConeSite> aspect_cone_sites;
  std::uint32_t forward_addr = 0;
  std::uint32_t object_type_offset = 0;
  std::uint32_t object_reg = 0;
  std::uint32_t x_reg = 0;
  std::uint32_t z_reg = 0;
  std::uint32_t y_reg = 0;
  std::uint32_t hysteresis_pixels = 0;
  std::uint32_t queue_reserve = 0;
  std::array<std::uint32_t, 3> queue_count_addrs{};
  std::array<std::uint32_t, 3> queue_capacities{};
  std::array<std::uint32_t, 3> queue_type_masks{};
  std::int32_t guard_pixels = 0;
  std::int32_t activation_guard_pixels = 0;
  std::vector<std::uint32_t> screen_w_imms{0x140, 0x141};  // 320, 321
  std::vector<std::uint32_t> screen_h_imms{0xE0, 0xF1};    // 224, 241

  // 11: [widescreen.backdrop] and [widescreen.dome].
  std::vector<std::uint32_t> x_sites;
  std::vector<std::uint32_t> unsquash_funcs;
  std::vector<std::uint32_t> call_sites;

  // 12: automatic hooks, gameplay gate, native-wide rendering, signed x bounds.
  bool auto_screen_x = false;
  bool auto_backdrop = false;
  bool full_2d = false;
  bool gte_game_mode = false;
  bool precise_nclip = false;
  std::uint32_t gameplay_state_addr = 0;
  std::vector<std::uint32_t> gameplay_state_values;
  bool native_wide = true;
  bool nw_hud_corners = false;
  std::uint32_t nw_left_hud_packet_lo = 0;
  std::uint32_t nw_left_hud_packet_hi = 0;
  bool nw_backdrop = false;
  bool clear_reveal = false;
  bool nw_flat_backdrop = false;
  bool nw_phase_backdrop = false;
  bool nw_textured_edges = false;
  std::int32_t nw_textured_edge_scale = 0;
  bool nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> signed_x_bound;

  // 13: what the launcher offers.
  bool offer = true;
  bool offer_vulkan = false;
  bool adaptive_view = false;
  bool offer_ultrawide = false;

  // 14: [widescreen.bg2d], the streamed 2D background.
  std::uint32_t bg2d_count_site = 0;
  std::uint32_t bg2d_startcol_site = 0;
  std::uint32_t bg2d_startx_site = 0;
  std::uint32_t bg2d_stream_left_site = 0;
  std::uint32_t bg2d_stream_right_site = 0;
  std::uint32_t bg2d_bufbase_site = 0;
  std::uint32_t bg2d_cap_site = 0;
  std::uint32_t bg2d_layer_base = 0x800971F8u;
  std::uint32_t bg2d_ring_base = 0x800A21B8u;
  std::uint32_t bg2d_map_size_addr = 0x800CD338u;
  std::uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
  std::uint32_t bg2d_ring_cols = 64;
  std::uint32_t bg2d_layer_count = 3;
  std::uint32_t bg2d_layer_struct_stride = 84;
  std::uint32_t bg2d_init_func = 0;
  std::uint32_t bg2d_packet_cap = 1000;
};

// Reads and validates game.toml. Throws std::runtime_error; TOML library errors pass through.
GameConfig load_game_config(const std::filesystem::path &path);

// The nearest of game.toml's folder and up to seven above it holding ".gitignore", ".git" or
// "CMakeLists.txt"; game.toml's folder when none does.
std::filesystem::path find_project_root(const std::filesystem::path &game_toml);

// Hexadecimal text as the C library's base-16 unsigned conversion reads it. Throws
// "config field '<context>': expected hex string, got '<text>' (stoul)" when no digit converts
// or the value overflows 64 bits.
std::uint64_t parse_hex(const std::string &text, const std::string &context);

// A file name without a trailing ".bin" or ".exe" (any case).
std::string derive_out_stem(const std::string &name);

// The overlay code-generation configuration hash (FNV-1a-32 over the settings that change
// generated overlay code; independent of the order in which game.toml lists them).
std::uint32_t overlay_codegen_config_hash(const GameConfig &cfg);

// "W:H" with 1..99 each, no narrower than 4:3 and no wider than 32:9. Never throws; writes
// nothing when it returns false.
bool parse_aspect_ratio(const std::string &text, int *w, int *h);

// game.toml pad mode text: "analog" 1, "digital" 2, "hybrid" throws, anything else fallback.
int pad_mode_from_string(const std::string &text, int fallback);

}  // namespace VantrelV4
