#pragma once
// The plain C records that cross the launcher's C interface: the host's configuration (read
// only), its settings block (edited in a copy and written back on Play and relaunch) and the
// small verdict records its callbacks fill. Texts are host-owned and outlive the launcher run.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrlixLauncherCModProvider OrlixLauncherCModProvider;  // mod provider table (mods/)

typedef struct OrlixLauncherCDisc {
  int number;         // 1-based; 0 or less: position in the array plus one
  const char *label;  // null: "Disc %d"
  const char *path;
} OrlixLauncherCDisc;

typedef struct OrlixLauncherCDiscVerify {
  char serial[16];
  char region[8];
  unsigned char iso_header_found;
  int verdict;  // 1 ok, 2 warning, 3 bad
  int tracks;
  int netplay_ok;
  char toc_fingerprint[65];
  char message[160];
  char expected_serial[16];  // the serial the game expects of this disc, empty when any will do
  int checking;              // the image's CRC-32 is still being read: verdict may change
  float check_progress;      // how much of it, 0 to 1
} OrlixLauncherCDiscVerify;

typedef struct OrlixLauncherCBiosVerify {
  int ok;
  int warning;
  char message[1024];  // room for the paths it names (up to the launcher's 511 bytes each)
  int needs_rebuild;  // the image is not compiled into this build
} OrlixLauncherCBiosVerify;

typedef struct OrlixLauncherCMemcard {
  int formatted;
  int used_blocks;
  unsigned char block_used[15];
} OrlixLauncherCMemcard;

typedef struct OrlixLauncherCSettings OrlixLauncherCSettings;

// One lobby seat. `seat` outside 0..7 marks a record to ignore; an empty name is an open seat.
typedef struct OrlixLauncherCNetplayMember {
  int seat;
  char name[64];
  int mods_ready;  // the lobby's mods are confirmed installed for that player
  int is_host;
  int ping_ms;  // negative: not measured
  int self;
  int bios_known;  // the next two fields are valid
  int has_retail_dump;
  int uses_openbios;
} OrlixLauncherCNetplayMember;

// One listed lobby; a LAN or direct lobby's id is "lan:" + address + ":" + port.
typedef struct OrlixLauncherCNetplayLobby {
  char id[40];
  char name[64];
  char game[96];
  int players;
  int max_players;
  int locked;
  int latency_ms;  // negative: not measured
  int lobby_type;  // 0 one console with two players, 1 two linked consoles
} OrlixLauncherCNetplayLobby;

typedef struct OrlixLauncherCNetplayHostAddress {
  char address[64];
  char label[64];  // may be empty
} OrlixLauncherCNetplayHostAddress;

// The match handed to the game: the launcher reads `ready` and `local_seat` and copies the rest
// whole, uninterpreted.
typedef struct OrlixLauncherCNetplayLaunch {
  int ready;
  int local_seat;  // negative: this machine has no seat
  int slot_count;
  unsigned port_mask;
  char bind[64];
  char peer[64];
  unsigned game_id;
  int flags[4];
  unsigned char reserved[16];
} OrlixLauncherCNetplayLaunch;

// One mod a lobby requires.
typedef struct OrlixLauncherCNetplayModEntry {
  char id[96];
  char version[32];
  char name[64];
  int installed;
  char reason[96];  // why it is not available here (may be empty)
  int builtin;
  int reserved;
} OrlixLauncherCNetplayModEntry;

// The host's netplay service (lobby server client, LAN announcements, peer transport, rollback,
// lobby mods transfer). This system ships none and passes no table; the launcher's netplay pages
// only call it. `user_data` goes first to every slot, and every slot may be null. The `unused_*`
// slots keep the table's order; the launcher never calls them.
typedef struct OrlixLauncherCNetplayCallbacks {
  void *user_data;
  const char *(*get_lobby_server)(void *);
  void (*set_lobby_server)(void *, const char *address);
  void (*connect)(void *);
  int (*is_connected)(void *);
  void (*pump)(void *);
  void (*set_player_name)(void *, const char *name);
  const char *(*get_player_name)(void *);
  void (*request_lobby_list)(void *);
  int (*lobby_count)(void *);
  int (*get_lobby)(void *, int index, OrlixLauncherCNetplayLobby *out);
  int (*local_address)(void *, char *out, int size);
  int (*public_address)(void *, char *out, int size);
  int (*host_lobby)(void *, const char *name, const char *endpoint, const char *password,
                    const OrlixLauncherCSettings *settings, bool lan_only, int max_players);
  int (*join)(void *, const char *lobby_id, const char *password, const char *bind);
  void (*leave_lobby)(void *);
  int (*in_lobby)(void *);
  int (*is_lobby_host)(void *);
  int (*member_count)(void *);
  int (*get_member)(void *, int index, OrlixLauncherCNetplayMember *out);
  void (*move_member)(void *, int from_seat, int to_seat);
  int (*unused_21)(void *);
  int (*unused_22)(void *);
  void (*set_ready)(void *, bool ready);
  int (*request_start)(void *, const OrlixLauncherCSettings *settings);
  int (*launch_ready)(void *);
  void (*confirm_launch)(void *);
  int (*launch_info)(void *, OrlixLauncherCNetplayLaunch *out);
  int (*get_host_address)(void *, int index, OrlixLauncherCNetplayHostAddress *out);
  void (*kick_member)(void *, int seat);
  const char *(*last_error)(void *);
  void (*clear_last_error)(void *);
  int (*get_input_delay)(void *);
  void (*set_input_delay)(void *, int frames);
  int (*settings_refresh_34)(void *);  // called by the room's "Settings"; the answer is unused
  int (*unused_35)(void *);
  int (*max_players)(void *);
  int (*forced_turn)(void *);
  int (*unused_38)(void *);
  int (*rollback_enabled)(void *);
  void (*set_rollback_enabled)(void *, bool on);
  int (*get_input_prediction)(void *);
  void (*set_input_prediction)(void *, int frames);
  int (*multitap_analog)(void *);
  void (*set_multitap_analog)(void *, bool on);
  int (*is_connecting)(void *);
  int (*unused_46)(void *);
  int (*unused_47)(void *);
  int (*unused_48)(void *);
  int (*unused_49)(void *);
  void (*cancel_mod_download)(void *);
  int (*mod_download_progress)(void *);
  int (*mod_transfer_error)(void *, char *out, int size);
  int (*lobby_types_offered)(void *);
  int (*lobby_type)(void *);
  void (*set_lobby_type)(void *, int type);
  void (*lobby_mods_changed)(void *);
  int (*lobby_mod_count)(void *);
  int (*get_lobby_mod)(void *, int index, OrlixLauncherCNetplayModEntry *out);
  int (*missing_mod_count)(void *);
  int (*download_lobby_mods)(void *);
  int (*move_self)(void *, int seat);
  int (*request_seat_swap)(void *, int seat);
  int (*incoming_seat_swap)(void *, char *name_out, int size, int *from_seat);
  void (*answer_seat_swap)(void *, bool accept);
  int (*seat_swap_status)(void *);
  void (*clear_seat_swap_status)(void *);
} OrlixLauncherCNetplayCallbacks;

#ifdef __cplusplus
static_assert(sizeof(OrlixLauncherCNetplayCallbacks) == 67 * sizeof(void *), "66 slots after user_data");
static_assert(sizeof(OrlixLauncherCNetplayLaunch) == 180, "two read fields and 172 copied bytes");
static_assert(sizeof(OrlixLauncherCNetplayMember) == 96, "one seat record");
#endif

typedef void (*OrlixLauncherCProgressFn)(void *user, const char *text, float fraction);

typedef int (*OrlixLauncherCDiscVerifyFn)(const char *path, OrlixLauncherCDiscVerify *out);
typedef int (*OrlixLauncherCBiosVerifyFn)(const char *path, OrlixLauncherCBiosVerify *out);
typedef int (*OrlixLauncherCMemcardFn)(const char *path, OrlixLauncherCMemcard *out);
typedef int (*OrlixLauncherCPrepareDiscFn)(const char *src, char *out, int out_size, char *err,
                                           int err_size);
typedef int (*OrlixLauncherCProgressJobFn)(const char *disc, char *out, int out_size, char *err,
                                           int err_size, OrlixLauncherCProgressFn progress,
                                           void *user);
typedef int (*OrlixLauncherCEnsureToolchainFn)(int mode, const char *zip, char *err, int err_size,
                                               OrlixLauncherCProgressFn progress, void *user);
typedef int (*OrlixLauncherCToolchainReadyFn)(void);
typedef int (*OrlixLauncherCToolchainVersionFn)(char *current, int current_size, char *latest,
                                                int latest_size);
typedef const char *(*OrlixLauncherCRepairNoteFn)(void);
typedef int (*OrlixLauncherCPersistSetupFn)(void *user, const char *disc, const char *bios);
typedef int (*OrlixLauncherCPersistDiscsFn)(void *user, const char *const *discs, int count,
                                            const char *bios);
typedef int (*OrlixLauncherCTpakCheckFn)(const char *rom, const char *save, void *info152);

typedef struct OrlixLauncherCConfig {
  const char *title;
  const char *region;
  uint32_t expected_crc32;
  int check_crc32;
  const char *const *sha256_list;
  int64_t sha256_count;
  const char *const *sha1_list;
  int64_t sha1_count;
  int offers_widescreen;
  int players;
  int offers_msu1;
  const char *msu1_help;
  const char *msu1_patch_path;
  const char *sram_path;
  const char *system_name;
  const char *system_id;
  const char *config_ini_path;
  const char *keybinds_path;
  // The eighteen capability flags.
  int offers_pad_mode;
  int analog_allowed;
  int default_pad_mode;
  int hide_controller_panel;
  int view_mode_mask;
  int offers_window_size;
  int offers_renderer;
  int offers_supersampling;
  int offers_antialiasing;
  int offers_texture_filter;
  int offers_screen_model;
  int offers_frame_interp;
  int offers_spu_hq;
  int offers_skip_fmv;
  int capability_flag_33;
  int offers_bios_panel;
  int deadzone_in_steps;
  const char *media_noun;
  const char *const *language_labels;
  int language_count;
  OrlixLauncherCDiscVerifyFn disc_verify;
  OrlixLauncherCMemcardFn memcard_inspect;
  const char *boxart_path;
  const char *const *view_mode_labels;
  int view_mode_count;
  int view_modes_flag;
  const char *const *audio_devices;
  int audio_device_count;
  const char *const *renderer_labels;
  int renderer_count;
  int tpak_count;
  OrlixLauncherCTpakCheckFn tpak_check;
  int controller_page_flag;
  int offers_mouse_source;
  int offers_integer_scale;
  int offers_hd_pack;
  const char *password_text_file;
  uint64_t password_value_2;
  const char *password_save_file;
  uint64_t password_value_4;
  int password_save_size;
  int password_record_offset;
  int offers_zapper;
  int offers_solar;
  int offers_adaptive_view;
  int netplay_enabled;
  OrlixLauncherCNetplayCallbacks *netplay;
  int netplay_join_request;
  const char *netplay_join_text;
  int open_setup_wizard;
  OrlixLauncherCBiosVerifyFn bios_verify;
  OrlixLauncherCPrepareDiscFn prepare_disc;
  const char *prepare_label;
  const char *prepare_help;
  OrlixLauncherCPersistSetupFn persist_setup;
  void *persist_user;
  const OrlixLauncherCModProvider *mod_provider;
  int offers_gyro;
  int offers_scaling_filter;
  int offers_affine_filter;
  const char *const *display_layouts;
  int display_layout_count;
  int prepare_uses_selected_image;
  const char *generate_title;
  const char *generate_progress_text;
  const char *generate_done_text;
  OrlixLauncherCProgressJobFn prepare_with_progress;
  OrlixLauncherCProgressJobFn rebuild;
  int rebuild_after_generate;
  int relaunch_after_rebuild;
  const char *rebuild_progress_text;
  const char *rebuild_done_text;
  OrlixLauncherCProgressJobFn pgo_optimize;
  const char *pgo_progress_text;
  const char *pgo_done_text;
  OrlixLauncherCProgressJobFn fmv_timing_optimize;
  const char *fmv_timing_progress_text;
  const char *fmv_timing_done_text;
  int setup_needs_generate;
  int offers_toolchain;
  OrlixLauncherCToolchainReadyFn toolchain_ready;
  OrlixLauncherCEnsureToolchainFn ensure_toolchain;
  // The setup-host block's three closing option flags.
  int offers_perspective_textures;
  int offers_rewind;
  int offers_vsync;
  int setup_mode;
  OrlixLauncherCToolchainVersionFn toolchain_update_available;
  OrlixLauncherCRepairNoteFn toolchain_repair_note;
  const char *reserved_texts[2];
  const OrlixLauncherCSettings *defaults;
  int offers_assist_tools;
  const char *assist_tools_note;
  const char *credits_text;
  int offers_assist_bindings;
  const char *const *assist_labels;
  int assist_count;
  int offers_identity_panel;
  const char *identity_note;
  int offers_shader_presets;
  int offers_fmv_filter;
  const int *default_assist_keys;
  const int *default_assist_pads;
  int fast_forward_min;
  int fast_forward_max;
  int offers_rom_patch;
  const char *rom_patch_label;
  const char *patch_cache_dir;
  const char *patched_sha1_expected;
  const OrlixLauncherCDisc *discs;
  int disc_count;
  const char *icon_path;
  OrlixLauncherCPersistDiscsFn persist_setup_discs;
  // What the player must know before anything else (a settings file set aside, a remembered disc
  // gone, a folder that cannot be written); null or empty for none.
  const char *start_notice;
  // Why this program cannot play at all and how to get one that can; null or empty when it can.
  const char *play_refusal;
  // Play may start with no disc chosen (the BIOS given on the command line runs by itself).
  int disc_optional;
  // The host stores antialiasing as on or off: the row offers Off and On instead of sample counts.
  int antialiasing_on_off;
  // The one boot ROM file this program runs on (a demo's own), named by the setup wizard instead
  // of a BIOS dump; null for a program that runs on a BIOS dump.
  const char *boot_rom_name;
} OrlixLauncherCConfig;

struct OrlixLauncherCSettings {
  int present_kind;
  int window_scale;
  int fullscreen;
  int host_field_4;
  int linear_filter;
  int widescreen;
  int host_field_7;
  int host_field_8;
  int audio_rate;
  int volume;
  int player_source[8];
  int deadzone_pct[8];
  int skip_launcher;
  int msu1_enabled;
  char msu1_dir[512];
  int pad_mode[8];
  int view_mode;
  int window_size;
  int renderer;
  int supersampling;
  int antialiasing;
  int texture_filter;
  int screen_kind;
  int frame_interp;
  int interp_fps;
  int spu_hq;
  int skip_fmv;
  int turbo_loads;
  int language;
  char bios_path[512];
  char memcard1_path[512];
  char memcard2_path[512];
  int memcard1_enabled;
  int memcard2_enabled;
  char audio_device[128];
  char tpak_rom_paths[4][512];
  char tpak_save_paths[4][512];
  int tpak_enabled[4];
  int mouse_source;
  float mouse_sensitivity;
  int mouse_invert_x;
  int mouse_invert_y;
  int mouse_binds[3];
  int integer_scale;
  int hd_pack;
  char hd_pack_dir[512];
  int ws_cells;
  int adaptive_view;
  char player_name[64];
  OrlixLauncherCNetplayLaunch netplay_launch;
  char player_device[8][40];
  float gyro_sensitivity;
  int scaling_filter;
  int affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int solar_source;
  int solar_manual_step;
  int solar_full_sun;
  int display_layout;
  int geometry_correction;
  int perspective_texturing;
  int multitap;
  int multitap_analog;
  int ui_extra;  // the Assist Tools switch: set on that page, read by no one but the launcher
  int key_binds[8][24];
  int pad_binds[8][24];
  int fast_forward_speed;
  int assist_keys[8];
  int assist_pads[8];
  int rewind_depth;
  int rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int fmv_filter;
  int vsync;
  int rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];
  int rewind_enabled;
  int selected_disc;
};

#ifdef __cplusplus
}
#endif
