#include "disc/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "core/regular_file.h"
#include "core/shown_text.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// Far more than the 99 tracks a sheet can list need.
constexpr std::uint64_t kCueSheetMaxBytes = 1u << 20;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// One CD second holds 75 sectors, one minute 60 seconds.
u32 msf_to_sectors(int m, int s, int f) {
  return static_cast<u32>(m) * 4500u + static_cast<u32>(s) * 75u + static_cast<u32>(f);
}

bool equal_ci(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// First whitespace-separated word at or after pos; npos start when there is none.
std::string first_word(const std::string &s, size_t pos, size_t *word_start) {
  size_t i = pos;
  while (i < s.size() && is_blank(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !is_blank(s[j])) ++j;
  *word_start = (i < s.size()) ? i : std::string::npos;
  return s.substr(i < s.size() ? i : s.size(), j - i);
}

bool file_exists_not_dir(const fs::path &p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Handles a FILE line, p just past the command word; returns false when the line is skipped.
bool parse_file_line(const std::string &line, size_t p, const fs::path &folder, CueFileRef *out) {
  std::string name;
  size_t rest;
  size_t quote = line.find('"', p);
  if (quote != std::string::npos) {
    size_t close = line.find('"', quote + 1);
    if (close == std::string::npos) return false;
    name = line.substr(quote + 1, close - quote - 1);
    if (name.empty()) return false;
    rest = close + 1;
  } else {
    size_t start;
    name = first_word(line, p, &start);
    if (name.empty()) return false;
    rest = line.find(name, p) + name.size();
  }
  size_t type_start;
  std::string type = first_word(line, rest, &type_start);
  out->name = name;
  out->binary = type.size() == 6 && equal_ci(type, "BINARY");
  out->resolved = resolve_cue_relative_file(folder, name);
  out->exists = file_exists_not_dir(out->resolved);
  return true;
}

}  // namespace

bool CueSheet::usable() const {
  if (!parsed || files.empty()) return false;
  for (const CueFileRef &f : files) {
    if (!f.binary || !f.exists) return false;
  }
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef &f : files) {
    if (!f.binary) return true;
  }
  return false;
}

u64 CueSheet::data_file_index() const {
  for (const CueTrackRef &t : tracks) {
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  }
  return 0;
}

CueSheet parse_cue_sheet(const fs::path &path) {
  CueSheet sheet;
  std::string text;
  // A cue sheet is a few kilobytes of text; a FIFO or device named .cue must not hang the scan
  // that looks for the sheet owning an image.
  if (psx_read_regular_file(path.c_str(), kCueSheetMaxBytes, &text) != PsxFileStatus::Ok) return sheet;
  // Windows editors save a sheet in UTF-8 with a byte-order mark, which would glue itself to the
  // first line's command word and hide that line's FILE.
  if (text.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0)
    text.erase(0, sizeof kUtf8ByteOrderMark - 1);
  std::istringstream in(text);
  sheet.parsed = true;
  const fs::path folder = path.parent_path();

  int track = -1;
  bool audio = false;
  bool has_index0 = false;
  u32 index0 = 0;
  u32 pregap = 0;

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string upper = line;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t command_at = 0;
    // Only the first word is the command: a CD-TEXT line such as TITLE "Profile" is no FILE line.
    const std::string command = first_word(upper, 0, &command_at);

    if (command == "FILE") {
      CueFileRef ref;
      if (parse_file_line(line, command_at + 4, folder, &ref)) sheet.files.push_back(std::move(ref));
      // A FILE line starts a new file: whatever track was open loses its pending INDEX lines.
      track = -1;
      has_index0 = false;
      index0 = 0;
      pregap = 0;
      continue;
    }

    int number = 0;
    char type[32] = {};
    if (command == "TRACK" && std::sscanf(upper.c_str(), " TRACK %d %31s", &number, type) == 2) {
      track = number;
      audio = std::string(type).find("AUDIO") != std::string::npos;
      has_index0 = false;
      index0 = 0;
      pregap = 0;
      continue;
    }

    int idx = 0, m = 0, s = 0, f = 0;
    if (command == "PREGAP" && std::sscanf(upper.c_str(), " PREGAP %d:%d:%d", &m, &s, &f) == 3 && track > 0) {
      if (m >= 0 && s >= 0 && f >= 0 && m < 100 && s < 60 && f < 75) pregap = msf_to_sectors(m, s, f);
      continue;
    }
    if (command == "POSTGAP" && std::sscanf(upper.c_str(), " POSTGAP %d:%d:%d", &m, &s, &f) == 3 &&
        !sheet.tracks.empty()) {
      // POSTGAP follows the track's INDEX lines; it belongs to the track read last.
      if (m >= 0 && s >= 0 && f >= 0 && m < 100 && s < 60 && f < 75) sheet.tracks.back().postgap = msf_to_sectors(m, s, f);
      continue;
    }
    if (command == "INDEX" && std::sscanf(upper.c_str(), " INDEX %d %d:%d:%d", &idx, &m, &s, &f) == 4 && track > 0 &&
        !sheet.files.empty()) {
      u32 pos = msf_to_sectors(m, s, f);
      if (idx == 0) {
        index0 = pos;
        has_index0 = true;
      } else if (idx == 1) {
        CueTrackRef t;
        t.number = track;
        t.audio = audio;
        t.file_index = sheet.files.size() - 1;
        t.index1 = pos;
        t.index0 = has_index0 ? index0 : 0;
        t.has_index0 = has_index0;
        t.pregap = pregap;
        sheet.tracks.push_back(t);
        track = -1;
      }
    }
  }
  return sheet;
}

std::string cue_sheet_refusal(const fs::path &path, const CueSheet &sheet) {
  const std::string sheet_name = "The cue sheet \"" + psx_shown_text(path.filename().string()) + "\"";
  if (!sheet.parsed) return sheet_name + " could not be read.";
  if (sheet.has_non_binary_file())
    return sheet_name +
           " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
           "mounted.";
  if (sheet.files.empty()) return sheet_name + " names no FILE.";
  std::string missing;
  for (const CueFileRef &f : sheet.files) {
    if (f.exists) continue;
    if (!missing.empty()) missing += ", ";
    missing += "\"" + psx_shown_text(f.name) + "\"";
  }
  return sheet_name + " references files that are not next to it: " + missing + ".";
}

fs::path resolve_cue_relative_file(const fs::path &folder, const std::string &name) {
  std::string n = name;
  for (char &c : n) {
    if (c == '\\') c = '/';
  }
  fs::path given(n);
  fs::path candidate = given.has_root_directory() ? given : folder / given;
  std::error_code ec;
  if (fs::exists(fs::status(candidate, ec))) return candidate;

  fs::path parent = candidate.parent_path();
  if (parent.empty()) parent = ".";
  ec.clear();
  if (fs::is_directory(parent, ec) && !ec) {
    const std::string want = candidate.filename().string();
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (equal_ci(it->path().filename().string(), want)) return it->path();
    }
  }
  return candidate;
}

bool path_has_extension_ci(const fs::path &path, const std::string &ext) {
  // The extension is the last dot of the file name and what follows it, so ".cue" alone counts.
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  return equal_ci(dot == std::string::npos ? std::string() : name.substr(dot), ext);
}

}  // namespace VantrelV4
