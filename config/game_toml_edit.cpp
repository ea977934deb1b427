// Editing one boolean of game.toml's [controller] table in place: the rest of the file, its
// comments and its layout stay as the user wrote them.
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "config/user_settings.h"
#include "config/toml_lines.h"
#include "core/regular_file.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// The whole file; false when it exists but cannot be read (it must then not be overwritten).
bool read_existing(const fs::path &path, std::string &text, std::string *error) {
  std::string why;
  const PsxFileStatus st = psx_read_regular_file(path.c_str(), kPsxTextFileLimit, &text, &why);
  if (st == PsxFileStatus::Missing) {
    text.clear();
    return true;
  }
  if (st != PsxFileStatus::Ok && error) *error = "cannot read " + path.string() + ": " + why;
  return st == PsxFileStatus::Ok;
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path &path, const char *key_c, bool value, std::string *error) {
  if (!key_c || !*key_c) {
    if (error) *error = "no key to set";
    return false;
  }
  const std::string key = key_c;
  std::string text;
  if (!read_existing(path, text, error)) return false;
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
    if (toml_line_is_header(lines[i]) && toml_header_name(lines[i]) == "controller") {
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
    while (end < lines.size() && !toml_line_is_header(lines[end])) ++end;
    bool replaced = false;
    for (std::size_t i = header + 1; i < end; ++i) {
      if (toml_line_is_comment(lines[i])) continue;
      if (toml_line_assigns(lines[i], key)) {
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
        if (!toml_line_is_blank(lines[i])) insert_at = i + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (ended_with_lf) out += '\n';
  }
  return psx_write_file_atomic(path, out, error);
}

}  // namespace VantrelV4
