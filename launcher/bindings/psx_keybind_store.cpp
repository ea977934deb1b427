// The PlayStation keyboard bind store over the shared keybinds.ini reader and writer.
#include "launcher/bindings/psx_keybind_store.h"

#include <cerrno>

#include "host/input/keybinds_ini.h"
#include "launcher/model/launcher_writes.h"

void (*oui_psx_binds_write_failed_hook)(LauncherModel *m, bool opening) = nullptr;

namespace {

KeybindsIniTable s_table;
bool s_loaded = false;
std::string s_write_failure;

void write_table(const char *path) {
  // Each write holds the whole table: one that goes through leaves nothing unsaved. It is made
  // off the launcher's thread; a failure is kept for the caller when told at once, and said by
  // the hook when told later.
  const std::string file = path ? path : "";
  const KeybindsIniTable table = s_table;
  const bool opening = !s_loaded;
  // Asked for while the launcher's window is up: a failure that ends after it closed is still said.
  const bool watched = launcher_writes_model() != nullptr;
  launcher_write_later(
      launcher_writes_model(), file, "keybinds.ini",
      [file, table](std::string *why, int *err) {
        errno = 0;
        const bool ok = keybinds_ini_write(file.c_str(), table, why);
        *err = ok ? 0 : errno;
        return ok;
      },
      [opening, watched](LauncherModel *now, const PsxWriteOutcome &o) {
        s_write_failure = o.ok ? std::string() : o.error;
        if (!o.ok && (now || watched) && oui_psx_binds_write_failed_hook) oui_psx_binds_write_failed_hook(now, opening);
      });
}

void ensure_loaded(const char *path) {
  if (!s_loaded) oui_psx_binds_init(path);
}

bool in_range(int player, int key) {
  return player >= 0 && player < KEYBINDS_INI_PLAYERS && key >= 0 && key < KEYBINDS_INI_INPUTS;
}

}  // namespace

void oui_psx_binds_init(const char *path) {
  keybinds_ini_defaults(&s_table);
  const int counted = keybinds_ini_read(path, &s_table);
  // No file, or one in the generic format (none of this form's own inputs): start over from the
  // defaults and write this form.
  if (counted <= 0) {
    keybinds_ini_defaults(&s_table);
    write_table(path);
  }
  s_loaded = true;
}

int oui_psx_binds_get(const char *path, int player, int key) { return oui_psx_binds_get_slot(path, player, key, 0); }

void oui_psx_binds_set(const char *path, int player, int key, int code) {
  oui_psx_binds_set_slot(path, player, key, 0, code);
}

int oui_psx_binds_get_slot(const char *path, int player, int key, int slot) {
  ensure_loaded(path);
  if (!in_range(player, key)) return 0;
  return slot == 1 ? s_table.alt[player][key] : s_table.primary[player][key];
}

void oui_psx_binds_set_slot(const char *path, int player, int key, int slot, int code) {
  if (!in_range(player, key)) return;
  ensure_loaded(path);
  (slot == 1 ? s_table.alt : s_table.primary)[player][key] = code;
  write_table(path);
}

void oui_psx_binds_reset(const char *path, int player) {
  if (player < 0 || player >= KEYBINDS_INI_PLAYERS) return;
  ensure_loaded(path);
  for (int i = 0; i < KEYBINDS_INI_INPUTS; ++i) {
    s_table.primary[player][i] = kKeybindsIniDefaults[i];
    s_table.alt[player][i] = 0;
  }
  write_table(path);
}

std::string oui_psx_binds_take_write_failure() {
  std::string why;
  why.swap(s_write_failure);
  return why;
}
