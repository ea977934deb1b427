#pragma once
// The launcher's whole state behind its pages: configuration copies, the chosen system profile,
// the image, disc and BIOS state with their verdicts, the edited settings and their defaults,
// page and modal flags, the setup wizard, the job status and the input capture. Plain data; it
// holds no window or rendering state, so it works headless. Every operation clamps instead of
// failing.
#include <cstdint>

#include "launcher/launcher_pad_id.h"
#include "launcher/launcher_records.h"

struct LauncherButton {
  const char *label;
  int index;
};

struct LauncherPadMode {
  int id;
  const char *label;
  int button_count;
};

struct LauncherModel;

struct LauncherSystemProfile {
  const char *id;
  const char *system_name;
  const char *binds_id;
  const char *media_noun;
  const LauncherButton *buttons;
  int button_count;
  const char *pad_image, *pad_image_analog, *pad_image_digital;
  int max_players;
  int key_slots;
  const LauncherPadMode *pad_modes;
  int pad_mode_count;
  int save_kind, save_slots;
  int ws_cells;
  int disc_system;
  int (*disc_check)(LauncherModel *m, OrlixLauncherCDiscVerify *out);
  uint32_t hotkey_mask;
  const char *const *dashboard_panels;
  const char *const *settings_panels;
  const char *const *controller_panels;
  const char *const *screen_kinds;
  int screen_kind_count;
  const char *const *file_patterns;
  int file_pattern_count;
  const char *file_description;
  const char *const *renderer_labels;
  const char *brand_image, *wordmark_image;
};

struct LauncherModel {
  // Configuration copies.
  const char *title, *region, *system_name;
  uint8_t offers_widescreen, offers_msu1, offers_solar, offers_integer_scale, offers_hd_pack,
      offers_zapper;
  const char *msu1_patch_path, *sram_path;
  uint8_t sram_offered;
  const char *password_text_file, *password_save_file;
  int32_t password_save_size, password_record_offset;
  OrlixLauncherCDiscVerifyFn disc_verify;
  OrlixLauncherCMemcardFn memcard_inspect;
  OrlixLauncherCBiosVerifyFn bios_verify;
  OrlixLauncherCPersistSetupFn persist_setup;
  OrlixLauncherCPersistDiscsFn persist_setup_discs;
  void *persist_user;
  OrlixLauncherCProgressJobFn pgo_optimize, fmv_timing_optimize;
  const char *pgo_progress_text, *pgo_done_text, *fmv_timing_progress_text, *fmv_timing_done_text;
  OrlixLauncherCPrepareDiscFn prepare_disc;
  OrlixLauncherCProgressJobFn prepare_with_progress, rebuild;
  const char *prepare_label, *prepare_help, *generate_title, *generate_progress_text,
      *generate_done_text, *rebuild_progress_text, *rebuild_done_text;
  uint8_t prepare_uses_selected_image, rebuild_after_generate, relaunch_after_rebuild,
      setup_needs_generate, offers_toolchain;
  OrlixLauncherCToolchainReadyFn toolchain_ready_probe;
  OrlixLauncherCEnsureToolchainFn ensure_toolchain;
  OrlixLauncherCToolchainVersionFn toolchain_version_query;
  OrlixLauncherCRepairNoteFn toolchain_repair_note;
  uint8_t setup_mode;
  int32_t player_count;
  uint32_t expected_crc32;
  int32_t check_crc32;
  const char *const *sha256_list;
  int64_t sha256_count;
  const char *const *sha1_list;
  int64_t sha1_count;
  uint8_t offers_pad_mode, analog_allowed;
  int32_t default_pad_mode;
  uint8_t hide_controller_panel;
  uint32_t view_mode_mask;
  int32_t display_w, display_h;  // the display's usable area, 0 while unknown (no window)
  uint8_t offers_window_size, offers_renderer, offers_supersampling, offers_antialiasing,
      offers_texture_filter, offers_fmv_filter, offers_screen_model, offers_frame_interp,
      offers_spu_hq, offers_rewind, offers_vsync, offers_skip_fmv, offers_perspective_textures,
      deadzone_in_steps, capability_flag_33, view_modes_flag, antialiasing_on_off;
  uint8_t offers_bios_panel;
  uint8_t offers_identity_panel;
  const char *identity_note;
  const char *msu1_help, *boxart_path, *rom_patch_label;
  uint8_t controller_page_flag;
  const char *media_noun;
  const OrlixLauncherCDisc *discs;
  int32_t disc_count;
  const char *const *language_labels;
  int32_t language_count;
  const char *const *view_mode_labels;
  int32_t view_mode_count;
  const char *const *display_layouts;
  int32_t display_layout_count;
  const char *const *audio_devices;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  uint8_t offers_adaptive_view, offers_scaling_filter, offers_affine_filter, offers_shader_presets,
      offers_mouse_source, offers_gyro, offers_rom_patch;
  // The Assist Tools page; its on/off switch is the settings' ui_extra, so it goes back to the
  // host with the rest of the block.
  uint8_t offers_assist_tools;
  const char *assist_tools_note, *credits_text;
  uint8_t offers_assist_bindings;
  const char *const *assist_labels;
  int32_t assist_count;
  int32_t fast_forward_min, fast_forward_max;
  int32_t tpak_count;
  OrlixLauncherCTpakCheckFn tpak_check;
  const char *patch_cache_dir, *patched_sha1_expected;
  uint8_t netplay_enabled;
  OrlixLauncherCNetplayCallbacks *netplay;
  const OrlixLauncherCModProvider *mod_provider;
  const char *icon_path;

  const LauncherSystemProfile *profile;

  // Image and disc.
  uint8_t rom_set;
  char rom_path[512];
  char rom_file_name[128];
  char rom_size_label[48];
  char rom_sha1_hex[41];
  uint8_t rom_crc_ok, rom_sha256_ok, rom_sha1_ok;
  int32_t selected_disc_index;
  char disc_path_override[8][512];
  // The player chose disc i's file: "Find other discs" never puts a guess in its place.
  uint8_t disc_picked[8];
  // "Find other discs": 1 while its guesses are looked for, 2 once its answer is placed (the
  // wizard then says how many were found, and sets it back to 0).
  uint8_t disc_search_state;
  int32_t disc_search_found;
  char disc_label_buf[8][32];
  OrlixLauncherCDiscVerify disc_verdict;
  // The version of the roster's kept verdict that disc_verdict was made from: it is made again
  // when that verdict changes (reached again, looked at afresh, its checksum read).
  unsigned long disc_verdict_version;
  uint8_t msu1_offer, msu1_done;

  // Settings.
  OrlixLauncherCSettings settings;
  OrlixLauncherCSettings defaults;
  uint8_t has_defaults;

  // Page and modals.
  int32_t page;
  int32_t result;
  int32_t config_player;
  uint8_t restore_confirm_open, skip_confirm_open, pgo_confirm_open, fmv_confirm_open,
      netplay_page_opened;

  // BIOS.
  uint8_t bios_ok, bios_warning, bios_needs_rebuild;
  // Set when the build cannot play without a BIOS file (no OpenBIOS bundled or to be generated):
  // the setup offers no OpenBIOS then.
  uint8_t openbios_unavailable;
  // The last BIOS change asked for was refused; bios_message says why (shown where it was asked).
  uint8_t bios_request_refused;
  char bios_message[1024];
  uint8_t bios_confirm_open;
  char bios_pending_path[512];
  uint8_t bios_confirm_from_wizard, bios_adopted;
  char bios_previous_path[512];
  uint8_t bios_play_prompt_open;

  // The player's files the launcher opened on have not answered yet: only the wait is shown.
  uint8_t start_pending;
  // Setup wizard and toolchain.
  uint8_t wizard_open;
  int32_t toolchain_step_done;
  uint8_t toolchain_auto_download, toolchain_present, toolchain_update_found,
      toolchain_update_skipped;
  char toolchain_version[64], toolchain_latest[64];
  char toolchain_zip_path[512];
  uint8_t generate_done;
  char relaunch_exe_path[512];

  // Job status.
  uint8_t job_busy;
  float job_pulse, job_fraction;
  char job_title[128], job_status[256], job_error[256];

  // Cartridge and save extras.
  uint16_t memcard_used_mask[2];
  uint8_t memcard_created[2], memcard_formatted[2], memcard_inspected[2];
  unsigned char tpak_info[4][152];
  uint8_t tpak_info_valid[4];
  uint8_t zapper_mouse, zapper_crosshair;
  char password_text[128];
  char rom_patch_message[256];
  char patched_rom_path[512];
  char patched_rom_sha1[41];

  // Input.
  LauncherPadId pad_device_id[8];  // the connected gamepad of each gamepad player
  char pad_device_name[8][64];
  uint8_t capture_active;
  int32_t capture_button, capture_slot;
  uint8_t capture_from_pad, capture_mouse_ok, capture_assist;
  uint8_t map_all_active, map_all_started;
  int32_t map_all_step;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  int32_t default_assist_keys[8], default_assist_pads[8];
  char key_labels[8][2][24][32];
  char pad_labels[8][24][32];
  char hotkey_labels[16][32];
  char camera_labels[12][32];

  // Mods pages: which view shows, the selections and search shared by both views, and the one
  // status line of every mod operation.
  uint8_t mods_view;  // 0 features, 1 installed packages
  int32_t mod_selected_package, mod_selected_feature;
  char mod_search[96];
  char mod_status[256];

  // The launcher's notice line: the last failure the player has to know about, with the way
  // forward. Shown on every page and in the setup wizard until another replaces it.
  char notice[1024];
  uint8_t notice_says_play_refused;  // the notice is why a press on Play did not start
  const char *play_refusal;  // set: Play never starts, and this says why
  int disc_optional;         // Play starts with no disc chosen
  const char *boot_rom_name;  // the program's own boot ROM file, asked for instead of a BIOS dump

  // Netplay pages (used only when a netplay table is supplied).
  char player_name_edit[64];
  char lobby_server_edit[256];
  char lobby_name[96];
  char host_password[64];
  char lobby_port[16];
  char host_ip[64];
  char preferred_ip[64];
  int32_t host_address_count;
  OrlixLauncherCNetplayHostAddress host_addresses[8];
  uint8_t lan_joined;
  char lan_address[96];
  uint8_t host_lan_only;
  int32_t selected_lobby;
  char join_host[64], join_port[16], join_password[64];
  char netplay_status[160];
  char netplay_invite[96];  // the invite text a start-up join request came with
  int32_t input_delay, input_prediction;
  uint8_t manual_input_delay, manual_input_prediction;
  char public_ip[64];
  uint8_t public_ip_queried, forced_turn, rollback_enabled;
  int32_t host_max_players, room_max_players;
  uint8_t player_name_modal_open, player_name_required, network_settings_open, join_lobby_open,
      join_direct_open, host_modal_open, lobby_settings_open, lobby_mods_open;
  // The set-up wizard was open in the last frame: one opening again looks at the discs afresh.
  uint8_t wizard_was_open;
};

// Text copy into a fixed array, always terminated; returns the array.
char *lm_copy(char *dst, int cap, const char *src);

// --- state and initialisation ---
const LauncherSystemProfile *launcher_profile_for_name(const char *system_name);
void launcher_model_init(LauncherModel *m, const OrlixLauncherCSettings *settings,
                         const OrlixLauncherCConfig *cfg, const char *current_image);
// The same in two halves, for a launcher whose window is up before the player's files have
// answered: what the host's records alone decide, then what the files say (the disc, the memory
// cards, the BIOS's verdict and, from those, whether the set-up wizard opens). The second may wait
// on a folder that does not answer; `step`, when given, is told before each file what it reads.
typedef void (*LauncherInitStep)(void *ctx, const char *what);
void launcher_model_init_without_files(LauncherModel *m, const OrlixLauncherCSettings *settings,
                                       const OrlixLauncherCConfig *cfg);
void launcher_model_init_from_files(LauncherModel *m, bool open_setup_wizard, const char *current_image,
                                    LauncherInitStep step, void *step_ctx);
void launcher_model_commit(const LauncherModel *m, OrlixLauncherCSettings *out);
int launcher_model_can_restore_defaults(const LauncherModel *m);
void launcher_model_request_restore_defaults(LauncherModel *m);
void launcher_model_cancel_restore_defaults(LauncherModel *m);
void launcher_model_restore_defaults(LauncherModel *m);
void launcher_model_set_view(LauncherModel *m, int page);
void launcher_model_open_config(LauncherModel *m, int player);
const char *launcher_view_name(int index);
const char *launcher_hotkey_name(int index);
const char *launcher_button_name(int index);

// --- netplay form (the service table is optional; absent in this system) ---
void lm_netplay_init_form(LauncherModel *m, const OrlixLauncherCConfig *c);
void lm_netplay_auto_open(LauncherModel *m, const OrlixLauncherCConfig *c);

// --- disc roster and image ---
int launcher_model_disc_count(const LauncherModel *m);
int launcher_model_disc_selected(const LauncherModel *m);
int launcher_model_disc_number(const LauncherModel *m, int i);
const char *launcher_model_disc_label(LauncherModel *m, int i);
const char *launcher_model_disc_path(const LauncherModel *m, int i);
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i);
int launcher_model_disc_ready(const LauncherModel *m, int i);
int launcher_model_discs_ready_count(const LauncherModel *m);
// Why disc i's file is there but is no disc Play would start (a folder, a pipe, unreadable, a
// sheet or image the disc check fails), in the disc check's words: 1 with the text in out, else 0
// (a disc the check passes, or no file at all).
int launcher_model_disc_problem(const LauncherModel *m, int i, char *out, int size);
// A new model judges its discs afresh: the verdicts kept are its host check's answers.
void lm_forget_disc_verdicts();
// Between these, a frame asks for the discs' verdicts many times and gets only the answers kept:
// nothing in a frame touches the player's files. The judging (on the read road) looks at the files the kept
// verdicts rest on once for each frame begun since its last round. Outside a frame an ask looks
// at them itself, and waits for a verdict.
void launcher_model_frame_begin();
void launcher_model_frame_end();
// Whether disc i is still being checked (its verdict not reached yet, or its image's CRC-32 still
// being read): 1, with how much of the image is read in *progress (0 to 1, or -1 when not known).
int launcher_model_disc_checking(const LauncherModel *m, int i, float *progress);
// The player asks for the discs to be looked at afresh: every kept verdict is reached again, and
// every image checksum read again.
void launcher_model_look_again(LauncherModel *m);
// Takes in the dashboard's verdict for the chosen image as it is now known (a frame does not wait
// for a check, nor for the image's CRC-32 to be read, and a verdict is reached again when the
// files it rests on change).
void launcher_model_refresh_disc_verdict(LauncherModel *m);
// Waits until no disc verdict is being reached by the judging (for callers that need the
// settled answers of the frames before).
void launcher_model_wait_disc_checks();
// Whether a disc verdict is being reached or an image's CRC-32 read for one: the window draws on
// at its frame rate meanwhile, so that progress and verdicts come up as they are reached.
int launcher_model_disc_checks_pending();
// How many roster members are still being checked.
int launcher_model_discs_checking_count(const LauncherModel *m);
void launcher_model_set_rom(LauncherModel *m, const char *path);
void launcher_model_select_disc(LauncherModel *m, int i);
void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path);
// "Find other discs": puts, for each disc with no file located and none picked by the player, the
// located disc's file with its number rewritten, where such a file opens. The files are opened on
// the read road: the count comes back in disc_search_found once disc_search_state is 2, and is
// returned here when the answer came before this returned (without the worker's threads), else -1.
// A disc the player picks a file for meanwhile keeps it.
int launcher_model_autofill_sibling_discs(LauncherModel *m);
const char *launcher_model_rom_path(const LauncherModel *m);
const char *launcher_model_effective_rom_path(const LauncherModel *m);
int launcher_model_rom_verified(const LauncherModel *m);

// --- BIOS and setup wizard ---
void launcher_model_refresh_bios_status(LauncherModel *m);
void launcher_model_set_bios_path(LauncherModel *m, const char *path);
void launcher_model_request_bios_path(LauncherModel *m, const char *path);
void launcher_model_bios_confirm_cancel(LauncherModel *m);
void launcher_model_bios_confirm_accept(LauncherModel *m);
void launcher_model_bios_play_generate(LauncherModel *m);
int launcher_model_bios_blocks_play(const LauncherModel *m);
void launcher_model_bios_play_prompt(LauncherModel *m);
void launcher_model_bios_play_cancel(LauncherModel *m);
void launcher_model_bios_play_use_openbios(LauncherModel *m);
int launcher_model_setup_media_confirm_only(const LauncherModel *m);
int launcher_model_can_finish_setup(const LauncherModel *m);
void launcher_model_finish_setup(LauncherModel *m);
int launcher_model_can_launch(const LauncherModel *m);
// The notice line (empty text clears it), as text or by a printf format.
void launcher_model_set_notice(LauncherModel *m, const char *text);
// A write the player asked for that did not reach the disk: the notice line, where the player is
// looking, and standard error both say what was not saved and the system's reason.
void launcher_model_say_not_written(LauncherModel *m, const char *text);
// What the player can do about a write that failed with err: room on a full disk, the rights
// otherwise.
const char *launcher_model_write_advice(int err);
// The notice as the reason a press on Play was refused: the interface takes it down once that
// reason no longer holds.
void launcher_model_set_play_refused_notice(LauncherModel *m, const char *why);
// A path the player chooses that settings.toml cannot keep (its name is not UTF-8), or that the
// one-line choice file `choice_file` ("disc.cfg", or null for none) cannot (it holds a line
// break), is refused there and then: the notice line names it and says how to keep it. 1 when
// refused.
int launcher_model_refuse_unkept_path(LauncherModel *m, const char *what, const char *choice_file, const char *path);
void launcher_model_format_notice(LauncherModel *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
int launcher_model_netplay_disc_ok(const LauncherModel *m);
int launcher_model_can_advance_toolchain(const LauncherModel *m);
void launcher_model_skip_toolchain_update(LauncherModel *m);
void lm_bios_revert(LauncherModel *m);

// --- jobs and sidecars ---
void launcher_model_start_prepare_disc(LauncherModel *m, const char *path);
void launcher_model_start_rebuild(LauncherModel *m);
void launcher_model_start_ensure_toolchain(LauncherModel *m);
void launcher_model_request_pgo_optimize(LauncherModel *m);
void launcher_model_pgo_confirm_cancel(LauncherModel *m);
void launcher_model_pgo_confirm_accept(LauncherModel *m);
void launcher_model_request_fmv_timing_optimize(LauncherModel *m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m);
void launcher_model_poll_prepare_disc(LauncherModel *m);
// Waits for a running job's worker to finish (the launcher calls it when its window closes, so
// no build is left running without an owner).
void launcher_jobs_join(void);
void lm_persist_setup_sidecars(LauncherModel *m);
// Writes (or, for an empty text, removes) one choice file; false when that failed.
bool lm_write_sidecar_in_dir(const char *dir, const char *name, const char *text);
// Reads a whole regular file of at most max_bytes (a ROM: kRomFileMaxBytes, a patch:
// kRomPatchFileMaxBytes) into a new buffer one byte longer, which the caller frees.
int lm_read_whole_file(const char *path, unsigned char **out, long *out_size, uint64_t max_bytes);
int lm_copy_file(const char *from, const char *to);

// --- settings operations ---
void launcher_model_cycle_scale(LauncherModel *m);
void launcher_model_cycle_scaling_filter(LauncherModel *m);
void launcher_model_cycle_window_size(LauncherModel *m);
void launcher_model_toggle_renderer(LauncherModel *m);
void launcher_model_cycle_supersampling(LauncherModel *m);
void launcher_model_cycle_aa(LauncherModel *m);
void launcher_model_cycle_fmv_filter(LauncherModel *m);
void launcher_model_cycle_screen_kind(LauncherModel *m);
void launcher_model_cycle_interp_fps(LauncherModel *m);
void launcher_model_cycle_rewind_depth(LauncherModel *m);
void launcher_model_cycle_rewind_interval(LauncherModel *m);
void launcher_model_cycle_vsync(LauncherModel *m);
void launcher_model_cycle_fullscreen(LauncherModel *m);
void launcher_model_cycle_language(LauncherModel *m);
void launcher_model_cycle_display_layout(LauncherModel *m);
void launcher_model_cycle_deadzone_pct(LauncherModel *m);
void launcher_model_cycle_freq(LauncherModel *m);
void launcher_model_toggle_filter(LauncherModel *m);
void launcher_model_toggle_affine_filter(LauncherModel *m);
void launcher_model_toggle_widescreen(LauncherModel *m);
void launcher_model_toggle_adaptive_view(LauncherModel *m);
void launcher_model_toggle_texture_filter(LauncherModel *m);
void launcher_model_toggle_geometry_correction(LauncherModel *m);
void launcher_model_toggle_perspective_texturing(LauncherModel *m);
void launcher_model_toggle_frame_interp(LauncherModel *m);
void launcher_model_toggle_spu_hq(LauncherModel *m);
void launcher_model_toggle_rewind_enabled(LauncherModel *m);
void launcher_model_toggle_skip_fmv(LauncherModel *m);
void launcher_model_toggle_turbo_loads(LauncherModel *m);
void launcher_model_toggle_fullscreen(LauncherModel *m);
void launcher_model_volume_delta(LauncherModel *m, int delta);
void launcher_model_ws_cells_delta(LauncherModel *m, int delta);
void launcher_model_set_shader_path(LauncherModel *m, const char *path);
void launcher_model_clear_shader_path(LauncherModel *m);
void launcher_model_set_audio_device(LauncherModel *m, const char *name);
void launcher_model_request_skip_toggle(LauncherModel *m);
void launcher_model_skip_confirm(LauncherModel *m);
void launcher_model_skip_cancel(LauncherModel *m);
int launcher_model_geometry_correction_inert(const LauncherModel *m);
int launcher_model_aspect_offered(const LauncherModel *m, int k);
void launcher_model_cycle_view_mode(LauncherModel *m);
void launcher_model_cycle_aspect(LauncherModel *m);
const char *launcher_model_scale_label(const LauncherModel *m);
const char *launcher_model_scaling_filter_label(const LauncherModel *m);
// The size the game's window opens at: the chosen size, or the largest of its shape that fits
// the display when the chosen one does not.
const char *launcher_model_window_size_label(const LauncherModel *m);
// Why the window sizes offered stop short of the largest, or why the chosen one is not the size
// the window opens at; null when every size fits the display.
const char *launcher_model_window_size_note(const LauncherModel *m);
const char *launcher_model_renderer_label(const LauncherModel *m);
const char *launcher_model_supersampling_label(const LauncherModel *m);
const char *launcher_model_aa_label(const LauncherModel *m);
const char *launcher_model_texture_filter_label(const LauncherModel *m);
const char *launcher_model_fmv_filter_label(const LauncherModel *m);
const char *launcher_model_screen_kind_label(const LauncherModel *m);
const char *launcher_model_interp_fps_label(const LauncherModel *m);
const char *launcher_model_rewind_depth_label(const LauncherModel *m);
const char *launcher_model_rewind_interval_label(const LauncherModel *m);
const char *launcher_model_vsync_label(const LauncherModel *m);
const char *launcher_model_fullscreen_label(const LauncherModel *m);
const char *launcher_model_language_label(const LauncherModel *m);
const char *launcher_model_display_layout_label(const LauncherModel *m);
const char *launcher_model_ws_cells_label(const LauncherModel *m);
const char *launcher_model_deadzone_pct_label(const LauncherModel *m);
const char *launcher_model_freq_label(const LauncherModel *m);
const char *launcher_model_audio_device_label(const LauncherModel *m);
const char *launcher_model_view_mode_label(const LauncherModel *m);
const char *launcher_model_aspect_label(const LauncherModel *m);

// --- player input and capture ---
void launcher_model_set_source(LauncherModel *m, int player, int source, LauncherPadId device_id,
                               const char *device_name, const char *device_ident);
void launcher_model_cycle_player_src(LauncherModel *m, int player);
const char *launcher_model_player_src_label(const LauncherModel *m, int player);
void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode);
int launcher_model_active_button_count(const LauncherModel *m, int player);
void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel *m, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *m);
void launcher_model_toggle_mouse_invert_y(LauncherModel *m);
void launcher_model_set_mouse_bind(LauncherModel *m, int slot, int button);
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value);
void lm_init_mouse(LauncherModel *m);
void launcher_model_begin_capture(LauncherModel *m, int button);
void launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel *m, int button);
void launcher_model_begin_assist_capture(LauncherModel *m, int shortcut, int from_pad);
void launcher_model_set_captured_key(LauncherModel *m, int key);
void launcher_model_set_captured_pad(LauncherModel *m, int code);
void launcher_model_cancel_capture(LauncherModel *m);
void launcher_model_begin_map_all(LauncherModel *m);
void launcher_model_map_all_advance(LauncherModel *m);
void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *m);
void launcher_model_begin_camera_capture(LauncherModel *m, int index);
void launcher_model_cancel_camera_capture(LauncherModel *m);
void launcher_model_reset_player_bindings(LauncherModel *m, int player);
void launcher_model_reset_assist_bindings(LauncherModel *m);

// --- per-system extras ---
void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path);
void lm_inspect_memcard(LauncherModel *m, int slot);
void launcher_model_toggle_memcard(LauncherModel *m, int slot);
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path);
int launcher_model_multitap_available(const LauncherModel *m);
int launcher_model_multitap_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap(LauncherModel *m);
int launcher_model_visible_player_count(const LauncherModel *m);
int launcher_model_multitap_analog_available(const LauncherModel *m);
int launcher_model_multitap_analog_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap_analog(LauncherModel *m);
void launcher_model_set_tpak_rom(LauncherModel *m, int i, const char *path);
void launcher_model_set_tpak_save(LauncherModel *m, int i, const char *path);
void launcher_model_clear_tpak(LauncherModel *m, int i);
int launcher_model_tpak_enabled(const LauncherModel *m, int i);
void launcher_model_toggle_tpak(LauncherModel *m, int i);
void lm_inspect_tpak(LauncherModel *m, int i);
void launcher_model_import_sram(LauncherModel *m, const char *path);
void launcher_model_clear_sram(LauncherModel *m);
void launcher_model_toggle_msu1(LauncherModel *m);
void launcher_model_set_msu1_dir(LauncherModel *m, const char *path);
void launcher_model_apply_msu1_patch(LauncherModel *m);
void launcher_model_skip_msu1_patch(LauncherModel *m);
void launcher_model_set_solar_zip(LauncherModel *m, const char *text);
void launcher_model_set_solar_country(LauncherModel *m, const char *text);
void launcher_model_set_solar_source(LauncherModel *m, int value);
void launcher_model_set_solar_manual_step(LauncherModel *m, int value);
void launcher_model_set_solar_full_sun(LauncherModel *m, int value);
void launcher_model_toggle_integer_scale(LauncherModel *m);
void launcher_model_toggle_hdpack(LauncherModel *m);
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path);
void launcher_model_toggle_zapper_mouse(LauncherModel *m);
void launcher_model_toggle_zapper_crosshair(LauncherModel *m);
void launcher_model_password_reload(LauncherModel *m);
int launcher_model_password_commit(LauncherModel *m, const char *text);
void launcher_model_set_rom_patch(LauncherModel *m, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *m);
void launcher_model_toggle_rom_patch(LauncherModel *m);
int launcher_model_prepare_rom_patch(LauncherModel *m);

// The NES bind store hears the Zapper switches through this hook; the launcher window fills it
// with the binding model's launcher_binds_set_zapper (the model does not include the binding model).
extern void (*launcher_binds_zapper_hook)(int mouse, int crosshair);

// Tests point the "beside the executable" sidecar folder elsewhere; empty restores it.
void lm_set_sidecar_exe_dir(const char *dir);
