// Hotkeys and the SNES gamepad order in config.ini.
#include "launcher/bindings/hotkeys_config.h"

#include <SDL.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/ini_text.h"
#include "core/shown_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_writes.h"

// Key names in the [KeyMap] section. The index is the hotkey number, shared with kHotkeyDef and
// the model's hotkey_labels, so a new hotkey needs its entry at the same place in each.
const char *const kHotkeyKey[LAUNCHER_HOTKEYS] = {
    "Fullscreen", "Reset",          "Pause",         "PauseDimmed",   "Turbo",      "WindowBigger",
    "WindowSmaller", "VolumeUp",    "VolumeDown",    "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer", "SolarLive",     "Rewind",        "SaveStateMenu",
};
// Labels shown when config.ini has no entry for the hotkey; an empty one shows as a blank label.
const char *const kHotkeyDef[LAUNCHER_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F", "R", "", "", "", "F8", "F7",
};

namespace {

std::string s_config_path = "config.ini";

// Gamepad tokens by their position in the comma-separated config value. The position decides which
// SNES button a token serves, so the order must not change.
const char *const kSnesDefaults[SNES_ORDER_SLOTS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// The launcher's SNES order (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) into config order.
const int kSnesUiToGamepadConfig[SNES_ORDER_SLOTS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

void put_label(char *dst, const char *text) { std::snprintf(dst, LAUNCHER_LABEL_CHARS, "%s", text); }

// Blanks inside the text stay; text made only of blanks becomes empty.
std::string trim_blanks(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Player index 1 is the second player; any other index uses the first player's key.
const char *order_key(int player_index) { return player_index == 1 ? "ControlsP2" : "Controls"; }

}  // namespace

// The pointer is good only until launcher_set_config_path next changes the string, so callers that
// keep the path should copy it.
const char *launcher_config_path() { return s_config_path.c_str(); }
void launcher_set_config_path(const char *path) { s_config_path = path && *path ? path : "config.ini"; }

void launcher_hotkeys_load_labels(LauncherModel *m) {
  if (!m) return;
  // Defaults first, then the file on top: a hotkey without a line keeps its default, while a line
  // with an empty value blanks the label. With repeated lines the last one wins.
  for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) put_label(m->hotkey_labels[i], kHotkeyDef[i]);
  std::string text;
  if (!ini_read_whole(s_config_path.c_str(), &text)) return;
  for (const auto &[key, value] : ini_section_entries(text, "KeyMap"))
    for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
      if (strcasecmp(key.c_str(), kHotkeyKey[i]) == 0) put_label(m->hotkey_labels[i], value.c_str());
}

void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, int key, int mods) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEYS) return;
  // Stays empty for key 0 or a key SDL has no name for, which stores an empty value and so unbinds
  // the hotkey. Left Ctrl with the R key gives "Ctrl+R"; several modifiers are joined in the order
  // Ctrl, Alt, Shift.
  char value[64] = "";
  const char *name = key ? SDL_GetKeyName(SDL_Keycode(key)) : nullptr;
  if (name && *name) {
    // GUI modifiers are not written: the game's reader knows Ctrl, Alt and Shift only.
    std::snprintf(value, sizeof value, "%s%s%s%s", (mods & (KMOD_LCTRL | KMOD_RCTRL)) ? "Ctrl+" : "",
                  (mods & (KMOD_LALT | KMOD_RALT)) ? "Alt+" : "", (mods & (KMOD_LSHIFT | KMOD_RSHIFT)) ? "Shift+" : "",
                  name);
  }
  // Written off the launcher's thread: the label shows the new key once config.ini holds it.
  const std::string path = s_config_path, key_name = kHotkeyKey[hotkey], shown = value[0] ? value : "(unbound)";
  // Both callbacks own copies of the path and texts, because they may run after this function has
  // returned and value is gone. The second one takes the model as its argument instead of holding
  // on to m.
  launcher_write_later(
      m, path, "config.ini",
      [path, key_name, text = std::string(value)](std::string *, int *err) {
        // Cleared so that the code reported after a failure doesn't come from some earlier call.
        errno = 0;
        const bool ok = ini_kv_write(path.c_str(), "KeyMap", key_name.c_str(), text.c_str());
        *err = ok ? 0 : errno;
        return ok;
      },
      [path, hotkey, shown](LauncherModel *now, const PsxWriteOutcome &o) {
        // On failure the label is left alone, so the launcher goes on showing the key that
        // config.ini still holds.
        if (!o.ok) {
          const std::string text = "The hotkey was not saved: " + psx_shown_text(path) + " could not be written (" +
                                   launcher_write_cause(o) + "). The old key stays in use; " +
                                   launcher_model_write_advice(o.err) + " and bind it again.";
          launcher_model_say_not_written(now, text.c_str());
          return;
        }
        if (now) put_label(now->hotkey_labels[hotkey], shown.c_str());
      });
}

// Every slot gets its default before the file is read, so the array is complete even with no file,
// no entry or a list that is too short.
void snes_gamepad_read_config_order(int player_index, char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS]) {
  for (int i = 0; i < SNES_ORDER_SLOTS; ++i) std::snprintf(slots[i], SNES_TOKEN_CHARS, "%s", kSnesDefaults[i]);
  std::string text;
  if (!ini_read_whole(s_config_path.c_str(), &text)) return;
  const char *want = order_key(player_index);
  for (const auto &[key, value] : ini_section_entries(text, "GamepadMap")) {
    // The first matching entry decides and later ones are ignored, unlike the hotkeys, where the
    // last wins.
    if (strcasecmp(key.c_str(), want) != 0) continue;
    int slot = 0;
    size_t start = 0;
    // start may equal the size, which is the empty piece after a trailing comma; after the last
    // piece it is size + 1 and the loop ends. Pieces beyond the last slot are dropped.
    while (start <= value.size() && slot < SNES_ORDER_SLOTS) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      const std::string piece = trim_blanks(value.substr(start, comma - start));
      // An empty piece takes no slot: "A,,B" puts A in slot 0 and B in slot 1.
      if (!piece.empty()) std::snprintf(slots[slot++], SNES_TOKEN_CHARS, "%s", piece.c_str());
      start = comma + 1;
    }
    return;
  }
}

// Written at once on the calling thread, unlike a hotkey. The joined list is cut at 767
// characters.
void snes_gamepad_write_config_order(int player_index, const char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS]) {
  std::string joined;
  for (int i = 0; i < SNES_ORDER_SLOTS; ++i) joined += (i ? ", " : "") + std::string(slots[i]);
  ini_kv_write(s_config_path.c_str(), "GamepadMap", order_key(player_index), joined.substr(0, 767).c_str());
}

void snes_gamepad_set_button(LauncherModel *m, int player_index, int button, int kind, int code, int direction) {
  if (!m || button < 0 || button >= SNES_ORDER_SLOTS) return;
  // Stays null for input the config has no token for, such as a stick axis or an axis pushed in
  // the negative direction; the bind is then left unchanged.
  const char *token = nullptr;
  if (kind == 1) {
    // Indexed by SDL's game controller button number, so the order must follow SDL's: 9 is the
    // left shoulder, "Lb".
    static const char *const kButtons[15] = {"A",  "B",  "X",  "Y",  "Back",   "Guide",    "Start",   "L3",
                                             "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    if (code >= 0 && code < 15) token = kButtons[code];
  } else if (kind == 2 && direction >= 0) {
    if (code == SDL_CONTROLLER_AXIS_TRIGGERLEFT) token = "L2";
    if (code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) token = "R2";
  }
  if (!token) return;
  char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS];
  // All slots share one config value, so the current list is read, one slot is changed and the
  // whole list is written back.
  snes_gamepad_read_config_order(player_index, slots);
  // button is in the launcher's order and has to be mapped: Start is button 10 there but slot 5 in
  // the file. The label below uses the launcher's number unmapped.
  std::snprintf(slots[kSnesUiToGamepadConfig[button]], SNES_TOKEN_CHARS, "%s", token);
  snes_gamepad_write_config_order(player_index, slots);
  if (player_index >= 0 && player_index < LAUNCHER_BIND_PLAYERS)
    snes_gamepad_label(token, m->pad_labels[player_index][button]);
}

// Changes config.ini only; the pad labels in the model are not touched here.
void snes_gamepad_reset_player(int player_index) {
  char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS];
  for (int i = 0; i < SNES_ORDER_SLOTS; ++i) std::snprintf(slots[i], SNES_TOKEN_CHARS, "%s", kSnesDefaults[i]);
  snes_gamepad_write_config_order(player_index, slots);
}

// Tokens are matched without regard to case, and both "L1" and "Lb" show as "L1". A token not in
// the table, such as "A", is shown as it stands, and null gives an empty label.
void snes_gamepad_label(const char *token, char label[LAUNCHER_LABEL_CHARS]) {
  static const struct {
    const char *token, *label;
  } kLabels[] = {{"L1", "L1"},       {"Lb", "L1"},         {"R1", "R1"},         {"Rb", "R1"},
                 {"L2", "L2"},       {"R2", "R2"},         {"L3", "L3"},         {"R3", "R3"},
                 {"Back", "Back"},   {"Guide", "Guide"},   {"Start", "Start"},   {"DpadUp", "D-Pad Up"},
                 {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}};
  const char *t = token ? token : "";
  for (const auto &l : kLabels)
    if (strcasecmp(t, l.token) == 0) return put_label(label, l.label);
  put_label(label, t);
}
