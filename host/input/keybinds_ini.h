#pragma once
// keybinds.ini in its PlayStation form: the one reader and writer that the running game and the
// launcher's bind store share, so that a file one side writes reads back identically on the
// other. Rows are in the file's own input order (kKeybindsIniKeys).
#include <string>

constexpr int KEYBINDS_INI_PLAYERS = 5;
constexpr int KEYBINDS_INI_INPUTS = 24;
constexpr int KEYBINDS_INI_MOUSE_FIRST = 513;  // 513..517: mouse buttons 1..5

extern const char *const kKeybindsIniKeys[KEYBINDS_INI_INPUTS];
extern const int kKeybindsIniDefaults[KEYBINDS_INI_INPUTS];

struct KeybindsIniTable {
  int primary[KEYBINDS_INI_PLAYERS][KEYBINDS_INI_INPUTS];
  int alt[KEYBINDS_INI_PLAYERS][KEYBINDS_INI_INPUTS];
};

// Every player's primaries the defaults, every alternate unbound.
void keybinds_ini_defaults(KeybindsIniTable *table);

// The file's index of an input name (exact, lower case), -1 when none.
int keybinds_ini_key_index(const char *name);

// A binding code from a key name: SDL's scancode name, else a short alias ("esc", "lmb",
// "mouse2", ...); 0 for an empty or unknown name.
int keybinds_code_from_name(const char *name);
// The name a code is written as: "None", "Mouse1".."Mouse5" or SDL's scancode name.
const char *keybinds_code_name(int code);

// Overlays the file on the table. Returns -1 when there is no usable file (one that cannot be read
// is first kept as "<path>.bad", see ini_read_file), else the number of
// lines that set one of the inputs a generic (SNES-style) keybinds.ini does not have, so a caller
// can tell such a file from its own. A player left with no primary binding at all gets the
// default primaries back (its alternates stay as read).
int keybinds_ini_read(const char *path, KeybindsIniTable *table);

// Writes the whole file (temporary file, then rename). False when it could not be written; the
// old file is then unchanged, and *error (when given) says why.
bool keybinds_ini_write(const char *path, const KeybindsIniTable &table, std::string *error = nullptr);
