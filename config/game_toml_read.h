#pragma once
// Shared readers of the game.toml tables. Internal to the config folder: every function here
// throws on a bad value, and load_game_config lets the exception reach start-up.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/game_config.h"

namespace VantrelV4 {

template <typename... Args>
[[noreturn]] inline void config_fail(fmt::format_string<Args...> f, Args &&...args) {
  throw std::runtime_error(fmt::format(f, std::forward<Args>(args)...));
}

// Addresses in the tables are told apart by their physical address: KUSEG, KSEG0 and KSEG1 differ
// only in the top three bits.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;

// The absolute game.toml path as messages about the game's code and data print it.
inline std::string config_path_text(const GameConfig &cfg) { return cfg.config_path.string(); }

std::string config_lower_ascii(std::string s);

// Typed lookup of an optional key: false when absent; wrong types raise the library's error.
template <typename T>
bool toml_get_opt(const toml::value &table, const char *key, T &out) {
  if (!table.contains(key)) return false;
  out = toml::find<T>(table, key);
  return true;
}

// A table's sub-table when the key is present (a non-table value raises the library's error
// once the caller looks inside it).
inline bool toml_has(const toml::value &table, const char *key) { return table.contains(key); }

// Hexadecimal string key, low 32 bits kept.
std::uint32_t toml_hex32(const toml::value &table, const char *key, const std::string &context);
// Array of hexadecimal strings, file order.
std::vector<std::uint32_t> toml_hex_list(const toml::value &table, const char *key,
                                         const std::string &context);

// The project root joined with a path value, made absolute.
std::filesystem::path config_project_path(const GameConfig &cfg, const std::string &value);

// A folder that must stay inside the project: no NUL, not absolute, no ".." piece.
void config_check_project_relative(const std::string &value, const std::string &context);

// The table readers, in the order load_game_config calls them.
void read_game_table(const toml::value &doc, GameConfig &cfg, std::string &exe_as_written);
void read_netplay_table(const toml::value &doc, GameConfig &cfg);
void read_recompiler_table(const toml::value &doc, GameConfig &cfg,
                           const std::string &exe_as_written);
void read_offer_vulkan(const toml::value &doc, GameConfig &cfg);
void read_function_lists(const toml::value &doc, GameConfig &cfg);
void read_vsync_query_table(const toml::value &doc, GameConfig &cfg);
void read_widescreen_tables(const toml::value &doc, GameConfig &cfg);
void parse_runtime_block(const toml::value &doc, const std::filesystem::path &config_path,
                         GameConfig &cfg);
void read_localization_table(const toml::value &doc, RuntimeConfig &rt);
void read_av_tables(const toml::value &doc, RuntimeConfig &rt);

// The TOML parser recurses once per nesting level of arrays, inline tables and dotted keys;
// a few thousand levels exhaust the stack. No configuration file needs more than a handful,
// so text nested deeper than this is refused before parsing.
constexpr int kTomlMaxNesting = 64;
bool toml_nesting_within_limit(const std::string &text);

// Checks a TOML text can be handed to the parser safely: nesting within the limit above and
// well-formed UTF-8 (which TOML requires anyway; the parser's own handling of bad bytes inside
// literal strings reads outside its buffer). Empty when fine, else the reason.
std::string toml_text_precheck(const std::string &text);

// Reads a whole file into text; throws std::runtime_error when it cannot be opened or read.
std::string config_read_text_file(const std::filesystem::path &path);

// Reads and parses a TOML file after the safety precheck; every failure to read or parse throws
// std::runtime_error "TOML syntax error in <path>: <reason>" (or the read error).
toml::value config_parse_toml_file(const std::filesystem::path &path);

}  // namespace VantrelV4
