// The model record's initialisation from the host's configuration and settings, the system
// profiles, page switching and the restoring of default settings.
#include "launcher/model/launcher_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include <string>

#include "core/shown_text.h"

// Builds one LauncherModel from the host's configuration and saved settings, then serves small
// edits and name lookups on it. launcher_model_init_without_files comes first: it clears the
// record, copies the configuration, picks a system profile and brings settings into range.
// launcher_model_init_from_files relies on that result when it inspects the image, password, cards
// and BIOS and decides whether the setup wizard opens. Configuration texts and tables are mostly
// kept as pointers, so the host must keep them alive as long as the model. lm_copy serves the
// fixed text arrays, cutting long text to fit and turning null into an empty string.
char *lm_copy(char *dst, int cap, const char *src) {
  if (!dst || cap <= 0) return dst;
  std::snprintf(dst, size_t(cap), "%s", src ? src : "");
  return dst;
}

static const LauncherButton kPsxButtons[24] = {
    {"Up", 0},          {"Down", 1},           {"Left", 2},          {"Right", 3},
    {"Triangle", 4},    {"Circle", 5},         {"Cross", 6},         {"Square", 7},
    {"L1", 8},          {"L2", 9},             {"R1", 10},           {"R2", 11},
    {"L3", 12},         {"R3", 13},            {"Start", 14},        {"Select", 15},
    {"L-Stick Up", 16}, {"L-Stick Down", 17},  {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21},  {"R-Stick Left", 22}, {"R-Stick Right", 23}};
// Cartridge profiles use only a leading part of this table, so the order is fixed: 8 buttons end
// at Y, 10 at R, 12 at Select, and 18 take it all.
static const LauncherButton kGenericButtons[18] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},   {"A", 4},  {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},      {"R", 9},       {"Start", 10}, {"Select", 11},
    {"C-Up", 12}, {"C-Down", 13}, {"C-Left", 14}, {"C-Right", 15}, {"Z", 16}, {"Mode", 17}};
// The first entry is also the fallback: normalise_pad_modes gives its id to a player whose stored
// mode is not listed.
static const LauncherPadMode kGenesisModes[2] = {{1, "3-Button", 8}, {2, "6-Button", 12}};
// The panel lists end with a null entry, while the file pattern lists below have none and travel
// with a count.
static const char *const kPsxDashboard[] = {"game", "controller", "save", nullptr};
static const char *const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
static const char *const kPsxController[] = {"controller_config", nullptr};
// Every disc format the runtime opens, as the in-game Change disc picker offers them.
static const char *const kPsxPatterns[] = {"*.cue", "*.chd", "*.bin", "*.iso", "*.img", "*.car"};
static const char *const kRomPatterns[] = {"*.*"};
static const char *const kGbaScreens[] = {"Raw", "LCD", "CRT", "Composite", "Trinitron"};

static LauncherSystemProfile make_psx() {
  // The empty braces zero every field. Those not set below, such as pad_mode_count and
  // screen_kind_count, stay 0, which the normalising functions read as having no table.
  LauncherSystemProfile p{};
  p.id = "psx";
  p.system_name = "PLAYSTATION";
  p.binds_id = "psx";
  p.media_noun = "Disc";
  p.buttons = kPsxButtons;
  p.button_count = 24;
  p.pad_image = "pad.tga";
  p.pad_image_analog = "pad_analog.tga";
  p.pad_image_digital = "pad_digital.tga";
  p.max_players = 8;
  p.key_slots = 2;
  p.save_kind = 2;
  p.save_slots = 2;
  p.disc_system = 1;
  p.hotkey_mask = 0xC391;
  p.dashboard_panels = kPsxDashboard;
  p.settings_panels = kPsxSettings;
  p.controller_panels = kPsxController;
  p.file_patterns = kPsxPatterns;
  // Must equal the number of entries in kPsxPatterns; adding a format means changing both, and the
  // description too.
  p.file_pattern_count = 6;
  p.file_description = "PlayStation disc (.cue/.chd/.bin/.iso/.img/.car)";
  p.brand_image = "brand_psx.tga";
  return p;
}

// The binds id may be null, as some callers pass it. The panel lists stay null for these systems,
// and buttons must not exceed the 18 rows of kGenericButtons.
static LauncherSystemProfile make_cart(const char *id, const char *name, const char *binds,
                                       int players, int buttons) {
  LauncherSystemProfile p{};
  p.id = id;
  p.system_name = name;
  p.binds_id = binds;
  p.media_noun = "ROM";
  p.buttons = kGenericButtons;
  p.button_count = buttons;
  p.max_players = players;
  p.key_slots = 2;
  p.save_kind = 1;
  p.save_slots = 1;
  p.file_patterns = kRomPatterns;
  p.file_pattern_count = 1;
  p.file_description = "ROM image";
  return p;
}

// Built at the first call and kept for the life of the program, so models and the name table can
// hold its address.
static const LauncherSystemProfile &profile_psx() {
  static const LauncherSystemProfile p = make_psx();
  return p;
}

struct NamedProfile {
  const char *name;
  const LauncherSystemProfile *profile;
};

// Several names may lead to one profile, as SEGA GENESIS and GENESIS do. The profiles are static
// because the table and its callers keep pointers to them.
static const NamedProfile *profile_table(int *count) {
  static LauncherSystemProfile snes = make_cart("snes", "SUPER NINTENDO", nullptr, 2, 12);
  static LauncherSystemProfile n64 = make_cart("n64", "NINTENDO 64", "n64", 4, 18);
  // The lambda adds the pad modes before the static is initialised, so no caller sees the profile
  // half filled.
  static LauncherSystemProfile genesis = [] {
    LauncherSystemProfile p = make_cart("genesis", "SEGA GENESIS", "genesis", 2, 12);
    p.pad_modes = kGenesisModes;
    p.pad_mode_count = 2;
    return p;
  }();
  static LauncherSystemProfile gba = [] {
    LauncherSystemProfile p = make_cart("gba", "GAME BOY ADVANCE", "gb", 1, 10);
    p.screen_kinds = kGbaScreens;
    p.screen_kind_count = 5;
    return p;
  }();
  static LauncherSystemProfile nes = make_cart("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", 2, 8);
  static LauncherSystemProfile gbc = make_cart("gbc", "GAME BOY COLOR", "gb", 1, 8);
  static LauncherSystemProfile gb = make_cart("gb", "GAME BOY", "gb", 1, 8);
  static LauncherSystemProfile nds = make_cart("nds", "NINTENDO DS", "nds", 1, 12);
  static LauncherSystemProfile sms = make_cart("smsgg", "MASTER SYSTEM", nullptr, 2, 8);
  static LauncherSystemProfile vb = make_cart("vb", "VIRTUAL BOY", nullptr, 2, 12);
  static const NamedProfile table[] = {
      {"PLAYSTATION", &profile_psx()},
      {"SUPER NINTENDO", &snes},
      {"NINTENDO 64", &n64},
      {"SEGA GENESIS", &genesis},
      {"GENESIS", &genesis},
      {"GAME BOY ADVANCE", &gba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &nes},
      {"NINTENDO", &nes},
      {"GAME BOY COLOR", &gbc},
      {"GAME BOY", &gb},
      {"NINTENDO DS", &nds},
      {"MASTER SYSTEM", &sms},
      {"VIRTUAL BOY", &vb},
  };
  *count = int(sizeof table / sizeof table[0]);
  return table;
}

// Compares whole names without regard to case, so NINTENDO does not catch NINTENDO 64 and the
// table order is free. It knows system names, not ids: "n64" gives null, as do an empty and an
// unknown name.
const LauncherSystemProfile *launcher_profile_for_name(const char *system_name) {
  if (!system_name || !system_name[0]) return nullptr;
  int n = 0;
  const NamedProfile *t = profile_table(&n);
  for (int i = 0; i < n; ++i)
    if (strcasecmp(system_name, t[i].name) == 0) return t[i].profile;
  return nullptr;
}

// Replaces only null; an empty string passes through unchanged. Fields where empty should also
// count as missing test the first character themselves.
static const char *text_or(const char *s, const char *fallback) { return s ? s : fallback; }

// Needs lo <= hi, which is why callers check that a count is above zero before passing count - 1
// as the upper end.
static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

static bool one_of(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (v == x) return true;
  return false;
}

// A value off the list goes to the default, not to its nearest neighbour: depth 120 becomes 50 and
// interval 10 becomes 15. Zeroed settings end at the same 50 and 15.
static void normalise_rewind(OrlixLauncherCSettings *s) {
  if (!one_of(s->rewind_depth, {50, 100, 150, 200})) s->rewind_depth = 50;
  if (!one_of(s->rewind_interval, {1, 4, 8, 12, 15, 30})) s->rewind_interval = 15;
}

// Expects a record already cleared to zero, because the fields of the setup block are written only
// in setup mode.
static void copy_config(LauncherModel *m, const OrlixLauncherCConfig *c) {
  m->title = text_or(c->title, "Unknown Game");
  m->region = text_or(c->region, "");
  m->system_name = c->system_name;
  m->offers_widescreen = c->offers_widescreen != 0;
  m->offers_msu1 = c->offers_msu1 != 0;
  m->offers_solar = c->offers_solar != 0;
  m->offers_integer_scale = c->offers_integer_scale != 0;
  m->offers_hd_pack = c->offers_hd_pack != 0;
  m->offers_zapper = c->offers_zapper != 0;
  m->msu1_patch_path = c->msu1_patch_path;
  m->sram_path = c->sram_path;
  // Only the pointer decides, so an empty path still counts as offered.
  m->sram_offered = c->sram_path != nullptr;
  m->password_text_file = c->password_text_file;
  m->password_save_file = c->password_save_file;
  m->password_save_size = c->password_save_size;
  m->password_record_offset = c->password_record_offset;
  m->disc_verify = c->disc_verify;
  m->memcard_inspect = c->memcard_inspect;
  m->bios_verify = c->bios_verify;
  m->persist_setup = c->persist_setup;
  m->persist_setup_discs = c->persist_setup_discs;
  m->persist_user = c->persist_user;
  m->pgo_optimize = c->pgo_optimize;
  m->fmv_timing_optimize = c->fmv_timing_optimize;
  m->pgo_progress_text = c->pgo_progress_text;
  m->pgo_done_text = c->pgo_done_text;
  m->fmv_timing_progress_text = c->fmv_timing_progress_text;
  m->fmv_timing_done_text = c->fmv_timing_done_text;
  m->setup_mode = c->setup_mode != 0;
  // Outside setup mode these callbacks and texts stay null and the flags 0, so offers_toolchain is
  // off there whatever the host asked for.
  if (m->setup_mode) {
    m->prepare_disc = c->prepare_disc;
    m->prepare_with_progress = c->prepare_with_progress;
    m->rebuild = c->rebuild;
    m->prepare_label = c->prepare_label;
    m->prepare_help = c->prepare_help;
    m->generate_title = c->generate_title;
    m->generate_progress_text = c->generate_progress_text;
    m->generate_done_text = c->generate_done_text;
    m->rebuild_progress_text = c->rebuild_progress_text;
    m->rebuild_done_text = c->rebuild_done_text;
    m->prepare_uses_selected_image = c->prepare_uses_selected_image != 0;
    m->rebuild_after_generate = c->rebuild_after_generate != 0;
    m->relaunch_after_rebuild = c->relaunch_after_rebuild != 0;
    m->setup_needs_generate = c->setup_needs_generate != 0;
    m->offers_toolchain = c->offers_toolchain != 0;
    m->toolchain_ready_probe = c->toolchain_ready;
    m->ensure_toolchain = c->ensure_toolchain;
    m->toolchain_version_query = c->toolchain_update_available;
    m->toolchain_repair_note = c->toolchain_repair_note;
  }
  // Zero means the host gave no number and becomes 2. Other values are clamped, so 12 becomes 8
  // and -3 becomes 1; the profile's own maximum may lower the result later.
  int players = c->players == 0 ? 2 : c->players;
  m->player_count = clampi(players, 1, 8);
  m->expected_crc32 = c->expected_crc32;
  m->check_crc32 = c->check_crc32;
  m->sha256_list = c->sha256_list;
  m->sha256_count = c->sha256_count;
  m->sha1_list = c->sha1_list;
  m->sha1_count = c->sha1_count;
  m->offers_pad_mode = c->offers_pad_mode != 0;
  m->analog_allowed = c->analog_allowed != 0;
  m->default_pad_mode = clampi(c->default_pad_mode, 0, 2);
  m->hide_controller_panel = c->hide_controller_panel != 0;
  m->view_mode_mask = uint32_t(c->view_mode_mask);
  m->offers_window_size = c->offers_window_size != 0;
  m->offers_renderer = c->offers_renderer != 0;
  m->offers_supersampling = c->offers_supersampling != 0;
  m->offers_antialiasing = c->offers_antialiasing != 0;
  m->offers_texture_filter = c->offers_texture_filter != 0;
  m->offers_fmv_filter = c->offers_fmv_filter != 0;
  m->offers_screen_model = c->offers_screen_model != 0;
  m->offers_frame_interp = c->offers_frame_interp != 0;
  m->offers_spu_hq = c->offers_spu_hq != 0;
  m->offers_rewind = c->offers_rewind != 0;
  m->offers_vsync = c->offers_vsync != 0;
  m->antialiasing_on_off = c->antialiasing_on_off != 0;
  m->offers_skip_fmv = c->offers_skip_fmv != 0;
  m->offers_perspective_textures = c->offers_perspective_textures != 0;
  m->deadzone_in_steps = c->deadzone_in_steps != 0;
  m->capability_flag_33 = c->capability_flag_33 != 0;
  m->view_modes_flag = c->view_modes_flag != 0;
  m->offers_bios_panel = c->offers_bios_panel != 0;
  m->offers_identity_panel = c->offers_identity_panel != 0;
  m->identity_note = c->identity_note;
  m->msu1_help = c->msu1_help;
  m->boxart_path = c->boxart_path;
  m->rom_patch_label = c->rom_patch_label;
  m->controller_page_flag = c->controller_page_flag != 0;
  m->media_noun = text_or(c->media_noun, "ROM");
  m->discs = c->discs;
  // Counting stops at the first entry without a path, at eight, or at the host's count. A list of
  // path, empty, path therefore counts as 1, and the third entry is out of reach.
  int n = 0;
  if (c->discs)
    while (n < c->disc_count && n < 8 && c->discs[n].path && c->discs[n].path[0]) ++n;
  m->disc_count = n;
  m->language_labels = c->language_labels;
  // The count is forced to 0 when the label table is null, so later code can test the count alone
  // before it indexes the table. View modes, layouts and renderers follow the same rule.
  m->language_count = c->language_labels ? c->language_count : 0;
  m->view_mode_labels = c->view_mode_labels;
  m->view_mode_count = c->view_mode_labels ? c->view_mode_count : 0;
  m->display_layouts = c->display_layouts;
  m->display_layout_count = c->display_layouts ? c->display_layout_count : 0;
  m->audio_devices = c->audio_devices;
  m->audio_device_count = c->audio_device_count;
  m->renderer_labels = c->renderer_labels;
  m->renderer_count = c->renderer_labels ? c->renderer_count : 0;
  m->offers_adaptive_view = c->offers_adaptive_view != 0;
  m->offers_scaling_filter = c->offers_scaling_filter != 0;
  m->offers_affine_filter = c->offers_affine_filter != 0;
  m->offers_shader_presets = c->offers_shader_presets != 0;
  m->offers_mouse_source = c->offers_mouse_source != 0;
  m->offers_gyro = c->offers_gyro != 0;
  m->offers_rom_patch = c->offers_rom_patch != 0;
  m->offers_assist_tools = c->offers_assist_tools != 0;
  // An empty note is replaced as well as a null one, unlike the title above.
  m->assist_tools_note =
      (c->assist_tools_note && c->assist_tools_note[0])
          ? c->assist_tools_note
          : "This optional host mode enables game-specific convenience features. The game window "
            "should disclose when it is active.";
  m->credits_text = (c->credits_text && c->credits_text[0])
                        ? c->credits_text
                        : "Credits have not been supplied for this title.";
  m->offers_assist_bindings = c->offers_assist_bindings != 0;
  m->assist_labels = c->assist_labels;
  m->assist_count = clampi(c->assist_count, 0, 8);
  // The minimum is settled first because the maximum is raised to meet it. A host giving 0 and 1
  // ends with 2 and 2, while 3 and 8 stay as they are.
  m->fast_forward_min = c->fast_forward_min < 1 ? 2 : c->fast_forward_min;
  m->fast_forward_max = c->fast_forward_max < m->fast_forward_min ? m->fast_forward_min : c->fast_forward_max;
  m->tpak_count = clampi(c->tpak_count, 0, 4);
  m->tpak_check = c->tpak_check;
  m->patch_cache_dir = c->patch_cache_dir;
  m->patched_sha1_expected = c->patched_sha1_expected;
  // Needs both the flag and the netplay pointer, so a true value promises that m->netplay is not
  // null.
  m->netplay_enabled = c->netplay_enabled && c->netplay;
  m->netplay = c->netplay;
  m->mod_provider = c->mod_provider;
  m->icon_path = c->icon_path;
  // Empty text becomes null, so readers need a single test. boot_rom_name is treated the same way.
  m->play_refusal = c->play_refusal && c->play_refusal[0] ? c->play_refusal : nullptr;
  m->disc_optional = c->disc_optional;
  m->boot_rom_name = c->boot_rom_name && c->boot_rom_name[0] ? c->boot_rom_name : nullptr;
  launcher_model_set_notice(m, c->start_notice);
}

// Tries the system name first, then guesses from the options the host offers. An unknown name with
// offers_renderer set gets the PlayStation profile; with none of the listed options it gets SUPER
// NINTENDO. That literal is in the table, so the result is never null, and the caller dereferences
// it without a check.
static const LauncherSystemProfile *choose_profile(const LauncherModel *m,
                                                   const OrlixLauncherCConfig *c) {
  if (!c) return launcher_profile_for_name("SUPER NINTENDO");
  if (const LauncherSystemProfile *p = launcher_profile_for_name(c->system_name)) return p;
  if (c->offers_pad_mode || c->offers_window_size || c->offers_renderer || c->offers_bios_panel)
    return &profile_psx();
  (void)m;
  return c->offers_supersampling ? &profile_psx() : launcher_profile_for_name("SUPER NINTENDO");
}

static bool mode_in_table(const LauncherSystemProfile *p, int mode) {
  for (int i = 0; i < p->pad_mode_count; ++i)
    if (p->pad_modes[i].id == mode) return true;
  return false;
}

// Reads m->profile, so the profile must be chosen first. With analog allowed, a stored mode is
// kept if the profile lists it, or if there is no list and it is not 0. Without analog, every
// player gets the host's default mode and the stored one is lost.
static void normalise_pad_modes(LauncherModel *m) {
  if (!m->offers_pad_mode) return;
  OrlixLauncherCSettings &s = m->settings;
  const LauncherSystemProfile *p = m->profile;
  // Every one of the eight players: players 3 to 8 sit behind the multitap.
  for (int i = 0; i < 8; ++i) {
    if (m->analog_allowed) {
      if (p->pad_mode_count > 0) {
        if (!mode_in_table(p, s.pad_mode[i])) s.pad_mode[i] = p->pad_modes[0].id;
      } else if (s.pad_mode[i] == 0) {
        s.pad_mode[i] = 1;
      }
    } else {
      s.pad_mode[i] = m->default_pad_mode;
    }
    // Comes last so that it overrides both branches: for a profile without a mode table, source
    // value 1 forces mode 2 even where the host's default was just applied.
    if (p->pad_mode_count == 0 && s.player_source[i] == 1) s.pad_mode[i] = 2;
  }
}

// Brings stored choices into the range of what the host and profile offer. Most rows are touched
// only when offered, so a setting the host does not show keeps its stored value. The profile must
// already be chosen.
static void normalise_rows(LauncherModel *m) {
  OrlixLauncherCSettings &s = m->settings;
  if (m->view_mode_count > 0) {
    s.view_mode = clampi(s.view_mode, 0, m->view_mode_count - 1);
  } else {
    // Without labels the mask decides: bit value 2 admits mode 1, bit value 4 admits mode 2, and
    // mode 0 needs no bit. A refused mode 2 falls to 1 if that is admitted: mask 2 turns 2 into 1,
    // while mask 4 turns 1 into 0.
    const bool ok = s.view_mode == 0 || (s.view_mode == 1 && (m->view_mode_mask & 2)) ||
                    (s.view_mode == 2 && (m->view_mode_mask & 4));
    if (!ok) s.view_mode = (s.view_mode == 2 && (m->view_mode_mask & 2)) ? 1 : 0;
  }
  s.display_layout = m->display_layout_count > 0 ? clampi(s.display_layout, 0, m->display_layout_count - 1) : 0;
  if (m->offers_window_size && !one_of(s.window_size, {960, 1280, 1600, 1920})) s.window_size = 960;
  if (m->offers_supersampling) s.supersampling = clampi(s.supersampling, 1, 4);
  if (m->offers_screen_model) {
    // A profile without its own list is taken to have four kinds, 0 to 3; the Game Boy Advance
    // list of five allows 0 to 4.
    const int n = m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
    s.screen_kind = clampi(s.screen_kind, 0, n - 1);
  }
  if (m->offers_texture_filter) s.texture_filter = s.texture_filter ? 1 : 0;
  if (m->offers_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->offers_renderer) {
    if (m->renderer_count > 0) {
      // A valid index is kept. Otherwise the first label containing "OpenGL" wins, with index 0 if
      // there is none. Null labels are stepped over, because strstr must not be given one.
      if (s.renderer < 0 || s.renderer >= m->renderer_count) {
        s.renderer = 0;
        for (int i = 0; i < m->renderer_count; ++i)
          if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
            s.renderer = i;
            break;
          }
      }
    } else if (s.renderer != 0 && s.renderer != 1) {
      s.renderer = 0;
    }
  }
  if (m->offers_frame_interp && !one_of(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
  if (m->offers_vsync && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  if (m->language_count > 0) s.language = clampi(s.language, 0, m->language_count - 1);
  // Integer division drops the remainder, so 23 becomes 20. The clamp follows: 63 becomes 60 and
  // then 50.
  if (m->deadzone_in_steps)
    for (int i = 0; i < 2; ++i) s.deadzone_pct[i] = clampi(s.deadzone_pct[i] / 5 * 5, 0, 50);
  if (m->offers_mouse_source) lm_init_mouse(m);
  if (m->offers_gyro) {
    // Zero or less is taken as unset and becomes 1.0 before the limits apply; clamping alone would
    // turn it into the slowest 0.25. A stored 0.1 does become 0.25, and 9 becomes 4.
    float g = s.gyro_sensitivity <= 0 ? 1.0f : s.gyro_sensitivity;
    s.gyro_sensitivity = g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
  }
  // Zero is taken as unset and becomes 8, while other values are held within 1 to 16, so 40
  // becomes 16.
  if (m->profile->ws_cells) s.ws_cells = clampi(s.ws_cells == 0 ? 8 : s.ws_cells, 1, 16);
}

// Runs both halves in their required order without progress reports. A caller that wants the steps
// named calls the halves itself and passes a callback to the second.
void launcher_model_init(LauncherModel *m, const OrlixLauncherCSettings *settings,
                         const OrlixLauncherCConfig *c, const char *current_image) {
  if (!m) return;
  launcher_model_init_without_files(m, settings, c);
  launcher_model_init_from_files(m, c && c->open_setup_wizard, current_image, nullptr, nullptr);
}

// Does the part that inspects no image, card or BIOS file. Null settings leave a zeroed block,
// which the range checks below then fill where zero is not valid. A null configuration gives a
// plain two-player model.
void launcher_model_init_without_files(LauncherModel *m, const OrlixLauncherCSettings *settings,
                                       const OrlixLauncherCConfig *c) {
  if (!m) return;
  lm_forget_disc_verdicts();
  // Clears the whole record, so LauncherModel must stay plain data; a member with a constructor,
  // such as std::string, would be broken here. The settings argument must not point into this same
  // model, as it is read only after the clearing.
  std::memset(m, 0, sizeof *m);
  for (LauncherPadId &pad : m->pad_device_id) pad = kLauncherNoPad;
  if (c) {
    copy_config(m, c);
  } else {
    m->title = "Unknown Game";
    m->region = "";
    m->media_noun = "ROM";
    m->player_count = 2;
    m->assist_tools_note = "";
    m->credits_text = "Credits have not been supplied for this title.";
    m->fast_forward_min = m->fast_forward_max = 2;
  }
  if (settings) m->settings = *settings;
  OrlixLauncherCSettings &s = m->settings;
  // The stored number counts from 1 and the index from 0. With two discs, a stored 3 gives 2,
  // clamped to 1; a stored 0 gives the first disc. Index -1 means there is no disc list.
  if (m->disc_count > 0)
    m->selected_disc_index = s.selected_disc > 0 ? clampi(s.selected_disc - 1, 0, m->disc_count - 1) : 0;
  else
    m->selected_disc_index = -1;

  normalise_rewind(&s);
  if (m->offers_rom_patch) {
    // The switch and the path are valid only together, so if either is missing both are cleared.
    if (!s.rom_patch_enabled || !s.rom_patch_path[0]) {
      s.rom_patch_enabled = 0;
      s.rom_patch_path[0] = '\0';
    }
  }
  s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
  // Uses the limits copy_config settled. With limits 2 and 8, a stored 0 becomes 2 and 20 becomes
  // 8.
  if (s.fast_forward_speed <= 0 || s.fast_forward_speed < m->fast_forward_min)
    s.fast_forward_speed = m->fast_forward_min;
  else if (s.fast_forward_speed > m->fast_forward_max)
    s.fast_forward_speed = m->fast_forward_max;

  // The host's defaults are used only when both tables are given. Otherwise the assignments just
  // loaded from the settings serve as the defaults. The copies take the size of the model's
  // arrays, so the host's tables must be at least that large.
  if (c && c->default_assist_keys && c->default_assist_pads) {
    std::memcpy(m->default_assist_keys, c->default_assist_keys, sizeof m->default_assist_keys);
    std::memcpy(m->default_assist_pads, c->default_assist_pads, sizeof m->default_assist_pads);
  } else {
    std::memcpy(m->default_assist_keys, s.assist_keys, sizeof m->default_assist_keys);
    std::memcpy(m->default_assist_pads, s.assist_pads, sizeof m->default_assist_pads);
  }

  if (m->offers_scaling_filter) {
    // The two filters exclude each other and linear wins: 1 and 1 become 1 and 0, while 0 and 5
    // become 0 and 1.
    s.linear_filter = s.linear_filter ? 1 : 0;
    s.scaling_filter = s.linear_filter ? 0 : (s.scaling_filter ? 1 : 0);
  }

  lm_netplay_init_form(m, c);

  if (c && c->defaults) {
    // Copied by value, and has_defaults is what the restore functions test before they touch this
    // block.
    m->defaults = *c->defaults;
    m->has_defaults = 1;
  }
  if (!m->offers_adaptive_view) s.adaptive_view = 0;
  if (m->antialiasing_on_off) s.antialiasing = s.antialiasing ? 1 : 0;
  // A block left zeroed by its host has both cards in; a host says "out" with a negative value.
  for (int *e : {&s.memcard1_enabled, &s.memcard2_enabled}) *e = *e < 0 ? 0 : 1;

  // The profile has to be in place before the lines below, which read its limits and tables. A
  // host asking for 8 players with the SUPER NINTENDO profile ends with 2.
  m->profile = choose_profile(m, c);
  if (m->player_count > m->profile->max_players) m->player_count = m->profile->max_players;
  if (m->player_count < 1) m->player_count = 1;
  normalise_pad_modes(m);
  normalise_rows(m);

  m->page = 0;
  m->result = 0;
  m->config_player = 0;
  m->toolchain_step_done = 1;
  m->toolchain_auto_download = 1;
  m->job_pulse = 0;
  m->job_fraction = -1;
  if (!c || !c->offers_toolchain) {
    m->offers_toolchain = 0;
    m->toolchain_ready_probe = nullptr;
    m->ensure_toolchain = nullptr;
    m->toolchain_version_query = nullptr;
  }
  lm_netplay_auto_open(m, c);

  // Indexed by button position, not by name, so the fifth key goes to A on a cartridge system and
  // to Triangle on the PlayStation.
  static const char *const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                               "S",  "A",    "D",    "C",     "Enter", "RShift"};
  const int buttons = m->profile->button_count < 24 ? m->profile->button_count : 24;
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < buttons; ++b) {
      // Only the first key slot of the first player gets a default. The 12 is the length of
      // kDefaultKeys, and later buttons such as the sticks start unbound.
      const bool primary_default = p == 0 && b < 12;
      lm_copy(m->key_labels[p][0][b], 32, primary_default ? kDefaultKeys[b] : "(unbound)");
      lm_copy(m->key_labels[p][1][b], 32, "(unbound)");
      lm_copy(m->pad_labels[p][b], 32, "(unbound)");
    }
  for (int h = 0; h < 16; ++h) m->hotkey_labels[h][0] = '\0';
}

// The last part of a path: what the player knows the file by.
static std::string shown_name_of(const char *path) {
  // A path without a slash is shown whole.
  const char *cut = std::strrchr(path, '/');
  return psx_shown_text(cut ? cut + 1 : path);
}

// Each say comes before the work it names, so the text on show is the step now running. The image
// and BIOS checks must precede the wizard decision, which reads their results.
void launcher_model_init_from_files(LauncherModel *m, bool open_setup_wizard, const char *current_image,
                                    LauncherInitStep step, void *step_ctx) {
  if (!m) return;
  // The text lives only for the duration of the call, so a callback that wants to keep it has to
  // copy it.
  const auto say = [&](const std::string &what) {
    if (step) step(step_ctx, what.c_str());
  };
  if (m->tpak_count > 0) say("the Transfer Pak files");
  for (int i = 0; i < m->tpak_count; ++i) lm_inspect_tpak(m, i);
  if (current_image && current_image[0]) {
    std::string noun = m->profile && m->profile->media_noun ? m->profile->media_noun : "disc";
    // Lowers only A to Z, whatever the locale: "Disc" reads as "the disc" and "ROM" as "the rom".
    for (char &ch : noun) ch = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    say("the " + noun + " " + shown_name_of(current_image));
  }
  // Called even without an image; only the progress text is skipped then. The card and BIOS checks
  // below also run when no path is set.
  launcher_model_set_rom(m, current_image);
  if (m->password_save_file || m->password_text_file) say("the password");
  launcher_model_password_reload(m);
  for (int slot = 0; slot < 2; ++slot) {
    const char *card = slot == 0 ? m->settings.memcard1_path : m->settings.memcard2_path;
    if (m->memcard_inspect && card[0])
      say("memory card " + std::to_string(slot + 1) + ", " + shown_name_of(card));
    lm_inspect_memcard(m, slot);
  }
  if (m->offers_bios_panel)
    say(m->settings.bios_path[0] ? "the BIOS " + shown_name_of(m->settings.bios_path)
                                 : std::string("the BIOS"));
  launcher_model_refresh_bios_status(m);

  if (m->setup_mode) {
    // A size label of "--" counts as having no image even when rom_set is true. A host whose disc
    // is optional is not held up by either.
    const bool no_image = !m->disc_optional && (!m->rom_set || std::strcmp(m->rom_size_label, "--") == 0);
    // A BIOS that only needs a rebuild does not count as unusable and so does not open the wizard
    // by itself.
    const bool bios_unusable = m->offers_bios_panel && !m->bios_ok && !m->bios_needs_rebuild;
    // Any one reason is enough, but only in setup mode; elsewhere open_setup_wizard has no effect.
    if (no_image || bios_unusable || open_setup_wizard) m->wizard_open = 1;
  }

  if (m->offers_toolchain) {
    if (m->toolchain_ready_probe && m->toolchain_ready_probe()) m->toolchain_present = 1;
    // The version is asked for only when the toolchain is present. Both buffers start empty, so a
    // query that writes nothing leaves empty labels.
    if (m->toolchain_present && m->toolchain_version_query) {
      char cur[64] = "", latest[64] = "";
      if (m->toolchain_version_query(cur, sizeof cur, latest, sizeof latest)) m->toolchain_update_found = 1;
      lm_copy(m->toolchain_version, sizeof m->toolchain_version, cur);
      lm_copy(m->toolchain_latest, sizeof m->toolchain_latest, latest);
    }
    if (!m->toolchain_present && m->toolchain_repair_note) {
      const char *note = m->toolchain_repair_note();
      if (note) lm_copy(m->job_status, sizeof m->job_status, note);
    }
    // A found update holds the step open unless it was skipped. With the wizard open, a present
    // toolchain with a pending update gives 0; with the wizard closed the step counts as done
    // regardless.
    const bool ready = m->toolchain_present && (!m->toolchain_update_found || m->toolchain_update_skipped);
    m->toolchain_step_done = (!m->wizard_open || ready) ? 1 : 0;
  } else {
    // With no toolchain on offer it is marked present and done, so that checks on these two fields
    // do not wait for it.
    m->toolchain_present = 1;
    m->toolchain_step_done = 1;
  }
}

void launcher_model_commit(const LauncherModel *m, OrlixLauncherCSettings *out) {
  if (m && out) *out = m->settings;
}

int launcher_model_can_restore_defaults(const LauncherModel *m) { return m ? m->has_defaults : 0; }

// Only opens the confirmation; the settings change when launcher_model_restore_defaults is called.
void launcher_model_request_restore_defaults(LauncherModel *m) {
  if (m && m->has_defaults) m->restore_confirm_open = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m) {
  if (m) m->restore_confirm_open = 0;
}

// Replaces the whole settings block, paths and bindings included. Only the rewind pair is brought
// into range again, so the host must supply other defaults that already suit its options.
void launcher_model_restore_defaults(LauncherModel *m) {
  if (!m || !m->has_defaults) return;
  m->settings = m->defaults;
  normalise_rewind(&m->settings);
  m->restore_confirm_open = 0;
}

// A page outside 0 to 6 is ignored, not clamped, and the current page stays. Leaving page 3,
// Netplay, clears its opened mark, while selecting page 3 again keeps it.
void launcher_model_set_view(LauncherModel *m, int page) {
  if (!m || page < 0 || page > 6) return;
  if (m->page == 3 && page != 3) m->netplay_page_opened = 0;
  m->page = page;
}

// Goes through launcher_model_set_view so that leaving Netplay is handled there. The player counts
// from 0 and is limited to 7, not to player_count.
void launcher_model_open_config(LauncherModel *m, int player) {
  if (!m) return;
  launcher_model_set_view(m, 2);
  m->config_player = clampi(player, 0, 7);
}

const char *launcher_view_name(int i) {
  // The order is the page numbering that launcher_model_set_view accepts, so a new page means
  // changing the limit in both places.
  static const char *const k[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits"};
  return (i >= 0 && i < 7) ? k[i] : "?";
}

const char *launcher_hotkey_name(int i) {
  // Sixteen names, matching the sixteen hotkey_labels rows cleared at initialisation; any other
  // index gives "?".
  static const char *const k[] = {"Fullscreen",  "Reset",           "Pause",          "Pause (dimmed)",
                                  "Fast-forward", "Window bigger",  "Window smaller", "Volume up",
                                  "Volume down", "FPS readout",     "Toggle renderer", "Solar level up",
                                  "Solar level down", "Resume live solar", "Rewind",  "Save states menu"};
  return (i >= 0 && i < 16) ? k[i] : "?";
}

// Follows the first twelve rows of kGenericButtons, not the PlayStation table: index 4 is A here
// and Triangle there.
const char *launcher_button_name(int i) {
  static const char *const k[] = {"Up", "Down", "Left", "Right", "A", "B",
                                  "X",  "Y",    "L",    "R",     "Start", "Select"};
  return (i >= 0 && i < 12) ? k[i] : "?";
}

