// Keyboard bindings and keybinds.ini.
#include "host/input/keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/startup/host_paths.h"

namespace {

struct ButtonDef {
  const char *name;
  const char *label;
  uint16_t mask;
  int default_code;
};

const ButtonDef kButtons[KEYBIND_BUTTONS] = {
    {"up", "Up", 0x0010, 82},          {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},      {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},  {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},          {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},           {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},  {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},     {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};

const char *const kHeader[16] = {
    "# Vantrel Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

struct Alias {
  const char *name;
  int code;
};
const Alias kAliases[] = {
    {"enter", 40},   {"return", 40},  {"tab", 43},       {"space", 44},     {"lshift", 225},
    {"rshift", 229}, {"lctrl", 224},  {"rctrl", 228},    {"lalt", 226},     {"ralt", 230},
    {"backslash", 49}, {"escape", 41}, {"esc", 41},      {"backspace", 42}, {"none", 0},
    {"empty", 0},    {"mouse1", 513}, {"mouse2", 514},   {"mouse3", 515},   {"mouse4", 516},
    {"mouse5", 517}, {"lmb", 513},    {"mouse left", 513}, {"mmb", 514},    {"mouse middle", 514},
    {"rmb", 515},    {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
};

int s_binds[KEYBIND_PLAYERS][KEYBIND_BUTTONS];
int s_alt_binds[KEYBIND_PLAYERS][KEYBIND_BUTTONS];
bool s_defaults_set = false;
char s_ini_path[1024];


void set_defaults_once() {
  if (s_defaults_set) return;
  for (int p = 0; p < KEYBIND_PLAYERS; ++p)
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) s_binds[p][b] = kButtons[b].default_code;
  s_defaults_set = true;
}

bool valid_player(int player) { return player >= 1 && player <= KEYBIND_PLAYERS; }

void trim_in_place(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  size_t a = 0;
  while (s[a] && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  if (a) std::memmove(s, s + a, n - a + 1);
}

int resolve_code(const char *text) {
  char t[256];
  std::snprintf(t, sizeof t, "%s", text);
  trim_in_place(t);
  if (!t[0]) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(t);
  if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
  if (std::strlen(t) > 31) return 0;
  for (char *c = t; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
  for (const Alias &a : kAliases)
    if (std::strcmp(a.name, t) == 0) return a.code;
  return 0;
}

const char *code_name(int code) {
  static const char *const mouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code == 0) return "None";
  if (code >= KEYBIND_MOUSE_FIRST && code <= KEYBIND_MOUSE_FIRST + 4) return mouse[code - KEYBIND_MOUSE_FIRST];
  if (code < 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char *n = SDL_GetScancodeName(SDL_Scancode(code));
  return n && *n ? n : "None";
}

bool code_held(const uint8_t *keys, int code) {
  if (code >= KEYBIND_MOUSE_FIRST && code <= KEYBIND_MOUSE_FIRST + 4)
    return (SDL_GetMouseState(nullptr, nullptr) & (1u << (code - KEYBIND_MOUSE_FIRST))) != 0;
  return code >= 1 && code <= 511 && keys[code] != 0;
}

bool row_held(const uint8_t *keys, int player, int row) {
  return code_held(keys, s_binds[player - 1][row]) || code_held(keys, s_alt_binds[player - 1][row]);
}

// Follows the executable's folder: the files live beside the program, never in the current
// folder.
void derive_ini_path(const char *program_path) {
  host_path_beside_exe(program_path, "keybinds.ini", s_ini_path, int(sizeof s_ini_path));
}

void load_file(FILE *f) {
  char line[512];
  int player = 0;
  while (std::fgets(line, sizeof line, f)) {
    // Lines are at most 255 characters; the rest of a longer line is dropped.
    if (std::strlen(line) > 255) line[255] = 0;
    trim_in_place(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (char *end = std::strchr(line, ']')) *end = 0;
      // Exactly "player" and one number, as the writer spells it (case matters).
      const char *h = line + 1;
      player = 0;
      if (std::strncmp(h, "player", 6) == 0 && h[6] >= '1' && h[6] <= '5' && h[7] == 0) player = h[6] - '0';
      continue;
    }
    char *eq = std::strchr(line, '=');
    if (!eq || !player) continue;
    *eq = 0;
    char key[256];
    std::snprintf(key, sizeof key, "%s", line);
    trim_in_place(key);
    for (char *c = key; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    int row = -1;
    for (int b = 0; b < KEYBIND_BUTTONS; ++b)
      if (std::strcmp(kButtons[b].name, key) == 0) row = b;
    if (row < 0) continue;
    char value[256];
    std::snprintf(value, sizeof value, "%s", eq + 1);
    trim_in_place(value);
    char *comma = std::strchr(value, ',');
    int alt = 0;
    if (comma) {
      *comma = 0;
      alt = resolve_code(comma + 1);
    }
    s_binds[player - 1][row] = resolve_code(value);
    s_alt_binds[player - 1][row] = alt;
  }
  for (int p = 0; p < KEYBIND_PLAYERS; ++p) {
    bool any = false;
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) any = any || s_binds[p][b] != 0;
    if (!any)
      for (int b = 0; b < KEYBIND_BUTTONS; ++b) s_binds[p][b] = kButtons[b].default_code;
  }
}

}  // namespace

void psx_keybinds_init_path(const char *ini_path) {
  set_defaults_once();
  std::snprintf(s_ini_path, sizeof s_ini_path, "%s", ini_path && *ini_path ? ini_path : "keybinds.ini");
  FILE *f = std::fopen(s_ini_path, "rb");
  if (!f) {
    psx_keybinds_save();
    return;
  }
  load_file(f);
  std::fclose(f);
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

void psx_keybinds_init(const char *program_path) {
  char path[1024];
  set_defaults_once();
  derive_ini_path(program_path);
  std::snprintf(path, sizeof path, "%s", s_ini_path);
  psx_keybinds_init_path(path);
}

void psx_keybinds_save() {
  set_defaults_once();
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  // Written to a temporary file and moved over the old one, so a failed write never loses it.
  char tmp[1100];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", s_ini_path);
  FILE *f = std::fopen(tmp, "wb");
  if (!f) return;
  for (const char *h : kHeader) std::fprintf(f, "%s\n", h);
  std::fprintf(f, "\n");
  for (int p = 0; p < KEYBIND_PLAYERS; ++p) {
    std::fprintf(f, "[player%d]\n", p + 1);
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) {
      if (s_alt_binds[p][b]) {
        std::fprintf(f, "%-9s = %s, %s\n", kButtons[b].name, code_name(s_binds[p][b]), code_name(s_alt_binds[p][b]));
      } else {
        std::fprintf(f, "%-9s = %s\n", kButtons[b].name, code_name(s_binds[p][b]));
      }
    }
    std::fprintf(f, "\n");
  }
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0 || !ok || std::rename(tmp, s_ini_path) != 0) {
    std::remove(tmp);
    return;
  }
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

const char *psx_keybinds_path() { return s_ini_path; }

int (*psx_keybinds_get())[KEYBIND_BUTTONS] {
  set_defaults_once();
  return s_binds;
}

int psx_keybinds_pad_word(const uint8_t *keys, int player) {
  if (!keys || !valid_player(player)) return -1;
  set_defaults_once();
  int word = 0xFFFF;
  for (int b = 0; b < 16; ++b)
    if (row_held(keys, player, b)) word &= ~int(kButtons[b].mask);
  return word;
}

void psx_keybinds_sticks(const uint8_t *keys, int player, uint8_t sticks[4]) {
  if (!keys || !sticks || !valid_player(player)) return;
  set_defaults_once();
  // Later directions override earlier ones, so right and down win when both are held.
  static const struct {
    int row, byte;
    uint8_t value;
  } kOrder[8] = {{18, 0, 0x00}, {19, 0, 0xFF}, {16, 1, 0x00}, {17, 1, 0xFF},
                 {22, 2, 0x00}, {23, 2, 0xFF}, {20, 3, 0x00}, {21, 3, 0xFF}};
  for (const auto &o : kOrder)
    if (row_held(keys, player, o.row)) sticks[o.byte] = o.value;
}

bool psx_keybinds_dpad_active(const uint8_t *keys, int player) {
  if (!keys || !valid_player(player)) return false;
  set_defaults_once();
  for (int b = 0; b < 4; ++b)
    if (row_held(keys, player, b)) return true;
  return false;
}

int psx_keybinds_button_count() { return KEYBIND_BUTTONS; }
const char *psx_keybinds_button_name(int i) { return i >= 0 && i < KEYBIND_BUTTONS ? kButtons[i].name : "?"; }
const char *psx_keybinds_button_label(int i) { return i >= 0 && i < KEYBIND_BUTTONS ? kButtons[i].label : "?"; }

int psx_keybinds_get_button(int player, int i) {
  set_defaults_once();
  return valid_player(player) && i >= 0 && i < KEYBIND_BUTTONS ? s_binds[player - 1][i] : 0;
}
void psx_keybinds_set_button(int player, int i, int code) {
  set_defaults_once();
  if (valid_player(player) && i >= 0 && i < KEYBIND_BUTTONS) s_binds[player - 1][i] = code;
}
int psx_keybinds_get_button_alt(int player, int i) {
  if (i < 0 || i >= KEYBIND_BUTTONS) return 0;
  return s_alt_binds[valid_player(player) ? player - 1 : 0][i];
}
void psx_keybinds_set_button_alt(int player, int i, int code) {
  if (i < 0 || i >= KEYBIND_BUTTONS) return;
  s_alt_binds[valid_player(player) ? player - 1 : 0][i] = code;
}
void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  set_defaults_once();
  for (int b = 0; b < KEYBIND_BUTTONS; ++b) {
    s_binds[player - 1][b] = kButtons[b].default_code;
    s_alt_binds[player - 1][b] = 0;
  }
}

