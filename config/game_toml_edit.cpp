// Editing one boolean of game.toml's [controller] table in place: the rest of the file, its
// comments and its layout stay as the user wrote them.
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "config/user_settings.h"
#include "core/regular_file.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

std::size_t first_non_blank(const std::string &line) { return line.find_first_not_of(" \t"); }

bool is_blank(const std::string &line) { return first_non_blank(line) == std::string::npos; }

bool is_header(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '[';
}

std::string trim_blanks(const std::string &s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// TOML allows blanks inside the brackets ("[ controller ]"); an array-of-tables header
// ("[[x]]") never names the plain table.
std::string header_name(const std::string &line) {
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
  return trim_blanks(line.substr(open + 1, close - open - 1));
}

bool is_comment(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '#';
}

// The key a line assigns, as TOML reads it: a bare key or a quoted one, then any blanks, then
// '='. Users align their keys with spaces; a line missed here would gain a second assignment
// that makes the next start fail with "value already exists".
bool assigns_key(const std::string &line, const std::string &key) {
  std::size_t i = first_non_blank(line);
  if (i == std::string::npos) return false;
  std::string name;
  if (line[i] == '"' || line[i] == '\'') {
    const char q = line[i];
    const std::size_t close = line.find(q, i + 1);
    if (close == std::string::npos) return false;
    name = line.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    const std::size_t end = line.find_first_of(" \t=", i);
    if (end == std::string::npos) return false;
    name = line.substr(i, end - i);
    i = end;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return name == key && i < line.size() && line[i] == '=';
}

// The whole file; false when it exists but cannot be read (it must then not be overwritten).
bool read_existing(const fs::path &path, std::string &text) {
  const PsxFileStatus st = psx_read_regular_file(path.c_str(), kPsxTextFileLimit, &text);
  if (st == PsxFileStatus::Missing) {
    text.clear();
    return true;
  }
  return st == PsxFileStatus::Ok;
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path &path, const char *key_c, bool value) {
  if (!key_c || !*key_c) return false;
  const std::string key = key_c;
  std::string text;
  if (!read_existing(path, text)) return false;
  const std::string new_line = key + " = " + (value ? "true" : "false");
  const bool ended_with_lf = !text.empty() && text.back() == '\n';

  std::vector<std::string> lines;
  {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t lf = text.find('\n', start);
      if (lf == std::string::npos) lf = text.size();
      std::string line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      start = lf + 1;
    }
  }

  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (is_header(lines[i]) && header_name(lines[i]) == "controller") {
      header = i;
      break;
    }

  std::string out;
  if (header == lines.size()) {
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + new_line + "\n";
  } else {
    std::size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    bool replaced = false;
    for (std::size_t i = header + 1; i < end; ++i) {
      if (is_comment(lines[i])) continue;
      if (assigns_key(lines[i], key)) {
        lines[i] = new_line;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // After the section's last non-blank line, so blank lines before the next header stay
      // below the new key.
      std::size_t insert_at = header + 1;
      for (std::size_t i = header + 1; i < end; ++i)
        if (!is_blank(lines[i])) insert_at = i + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (ended_with_lf) out += '\n';
  }
  return psx_write_file_atomic(path, out);
}

}  // namespace VantrelV4
