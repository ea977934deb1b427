// Keyboard bindings and keybinds.ini.
#include "host/input/keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/shown_text.h"
#include "core/write_worker.h"
#include "host/input/keybinds_ini.h"
#include "host/startup/host_paths.h"

namespace {

// Keeps a primary and an alternate key or mouse button for each pad input of five players, and
// turns SDL's key state into an active-low pad word and stick bytes. All functions share the two
// binding tables, which start from the built-in defaults and are overlaid by keybinds.ini. Loading
// and saving go through a KeybindsIniTable, because the file orders its inputs differently.
// Setters change memory only; psx_keybinds_save hands the result to the write worker.
struct ButtonDef {
  const char *name;
  const char *label;
  uint16_t mask;
  int default_code;
};

// Row positions matter: 0..3 are the d-pad, 0..15 carry pad bits, and 16..23 are the stick
// directions that psx_keybinds_sticks addresses by number. A default of 0 is unbound.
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

int s_binds[KEYBIND_PLAYERS][KEYBIND_BUTTONS];
int s_alt_binds[KEYBIND_PLAYERS][KEYBIND_BUTTONS];
bool s_defaults_set = false;
char s_ini_path[1024];


// Fills the primaries only; alternates start at 0, unbound. The public functions call it
// themselves, so lookups work before any file is loaded.
void set_defaults_once() {
  if (s_defaults_set) return;
  for (int p = 0; p < KEYBIND_PLAYERS; ++p)
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) s_binds[p][b] = kButtons[b].default_code;
  s_defaults_set = true;
}

bool valid_player(int player) { return player >= 1 && player <= KEYBIND_PLAYERS; }

// Codes 1..511 index SDL's key array, and 513..517 are bits of the mouse state: 515 tests bit 2,
// the right button. Other codes, 0 among them, are never held.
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

// The file's input order differs from the rows here; inputs are matched by name.
int file_index(int row) { return keybinds_ini_key_index(kButtons[row].name); }

// Each name in kButtons must also be a key of the file: file_index gives -1 for an unknown one,
// which is no valid column.
void table_from_rows(KeybindsIniTable *t) {
  for (int p = 0; p < KEYBIND_PLAYERS; ++p)
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) {
      t->primary[p][file_index(b)] = s_binds[p][b];
      t->alt[p][file_index(b)] = s_alt_binds[p][b];
    }
}

void rows_from_table(const KeybindsIniTable &t) {
  for (int p = 0; p < KEYBIND_PLAYERS; ++p)
    for (int b = 0; b < KEYBIND_BUTTONS; ++b) {
      s_binds[p][b] = t.primary[p][file_index(b)];
      s_alt_binds[p][b] = t.alt[p][file_index(b)];
    }
}

}  // namespace

void psx_keybinds_init_path(const char *ini_path) {
  set_defaults_once();
  std::snprintf(s_ini_path, sizeof s_ini_path, "%s", ini_path && *ini_path ? ini_path : "keybinds.ini");
  KeybindsIniTable table;
  // The read only overlays the table, so it is seeded with the current bindings; inputs the file
  // does not set keep theirs.
  table_from_rows(&table);
  if (keybinds_ini_read(s_ini_path, &table) < 0) {
    psx_keybinds_save();
    return;
  }
  rows_from_table(table);
  std::printf("[Keybinds] Loaded %s\n", psx_shown_text(s_ini_path).c_str());
}

void psx_keybinds_init(const char *program_path) {
  char path[1024];
  set_defaults_once();
  derive_ini_path(program_path);
  // The copy is needed because psx_keybinds_init_path prints its argument into s_ini_path, and
  // snprintf must not read from the buffer it writes.
  std::snprintf(path, sizeof path, "%s", s_ini_path);
  psx_keybinds_init_path(path);
}

void psx_keybinds_save() {
  set_defaults_once();
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  KeybindsIniTable table;
  table_from_rows(&table);
  // Path and table are captured by value, so later binding changes do not alter a write already
  // posted.
  const std::string path = s_ini_path;
  psx_write_worker_post(
      path, "keybinds.ini",
      [path, table](std::string *error, int *) { return keybinds_ini_write(path.c_str(), table, error); },
      [path](const PsxWriteOutcome &o) {
        if (o.ok)
          std::printf("[Keybinds] Wrote %s\n", psx_shown_text(path).c_str());
        else
          std::fprintf(stderr, "vantrel: keybinds.ini was not written (%s): %s\n", psx_shown_text(path).c_str(),
                       psx_shown_lines(o.error).c_str());
      });
}

const char *psx_keybinds_path() { return s_ini_path; }

// Hands out the live primary table, indexed by player - 1; writes through it take effect at once
// and pass no range check.
int (*psx_keybinds_get())[KEYBIND_BUTTONS] {
  set_defaults_once();
  return s_binds;
}

// Returns -1 for a null key state or a bad player. With only the key for cross held, 0xFFFF loses
// 0x4000 and becomes 0xBFFF.
int psx_keybinds_pad_word(const uint8_t *keys, int player) {
  if (!keys || !valid_player(player)) return -1;
  set_defaults_once();
  int word = 0xFFFF;
  for (int b = 0; b < 16; ++b)
    if (row_held(keys, player, b)) word &= ~int(kButtons[b].mask);
  return word;
}

// Writes only the bytes of held directions, so it can be laid over a gamepad's sticks; the caller
// supplies the centred 0x80 bytes.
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
  // The defaults must be in before this write: otherwise the next call that fills them would
  // overwrite the new code.
  set_defaults_once();
  if (valid_player(player) && i >= 0 && i < KEYBIND_BUTTONS) s_binds[player - 1][i] = code;
}
// A player outside 1..5 addresses nobody: it must never change another player's bindings.
int psx_keybinds_get_button_alt(int player, int i) {
  return valid_player(player) && i >= 0 && i < KEYBIND_BUTTONS ? s_alt_binds[player - 1][i] : 0;
}
void psx_keybinds_set_button_alt(int player, int i, int code) {
  if (valid_player(player) && i >= 0 && i < KEYBIND_BUTTONS) s_alt_binds[player - 1][i] = code;
}
void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  set_defaults_once();
  for (int b = 0; b < KEYBIND_BUTTONS; ++b) {
    s_binds[player - 1][b] = kButtons[b].default_code;
    s_alt_binds[player - 1][b] = 0;
  }
}

