// The Nintendo 64 bind store: input.cfg.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ini_text.h"
#include "core/atomic_file.h"
#include "launcher/bindings/other_binds.h"

namespace {

// Keeps keyboard and gamepad bindings in one table, indexed by device, input and column, and
// mirrors it to a text file. The first get, set or reset loads the file over the built-in
// defaults; a set or reset then changes the table and rewrites the whole file from it. The parser
// and the writer share the name tables, so the order of those tables must match the indices that
// callers pass.
constexpr int kInputs = 18;

// The kind decides how the code is read: an SDL scancode for 1, a button number for 2 and 5, an
// axis number for 3, 4, 6 and 7.
struct Bind {
  int kind, code;
};

const char *const kInputNames[kInputs] = {"A",      "B",       "Z",       "START",  "DPAD_UP",  "DPAD_DOWN",
                                          "DPAD_LEFT", "DPAD_RIGHT", "L",    "R",      "C_UP",     "C_DOWN",
                                          "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

constexpr Bind kNone = {0, -1};
// [device][input][column]
const Bind kDefaults[2][kInputs][2] = {
    {{{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
     {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone}, {{1, 8}, kNone}, {{1, 12}, kNone}, {{1, 14}, kNone},
     {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone}, {{1, 22}, kNone}, {{1, 4}, kNone}, {{1, 7}, kNone}},
    {{{2, 0}, kNone}, {{2, 1}, kNone}, {{3, 4}, {3, 5}}, {{2, 6}, kNone}, {{2, 11}, kNone}, {{2, 12}, kNone},
     {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone}, {{2, 10}, kNone}, {{4, 3}, kNone}, {{3, 3}, kNone},
     {{4, 2}, kNone}, {{3, 2}, kNone}, {{4, 1}, kNone}, {{3, 1}, kNone}, {{4, 0}, kNone}, {{3, 0}, kNone}},
};

// Indexed by Bind::kind, in the order oui_n64_binds_label switches on. Moving an entry would make
// saved lines load as another kind.
const char *const kKindNames[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

Bind s_binds[2][kInputs][2];
bool s_loaded = false;

bool in_range(int device, int input, int column) {
  return device >= 0 && device < 2 && input >= 0 && input < kInputs && column >= 0 && column < 2;
}

// Turns "pad.C_UP.0=axis-:3" into device 1, input 10, column 0, kind 4, code 3. A line that fails
// a check is dropped whole and leaves the table as it was. Names must match in case, and spaces
// are not trimmed.
void parse_line(const std::string &line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string left = line.substr(0, eq), field = line.substr(eq + 1);
  // Two separate dots are required, so "kb.A=key:27" is dropped.
  const size_t first = left.find('.'), last = left.rfind('.');
  if (first == std::string::npos || first == last) return;
  const std::string dev = left.substr(0, first), input = left.substr(first + 1, last - first - 1),
                    idx = left.substr(last + 1);
  const int device = dev == "kb" ? 0 : (dev == "pad" ? 1 : -1);
  int in = -1;
  for (int i = 0; i < kInputs; ++i)
    if (input == kInputNames[i]) in = i;
  if (device < 0 || in < 0 || (idx != "0" && idx != "1")) return;
  const int column = idx[0] - '0';
  Bind b = kNone;
  if (field != "none") {
    const size_t colon = field.find(':');
    if (colon == std::string::npos || colon + 1 >= field.size()) return;
    const std::string kind = field.substr(0, colon);
    char *end = nullptr;
    const long n = std::strtol(field.c_str() + colon + 1, &end, 10);
    // strtol stops at the first character that is not part of the number, so "key:27x" is refused
    // here.
    if (*end) return;
    b.kind = 0;
    for (int k = 1; k < 8; ++k)
      if (kind == kKindNames[k]) b.kind = k;
    if (!b.kind) return;
    b.code = int(n);
  }
  // An alternate's line must follow its primary's, or the clearing below removes it. That clearing
  // also stops the keyboard Z's default alternate, 44, from coming back when the file holds only
  // "kb.Z.0".
  s_binds[device][in][column] = b;
  // A primary named without an alternate leaves no alternate.
  if (column == 0) s_binds[device][in][1] = kNone;
}

// Builds the file from the table alone, so hand-written comments and lines the parser skipped do
// not survive. Column 0 goes out before column 1, the order parse_line needs.
void write_file(const char *path) {
  std::string out =
      "# Cobbleton input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[96];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kInputs; ++i)
      for (int c = 0; c < 2; ++c) {
        const Bind b = s_binds[d][i][c];
        if (b.kind == 0) continue;  // an input without lines keeps its default at the next load
        if (b.kind > 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", d ? "pad" : "kb", kInputNames[i], c);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", d ? "pad" : "kb", kInputNames[i], c, kKindNames[b.kind], b.code);
        out += line;
      }
  psx_write_file_atomic(path, out);
}

// The path counts for loading only the first time; after that the table in memory is used whatever
// path is passed.
void ensure(const char *path) {
  if (!s_loaded) oui_n64_binds_init(path);
}

}  // namespace

// The loaded flag is set before the read, so a file that cannot be read leaves the defaults in use
// and ensure() does not try again. Nothing is written here: the file is first created by a set or
// a reset.
void oui_n64_binds_init(const char *path) {
  std::memcpy(s_binds, kDefaults, sizeof s_binds);
  s_loaded = true;
  std::string text;
  if (ini_read_file(path, &text) != IniFileStatus::ok) return;
  // Line ends are stripped before parsing, since a trailing carriage return would fail both the
  // number check and the comparison with "none".
  for (std::string line : ini_split_reads(text, 255)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    parse_line(line);
  }
}

// An index out of range reads as kind 0, code -1. Either output pointer may be null.
void oui_n64_binds_get(const char *path, int device, int input, int column, int *kind, int *code) {
  ensure(path);
  const Bind b = in_range(device, input, column) ? s_binds[device][input][column] : kNone;
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void oui_n64_binds_set(const char *path, int device, int input, int column, int kind, int code) {
  ensure(path);
  if (!in_range(device, input, column)) return;
  s_binds[device][input][column] = Bind{kind, code};
  write_file(path);
}

// Restores both columns of every input of one device; the other device keeps its bindings, though
// its lines are written again too.
void oui_n64_binds_reset_device(const char *path, int device) {
  ensure(path);
  if (device < 0 || device > 1) return;
  std::memcpy(s_binds[device], kDefaults[device], sizeof s_binds[device]);
  write_file(path);
}

void oui_n64_binds_label(int kind, int code, char *out, int size) {
  if (!out || size <= 0) return;
  static const char *const kButtons[15] = {"A",  "B",  "X",  "Y",  "Back",     "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // Both tables follow SDL's axis order, where positive Y points down. A trigger moves one way
  // only, so it has the same name in both.
  static const char *const kPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char *const kNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  const size_t n = size_t(size);
  switch (kind) {
    case 1: {
      // SDL returns an empty string for a scancode it has no name for, hence the second test and
      // the "Key 200" style of fallback.
      const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
      if (name && *name)
        std::snprintf(out, n, "%s", name);
      else
        std::snprintf(out, n, "Key %d", code);
      return;
    }
    case 2: std::snprintf(out, n, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button"); return;
    case 3: std::snprintf(out, n, "%s", code >= 0 && code < 6 ? kPos[code] : "Axis+"); return;
    case 4: std::snprintf(out, n, "%s", code >= 0 && code < 6 ? kNeg[code] : "Axis-"); return;
    case 5: std::snprintf(out, n, "Btn %d", code); return;
    case 6: std::snprintf(out, n, "Axis %d+", code); return;
    case 7: std::snprintf(out, n, "Axis %d-", code); return;
    default: std::snprintf(out, n, "\xE2\x80\x94"); return;
  }
}
