// The Genesis bind store (settings.ini [input.p1]/[input.p2]) and the Game Boy bind store
// (runtime_prefs.ini): both rewrite only their own lines of a file the game's runtime shares.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "config/ini_text.h"
#include "launcher/bindings/other_binds.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string skip_blanks(const std::string &s) {
  size_t a = 0;
  while (a < s.size() && is_blank(s[a])) ++a;
  return s.substr(a);
}

// The line sets name: after leading blanks, the name, optional blanks, "=".
bool line_sets(const std::string &line, const std::string &name) {
  // The name must be followed by blanks and "=", so "key.A" matches "key.A = 29" but not "key.AB =
  // 29". A line commented out with ";" or "#" does not match either, as the name has to come
  // first.
  const std::string t = skip_blanks(line);
  if (t.compare(0, name.size(), name) != 0) return false;
  size_t i = name.size();
  while (i < t.size() && is_blank(t[i])) ++i;
  return i < t.size() && t[i] == '=';
}

// Lets genesis_write_player find the last line of a section that isn't blank, so that new lines go
// above the blank lines closing it.
bool holds_text(const std::string &line) {
  for (char c : line)
    if (!is_blank(c)) return true;
  return false;
}

void write_lines(const char *path, const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  psx_write_file_atomic(path, out);
}

// ---- Genesis ----

struct Pad {
  // kind 1 is a button and kind 2 an axis; any other kind is unbound. direction is -1 or 1 for an
  // axis and 0 otherwise.
  int kind, code, direction;
};

// The index into this list is the button number in all the Genesis tables. The names form the
// file's keys and are compared with case.
const char *const kGenesisButtons[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
const int kGenesisKeys[2][12] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                 {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
// SDL game controller button numbers, the same for both players; 11, for instance, is D-pad up.
const int kGenesisPadButtons[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int s_gen_keys[2][12];
Pad s_gen_pads[2][12];
// There is one table whatever path is passed: once it is loaded, a getter given another path still
// answers from memory. Only a direct call of oui_genesis_binds_init reads a file again.
bool s_gen_loaded = false;

void genesis_defaults(int player) {
  for (int b = 0; b < 12; ++b) {
    s_gen_keys[player][b] = kGenesisKeys[player][b];
    s_gen_pads[player][b] = Pad{1, kGenesisPadButtons[b], 0};
  }
}

void genesis_ensure(const char *path) {
  if (!s_gen_loaded) oui_genesis_binds_init(path);
}

// Players count from 0 here, unlike the 1 and 2 of the generic keyboard table.
bool genesis_in_range(int player, int button) { return player >= 0 && player < 2 && button >= 0 && button < 12; }

// Reads the file afresh and replaces or adds just this player's 24 lines, so that what the runtime
// wrote to other lines since the load is kept. A null path leaves the change in memory only.
void genesis_write_player(const char *path, int player) {
  if (!path) return;
  std::string text;
  ini_read_whole(path, &text);
  std::vector<std::string> lines = ini_split_lines(text);
  // Two parallel lists: names[n] finds the existing line that wanted[n] replaces. Keys come first,
  // then pads.
  std::vector<std::string> names, wanted;
  char buf[96];
  for (int b = 0; b < 12; ++b) {
    names.push_back(std::string("key.") + kGenesisButtons[b]);
    std::snprintf(buf, sizeof buf, "key.%s = %d", kGenesisButtons[b], s_gen_keys[player][b]);
    wanted.push_back(buf);
  }
  for (int b = 0; b < 12; ++b) {
    const Pad &p = s_gen_pads[player][b];
    // The forms are "button:11", "axis:4:-" and "none", which oui_genesis_binds_init parses back.
    char value[32];
    if (p.kind == 1)
      std::snprintf(value, sizeof value, "button:%d", p.code);
    else if (p.kind == 2)
      std::snprintf(value, sizeof value, "axis:%d:%c", p.code, p.direction < 0 ? '-' : '+');
    else
      std::snprintf(value, sizeof value, "none");
    names.push_back(std::string("pad.") + kGenesisButtons[b]);
    std::snprintf(buf, sizeof buf, "pad.%s = %s", kGenesisButtons[b], value);
    wanted.push_back(buf);
  }
  const std::string header = "[input.p" + std::to_string(player + 1) + "]";
  // open equal to lines.size() means the section was not found.
  size_t open = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (skip_blanks(lines[i]).rfind(header, 0) == 0) {
      open = i;
      break;
    }
  if (open == lines.size()) {
    // Sets the new section off with a blank line, unless the file is empty or already ends with
    // one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const std::string &w : wanted) lines.push_back(w);
    return write_lines(path, lines);
  }
  for (size_t n = 0; n < wanted.size(); ++n) {
    // The section's end is searched again for each name, because an insert in an earlier round
    // moves it down by one.
    size_t end = open + 1;
    while (end < lines.size() && !(lines[end].size() && lines[end][0] == '[')) ++end;
    // hit == end stands for "no such line yet". last_text starts at the header, so in an empty
    // section the first new line lands right below it.
    size_t hit = end, last_text = open;
    // Example: with the header at 10, text at 11 and 12, a blank at 13 and the next section at 14,
    // a missing key is inserted at 13, above the blank. If a key occurs twice, the first line is
    // the one replaced.
    for (size_t i = open + 1; i < end; ++i) {
      if (hit == end && line_sets(lines[i], names[n])) hit = i;
      if (holds_text(lines[i])) last_text = i;
    }
    if (hit != end)
      lines[hit] = wanted[n];
    else
      lines.insert(lines.begin() + std::ptrdiff_t(last_text + 1), wanted[n]);
  }
  write_lines(path, lines);
}

// ---- Game Boy ----

const char *const kGbKeys[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kGbDefaults[8] = {82, 81, 80, 79, 29, 27, 40, 42};
int s_gb[8];
bool s_gb_loaded = false;

void gb_ensure(const char *path) {
  if (!s_gb_loaded) oui_gb_binds_init(path);
}

// This file is searched without regard to sections: the first line that sets a key is replaced
// wherever it stands, and a key without a line is appended at the end.
void gb_write(const char *path) {
  if (!path) return;
  std::string text;
  ini_read_whole(path, &text);
  std::vector<std::string> lines = ini_split_lines(text);
  for (int k = 0; k < 8; ++k) {
    const std::string key = std::string("keyboard.") + kGbKeys[k] + ".0";
    // Code 0 is written as "none", any other as for example "keyboard.up.0=key:82".
    const std::string line = key + (s_gb[k] ? "=key:" + std::to_string(s_gb[k]) : std::string("=none"));
    bool replaced = false;
    for (std::string &l : lines)
      if (line_sets(l, key)) {
        l = line;
        replaced = true;
        break;
      }
    if (!replaced) lines.push_back(line);
  }
  write_lines(path, lines);
}

}  // namespace

void oui_genesis_binds_init(const char *path) {
  // Defaults go in first, so a missing file, section or line leaves a usable bind.
  genesis_defaults(0);
  genesis_defaults(1);
  // Set before the file is read, so an unreadable file is not tried again on each getter call,
  // which would also throw away binds changed in memory.
  s_gen_loaded = true;
  std::string text;
  if (ini_read_file(path, &text) != IniFileStatus::ok) return;
  int player = -1;
  for (const std::string &buf : ini_split_reads(text, 511)) {
    const IniLine l = ini_parse_line(buf, "#;");
    if (l.kind == IniLineKind::section) {
      player = l.section == "input.p1" ? 0 : (l.section == "input.p2" ? 1 : -1);
      continue;
    }
    if (l.kind != IniLineKind::key_value || player < 0) continue;
    const std::string key(l.key), value(l.value);
    for (int b = 0; b < 12; ++b) {
      if (key == std::string("key.") + kGenesisButtons[b]) {
        // Text that doesn't start with a number gives 0.
        s_gen_keys[player][b] = int(std::strtol(value.c_str(), nullptr, 10));
      } else if (key == std::string("pad.") + kGenesisButtons[b]) {
        Pad &p = s_gen_pads[player][b];
        // Cleared first, so "none" or an unknown form unbinds the button instead of keeping its
        // default.
        p = Pad{0, 0, 0};
        if (value.rfind("button:", 0) == 0) {
          p = Pad{1, int(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
        } else if (value.rfind("axis:", 0) == 0) {
          // For "axis:4:-", strtol stops at the second colon and gives 4, and the character after
          // the last colon gives -1. "axis:4" without a sign counts as positive, because the
          // character after its only colon is the digit.
          const size_t colon = value.rfind(':');
          p = Pad{2, int(std::strtol(value.c_str() + 5, nullptr, 10)),
                  colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
        }
      }
    }
  }
}

int oui_genesis_binds_get_key(const char *path, int player, int button) {
  genesis_ensure(path);
  return genesis_in_range(player, button) ? s_gen_keys[player][button] : 0;
}

// Each out pointer may be null. A player or button out of range reads as kind 0, unbound.
void oui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code, int *direction) {
  genesis_ensure(path);
  const Pad p = genesis_in_range(player, button) ? s_gen_pads[player][button] : Pad{0, 0, 0};
  if (kind) *kind = p.kind;
  if (code) *code = p.code;
  if (direction) *direction = p.direction;
}

void oui_genesis_binds_set_key(const char *path, int player, int button, int code) {
  genesis_ensure(path);
  if (!genesis_in_range(player, button)) return;
  s_gen_keys[player][button] = code;
  genesis_write_player(path, player);
}

void oui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int direction) {
  genesis_ensure(path);
  if (!genesis_in_range(player, button)) return;
  // The direction is normalised to what the file can express: -1 or 1 for an axis, 0 for
  // everything else.
  s_gen_pads[player][button] = Pad{kind, code, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  genesis_write_player(path, player);
}

// Resets keys and pad binds together; the other player's binds stay as they are.
void oui_genesis_binds_reset(const char *path, int player) {
  genesis_ensure(path);
  if (player < 0 || player > 1) return;
  genesis_defaults(player);
  genesis_write_player(path, player);
}

// out must have room for 32 characters. Axis 4 with direction 1 gives "lefttrigger+". A button
// number SDL has no name for shows as unbound, while such an axis shows as "axis" and its sign.
void genesis_pad_label(int kind, int code, int direction, char *out) {
  if (kind == 1) {
    const char *n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
    std::snprintf(out, 32, "%s", n && *n ? n : "(unbound)");
  } else if (kind == 2) {
    const char *n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
    std::snprintf(out, 32, "%s%s", n ? n : "axis", direction < 0 ? "-" : "+");
  } else {
    std::snprintf(out, 32, "(unbound)");
  }
}

void oui_gb_binds_init(const char *path) {
  std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
  s_gb_loaded = true;
  std::string text;
  if (ini_read_file(path, &text) != IniFileStatus::ok) return;
  for (const std::string &buf : ini_split_reads(text, 255)) {
    const IniLine l = ini_parse_line(buf, "#;");
    if (l.kind != IniLineKind::key_value) continue;
    for (int k = 0; k < 8; ++k) {
      if (l.key != std::string("keyboard.") + kGbKeys[k] + ".0") continue;
      const std::string v(l.value);
      // Unlike a Genesis pad value, text that is neither "none" nor "key:" leaves the value
      // already there, normally the default.
      if (v == "none") s_gb[k] = 0;
      else if (v.rfind("key:", 0) == 0) s_gb[k] = int(std::strtol(v.c_str() + 4, nullptr, 10));
    }
  }
}

// Returns 0 both for an unbound key and for an index out of range.
int oui_gb_binds_get(const char *path, int key) {
  gb_ensure(path);
  return key >= 0 && key < 8 ? s_gb[key] : 0;
}

void oui_gb_binds_set(const char *path, int key, int code) {
  gb_ensure(path);
  if (key < 0 || key >= 8) return;
  s_gb[key] = code;
  gb_write(path);
}

void oui_gb_binds_reset(const char *path) {
  gb_ensure(path);
  std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
  gb_write(path);
}
