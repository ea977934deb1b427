// The PlayStation gamepad mapping store over the shared input.ini reader and writer.
#include "launcher/bindings/psx_pad_store.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/input/input_ini.h"
#include "launcher/bindings/psx_keybind_store.h"
#include "launcher/model/launcher_writes.h"

namespace {

// Holds the whole of input.ini in memory: a global mapping and the profiles found by device GUID.
// Public calls first make sure the file at their path is loaded, then find or create a profile,
// change it and queue a write of the complete store. Lookups fall back from the profile to the
// global mapping and then to built-in defaults. Failed writes are kept as text for the caller to
// take, and are also reported through the hook shared with the keyboard store.
InputIniData s_data;
char s_path[1024];
bool s_loaded = false;
std::string s_write_failure;

void save() {
  // Each write holds the whole store: one that goes through leaves nothing unsaved. It is made off
  // the launcher's thread, as keybinds.ini's (launcher/bindings/psx_keybind_store.h).
  const std::string file = s_path;
  // The task gets its own copies of the path and data, because the store may change again before
  // the write runs.
  const InputIniData data = s_data;
  // True while the first load or a forced reload is still under way, which tells the hook that no
  // player action caused this write.
  const bool opening = !s_loaded;
  // Asked for while the launcher's window is up: a failure that ends after it closed is still said.
  const bool watched = launcher_writes_model() != nullptr;
  launcher_write_later(
      launcher_writes_model(), file, "input.ini",
      [file, data](std::string *why, int *err) {
        // Cleared first so that a failure does not report an error left by an earlier call.
        errno = 0;
        const bool ok = input_ini_write(file.c_str(), data, why);
        *err = ok ? 0 : errno;
        return ok;
      },
      [opening, watched](LauncherModel *now, const PsxWriteOutcome &o) {
        // The latest finished write decides: a success clears the reason left by an earlier
        // failure, since it saved the full store.
        s_write_failure = o.ok ? std::string() : o.error;
        if (!o.ok && (now || watched) && oui_psx_binds_write_failed_hook) oui_psx_binds_write_failed_hook(now, opening);
      });
}

// The placeholder a gamepad without a name gets; never stored as a name of its own.
constexpr const char *kPlaceholderName = "Gamepad";

// Returns at once when this path is already loaded; another path replaces the store's contents. A
// null path stands for "input.ini".
void ensure_init(const char *path) {
  if (s_loaded && path && s_path[0] && std::strcmp(path, s_path) == 0) return;
  std::snprintf(s_path, sizeof s_path, "%s", path ? path : "input.ini");
  bool stick_line = false;
  const bool exists = input_ini_load(s_path, &s_data, &stick_line);
  bool healed = input_ini_heal_dpad(s_data.global);
  // The call stands before "|| healed" on purpose: the other way round, one healed mapping would
  // make the rest be skipped.
  for (InputIniProfile &p : s_data.profiles)
    if (p.in_use) healed = input_ini_heal_dpad(p.sources) || healed;
  // Written once when missing, healed, or from before the stick inputs existed.
  if (!exists || healed || !stick_line) save();
  // Set after save(), which reads the flag to mark its write as the opening one.
  s_loaded = true;
}

bool has_guid(const char *guid) { return guid && *guid; }

// Gives a negative slot when the GUID has no profile and none can be allocated; callers must check
// before indexing.
int find_or_alloc(const char *guid) {
  const int slot = input_ini_find(s_data, guid);
  return slot >= 0 ? slot : input_ini_alloc(&s_data, guid);
}

void put(char *out, int size, const char *text) {
  if (out && size > 0) std::snprintf(out, size_t(size), "%s", text);
}

}  // namespace

// Dropping the flag forces a fresh read even when the path is the same.
void oui_psx_pad_binds_init(const char *path) {
  s_loaded = false;
  ensure_init(path);
}

// Records a pad's details without overriding the player's choices. A custom name is kept unless it
// is empty, and the placeholder is never stored. A negative dead zone keeps the stored one, and
// 150 becomes 100.
void oui_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone) {
  ensure_init(path);
  if (!has_guid(guid)) return;
  const int slot = find_or_alloc(guid);
  if (slot < 0) return;
  InputIniProfile &p = s_data.profiles[slot];
  const bool real_name = name && *name && std::strcmp(name, kPlaceholderName) != 0;
  if (real_name && (!p.name_custom || !p.name[0]))
    std::snprintf(p.name, sizeof p.name, "%s", input_ini_kept_name(name).c_str());
  if (deadzone >= 0) p.deadzone = deadzone > 100 ? 100 : deadzone;
  save();
}

// Unlike remember, this replaces a custom name and sets the custom flag as told. A negative dead
// zone gives the new-profile value here; an empty name leaves the old name.
void oui_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone) {
  ensure_init(path);
  if (!has_guid(guid)) return;
  const int slot = find_or_alloc(guid);
  if (slot < 0) return;
  InputIniProfile &p = s_data.profiles[slot];
  if (name && *name) std::snprintf(p.name, sizeof p.name, "%s", input_ini_kept_name(name).c_str());
  p.name_custom = custom ? 1 : 0;
  p.deadzone = deadzone < 0 ? INPUT_INI_NEW_PROFILE_DEADZONE : (deadzone > 100 ? 100 : deadzone);
  save();
}

// The name is checked before a slot is sought, so a refused name creates no profile and writes
// nothing.
int oui_psx_pad_binds_rename(const char *path, const char *guid, const char *name) {
  ensure_init(path);
  if (!has_guid(guid) || !name || !*name) return 0;
  // The player's own name is kept as typed or not at all.
  if (const std::string why = input_ini_name_refusal(name); !why.empty()) {
    std::fprintf(stderr, "vantrel: %s\n", why.c_str());
    return 0;
  }
  const int slot = find_or_alloc(guid);
  if (slot < 0) return 0;
  std::snprintf(s_data.profiles[slot].name, sizeof s_data.profiles[slot].name, "%s", input_ini_kept_name(name).c_str());
  s_data.profiles[slot].name_custom = 1;
  save();
  return 1;
}

// Only marks the slot free; its text stays in memory, so code that walks the profiles must test
// in_use.
void oui_psx_pad_binds_delete(const char *path, const char *guid) {
  ensure_init(path);
  const int slot = input_ini_find(s_data, guid);
  if (slot < 0) return;
  s_data.profiles[slot].in_use = 0;
  save();
}

// An empty source means "not set here": the profile is tried first, then the global mapping, then
// the default for that input.
void oui_psx_pad_binds_label(const char *path, const char *guid, int key, char *out, int size) {
  ensure_init(path);
  if (!out || size <= 0) return;
  if (key < 0 || key >= INPUT_INI_INPUTS) return put(out, size, "(unbound)");
  const int slot = input_ini_find(s_data, guid);
  if (slot >= 0 && s_data.profiles[slot].sources[key][0]) return put(out, size, s_data.profiles[slot].sources[key]);
  put(out, size, s_data.global[key][0] ? s_data.global[key] : kInputIniDefaults[key]);
}

// Stores SDL's text name, not the number: kind 1 with code 0 gives "a", and kind 2 with code 0 and
// direction -1 gives "leftx-". Direction 0 counts as positive. Any other kind leaves the source
// empty, so the label falls back to the global mapping.
void oui_psx_pad_binds_set(const char *path, const char *guid, int key, int kind, int code, int direction) {
  ensure_init(path);
  if (!has_guid(guid) || key < 0 || key >= INPUT_INI_INPUTS) return;
  const int slot = find_or_alloc(guid);
  if (slot < 0) return;
  char *source = s_data.profiles[slot].sources[key];
  source[0] = 0;
  if (kind == 1) {
    const char *n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
    // The size is given by the constant because source is a pointer, and sizeof would measure the
    // pointer.
    if (n) std::snprintf(source, INPUT_INI_SOURCE_CHARS, "%s", n);
  } else if (kind == 2) {
    const char *n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
    std::snprintf(source, INPUT_INI_SOURCE_CHARS, "%s%s", n ? n : "axis", direction < 0 ? "-" : "+");
  }
  save();
}

// Writes the defaults into the profile instead of emptying it, so the global mapping no longer
// shows through. A pad without a profile gets one.
void oui_psx_pad_binds_reset(const char *path, const char *guid) {
  ensure_init(path);
  if (!has_guid(guid)) return;
  const int slot = find_or_alloc(guid);
  if (slot < 0) return;
  for (int k = 0; k < INPUT_INI_INPUTS; ++k)
    std::snprintf(s_data.profiles[slot].sources[k], INPUT_INI_SOURCE_CHARS, "%s", kInputIniDefaults[k]);
  save();
}

int oui_psx_pad_binds_known_count(const char *path) {
  ensure_init(path);
  int n = 0;
  for (const InputIniProfile &p : s_data.profiles) n += p.in_use ? 1 : 0;
  return n;
}

// n counts profiles in use, not slots, so positions shift after a delete. Returns 0 when n is
// negative or past the last one.
int oui_psx_pad_binds_known_at(const char *path, int n, char *guid, int guid_size, char *label, int label_size) {
  ensure_init(path);
  if (n < 0) return 0;
  for (const InputIniProfile &p : s_data.profiles) {
    // A free slot is skipped before n is reduced. With slots 0 and 2 in use and n = 1, slot 0
    // brings n to 0, slot 1 is passed over and slot 2 is returned.
    if (!p.in_use || n-- > 0) continue;
    put(guid, guid_size, p.guid);
    if (p.name[0] && std::strcmp(p.name, kPlaceholderName) != 0) {
      put(label, label_size, p.name);
    } else {
      const size_t len = std::strlen(p.guid);
      // "Controller …" and the GUID's last eight characters.
      const std::string text = len >= 8 ? std::string("Controller \xE2\x80\xA6") + (p.guid + len - 8) : "Controller";
      put(label, label_size, text.c_str());
    }
    return 1;
  }
  return 0;
}

void oui_psx_pad_binds_name(const char *path, const char *guid, char *out, int size) {
  ensure_init(path);
  if (!out || size <= 0) return;
  // Emptied first, so a pad without a profile gives an empty name.
  out[0] = 0;
  const int slot = input_ini_find(s_data, guid);
  if (slot >= 0) put(out, size, s_data.profiles[slot].name);
}

int oui_psx_pad_binds_name_is_custom(const char *path, const char *guid) {
  ensure_init(path);
  const int slot = input_ini_find(s_data, guid);
  return slot >= 0 && s_data.profiles[slot].name_custom ? 1 : 0;
}

// The stored value is limited to 0..100 on the way out as well, since it may come from a
// hand-edited file.
int oui_psx_pad_binds_deadzone(const char *path, const char *guid) {
  ensure_init(path);
  const int slot = input_ini_find(s_data, guid);
  if (slot < 0) return INPUT_INI_NEW_PROFILE_DEADZONE;
  const int dz = s_data.profiles[slot].deadzone;
  return dz < 0 ? 0 : (dz > 100 ? 100 : dz);
}

// The swap hands over the reason and leaves the store's copy empty, so it is returned once. Writes
// finish later, so a call right after a change can come before its result.
std::string oui_psx_pad_binds_take_write_failure() {
  std::string why;
  why.swap(s_write_failure);
  return why;
}
