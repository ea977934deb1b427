#include "disc/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <optional>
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

constexpr u32 kSectorsPerSecond = 75;
constexpr u32 kSecondsPerMinute = 60;
constexpr u32 kSectorsPerMinute = kSectorsPerSecond * kSecondsPerMinute;
// A disc time and an index number are two decimal digits each on the disc itself.
constexpr size_t kMaxFieldDigits = 2;
// A line is quoted in a fault at most this long: a damaged sheet can hold a line of any length.
constexpr size_t kMaxQuotedLine = 48;

// A field of one or two decimal digits, nothing else (no sign, no blank).
bool read_two_digits(const std::string &text, u32 *value) {
  if (text.empty() || text.size() > kMaxFieldDigits) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<u32>(c - '0');
  }
  return true;
}

// mm:ss:ff as the disc counts time: 60 seconds a minute, 75 frames (sectors) a second.
bool read_cue_time(const std::string &word, u32 *sectors) {
  const size_t a = word.find(':');
  const size_t b = a == std::string::npos ? a : word.find(':', a + 1);
  if (b == std::string::npos) return false;
  u32 m = 0, s = 0, f = 0;
  if (!read_two_digits(word.substr(0, a), &m) || !read_two_digits(word.substr(a + 1, b - a - 1), &s) ||
      !read_two_digits(word.substr(b + 1), &f) || s >= kSecondsPerMinute || f >= kSectorsPerSecond)
    return false;
  *sectors = m * kSectorsPerMinute + s * kSectorsPerSecond + f;
  return true;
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

std::vector<std::string> words_of(const std::string &s) {
  std::vector<std::string> words;
  size_t at = 0, start = 0;
  for (std::string w = first_word(s, at, &start); start != std::string::npos; w = first_word(s, at, &start)) {
    words.push_back(w);
    at = start + w.size();
  }
  return words;
}

// The line as a fault quotes it: without its surrounding blanks, control bytes escaped, cut short.
std::string quoted_line(const std::string &line) {
  size_t from = 0, to = line.size();
  while (from < to && is_blank(line[from])) ++from;
  while (to > from && is_blank(line[to - 1])) --to;
  std::string text = line.substr(from, to - from);
  if (text.size() > kMaxQuotedLine) text = text.substr(0, kMaxQuotedLine - 3) + "...";
  return psx_shown_text(text);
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

// The track the last TRACK line opened, while the INDEX lines after it are read. A FILE line
// closes it: whatever it had not placed yet is lost with it.
struct OpenTrack {
  int number = -1;
  bool audio = false;
  bool placed = false;  // its INDEX 01 was read: the sheet lists it, and later INDEX lines place nothing
  // The last of its INDEX lines read so far (-1 before the first), for their order.
  int last_index = -1;
  u32 last_index_at = 0;
  // What comes before its INDEX 01.
  bool has_index0 = false;
  u32 index0 = 0;
  u32 index0_line = 0;
  u32 pregap = 0;

  bool open() const { return number > 0; }
};

// Reads a sheet line by line into a CueSheet: FILE lines add files, TRACK lines open tracks, INDEX
// lines place them, PREGAP and POSTGAP add silence to them; the first line that breaks what a
// sheet can say becomes its fault, and the lines after it are read all the same.
class CueSheetReader {
 public:
  CueSheetReader(CueSheet *sheet, fs::path folder) : sheet_(*sheet), folder_(std::move(folder)) {}

  void read_line(std::string line) {
    ++line_number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string upper = line;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t command_at = 0;
    // Only the first word is the command: a CD-TEXT line such as TITLE "Profile" is no FILE line.
    const std::string command = first_word(upper, 0, &command_at);
    if (command == "FILE")
      read_file(line, command_at + 4);
    else if (command == "TRACK")
      read_track(line, upper);
    else if (command == "INDEX" || command == "PREGAP" || command == "POSTGAP")
      read_timed(command, line, upper);
  }

 private:
  void fault(const std::string &why) {
    if (sheet_.fault.empty()) sheet_.fault = "line " + std::to_string(line_number_) + ": " + why;
  }

  void read_file(const std::string &line, size_t after_command) {
    CueFileRef ref;
    if (parse_file_line(line, after_command, folder_, &ref)) sheet_.files.push_back(std::move(ref));
    open_ = OpenTrack{};
  }

  void read_track(const std::string &line, const std::string &upper) {
    int number = 0;
    char type[32] = {};
    if (std::sscanf(upper.c_str(), " TRACK %d %31s", &number, type) != 2) return;
    if (last_track_ && number <= *last_track_)
      fault(quoted_line(line) + " follows TRACK " + cue_number_text(*last_track_) + ": a disc's tracks go up in order");
    last_track_ = number;
    open_ = OpenTrack{};
    open_.number = number;
    open_.audio = std::string(type).find("AUDIO") != std::string::npos;
  }

  // INDEX nn mm:ss:ff, PREGAP mm:ss:ff and POSTGAP mm:ss:ff.
  void read_timed(const std::string &command, const std::string &line, const std::string &upper) {
    // Every time is checked wherever it stands: a sign, a third digit, a second of 60 or a frame
    // of 75 is no place on a disc, and taken as it came it once made a disc of four billion
    // sectors.
    const std::vector<std::string> words = words_of(upper);
    const size_t time_word = command == "INDEX" ? 2 : 1;
    u32 at = 0;
    if (words.size() > time_word && !read_cue_time(words[time_word], &at)) {
      fault(quoted_line(line) + " is not a time of the form mm:ss:ff");
      return;
    }
    u32 index = 0;
    if (words.size() != time_word + 1 || (command == "INDEX" && !read_two_digits(words[1], &index))) {
      fault(quoted_line(line) + " is not of the form " + command + (command == "INDEX" ? " nn" : "") + " mm:ss:ff");
      return;
    }
    if (command == "PREGAP") {
      if (open_.open() && !open_.placed) open_.pregap = at;
    } else if (command == "POSTGAP") {
      // POSTGAP follows the track's INDEX lines; it belongs to the track read last.
      if (!sheet_.tracks.empty()) sheet_.tracks.back().postgap = at;
    } else {
      read_index(static_cast<int>(index), at, line);
    }
  }

  void read_index(int index, u32 at, const std::string &line) {
    if (!open_.open() || sheet_.files.empty()) return;
    check_index_order(index, at, line);
    open_.last_index = index;
    open_.last_index_at = at;
    if (open_.placed) return;
    if (index == 0) {
      open_.index0 = at;
      open_.index0_line = line_number_;
      open_.has_index0 = true;
    } else if (index == 1) {
      CueTrackRef t;
      t.number = open_.number;
      t.audio = open_.audio;
      t.file_index = sheet_.files.size() - 1;
      t.index1 = at;
      t.index0 = open_.has_index0 ? open_.index0 : 0;
      t.has_index0 = open_.has_index0;
      t.pregap = open_.pregap;
      t.line = open_.has_index0 ? open_.index0_line : line_number_;
      t.index1_line = line_number_;
      sheet_.tracks.push_back(t);
      open_.placed = true;
    }
  }

  // A track's indexes go up in number and never back in time, and its first one lies after the
  // INDEX 01 of the track before it in the same file.
  void check_index_order(int index, u32 at, const std::string &line) {
    const OpenTrack &t = open_;
    if (index <= t.last_index) {
      fault(quoted_line(line) + " follows INDEX " + cue_number_text(t.last_index) + " of TRACK " +
            cue_number_text(t.number) + ": a track's indexes go up in order");
    } else if (t.last_index >= 0 && at < t.last_index_at) {
      fault(quoted_line(line) + " lies before INDEX " + cue_number_text(t.last_index) + " of TRACK " +
            cue_number_text(t.number) + " at " + cue_time_text(t.last_index_at));
    } else if (t.last_index < 0 && !sheet_.tracks.empty() &&
               sheet_.tracks.back().file_index == sheet_.files.size() - 1 && at <= sheet_.tracks.back().index1) {
      // The earlier track would hold no sector of its own.
      fault("TRACK " + cue_number_text(t.number) + " begins at " + cue_time_text(at) + ", not after TRACK " +
            cue_number_text(sheet_.tracks.back().number) + " at " + cue_time_text(sheet_.tracks.back().index1) +
            " in the same file");
    }
  }

  CueSheet &sheet_;
  const fs::path folder_;
  u32 line_number_ = 0;
  std::optional<int> last_track_;  // the last TRACK line's number, for the order of the tracks
  OpenTrack open_;
};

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
  sheet.parsed = true;
  CueSheetReader reader(&sheet, path.parent_path());
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) reader.read_line(line);
  return sheet;
}

std::string cue_number_text(i64 n) { return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n); }

std::string cue_time_text(u32 sectors) {
  return cue_number_text(sectors / kSectorsPerMinute) + ":" +
         cue_number_text(sectors / kSectorsPerSecond % kSecondsPerMinute) + ":" +
         cue_number_text(sectors % kSectorsPerSecond);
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
