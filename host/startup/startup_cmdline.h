#pragma once
// The command line and the environment variables that start-up reads itself.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/netplay/netplay_config.h"

#include "host/frame/host_globals.h"

struct StartupOptions {
  std::string bios_path = "bios/SCPH1001.BIN";
  bool bios_chosen = false;
  std::optional<std::string> game_path;
  std::optional<std::string> disc_path;
  // The words after --disc when there are several, until settle_disc_words has looked which of
  // them name the disc (disc_path holds the first meanwhile).
  std::vector<std::string> disc_words;
  std::optional<std::string> memcard_dir;
  int renderer = -1;  // 0 software, 1 OpenGL, 2 Vulkan
  std::optional<std::string> window_title;
  bool force_launcher = false;
  bool no_launcher = false;
  bool headless = false;  // --headless or PSX_HEADLESS
  int debug_port = 0;     // --debug-port: 1..65535 starts the debug server there; 0 none given
  bool help = false;      // --help or -h: print the option table and end
  std::string error;      // the first unknown option or value; the run does not start
  NetplayConfig netplay{};
  // A program that runs on a boot ROM of its own (the demo): the file's name and every path it
  // was looked for at. Empty for a program that runs on a BIOS dump.
  std::string own_boot_rom;
  std::vector<std::string> own_boot_rom_searched;
  // Such a program's own name: the launcher's title and the window's where no game.toml names
  // the game (a program without one shows "Unknown Game").
  std::string own_name;
};

// Consumes the value of the path option at index *i: the longest run of following words, joined
// with single spaces, that names an existing file or folder (never crossing a word beginning
// with "--"), else the next word alone. Moves *i to the last word used. Values are kept in store,
// whose elements never move.
const std::string &take_path_argument(int argc, char **argv, int *i, std::deque<std::string> *store);

// The exit status of a run refused for its command line.
constexpr int kCommandLineErrorStatus = 2;

// Defaults and the netplay environment, then the command line left to right; err receives the
// positional-argument notices and one line for each unknown option or value (opt->error keeps
// the first).
void parse_command_line(int argc, char **argv, StartupOptions *opt, std::FILE *err);
// After parse_command_line, where the files may be looked at: of the words after --disc, the
// longest run from the first that names an existing file or folder is the disc (else the first
// word alone), as take_path_argument takes a path; the words left over are taken as positional
// arguments, as they would have been on the command line.
void settle_disc_words(StartupOptions *opt, std::FILE *err);

// What a program that runs on a boot ROM of its own says while that file is missing: its name,
// every place it was looked for, and then way_forward (how to name it from where the user is).
std::string own_boot_rom_missing(const StartupOptions &opt, const std::string &way_forward);

// The program's own file name, as the user started it: the product's name in a product build.
std::string program_name(const char *argv0);

// The option table, one option a line, for --help, under the program's own name.
void print_command_line_help(std::FILE *out, const char *argv0);

// PSX_HEADLESS: set and its first character neither NUL nor '0'.
void apply_headless_env(StartupOptions *opt);

// The variable converted by strtoul base 0 when set and not empty, else fallback.
std::uint32_t env_u32_or_default(const char *name, std::uint32_t fallback);
// A variable that is set, not empty and does not begin with '0'.
bool env_on(const char *name);

std::string trim_copy(const std::string &s);
std::string uppercase_ascii(std::string s);
bool lps_streq_ci(const char *system_id);
