// The NES bind store: keybinds.ini's player, Zapper and camera sections (the game's runtime also
// reads its gamepad sections, which this store only creates).
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/atomic_file.h"
#include "config/ini_text.h"
#include "launcher/bindings/other_binds.h"

namespace {

// Keeps two players' keys, twelve camera keys and two light-gun switches in memory as numbers, and
// in an ini file as SDL key names. The first access loads the file over the defaults, creating it
// if needed and adding camera keys it lacks. After that a change updates memory first and then
// rewrites just its own keys in the file, so the gamepad sections written at creation are left to
// others. The getters answer from memory.
const char *const kKeys[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// SDL scancodes in the order of kKeys. Player 1 has the arrow keys (82 is Up) with Z and X for a
// and b; player 2 has W, S, A, D with K and L.
const int kDefaults[2][8] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
const char *const kCameraKeys[12] = {"look_up",  "look_down",  "look_left",      "look_right",    "roll_left", "roll_right",
                                     "zoom_in",  "zoom_out",   "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// SDL scancodes on the numeric keypad, in the order of kCameraKeys: look_up is 96, Keypad 8, and
// zoom_in is 87, Keypad +.
const int kCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_binds[2][8];
int s_camera[12];
// Marks the camera keys found in the file, so that the load can tell a key set to "None" from one
// that is absent.
bool s_camera_seen[12];
int s_mouse = 1, s_crosshair = 1;
bool s_loaded = false;

// SDL's own names are tried first, then the short aliases: "LShift" is unknown to SDL, becomes
// "lshift" and gives 225. An empty or unknown name gives 0, which means unbound.
int code_from_name(const std::string &name) {
  if (name.empty()) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
  static const struct {
    const char *name;
    int code;
  } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
                  {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},   {"backslash", 49}, {"escape", 41},
                  {"esc", 41},     {"backspace", 42}};
  const std::string low = ini_lower(name, 31);
  for (const auto &a : kAliases)
    if (low == a.name) return a.code;
  return 0;
}

// The reverse of code_from_name. A code without an SDL name becomes "None", which reads back as 0,
// so such a code lasts in memory but not in the file.
const char *code_name(int code) {
  const char *n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  return n && *n ? n : "None";
}

// Used only when the load finds no usable file, because it replaces everything. The bindings come
// from memory, which holds the defaults at that point; the gamepad sections are fixed text.
void write_new_file(const char *path) {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
  static const int kFileOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
  for (int p = 0; p < 2; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int k : kFileOrder) out += std::string(kKeys[k]) + " = " + code_name(s_binds[p][k]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int i = 0; i < 12; ++i) out += std::string(kCameraKeys[i]) + " = " + code_name(s_camera[i]) + "\n";
  out += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
  for (int n = 1; n <= 2; ++n)
    out += "[gamepad" + std::to_string(n) +
           "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  psx_write_file_atomic(path, out);
}

void ensure(const char *path) {
  if (!s_loaded) oui_nes_binds_init(path);
}

// Players count from 0 in the code and from 1 in the file, so player 0 is "player1".
std::string player_section(int player) { return "player" + std::to_string(player + 1); }

}  // namespace

// Starts from the defaults, so a key missing from the file keeps its default. The loaded flag is
// set early, and a failed read is therefore not repeated by ensure(). With a null path the
// defaults stay in memory and no file is touched.
void oui_nes_binds_init(const char *path) {
  std::memcpy(s_binds, kDefaults, sizeof s_binds);
  std::memcpy(s_camera, kCameraDefaults, sizeof s_camera);
  std::memset(s_camera_seen, 0, sizeof s_camera_seen);
  s_mouse = s_crosshair = 1;
  s_loaded = true;
  if (!path) return;
  std::string text;
  const IniFileStatus status = ini_read_file(path, &text);
  if (status != IniFileStatus::ok) {
    // A refused read leaves the existing file alone; any other failure gets a fresh file with the
    // defaults.
    if (status != IniFileStatus::refused) write_new_file(path);
    return;
  }
  enum { NONE, P1, P2, ZAPPER, CAMERA } section = NONE;
  for (const std::string &buf : ini_split_reads(text, 255)) {
    const IniLine l = ini_parse_line(buf, "#;");
    if (l.kind == IniLineKind::section) {
      // An unknown section, such as "gamepad1", selects NONE, so its keys are skipped until the
      // next known header.
      section = l.section == "player1" ? P1 : l.section == "player2" ? P2 : l.section == "zapper" ? ZAPPER
                : l.section == "camera"  ? CAMERA : NONE;
      continue;
    }
    if (l.kind != IniLineKind::key_value || section == NONE) continue;
    const std::string key = ini_lower(l.key), value(l.value);
    if (section == P1 || section == P2) {
      // If a key appears twice, the last one wins. A name that is not recognised unbinds the key
      // and does not bring the default back.
      for (int k = 0; k < 8; ++k)
        if (key == kKeys[k]) s_binds[section == P1 ? 0 : 1][k] = code_from_name(value);
    } else if (section == CAMERA) {
      for (int i = 0; i < 12; ++i)
        if (key == kCameraKeys[i]) {
          s_camera[i] = code_from_name(value);
          // Set even when the value names no key, so a deliberate "None" is not overwritten with
          // the default after the loop.
          s_camera_seen[i] = true;
        }
    } else {
      const std::string v = ini_lower(value, 15);
      // Only these three words, in either case, switch the option on; any other value, an empty
      // one included, switches it off.
      const int on = v == "true" || v == "1" || v == "yes";
      if (key == "mouse") s_mouse = on;
      if (key == "crosshair") s_crosshair = on;
    }
  }
  // Older files gain the camera keys they lack.
  for (int i = 0; i < 12; ++i)
    if (!s_camera_seen[i]) ini_kv_write(path, "camera", kCameraKeys[i], code_name(s_camera[i]));
}

// An index out of range gives 0, the same answer as an unbound key.
int oui_nes_binds_get(const char *path, int player, int key) {
  ensure(path);
  return player >= 0 && player < 2 && key >= 0 && key < 8 ? s_binds[player][key] : 0;
}

// Memory takes the code as given, while the file gets its name; the other keys of the section are
// not rewritten.
void oui_nes_binds_set(const char *path, int player, int key, int code) {
  ensure(path);
  if (player < 0 || player > 1 || key < 0 || key > 7) return;
  s_binds[player][key] = code;
  ini_kv_write(path, player_section(player).c_str(), kKeys[key], code_name(code));
}

// Writes the eight keys one at a time, and leaves the other player, the camera and the light-gun
// settings as they are.
void oui_nes_binds_reset(const char *path, int player) {
  ensure(path);
  if (player < 0 || player > 1) return;
  for (int k = 0; k < 8; ++k) {
    s_binds[player][k] = kDefaults[player][k];
    ini_kv_write(path, player_section(player).c_str(), kKeys[k], code_name(s_binds[player][k]));
  }
}

void oui_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
  ensure(path);
  if (mouse) *mouse = s_mouse;
  if (crosshair) *crosshair = s_crosshair;
}

// Any nonzero argument is stored as 1. Both keys are written even if only one changed, so a caller
// changing one must pass the current value of the other.
void oui_nes_zapper_set(const char *path, int mouse, int crosshair) {
  ensure(path);
  s_mouse = mouse ? 1 : 0;
  s_crosshair = crosshair ? 1 : 0;
  ini_kv_write(path, "zapper", "mouse", s_mouse ? "true" : "false");
  ini_kv_write(path, "zapper", "crosshair", s_crosshair ? "true" : "false");
}

int oui_nes_camera_bind_get(const char *path, int index) {
  ensure(path);
  return index >= 0 && index < 12 ? s_camera[index] : 0;
}

void oui_nes_camera_bind_set(const char *path, int index, int code) {
  ensure(path);
  if (index < 0 || index >= 12) return;
  s_camera[index] = code;
  ini_kv_write(path, "camera", kCameraKeys[index], code_name(code));
}

// Restores the camera keys only, with one file update for each of the twelve.
void oui_nes_camera_bind_reset(const char *path) {
  ensure(path);
  for (int i = 0; i < 12; ++i) {
    s_camera[i] = kCameraDefaults[i];
    ini_kv_write(path, "camera", kCameraKeys[i], code_name(s_camera[i]));
  }
}
