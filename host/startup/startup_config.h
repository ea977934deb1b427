#pragma once
// Configuration hand-off: game.toml, then settings.toml, then the environment and the command
// line, turned into the modules' settings and the values later start-up steps read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "host/startup/startup_cmdline.h"

namespace VantrelV4 {
struct DiscOpening;
}

struct StartupConfig {
  bool have_game = false;
  std::string game_toml;
  std::filesystem::path project_root;
  std::string name, id, region;
  std::string exe_path;
  u32 load_address = 0;
  u32 entry_pc = 0;
  u32 text_size = 0;
  bool has_disc_crc = false;
  u32 disc_crc = 0;
  std::string language = "en";
  std::vector<std::string> discs;
  std::string configured_disc;
  std::string settings_notice;  // why settings.toml was set aside this run; empty when it was not
  std::string cards_notice;     // the memory cards the last run could not save; empty when none
  std::string state_notice;     // another running copy holds the saved state; empty when none does
  int disc_selected = 1;
  std::filesystem::path writable_dir;
  std::string card_path[2];
  bool card_enabled[2] = {true, true};
  bool multitap = true;
  bool multitap_analog = true;
  std::string disc_speed;
  int instant_rate = 0;
  std::vector<VantrelV4::RuntimeConfig::WarmCdRoute> warm_routes;
  std::string p1_device = "keyboard";
  int pad_mode = 1;
  int game_pad_mode = 1;
  int p1_deadzone = 3277;
  bool lock_mode = false;
  bool lock_device = false;
  bool fast_boot = false;
  bool bios_hle = false;
  bool keep_intro = false;
  bool overlay_cache = false;
  u32 codegen_hash = 0;
  // The overlay start-up worker's inputs from game.toml [runtime].
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  std::vector<u32> overlay_native_block;
  std::string overlay_backend;
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string window_title = "Castavel";
  bool skip_launcher = false;
  bool offer_vulkan = false;
  bool native_wide = false;
  u32 sprite_anchor_addr = 0;
  bool hud_sprite_squash = false;
  // The debug server's port: [runtime] debug_port, replaced by --debug-port; 0 = not started.
  int debug_port = 0;
  // Set when start-up ends after the launcher (closed, or a relaunch that failed): the status.
  int exit_now = -1;
  int players = 1;                          // [game] players
  std::vector<std::string> language_codes;  // the game's language list, in order
  std::vector<std::string> language_labels;
};

// The game.toml to load: an absolute --game path as given, else the given path or "game.toml"
// found beside the executable or above it; empty for none.
std::string locate_game_toml(const StartupOptions &opt, const char *argv0);

// Where a game.toml that no --game named was found, as its messages tell the user ("the game.toml
// beside the program", or one in a folder above it); empty for one named with --game.
std::string game_toml_origin(const StartupOptions &opt, const char *argv0, const std::string &path);

// The game description part of the hand-off; `origin` as game_toml_origin gives it. Returns 1
// when start-up must end.
int handoff_game_config(const std::string &path, StartupConfig *sc, const std::string &origin = {});

// settings.toml beside the executable: a file that does not parse is moved aside to ".bad" and
// the user told; returns the settings (nothing set in that case).
VantrelV4::UserSettings load_settings_with_recovery(const std::filesystem::path &path, std::string *notice = nullptr);

// The memory-card folder of --memcard-dir; a relative one is from the working directory.
std::filesystem::path memcard_dir_from_cli(const std::string &value, const char *argv0);

// The hand-off up to the end of the launcher stage. Returns 0 to go on, else the exit status.
int startup_configure(const char *argv0, StartupOptions *opt, StartupConfig *sc);

// The rest of the hand-off, once the disc is chosen (sc->configured_disc, opened by its check as
// `opened`, null without a disc): the selected mods are committed against that disc, which is the
// one that will be mounted, and their plugins activated; then the command-line values applied
// last. Returns 0 to go on, else the exit status, or kStartupStoppedBeforeTheGame when the player
// gave the start up in the window that stands in meanwhile.
int startup_commit_mods(const char *argv0, StartupOptions *opt, StartupConfig *sc,
                        const VantrelV4::DiscOpening *opened);

// Game options: game_options.toml next to game.toml, values file in the writable-state folder.
void arm_game_options(const StartupConfig &sc);
// "<id>.options", or "game.options" for an empty id or one that is not a plain file name.
std::string options_file_name(const std::string &game_id);

// The launcher decision of the command line, the environment and settings.toml.
bool launcher_wanted(const StartupOptions &opt, bool skip_launcher_setting);

// The launcher sits above start-up: the program entry puts its hand-off here. It returns -1 when
// start-up goes on (Play, with the user's settings, the options and the configuration updated),
// else the status the program ends with. Without one, a start runs as with --no-launcher.
extern int (*g_startup_launcher_handoff)(const char *argv0, StartupOptions *opt, StartupConfig *sc,
                                         VantrelV4::UserSettings *us);

void apply_netplay_local_viewport_aspect(bool netplay_enabled);
