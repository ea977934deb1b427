// Executable folder, upward search and the one-line remembered-choice files.
#include "host/startup/startup_paths.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "host/startup/host_paths.h"
#include "core/shown_text.h"

namespace fs = std::filesystem;

bool path_exists(const fs::path &p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}

bool path_is_regular_file(const fs::path &p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec) && !ec;
}

fs::path absolute_or_same(const fs::path &p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

fs::path exe_dir_from_argv(const char *argv0) {
  char folder[PATH_MAX];
  return fs::path(host_exe_folder(argv0, folder, int(sizeof folder))).lexically_normal();
}

fs::path find_upward(const fs::path &start, const fs::path &relative) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (;;) {
    if (path_exists(dir / relative)) return dir;
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return {};
}

fs::path sidecar_cfg_path(const char *argv0, const char *name) {
  const fs::path dir = exe_dir_from_argv(argv0);
  return dir.empty() ? fs::path(name) : dir / name;
}

fs::path resolve_existing_runtime_path(const char *text, const char *argv0) {
  if (!text || !text[0]) return {};
  const fs::path p(text);
  if (p.has_root_directory()) return path_exists(p) ? absolute_or_same(p) : fs::path();
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  const fs::path beside = absolute_or_same(exe_dir / p);
  if (path_exists(beside)) return beside;
  const fs::path found = find_upward(exe_dir, p);
  if (!found.empty()) return absolute_or_same(found / p);
  return {};
}

// A remembered choice is one path and its line end; anything much larger is not one.
static constexpr std::uint64_t kChoiceFileLimit = 64 * 1024;

// The choices made in this run, by file: their writes may still be under way in a folder that does
// not answer, and the run goes by what was chosen, not by what the file held before.
static std::map<std::string, fs::path> &chosen_this_run() {
  static std::map<std::string, fs::path> chosen;
  return chosen;
}

void note_cached_path_chosen(const char *argv0, const char *name, const fs::path &path) {
  chosen_this_run()[sidecar_cfg_path(argv0, name).string()] = path;
}

fs::path read_cached_path(const char *argv0, const char *name) {
  const fs::path file = sidecar_cfg_path(argv0, name);
  if (auto it = chosen_this_run().find(file.string()); it != chosen_this_run().end()) return it->second;
  std::string text, why;
  const PsxFileStatus status = psx_read_regular_file(file.c_str(), kChoiceFileLimit, &text, &why);
  if (status != PsxFileStatus::Ok) {
    if (status != PsxFileStatus::Missing)
      std::fprintf(stderr, "vantrel: ignoring the remembered choice %s: %s\n", psx_shown_text(file.string()).c_str(),
                   why.c_str());
    return {};
  }
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? fs::path() : fs::path(line);
}

std::string cached_path_refusal(const char *what, const char *file, const std::string &path) {
  if (path.find_first_of("\r\n") == std::string::npos) return std::string();
  return std::string(what) + " \"" + psx_shown_text(path) + "\" cannot be remembered: its name holds a line break, which " +
         file + " cannot hold. Rename it, then choose it again.";
}

bool write_cached_path(const char *argv0, const char *name, const fs::path &path, std::string *error) {
  const std::string why = cached_path_refusal(std::strcmp(name, "bios.cfg") == 0 ? "The BIOS" : "The disc image", name,
                                              path.string());
  if (!why.empty()) {
    std::fprintf(stderr, "vantrel: %s\n", why.c_str());
    if (error) *error = why;
    errno = 0;  // a refusal of the name, not of the system
    return false;
  }
  // Through a temporary file and a rename: a run killed mid-write keeps the earlier choice.
  return psx_write_file_atomic(sidecar_cfg_path(argv0, name).string(), path.string() + "\n", error);
}
