// A BIOS path as the user wrote it becomes an existing image file: a model name such as
// SCPH-1001.BIN also finds scph1001.rom or bios/scph1001.bin beside it. Start-up and the BIOS
// profile reader resolve paths the same way.
#include "config/bios_rom_path.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first regular .bin/.rom file in dir whose model token is token.
fs::path scan_for_token(const fs::path &dir, const std::string &token) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry &e = *it;
    std::error_code ec2;
    bool regular;
    const fs::file_type t = e.symlink_status(ec2).type();
    if (ec2 || t == fs::file_type::symlink || t == fs::file_type::unknown || t == fs::file_type::none)
      regular = fs::is_regular_file(e.path(), ec2) && !ec2;
    else
      regular = t == fs::file_type::regular;
    if (!regular) continue;
    const std::string ext = lower_ascii(e.path().extension().string());
    if (ext != ".bin" && ext != ".rom") continue;
    if (VantrelV4::bios_model_token(e.path()) == token) return e.path();
  }
  return {};
}

}  // namespace

namespace VantrelV4 {

std::string bios_model_token(const fs::path &path) {
  std::string stem = path.filename().stem().string();
  const std::size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

fs::path resolve_bios_rom(const fs::path &path) {
  if (path.empty()) return path;
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
  const std::string token = bios_model_token(path);
  const fs::path parent = path.parent_path();
  fs::path hit = scan_for_token(parent.empty() ? fs::path(".") : parent, token);
  if (hit.empty()) hit = scan_for_token(parent / "bios", token);
  if (hit.empty()) return path;
  return parent.empty() ? hit.filename() : hit;
}

}  // namespace VantrelV4
