// Hotkey map: config.ini [KeyMap].
#include "host/input/hotkeys.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "config/ini_text.h"
#include "host/startup/host_paths.h"

namespace {

// Turns the [KeyMap] lines of config.ini into up to four key bindings per host action and answers
// whether a key event or a held key triggers an action. host_keymap_load fills the one shared
// table, s_actions, and the match, down and label functions only read it, so a load has to come
// first: before it the table is empty and no match succeeds. Each comma-separated item goes
// through parse_item, which splits modifiers from key and stores both keycode and scancode. Events
// can then match by either code, polled key state by scancode.
constexpr int32_t MOD_SHIFT = KMOD_SHIFT;  // 0x0003
constexpr int32_t MOD_CTRL = KMOD_CTRL;    // 0x00C0
constexpr int32_t MOD_ALT = KMOD_ALT;      // 0x0300

// Indexed by HostKeyActionId, so the rows must keep the enum's order. The names are the keys
// looked for in [KeyMap], compared without regard to case.
HostKeyAction s_actions[HK_ACTION_COUNT] = {
    {"Fullscreen", {}, 0},  {"Turbo", {}, 0},          {"VolumeUp", {}, 0},
    {"VolumeDown", {}, 0},  {"DisplayPerf", {}, 0},    {"Rewind", {}, 0},
    {"SaveStateMenu", {}, 0}, {"RuntimeMenu", {}, 0},  {"SwapControllerPorts", {}, 0},
};

void add_binding(int action, int32_t key, int32_t scancode, int32_t mods) {
  HostKeyAction &a = s_actions[action];
  // A fifth or later binding is dropped silently; the array holds four.
  if (a.count >= 4) return;
  a.bindings[a.count++] = HostKeyBinding{key, scancode, mods};
}

void apply_defaults(int action) {
  switch (action) {
    case HK_FULLSCREEN:
      // Ctrl+F shares its key with DisplayPerf's plain F; the exact modifier comparison in
      // mods_match keeps the two apart.
      add_binding(action, SDLK_RETURN, SDL_SCANCODE_RETURN, MOD_ALT);
      add_binding(action, SDLK_f, SDL_SCANCODE_F, MOD_CTRL);
      break;
    case HK_TURBO: add_binding(action, SDLK_TAB, SDL_SCANCODE_TAB, 0); break;
    case HK_VOLUME_UP: add_binding(action, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0); break;
    case HK_VOLUME_DOWN: add_binding(action, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0); break;
    case HK_DISPLAY_PERF: add_binding(action, SDLK_f, SDL_SCANCODE_F, 0); break;
    case HK_REWIND: add_binding(action, SDLK_F8, SDL_SCANCODE_F8, 0); break;
    case HK_SAVE_STATE_MENU: add_binding(action, SDLK_F7, SDL_SCANCODE_F7, 0); break;
    case HK_RUNTIME_MENU: add_binding(action, SDLK_F1, SDL_SCANCODE_F1, 0); break;
    case HK_SWAP_CONTROLLER_PORTS: add_binding(action, SDLK_F6, SDL_SCANCODE_F6, 0); break;
    default: break;
  }
}

void trim(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  size_t a = 0;
  while (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n') ++a;
  // n - a + 1 moves the terminator too: " F5 " is first cut to " F5" (n = 3), then a = 1 and three
  // bytes move down, giving "F5".
  if (a) std::memmove(s, s + a, n - a + 1);
}

void parse_item(int action, char *item) {
  trim(item);
  // An item that names no key adds nothing, so a line holding just "None" leaves the count at 0
  // and host_keymap_load gives the action its defaults.
  if (!item[0] || strcasecmp(item, "(unbound)") == 0 || strcasecmp(item, "None") == 0) return;
  int32_t mods = 0;
  // Prefixes may come in any order, but each must directly follow the last: "Ctrl+Shift+F5" gives
  // mods 0x00C3 and leaves "F5", while in "Ctrl+ Shift+F5" the blank ends the loop and the rest is
  // looked up as a key name.
  for (;;) {
    if (strncasecmp(item, "Shift+", 6) == 0) {
      mods |= MOD_SHIFT;
      item += 6;
    } else if (strncasecmp(item, "Ctrl+", 5) == 0) {
      mods |= MOD_CTRL;
      item += 5;
    } else if (strncasecmp(item, "Alt+", 4) == 0) {
      mods |= MOD_ALT;
      item += 4;
    } else {
      break;
    }
  }
  trim(item);
  const SDL_Keycode key = SDL_GetKeyFromName(item);
  if (key == SDLK_UNKNOWN) {
    std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item);
    return;
  }
  add_binding(action, key, SDL_GetScancodeFromName(item), mods);
}

// The modifier word reduced to the three flags a binding names; system and lock keys are ignored.
int32_t reduce_mods(int32_t mods) {
  int32_t r = 0;
  // Either side's bit becomes the full pair, so left Shift alone (0x0001) equals a binding's
  // 0x0003.
  if (mods & MOD_SHIFT) r |= MOD_SHIFT;
  if (mods & MOD_CTRL) r |= MOD_CTRL;
  if (mods & MOD_ALT) r |= MOD_ALT;
  return r;
}

bool mods_match(const HostKeyBinding &b, int32_t mods) { return reduce_mods(b.mods) == reduce_mods(mods); }

bool valid(int action) { return action >= 0 && action < HK_ACTION_COUNT && s_actions[action].count > 0; }

}  // namespace

void host_keymap_load(const char *path) {
  for (HostKeyAction &a : s_actions) a.count = 0;
  // The launcher writes this section through the same reader's rules: a "#" ends a value.
  std::string text;
  if (path && ini_read_whole(path, &text)) {
    for (const auto &[name, value] : ini_section_entries(text, "KeyMap")) {
      if (name.empty()) continue;
      int action = -1;
      for (int i = 0; i < HK_ACTION_COUNT; ++i)
        if (strcasecmp(s_actions[i].name, name.c_str()) == 0) action = i;
      if (action < 0) continue;
      // A later line for the same action replaces the earlier one instead of adding to it.
      s_actions[action].count = 0;
      char list[256];
      std::snprintf(list, sizeof list, "%s", value.c_str());
      char *save = nullptr;
      for (char *item = strtok_r(list, ",", &save); item; item = strtok_r(nullptr, ",", &save))
        parse_item(action, item);
    }
  }
  // An action can never be left unbound: an empty line falls back to the defaults.
  for (int i = 0; i < HK_ACTION_COUNT; ++i)
    if (s_actions[i].count == 0) apply_defaults(i);
}

void host_keymap_load_beside_exe(const char *argv0) {
  char path[4096];
  host_path_beside_exe(argv0, "config.ini", path, int(sizeof path));
  struct stat st;
  host_keymap_load(stat(path, &st) == 0 ? path : nullptr);
}

bool host_keymap_match_event(int action, int32_t key, int32_t scancode, int32_t mods) {
  if (!valid(action)) return false;
  const HostKeyAction &a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const HostKeyBinding &b = a.bindings[i];
    // With a scancode, either the keycode or the physical position is enough. Without one only the
    // keycode counts, since a binding whose scancode SDL could not name holds 0 and would
    // otherwise match by accident.
    const bool hit = scancode > 0 ? (key == b.key || scancode == b.scancode) : key == b.key;
    if (hit && mods_match(b, mods)) return true;
  }
  return false;
}

bool host_keymap_match(int action, int32_t key, int32_t mods) {
  if (!valid(action)) return false;
  const HostKeyAction &a = s_actions[action];
  for (int i = 0; i < a.count; ++i)
    if (a.bindings[i].key == key && mods_match(a.bindings[i], mods)) return true;
  return false;
}

bool host_keymap_down(int action, const uint8_t *keys, int32_t mods) {
  if (!valid(action) || !keys) return false;
  const HostKeyAction &a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const int sc = a.bindings[i].scancode;
    // The range keeps out scancode 0 (none known) and bounds the index: keys must have 512
    // entries, as SDL_GetKeyboardState supplies.
    if (sc >= 1 && sc <= 511 && keys[sc] && mods_match(a.bindings[i], mods)) return true;
  }
  return false;
}

const char *host_keymap_label(int action, char *buffer, int size) {
  if (!buffer || size <= 0) return "";
  buffer[0] = 0;
  if (action < 0 || action >= HK_ACTION_COUNT) return buffer;
  const HostKeyAction &a = s_actions[action];
  if (a.count == 0) {
    // Reached only while no load has run, as a load leaves each action with a binding.
    static const char *const fallback[HK_ACTION_COUNT] = {"", "", "", "", "", "F8", "F7", "F1", "F6"};
    std::snprintf(buffer, size_t(size), "%s", fallback[action]);
    return buffer;
  }
  const HostKeyBinding &b = a.bindings[0];
  char name[128];
  const char *sdl_name = SDL_GetKeyName(b.key);
  if (!sdl_name || !*sdl_name) {
    std::snprintf(name, sizeof name, "?");
  } else if (sdl_name[1] == 0 && std::strchr("\"',<-_.>/?:;=[{\\|]}`~+", sdl_name[0])) {
    const char c = sdl_name[0];
    // A lone punctuation mark is spelled as a word, so Ctrl with ";" reads "Ctrl+SEMI"; "`" and
    // "~" take the last case.
    const char *word = c == '"' || c == '\'' ? "APOS"
                       : c == '+'              ? "PLUS"
                       : c == ',' || c == '<'  ? "COMMA"
                       : c == '-' || c == '_'  ? "MINUS"
                       : c == '.' || c == '>'  ? "DOT"
                       : c == '/' || c == '?'  ? "SLASH"
                       : c == ':' || c == ';'  ? "SEMI"
                       : c == '='              ? "EQUAL"
                       : c == '[' || c == '{'  ? "LBRK"
                       : c == '\\' || c == '|' ? "BSLH"
                       : c == ']' || c == '}'  ? "RBRK"
                                               : "GRAVE";
    std::snprintf(name, sizeof name, "%s", word);
  } else {
    size_t i = 0;
    for (; sdl_name[i] && i + 1 < sizeof name; ++i) {
      const unsigned char c = static_cast<unsigned char>(sdl_name[i]);
      name[i] = c >= 'a' && c <= 'z' ? char(c - 32) : (c >= 32 && c <= 'Z' ? char(c) : '?');
    }
    name[i] = 0;
  }
  std::snprintf(buffer, size_t(size), "%s%s%s%s", (b.mods & MOD_CTRL) ? "Ctrl+" : "", (b.mods & MOD_ALT) ? "Alt+" : "",
                (b.mods & MOD_SHIFT) ? "Shift+" : "", name);
  return buffer;
}

const HostKeyAction *host_keymap_action(int action) {
  return action >= 0 && action < HK_ACTION_COUNT ? &s_actions[action] : nullptr;
}
