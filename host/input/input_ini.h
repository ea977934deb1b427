#pragma once
// input.ini's mapping sections ([gamepads], [mapping], [mapping.<guid>]) as the launcher's
// gamepad store keeps them: the one reader and writer of those sections, shared with the running
// game, which reads the same file at start. Every other line of the file is kept on a rewrite.

constexpr int INPUT_INI_INPUTS = 24;
constexpr int INPUT_INI_PROFILES = 16;
constexpr int INPUT_INI_SOURCE_CHARS = 48;  // 47 characters and the terminator
constexpr int INPUT_INI_NEW_PROFILE_DEADZONE = 10;

#include <string>

// Same names and order as keybinds.ini.
extern const char *const kInputIniDefaults[INPUT_INI_INPUTS];

struct InputIniProfile {
  char guid[40];
  char name[64];
  int name_custom;
  int deadzone;  // percent
  char sources[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS];
  int in_use;
};

struct InputIniData {
  char global[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS];
  InputIniProfile profiles[INPUT_INI_PROFILES];
};

// The global mapping the defaults, no profile.
void input_ini_reset(InputIniData *data);
// The slot of the profile in use with exactly this GUID, -1 when none.
int input_ini_find(const InputIniData &data, const char *guid);
// The lowest free slot made into a new profile for the GUID (defaults overlaid with the global
// mapping's sources); -1 when all sixteen are in use.
int input_ini_alloc(InputIniData *data, const char *guid);
// Resets data, then reads the file. False when it cannot be opened. has_stick_line (optional)
// tells whether some line starts with an analog-stick input ("ls_", "rs_").
bool input_ini_load(const char *path, InputIniData *data, bool *has_stick_line);
// Two d-pad directions bound to the same d-pad direction: the one that is not its own gets its
// own back. True when something changed.
bool input_ini_heal_dpad(char map[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS]);
// Rewrites the file: its foreign lines, then the store's sections. Temporary file and rename;
// false when it could not be written, with the reason in *error (when given).
bool input_ini_write(const char *path, const InputIniData &data, std::string *error = nullptr);
// A pad's name is a line of input.ini, which has no escapes, and other programs read the file as
// UTF-8: a name is kept when it is UTF-8 without a line break (a longer one than the 63 bytes of
// a profile is cut between two characters). Empty when `name` can be kept; otherwise the sentence
// that refuses it, naming it.
std::string input_ini_name_refusal(const std::string &name);
// A name a device gives (which cannot be refused) as input.ini keeps it: a line break becomes a
// space, a byte that is not UTF-8 a "?", and a longer name is cut between two characters.
std::string input_ini_kept_name(const std::string &name);
// The whole text input_ini_write gives for data and an existing text (empty: no file).
std::string input_ini_render(const std::string &existing, const InputIniData &data);
