// Editing one boolean of game.toml's [controller] table in place: the rest of the file, its
// comments and its layout stay as the user wrote them.
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "config/config_file_write.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

std::size_t first_non_blank(const std::string &line) { return line.find_first_not_of(" \t"); }

bool is_blank(const std::string &line) { return first_non_blank(line) == std::string::npos; }

bool is_header(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '[';
}

std::string header_name(const std::string &line) {
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
  return line.substr(open + 1, close - open - 1);
}

bool is_comment(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '#';
}

bool assigns_key(const std::string &line, const std::string &key) {
  const std::size_t i = first_non_blank(line);
  if (i == std::string::npos) return false;
  const std::string rest = line.substr(i);
  return rest.rfind(key + " =", 0) == 0 || rest.rfind(key + "=", 0) == 0;
}

// The whole file; false when it exists but cannot be read (it must then not be overwritten).
bool read_existing(const fs::path &path, std::string &text) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    text.clear();
    return true;
  }
  if (ec || fs::is_directory(st)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
  return config_write_file_atomic(path, out);
}

}  // namespace VantrelV4
