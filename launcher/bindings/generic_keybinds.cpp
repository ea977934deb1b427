// The generic keyboard bind table and its keybinds.ini form.
#include "launcher/bindings/generic_keybinds.h"

#include "core/atomic_file.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/ini_text.h"

namespace {

// A button's position in kButtons is its number in all the tables here, so kButtons, kDefaults and
// s_binds must keep the same column order.
struct Button {
  const char *name;
  int mask_bit;  // bit in the SNES-order mask, -1 for buttons the SNES pad lacks
};

// The names are also the keys of keybinds.ini. They must stay in lower case, because init lowers
// the key it read before comparing.
const Button kButtons[GENERIC_KB_BUTTONS] = {
    {"a", 3},     {"b", 11},    {"x", 2},      {"y", 10},     {"l", 1},      {"r", 0},     {"start", 8}, {"select", 9},
    {"up", 7},    {"down", 6},  {"left", 5},   {"right", 4},  {"l2", -1},    {"r2", -1},   {"l3", -1},   {"r3", -1},
};

// X Z S A C V, Return, Right Shift, arrows, Q E (SDL scancodes); player 2 starts unbound.
const int kDefaults[2][GENERIC_KB_BUTTONS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {},
};

// These start as the defaults so that lookups work before init, and so that a file which leaves
// out a button keeps that button's default. 0 means unbound.
int s_binds[2][GENERIC_KB_BUTTONS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {},
};
char s_ini_path[512];

const char *const kHeader[11] = {
    "# Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
    "#",
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second",
    "# keyboard player.",
};

// Every number but 2 maps to row 0, so no player number can index outside the table. Code that
// walks s_binds by section uses the row 0 or 1 directly instead.
int row(int player) { return player == 2 ? 1 : 0; }

// SDL's own key names are tried first, then the short forms SDL doesn't know, such as "lshift" for
// 225. Text that neither knows, "None" included, gives 0, which is how an unbound button survives
// a save and a load.
int code_from_name(const std::string &value) {
  if (value.empty()) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
  static const struct {
    const char *name;
    int code;
  } kAliases[] = {{"enter", 40},   {"return", 40}, {"tab", 43},        {"space", 44},  {"lshift", 225}, {"rshift", 229},
                  {"lctrl", 224},  {"rctrl", 228}, {"backslash", 49},  {"escape", 41}, {"esc", 41},     {"backspace", 42},
                  {"comma", 54}};
  const std::string low = ini_lower(value, 31);
  for (const auto &a : kAliases)
    if (low == a.name) return a.code;
  return 0;
}

const char *code_name(int code) {
  // The range check comes first because the setter stores codes unchecked. An out-of-range code is
  // written as "None" and reads back as 0.
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  // SDL names the comma key ",", which would read back as no key at all.
  if (code == 54) return "Comma";
  const char *n = SDL_GetScancodeName(SDL_Scancode(code));
  return n && *n ? n : "None";
}

// Only the directory of the given path is used: "game/config.ini" gives "game/keybinds.ini". A
// null path or one without a separator gives "keybinds.ini" in the working directory.
void set_path(const char *path) {
  std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  if (!path) return;
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  // Takes whichever separator comes last, so a path mixing both kinds, such as "C:/games\x.ini",
  // still splits before its file name.
  const char *sep = back && (!slash || back > slash) ? back : slash;
  if (!sep) return;
  const size_t prefix = size_t(sep - path) + 1;
  // 511 characters plus the terminator fill s_ini_path. A longer path falls back to the bare name
  // set above rather than being cut into a different path.
  if (prefix + std::strlen("keybinds.ini") > 511) return;
  std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", int(prefix), path);
}

}  // namespace

void orlixui_keybinds_init(const char *path) {
  set_path(path);
  std::string text;
  const IniFileStatus status = ini_read_file(s_ini_path, &text);
  if (status != IniFileStatus::ok) {
    // When there is no usable file, one is written from the current table, so the user has
    // something to edit. A refused file is left untouched.
    if (status != IniFileStatus::refused) orlixui_keybinds_save();
    return;
  }
  // Stays -1 outside the two known sections, so keys before the first section or under a foreign
  // one are skipped.
  int player = -1;
  // At most 255 characters a line: the rest of a longer line is read as a further line.
  for (const std::string &buf : ini_split_reads(text, 255)) {
    const IniLine l = ini_parse_line(buf, "#;");
    if (l.kind == IniLineKind::section) {
      player = l.section == "player1" ? 0 : (l.section == "player2" ? 1 : -1);
      continue;
    }
    if (l.kind != IniLineKind::key_value || player < 0) continue;
    const std::string key = ini_lower(l.key);
    for (int b = 0; b < GENERIC_KB_BUTTONS; ++b)
      if (key == kButtons[b].name) s_binds[player][b] = code_from_name(std::string(l.value));
  }
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// Hands out the live table, not a copy: a write through it counts at the next read_player, but
// reaches the file only with a save.
int (*orlixui_keybinds_get())[GENERIC_KB_BUTTONS] { return s_binds; }
int orlixui_keybinds_button_count() { return GENERIC_KB_BUTTONS; }
const char *orlixui_keybinds_button_name(int b) { return b >= 0 && b < GENERIC_KB_BUTTONS ? kButtons[b].name : "?"; }

int orlixui_keybinds_get_button(int player, int b) {
  return b >= 0 && b < GENERIC_KB_BUTTONS ? s_binds[row(player)][b] : 0;
}

void orlixui_keybinds_set_button(int player, int b, int code) {
  if (b >= 0 && b < GENERIC_KB_BUTTONS) s_binds[row(player)][b] = code;
}

// Changes memory only; orlixui_keybinds_save must follow for the reset to last.
void orlixui_keybinds_reset_player(int player) {
  std::memcpy(s_binds[row(player)], kDefaults[row(player)], sizeof s_binds[0]);
}

// Rebuilds the whole file from the header and the table, so comments or extra keys a user added
// are not carried over.
void orlixui_keybinds_save() {
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  std::string out;
  char line[128];
  for (const char *h : kHeader) out += std::string(h) + "\n";
  out += "\n";
  for (int p = 0; p < 2; ++p) {
    std::snprintf(line, sizeof line, "[%s]\n", p == 0 ? "player1" : "player2");
    out += line;
    for (int b = 0; b < GENERIC_KB_BUTTONS; ++b) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", kButtons[b].name, code_name(s_binds[p][b]));
      out += line;
    }
    out += "\n";
  }
  if (!psx_write_file_atomic(s_ini_path, out)) return;
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

// Example: with a bound to 27 and start to 40, holding both sets bits 3 and 8, giving 8 + 256 =
// 264. Buttons with mask_bit -1 are left out, since a shift by a negative count is undefined, and
// the code is range-checked before it indexes keys.
int orlixui_keybinds_read_player(const uint8_t *keys, int player) {
  if (!keys) return 0;
  int mask = 0;
  for (int b = 0; b < GENERIC_KB_BUTTONS; ++b) {
    const int code = s_binds[row(player)][b];
    if (kButtons[b].mask_bit >= 0 && code > 0 && code < SDL_NUM_SCANCODES && keys[code])
      mask |= 1 << kButtons[b].mask_bit;
  }
  return mask;
}

const char *orlixui_keybinds_path() { return s_ini_path; }
