/*
 * Loads game.toml into a GameConfig and holds text, number and path helpers for reading
 * configuration tables. load_game_config settles the absolute path and the project root, has the
 * file read, checked and parsed, then passes the document through one reader after another. The
 * text must pass the UTF-8 and nesting checks before the parser sees it. Failures are thrown, so a
 * caller gets a complete configuration or none.
 */
#include "config/game_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "config/config_file_write.h"
#include "config/game_toml_read.h"
#include "core/regular_file.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// The project root is looked for at most this many folders up, game.toml's own folder first.
constexpr int kProjectRootSearchDepth = 8;

bool entry_exists(const fs::path &p) {
  // symlink_status does not follow links, so a marker that is a dangling link still counts; the
  // error_code keeps a failed query from throwing.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::string config_lower_ascii(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::uint64_t parse_hex(const std::string &text, const std::string &context) {
  const int saved_errno = errno;
  // strtoull reports overflow only through errno and never clears it, so errno starts at 0 here
  // and the caller's value is put back afterwards.
  errno = 0;
  const char *begin = text.c_str();
  char *end = nullptr;
  const unsigned long long value = std::strtoull(begin, &end, 16);
  const bool overflow = errno == ERANGE;
  errno = saved_errno;
  // end equals begin when no digit was read. Text after the last digit is ignored, so 1F, 0x1F and
  // 1Fz all give 31.
  if (end == begin || overflow)
    config_fail("config field '{}': expected hex string, got '{}' ({})", context, text, "stoul");
  return static_cast<std::uint64_t>(value);
}

std::uint32_t toml_hex32(const toml::value &table, const char *key, const std::string &context) {
  // Only the low 32 bits are kept: 180010000 becomes 0x80010000.
  return static_cast<std::uint32_t>(parse_hex(toml::find<std::string>(table, key), context));
}

std::vector<std::uint32_t> toml_hex_list(const toml::value &table, const char *key,
                                         const std::string &context) {
  std::vector<std::uint32_t> out;
  for (const std::string &s : toml::find<std::vector<std::string>>(table, key))
    out.push_back(static_cast<std::uint32_t>(parse_hex(s, context)));
  return out;
}

fs::path config_project_path(const GameConfig &cfg, const std::string &value) {
  return fs::absolute(cfg.project_root / value);
}

void config_check_project_relative(const std::string &value, const std::string &context) {
  if (value.find('\0') != std::string::npos) config_fail("{} must not contain a NUL byte", context);
  // A letter and a colon are enough, so C:data is refused on every platform.
  const bool drive_letter = value.size() >= 2 &&
                            std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
  if (!value.empty() && (value[0] == '/' || value[0] == '\\' || drive_letter))
    config_fail("{} must be project-relative", context);
  std::size_t start = 0;
  // Checks whole components, split at either slash: a/../b fails and a..b passes. The <= lets the
  // last piece be tested even when it is empty; start then moves past size() and ends the loop.
  while (start <= value.size()) {
    std::size_t sep = value.find_first_of("/\\", start);
    if (sep == std::string::npos) sep = value.size();
    if (value.compare(start, sep - start, "..") == 0)
      config_fail("{} must stay inside the project", context);
    start = sep + 1;
  }
}

std::string config_read_text_file(const fs::path &path) {
  std::string text, why;
  const PsxFileStatus st = psx_read_regular_file(path.c_str(), kPsxTextFileLimit, &text, &why);
  if (st == PsxFileStatus::Missing) throw std::runtime_error(fmt::format("cannot open {}: {}", path.string(), why));
  if (st != PsxFileStatus::Ok) throw std::runtime_error(fmt::format("cannot read {}: {}", path.string(), why));
  return text;
}

namespace {

enum class TomlScan { ok, too_deep, unterminated };

// Walks the text as TOML lexes it (comments, the four string forms and their escapes) and counts
// how deep arrays, inline tables and dotted keys nest outside strings. A string that never closes
// (or a one-line string broken by a line end) makes the file invalid anyway; it is reported as such
// rather than guessed at, because the parser backtracks over such text and may read the brackets
// behind it as nesting.
TomlScan toml_scan_nesting(const std::string &text) {
  enum class St { normal, comment, basic, literal, ml_basic, ml_literal } st = St::normal;
  int depth = 0;
  // Counts dots since the last '=', comma, bracket or line end, so a.b.c reaches 2.
  int dots = 0;
  const std::size_t n = text.size();
  auto run_of = [&](std::size_t i, char q) {
    std::size_t k = 0;
    while (i + k < n && text[i + k] == q) ++k;
    return k;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (st) {
      case St::comment:
        if (c == '\n') st = St::normal;
        continue;
      case St::basic:
        // Skipping the escaped character keeps \" from closing the string. A backslash before a
        // line end or at the end of the text falls through to the unterminated result.
        if (c == '\\' && i + 1 < n && text[i + 1] != '\n') ++i;
        else if (c == '"') st = St::normal;
        else if (c == '\n' || c == '\\') return TomlScan::unterminated;
        continue;
      case St::literal:
        if (c == '\'') st = St::normal;
        else if (c == '\n') return TomlScan::unterminated;
        continue;
      case St::ml_basic:
      case St::ml_literal: {
        const char q = st == St::ml_basic ? '"' : '\'';
        if (st == St::ml_basic && c == '\\') {
          ++i;  // an escape, or a line-ending backslash that joins lines
          continue;
        }
        if (c != q) continue;
        // Up to two quotes may stand just before the closing three; a longer run stays open.
        const std::size_t run = run_of(i, q);
        // A run of 3 to 5 quotes closes the string, the first 0 to 2 being content; 1, 2 or 6 and
        // more leave it open. Stepping run - 1 and the loop's own ++i pass the whole run at once.
        if (run >= 3 && run <= 5) st = St::normal;
        i += run - 1;
        continue;
      }
      case St::normal:
        break;
    }
    switch (c) {
      case '#': st = St::comment; break;
      case '"':
      case '\'': {
        const std::size_t run = run_of(i, c);
        if (run == 2) {
          ++i;  // an empty string
        } else if (run >= 3) {
          // Three quotes open a multi-line string; the quotes after them are its first characters.
          st = c == '"' ? St::ml_basic : St::ml_literal;
          // Only the opening three are passed, so six quotes in a row open and then close an empty
          // string.
          i += 2;
        } else {
          st = c == '"' ? St::basic : St::literal;
        }
        break;
      }
      // Exactly kTomlMaxNesting levels pass; one more is refused.
      case '[': case '{': dots = 0; if (++depth > kTomlMaxNesting) return TomlScan::too_deep; break;
      // Stops at 0, so stray closing brackets cannot make room for deeper nesting later.
      case ']': case '}': dots = 0; if (depth > 0) --depth; break;
      case '=': case ',': case '\n': dots = 0; break;
      case '.': if (++dots > kTomlMaxNesting) return TomlScan::too_deep; break;
      default: break;
    }
  }
  return st == St::normal || st == St::comment ? TomlScan::ok : TomlScan::unterminated;
}

}  // namespace

// Also false for a string left open, whatever the nesting.
bool toml_nesting_within_limit(const std::string &text) { return toml_scan_nesting(text) == TomlScan::ok; }

toml::value config_parse_toml_file(const fs::path &path) {
  const std::string text = config_read_text_file(path);
  const std::string unsafe = toml_text_precheck(text);
  if (!unsafe.empty()) config_fail("TOML syntax error in {}: {}", path.string(), unsafe);
  std::istringstream in(text);
  try {
    return toml::parse(in, path.string());
  } catch (const toml::syntax_error &e) {
    config_fail("TOML syntax error in {}: {}", path.string(), e.what());
  }
}

std::string toml_text_precheck(const std::string &text) {
  std::size_t bad = 0;
  if (!config_utf8_valid(text, &bad)) return fmt::format("invalid UTF-8 at byte {}", bad);
  switch (toml_scan_nesting(text)) {
    case TomlScan::too_deep: return fmt::format("values or keys nested deeper than {} levels", kTomlMaxNesting);
    case TomlScan::unterminated: return "a string that is never closed";
    case TomlScan::ok: break;
  }
  return {};
}

fs::path find_project_root(const fs::path &game_toml) {
  const fs::path fallback = fs::absolute(game_toml).parent_path();
  fs::path dir = fallback;
  for (int i = 0; i < kProjectRootSearchDepth; ++i) {
    for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"})
      if (entry_exists(dir / marker)) return dir;
    fs::path parent = dir.parent_path();
    // The file-system root is its own parent, which ends the walk early. The fallback is then the
    // starting folder, not the last one tried.
    if (parent == dir) break;
    dir = parent;
  }
  return fallback;
}

GameConfig load_game_config(const fs::path &path) {
  GameConfig cfg;
  cfg.config_path = fs::absolute(path);
  std::error_code ec;
  // Only a missing file is reported here. Other status errors are dropped into ec, and the read
  // that follows reports what it cannot open.
  if (fs::status(cfg.config_path, ec).type() == fs::file_type::not_found)
    config_fail("game config not found: {}", cfg.config_path.string());
  cfg.project_root = find_project_root(cfg.config_path);

  toml::value doc;
  {
    doc = config_parse_toml_file(cfg.config_path);
  }

  // Carries the executable's text from read_game_table to read_recompiler_table, so the first must
  // run before the second.
  std::string exe_as_written;
  read_game_table(doc, cfg, exe_as_written);
  read_netplay_table(doc, cfg);
  read_recompiler_table(doc, cfg, exe_as_written);
  read_offer_vulkan(doc, cfg);
  read_function_lists(doc, cfg);
  read_vsync_query_table(doc, cfg);
  read_widescreen_tables(doc, cfg);
  parse_runtime_block(doc, cfg.config_path, cfg);
  return cfg;
}

}  // namespace VantrelV4
