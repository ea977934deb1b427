#pragma once
// Game options: small values the game keeps in its own RAM (one or two bytes each) that the
// runtime carries from one run to the next through a ".options" text file.
#include <cstdint>
#include <filesystem>
#include <vector>
#include <string>

namespace VantrelV4 {

// One [[option]] entry of game_options.toml.
struct GameOption {
  std::string name;
  std::uint32_t addr = 0;
  std::int32_t size = 1;  // 1 or 2 bytes, little-endian
  std::uint32_t init_store_pc = 0;
  bool has_limits = false;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// The entries in file order; empty for an empty path or a missing file. Throws
// std::runtime_error (and the TOML library's errors) on bad input; no partial list.
std::vector<GameOption> load_game_options(const std::filesystem::path &path);

}  // namespace VantrelV4

extern "C" {
// Declares up to 32 options and loads the values saved by the previous run from path. The
// minimum and maximum arrays may be null (full signed 32-bit range).
void game_options_configure(const char *path, const std::uint32_t *addrs, const std::uint8_t *sizes,
                            const char *const *names, const std::int32_t *mins, const std::int32_t *maxs,
                            int count);
// The hook offered to guest stores: the saved value for an option's address, else value.
std::uint32_t psx_game_option_store(std::uint32_t addr, std::uint32_t value);
// Writes the value file from guest memory (registered as an exit hook). Once the stop has begun
// the write that began with it is waited for instead, within the stop's time.
void game_options_save_now();
// As the stop begins (the game no longer changes the options): the value file's write starts on a
// thread of its own, beside the stop's other writes.
void game_options_save_begin();
}

// True when the last game_options_save_now could not write the value file: its path and why.
bool game_options_unsaved(std::string *path, std::string *reason);
// True when that was because the stop's write had not ended when the stop's time ran out (it may
// still reach the file): *text gets what it carries, so that the next start can look.
bool game_options_write_unfinished(std::string *text);

// The option table as one JSON object, whole.
std::string game_options_debug_json();
