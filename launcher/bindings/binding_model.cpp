// The launcher binding model: store dispatch by system and the controls page's label grids.
#include "launcher/bindings/binding_model.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/shown_text.h"
#include "host/input/input_ini.h"
#include "host/input/keybinds_ini.h"
#include "launcher/bindings/generic_keybinds.h"
#include "launcher/bindings/hotkeys_config.h"
#include "launcher/bindings/other_binds.h"
#include "launcher/bindings/psx_keybind_store.h"
#include "launcher/bindings/psx_pad_store.h"
#include "launcher/model/launcher_model.h"

namespace {

// Both names are relative until launcher_binds_load replaces them. kb() and pad_ini() return
// pointers into these strings, so such a pointer must not be kept across a later load.
std::string s_keybinds_path = "keybinds.ini";
std::string s_input_ini_path = "input.ini";

// The generic table's buttons for the launcher's SNES order (Up, Down, Left, Right, A, B, X, Y,
// L, R, Start, Select) and GBA order (Up, Down, Left, Right, A, B, L, R, Start, Select).
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The GBA has no X and Y, so entries 2 and 3 of the generic table are skipped: launcher button 6
// (L) maps to 4, where the SNES order has L at button 8.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Chooses the store that holds a system's bindings. Game Boy Color shares gb, and an unknown id
// becomes other, which uses the generic table just as snes and gba do.
enum class Sys { psx, n64, nes, genesis, gb, gba, snes, other };

Sys system_of(const LauncherModel *m) {
  // A missing model, profile or id counts as other, so callers may ask for the system before they
  // have checked the model.
  const char *id = m && m->profile ? m->profile->id : nullptr;
  if (!id) return Sys::other;
  if (!std::strcmp(id, "psx")) return Sys::psx;
  if (!std::strcmp(id, "n64")) return Sys::n64;
  if (!std::strcmp(id, "nes")) return Sys::nes;
  if (!std::strcmp(id, "genesis")) return Sys::genesis;
  if (!std::strcmp(id, "gb") || !std::strcmp(id, "gbc")) return Sys::gb;
  if (!std::strcmp(id, "gba")) return Sys::gba;
  if (!std::strcmp(id, "snes")) return Sys::snes;
  return Sys::other;
}

const char *store_default_name(Sys s) {
  switch (s) {
    case Sys::genesis: return "settings.ini";
    case Sys::gb: return "runtime_prefs.ini";
    case Sys::n64: return "input.cfg";
    default: return "keybinds.ini";
  }
}

const char *kb() { return s_keybinds_path.c_str(); }
const char *pad_ini() { return s_input_ini_path.c_str(); }

// Cuts the text to 31 characters and a terminator, the width of one label cell; null gives an
// empty label.
void put_label(char *dst, const char *text) { std::snprintf(dst, LAUNCHER_LABEL_CHARS, "%s", text ? text : ""); }

void key_label(char *dst, int code) {
  // Mouse buttons are five consecutive codes outside SDL's naming, so they are tested before the
  // scancode lookup.
  if (code >= KEYBINDS_INI_MOUSE_FIRST && code <= KEYBINDS_INI_MOUSE_FIRST + 4) return put_label(dst, keybinds_code_name(code));
  // Zero, negative and too large codes never reach SDL. SDL answers an empty string for a scancode
  // without a name, and that too is shown as unbound.
  const char *n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  put_label(dst, n && *n ? n : "(unbound)");
}

// Players are counted from 1 in the public functions and from 0 in the model's arrays and most
// stores, hence the p = player - 1 found throughout.
bool valid_player(int player, int last) { return player >= 1 && player <= last; }

// A binding that keybinds.ini or input.ini could not take holds only in the launcher: the game
// reads the files. The notice says so, with the system's reason, where the player is looking. At
// the opening a notice already there (another copy holds the folder, the folder cannot be
// written) says why nothing is saved, and more: it stays, and standard error still tells.
void say_unsaved(LauncherModel *m, bool over_a_notice = true) {
  // Both stores are asked before anything is decided. The file name has to be chosen before the
  // second reason is copied into the first: with only the pad store failing, why is still empty at
  // that point and input.ini is named. If both failed, only keybinds.ini is reported.
  std::string why = oui_psx_binds_take_write_failure();
  const std::string pad_why = oui_psx_pad_binds_take_write_failure();
  const char *file = why.empty() ? "input.ini" : "keybinds.ini";
  if (why.empty()) why = pad_why;
  if (why.empty()) return;
  const std::string text = std::string("The bindings could not be saved to ") + file + ": " + psx_shown_text(why) +
                           ". The game starts with the bindings the file holds; make room there (or make the "
                           "folder writable), then bind again.";
  std::fprintf(stderr, "vantrel: %s\n", text.c_str());
  if (m && (over_a_notice || !m->notice[0])) launcher_model_set_notice(m, text.c_str());
}

// "Gamepad" is treated as no name at all, so a saved name, a device name or a label made from the
// GUID may replace it.
bool is_placeholder(const char *name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// One player's input fields as the launcher model keeps them: the source and the gamepad GUID
// live in the settings block the launcher hands back to the game.
struct PlayerRef {
  // The members refer to the model's own fields, so a write through them changes the model, and a
  // change made by launcher_model_set_source is visible here at once.
  int &source_kind;
  char *gamepad_guid;  // 40 characters
  char *gamepad_name;  // 64 characters
  LauncherPadId &gamepad_device_id;
  int &deadzone;
};

// The index counts from 0 and is not checked here; callers test the player or clamp the index
// first.
PlayerRef player_at(LauncherModel *m, int index) {
  return {m->settings.player_source[index], m->settings.player_device[index], m->pad_device_name[index],
          m->pad_device_id[index], m->settings.deadzone_pct[index]};
}
int source_of(const LauncherModel *m, int index) { return m->settings.player_source[index]; }
const char *guid_of(const LauncherModel *m, int index) { return m->settings.player_device[index]; }

// Rebuilds one player's labels from the stores. A player beyond the system's range is left
// untouched, which lets launcher_binds_refresh call this for all eight on every system.
void reload_player_display(LauncherModel *m, int player) {
  const int p = player - 1;
  switch (system_of(m)) {
    case Sys::psx:
      if (!valid_player(player, 8)) return;
      for (int b = 0; b < 24; ++b) {
        // Each button has two keyboard slots, one per label column. The pad labels are looked up
        // by GUID instead of by player, so two players with the same GUID show the same pad
        // bindings.
        key_label(m->key_labels[p][0][b], oui_psx_binds_get_slot(kb(), p, b, 0));
        key_label(m->key_labels[p][1][b], oui_psx_binds_get_slot(kb(), p, b, 1));
        oui_psx_pad_binds_label(pad_ini(), guid_of(m, p), b, m->pad_labels[p][b], LAUNCHER_LABEL_CHARS);
      }
      return;
    case Sys::nes:
      if (!valid_player(player, 8)) return;
      for (int b = 0; b < 8; ++b) key_label(m->key_labels[p][0][b], oui_nes_binds_get(kb(), p, b));
      return;
    case Sys::genesis:
      if (!valid_player(player, 8)) return;
      for (int b = 0; b < 12; ++b) {
        key_label(m->key_labels[p][0][b], oui_genesis_binds_get_key(kb(), p, b));
        // Cleared for each button, so that a read that writes nothing cannot show the previous
        // button's binding.
        int kind = 0, code = 0, dir = 0;
        oui_genesis_binds_get_pad(kb(), p, b, &kind, &code, &dir);
        genesis_pad_label(kind, code, dir, m->pad_labels[p][b]);
      }
      return;
    case Sys::gb:
      if (player != 1) return;
      for (int b = 0; b < 8; ++b) key_label(m->key_labels[0][0][b], oui_gb_binds_get(kb(), b));
      return;
    case Sys::n64: {
      if (!valid_player(player, 8)) return;
      // These bindings belong to a device, 0 for the keyboard and 1 for the gamepad, and not to a
      // player. Players with the same kind of source therefore show the same labels.
      const int device = source_of(m, p) == LAUNCHER_SOURCE_GAMEPAD ? 1 : 0;
      for (int i = 0; i < 18; ++i) {
        int kind = 0, code = -1;
        oui_n64_binds_get(kb(), device, i, 0, &kind, &code);
        oui_n64_binds_label(kind, code, m->key_labels[p][0][i]);
        // Reset between the two columns, or an empty second binding could repeat the first.
        kind = 0;
        code = -1;
        oui_n64_binds_get(kb(), device, i, 1, &kind, &code);
        oui_n64_binds_label(kind, code, m->key_labels[p][1][i]);
      }
      return;
    }
    // Covers SNES, GBA and unknown systems. The generic table takes the player counted from 1,
    // unlike the other stores here, which take p.
    default: {
      if (!valid_player(player, 2)) return;
      const bool gba = system_of(m) == Sys::gba;
      const int *table = gba ? kGbaKbIndex : kKbIndexSnes;
      const int n = gba ? 10 : 12;
      for (int b = 0; b < n; ++b) key_label(m->key_labels[p][0][b], orlixui_keybinds_get_button(player, table[b]));
      if (system_of(m) == Sys::snes) {
        char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS];
        snes_gamepad_read_config_order(p, slots);
        // The config order puts Select and Start right after the directions. Launcher button 4 (A)
        // is therefore read from slot 6, button 10 (Start) from slot 5 and button 11 (Select) from
        // slot 4.
        static const int kUiToConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
        for (int b = 0; b < 12; ++b) {
          const char *token = slots[kUiToConfig[b]];
          if (token[0])
            snes_gamepad_label(token, m->pad_labels[p][b]);
          else
            put_label(m->pad_labels[p][b], "(unbound)");
        }
      }
      return;
    }
  }
}

}  // namespace

const char *launcher_keybinds_path() { return s_keybinds_path.c_str(); }
const char *psx_input_ini_path() { return s_input_ini_path.c_str(); }

// Opens the stores for the model's system. The failure hook and both paths are set before a store
// is initialised, because the initialisers use the paths and may have a failed write to report.
// Labels are filled last, from the opened stores. While opening, the hook leaves an existing
// notice in place.
void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path) {
  const Sys sys = system_of(m);
  // A write of the bindings that ends after the call that asked for it is said as it ends.
  oui_psx_binds_write_failed_hook = [](LauncherModel *model, bool opening) { say_unsaved(model, !opening); };
  launcher_set_config_path(config_path);
  s_keybinds_path = keybinds_path && *keybinds_path ? keybinds_path : store_default_name(sys);
  // input.ini lives beside the key-bindings file.
  const size_t slash = keybinds_path && *keybinds_path ? s_keybinds_path.rfind('/') : std::string::npos;
  // Takes everything up to and including the last slash: "saves/keybinds.ini" gives
  // "saves/input.ini". A path without a slash, or no path at all, gives plain "input.ini". The
  // folder part is cut at 1023 characters.
  s_input_ini_path = slash == std::string::npos ? "input.ini" : s_keybinds_path.substr(0, std::min<size_t>(slash + 1, 1023)) + "input.ini";
  switch (sys) {
    case Sys::psx:
      oui_psx_binds_init(kb());
      oui_psx_pad_binds_init(pad_ini());
      say_unsaved(m, false);
      // Needs the pad store opened above, since the saved names come from it.
      launcher_binds_hydrate_psx_pad_names(m);
      break;
    case Sys::n64: oui_n64_binds_init(kb()); break;
    case Sys::nes: {
      oui_nes_binds_init(kb());
      // Both options start as on and stay so if the store writes no value.
      int mouse = 1, crosshair = 1;
      oui_nes_zapper_get(kb(), &mouse, &crosshair);
      m->zapper_mouse = mouse != 0;
      m->zapper_crosshair = crosshair != 0;
      break;
    }
    case Sys::genesis: oui_genesis_binds_init(kb()); break;
    case Sys::gb: oui_gb_binds_init(kb()); break;
    default: orlixui_keybinds_init(nullptr); break;
  }
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  launcher_hotkeys_load_labels(m);
}

void launcher_binds_refresh(LauncherModel *m) {
  // Runs over all eight players whatever the system; the range tests in reload_player_display drop
  // the surplus ones.
  for (int p = 1; p <= LAUNCHER_BIND_PLAYERS; ++p) reload_player_display(m, p);
}

void launcher_binds_refresh_camera(LauncherModel *m) {
  if (!m || system_of(m) != Sys::nes) return;
  for (int i = 0; i < LAUNCHER_CAMERA_BINDS; ++i) key_label(m->camera_labels[i], oui_nes_camera_bind_get(kb(), i));
}

// Gives 1 only for an N64 player whose source is a gamepad. In that case the label columns show
// the gamepad's table, so a new binding has to come from the pad and not from a key.
int launcher_binds_wants_pad_capture(const LauncherModel *m, int player) {
  if (!m || system_of(m) != Sys::n64 || !valid_player(player, 8)) return 0;
  return source_of(m, player - 1) == LAUNCHER_SOURCE_GAMEPAD ? 1 : 0;
}

void launcher_binds_set_zapper(int mouse, int crosshair) { oui_nes_zapper_set(kb(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel *m, int index, int code) {
  if (!m || system_of(m) != Sys::nes || index < 0 || index >= LAUNCHER_CAMERA_BINDS) return;
  oui_nes_camera_bind_set(kb(), index, code);
  // The label is read back from the store rather than made from code, so it shows what the store
  // really holds.
  key_label(m->camera_labels[index], oui_nes_camera_bind_get(kb(), index));
}

void launcher_binds_reset_camera(LauncherModel *m) {
  if (!m || system_of(m) != Sys::nes) return;
  oui_nes_camera_bind_reset(kb());
  launcher_binds_refresh_camera(m);
}

// Cases that end in break store the key and share the label update at the bottom. N64 and
// PlayStation return instead, since the functions they call update the labels themselves. The
// button range is tested before the store is touched, and the same test keeps the label index in
// bounds.
void launcher_binds_set_button(LauncherModel *m, int player, int button, int code) {
  const int p = player - 1;
  switch (system_of(m)) {
    case Sys::n64:
      if (valid_player(player, 8)) launcher_binds_set_field(m, player, button, 0, 1, code);
      return;
    case Sys::psx:
      if (valid_player(player, 8)) launcher_binds_set_button_slot(m, player, button, 0, code);
      return;
    case Sys::nes:
      if (!valid_player(player, 2) || button < 0 || button >= 8) return;
      oui_nes_binds_set(kb(), p, button, code);
      break;
    case Sys::genesis:
      if (!valid_player(player, 2) || button < 0 || button >= 12) return;
      oui_genesis_binds_set_key(kb(), p, button, code);
      break;
    case Sys::gb:
      if (player != 1 || button < 0 || button >= 8) return;
      oui_gb_binds_set(kb(), button, code);
      break;
    case Sys::gba:
      if (!valid_player(player, 2) || button < 0 || button >= 10) return;
      orlixui_keybinds_set_button(player, kGbaKbIndex[button], code);
      // Setting a button in the generic table and saving it are two calls; without the second the
      // change would not be asked to be written.
      orlixui_keybinds_save();
      break;
    default:
      if (!valid_player(player, 2) || button < 0 || button >= 12) return;
      orlixui_keybinds_set_button(player, kKbIndexSnes[button], code);
      orlixui_keybinds_save();
      break;
  }
  key_label(m->key_labels[p][0][button], code);
}

void launcher_binds_set_button_slot(LauncherModel *m, int player, int button, int slot, int code) {
  if (!m || system_of(m) != Sys::psx || !valid_player(player, 8) || button < 0 || button >= 24) return;
  // Keyboard bindings exist for players 1..5; the store ignores the others.
  oui_psx_binds_set_slot(kb(), player - 1, button, slot, code);
  // Comes after the store call so that a failed write is reported for this very binding. The label
  // changes either way, because the launcher keeps the binding.
  say_unsaved(m);
  key_label(m->key_labels[player - 1][slot == 1 ? 1 : 0][button], code);
}

void launcher_binds_set_field(LauncherModel *m, int player, int input, int column, int kind, int code) {
  if (!m || system_of(m) != Sys::n64 || !valid_player(player, 8)) return;
  const int device = source_of(m, player - 1) == LAUNCHER_SOURCE_GAMEPAD ? 1 : 0;
  oui_n64_binds_set(kb(), device, input, column, kind, code);
  // The table just changed is shared by the players on that device, so refreshing one player would
  // leave the others' labels stale.
  launcher_binds_refresh(m);
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int code, int direction) {
  if (!m) return;
  const int p = player - 1;
  switch (system_of(m)) {
    case Sys::psx: {
      if (!valid_player(player, 8) || button < 0 || button >= 24) return;
      const char *guid = guid_of(m, p);
      // Pad bindings are filed under the GUID, so without one there is nothing to store them
      // under.
      if (!guid[0]) return;
      oui_psx_pad_binds_set(pad_ini(), guid, button, kind, code, direction);
      oui_psx_pad_binds_remember(pad_ini(), guid, player_at(m, p).gamepad_name, -1);
      // Asked once after both writes, so that a failure in either is reported.
      say_unsaved(m);
      oui_psx_pad_binds_label(pad_ini(), guid, button, m->pad_labels[p][button], LAUNCHER_LABEL_CHARS);
      return;
    }
    case Sys::snes:
      if (valid_player(player, 2)) snes_gamepad_set_button(m, p, button, kind, code, direction);
      return;
    case Sys::genesis:
      if (!valid_player(player, 2) || button < 0 || button >= 12) return;
      oui_genesis_binds_set_pad(kb(), p, button, kind, code, direction);
      genesis_pad_label(kind, code, direction, m->pad_labels[p][button]);
      return;
    default:
      return;
  }
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
  const int p = player - 1;
  switch (system_of(m)) {
    case Sys::n64:
      if (!valid_player(player, 8)) return;
      // Resets the table of the player's current device, which other players may share, hence the
      // full refresh.
      oui_n64_binds_reset_device(kb(), source_of(m, p) == LAUNCHER_SOURCE_GAMEPAD ? 1 : 0);
      launcher_binds_refresh(m);
      return;
    case Sys::psx:
      if (!valid_player(player, 8)) return;
      // The GUID decides, not the source kind: with one, only that pad's bindings are reset and
      // the keyboard is left alone; without one, the keyboard bindings are.
      if (guid_of(m, p)[0])
        oui_psx_pad_binds_reset(pad_ini(), guid_of(m, p));
      else
        oui_psx_binds_reset(kb(), p);
      say_unsaved(m);
      break;
    case Sys::nes:
      if (!valid_player(player, 2)) return;
      oui_nes_binds_reset(kb(), p);
      break;
    case Sys::genesis:
      if (!valid_player(player, 2)) return;
      oui_genesis_binds_reset(kb(), p);
      break;
    case Sys::gb:
      if (player != 1) return;
      oui_gb_binds_reset(kb());
      break;
    default:
      if (!valid_player(player, 2)) return;
      orlixui_keybinds_reset_player(player);
      orlixui_keybinds_save();
      // SNES pad bindings are kept apart from the generic key table and need their own reset.
      if (system_of(m) == Sys::snes) snes_gamepad_reset_player(p);
      break;
  }
  reload_player_display(m, player);
}

// ---- PlayStation gamepads and profiles ----

void psx_fallback_pad_label(const char *guid, char out[64]) {
  // Long GUIDs are shortened to an ellipsis and their last eight characters: "0123456789abcdef"
  // becomes "Controller …89abcdef". Seven or fewer characters are shown whole, and a null or empty
  // GUID gives just "Controller".
  const size_t len = guid ? std::strlen(guid) : 0;
  if (len > 7)
    std::snprintf(out, 64, "Controller \xE2\x80\xA6%s", guid + len - 8);
  else if (len > 0)
    std::snprintf(out, 64, "Controller %s", guid);
  else
    std::snprintf(out, 64, "Controller");
}

namespace {

bool is_psx(const LauncherModel *m) { return m && system_of(m) == Sys::psx; }

// Looks only at players below limit and skips self. A player counts as holding a pad only while
// the source is a gamepad, so a GUID left behind under another source does not block it.
bool held_by_other(const LauncherModel *m, int self, const char *guid, int limit) {
  for (int i = 0; i < limit; ++i)
    if (i != self && source_of(m, i) == LAUNCHER_SOURCE_GAMEPAD && guid_of(m, i)[0] &&
        std::strcmp(guid_of(m, i), guid) == 0)
      return true;
  return false;
}

void set_name(const PlayerRef &p, const char *name) { std::snprintf(p.gamepad_name, 64, "%s", name); }

}  // namespace

// Brings the visible gamepad players in line with the connected pads. A player without a GUID
// first gets one; then the GUID is looked up in the list, and the name and device id are updated
// according to whether the pad is there.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadListEntry *pads, int count) {
  if (!is_psx(m)) return;
  if (!pads) count = 0;
  const int visible = launcher_model_visible_player_count(m);
  for (int e = 0; e < visible; ++e) {
    PlayerRef p = player_at(m, e);
    if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD) continue;
    if (!p.gamepad_guid[0]) {
      if (count > 0) {
        // Takes the first pad that no other player holds. With pads A and B and player 1 on A,
        // player 2 gets B; with A alone the search fails and pad 0 is shared.
        int pick = -1;
        for (int i = 0; i < count && pick < 0; ++i)
          if (pads[i].guid[0] && !held_by_other(m, e, pads[i].guid, LAUNCHER_BIND_PLAYERS)) pick = i;
        if (pick < 0) pick = 0;
        launcher_model_set_source(m, e, LAUNCHER_SOURCE_GAMEPAD, pads[pick].instance_id, pads[pick].name, pads[pick].guid);
      } else {
        // With nothing connected, the first remembered pad that no other player holds is assigned
        // without a device, so its profile can still be shown and edited.
        const int known = oui_psx_pad_binds_known_count(pad_ini());
        for (int n = 0; n < known; ++n) {
          char guid[40], label[64];
          if (!oui_psx_pad_binds_known_at(pad_ini(), n, guid, sizeof guid, label, sizeof label)) break;
          if (guid[0] && held_by_other(m, e, guid, LAUNCHER_BIND_PLAYERS)) continue;
          char fallback[64];
          if (is_placeholder(label)) psx_fallback_pad_label(guid, fallback);
          launcher_model_set_source(m, e, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, is_placeholder(label) ? fallback : label,
                                    guid);
          break;
        }
      }
      // p refers to the model, so this sees a GUID assigned just above. If none could be found,
      // the player is left as it is.
      if (!p.gamepad_guid[0]) continue;
    }
    const LauncherPadListEntry *hit = nullptr;
    for (int i = 0; i < count && !hit; ++i)
      if (pads[i].guid[0] && std::strcmp(pads[i].guid, p.gamepad_guid) == 0) hit = &pads[i];
    if (hit) {
      p.gamepad_device_id = hit->instance_id;
      // A name the player chose wins over the one the device reports. Otherwise the reported name
      // is adopted and remembered, unless it is a placeholder.
      if (oui_psx_pad_binds_name_is_custom(pad_ini(), p.gamepad_guid)) {
        char saved[64];
        oui_psx_pad_binds_name(pad_ini(), p.gamepad_guid, saved, sizeof saved);
        if (saved[0]) set_name(p, saved);
      } else if (!is_placeholder(hit->name) && std::strncmp(p.gamepad_name, hit->name, 63) != 0) {
        // The comparison above stops at 63 characters, all that the field can hold. A full
        // comparison would find a longer device name changed on each sync and store it again every
        // time.
        set_name(p, hit->name);
        oui_psx_pad_binds_remember(pad_ini(), p.gamepad_guid, hit->name, -1);
        say_unsaved(m);
      }
      continue;
    }
    // The pad is not connected. The saved name is preferred, then a real name already in the
    // model, and only then a label made from the GUID.
    char saved[64];
    oui_psx_pad_binds_name(pad_ini(), p.gamepad_guid, saved, sizeof saved);
    if (!is_placeholder(saved)) {
      set_name(p, saved);
    } else if (is_placeholder(p.gamepad_name)) {
      char fallback[64];
      psx_fallback_pad_label(p.gamepad_guid, fallback);
      set_name(p, fallback);
    }
    // Drops the id of a pad that is gone, so the model does not keep pointing at a device that is
    // no longer listed.
    p.gamepad_device_id = kLauncherNoPad;
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
  if (!is_psx(m)) return;
  for (int i = 0; i < LAUNCHER_BIND_PLAYERS; ++i) {
    PlayerRef p = player_at(m, i);
    // Only placeholder names are filled in; a real name already in the settings is kept.
    if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.gamepad_guid[0] || !is_placeholder(p.gamepad_name)) continue;
    char saved[64];
    oui_psx_pad_binds_name(pad_ini(), p.gamepad_guid, saved, sizeof saved);
    if (!is_placeholder(saved)) {
      set_name(p, saved);
    } else {
      char fallback[64];
      psx_fallback_pad_label(p.gamepad_guid, fallback);
      set_name(p, fallback);
    }
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int index) {
  if (!is_psx(m)) return;
  // This index counts from 0 and is clamped rather than refused: 9 becomes 7 and -1 becomes 0. The
  // display reload below counts from 1, hence index + 1.
  index = index < 0 ? 0 : (index > 7 ? 7 : index);
  PlayerRef p = player_at(m, index);
  if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.gamepad_guid[0]) return;
  char saved[64];
  oui_psx_pad_binds_name(pad_ini(), p.gamepad_guid, saved, sizeof saved);
  if (!is_placeholder(saved)) set_name(p, saved);
  p.deadzone = oui_psx_pad_binds_deadzone(pad_ini(), p.gamepad_guid);
  reload_player_display(m, index + 1);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name) {
  if (!is_psx(m) || !valid_player(player, 8) || !name || !*name) return;
  PlayerRef p = player_at(m, player - 1);
  if (!p.gamepad_guid[0]) return;
  // Checked before anything changes, so a refused name leaves both the file and the model as they
  // were.
  if (const std::string why = input_ini_name_refusal(name); !why.empty()) {
    launcher_model_set_notice(m, why.c_str());
    return;
  }
  oui_psx_pad_binds_rename(pad_ini(), p.gamepad_guid, name);
  say_unsaved(m);
  set_name(p, name);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player) {
  if (!is_psx(m) || !valid_player(player, 8)) return;
  PlayerRef p = player_at(m, player - 1);
  if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.gamepad_guid[0]) return;
  char name[64];
  // A placeholder is never saved as the profile's name; the GUID label takes its place.
  if (is_placeholder(p.gamepad_name))
    psx_fallback_pad_label(p.gamepad_guid, name);
  else
    std::snprintf(name, sizeof name, "%s", p.gamepad_name);
  // Keeps the percentage in range before it is stored: 130 is saved as 100 and -5 as 0. The
  // existing custom flag is passed on with it, so saving does not turn a device's name into a
  // chosen one.
  const int dz = p.deadzone < 0 ? 0 : (p.deadzone > 100 ? 100 : p.deadzone);
  oui_psx_pad_binds_save_profile(pad_ini(), p.gamepad_guid, name, oui_psx_pad_binds_name_is_custom(pad_ini(), p.gamepad_guid), dz);
  say_unsaved(m);
  set_name(p, name);
  reload_player_display(m, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player) {
  if (!is_psx(m) || !valid_player(player, 8)) return;
  // A copy is needed because the loop below changes the source of this very player, which may
  // overwrite the field, while later players must still be compared with the original GUID.
  char guid[40];
  std::snprintf(guid, sizeof guid, "%s", guid_of(m, player - 1));
  if (!guid[0]) return;
  oui_psx_pad_binds_delete(pad_ini(), guid);
  say_unsaved(m);
  for (int i = 0; i < LAUNCHER_BIND_PLAYERS; ++i)
    if (source_of(m, i) == LAUNCHER_SOURCE_GAMEPAD && std::strcmp(guid_of(m, i), guid) == 0)
      launcher_model_set_source(m, i, LAUNCHER_SOURCE_KEYBOARD, kLauncherNoPad, nullptr, nullptr);
  launcher_binds_refresh(m);
}

// Settles all eight players before the game starts, not just the visible ones, and stores a
// profile for each gamepad player with a GUID. A player without one is given a pad first.
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadListEntry *pads, int count) {
  if (!is_psx(m)) return;
  if (!pads) count = 0;
  for (int e = 0; e < LAUNCHER_BIND_PLAYERS; ++e) {
    PlayerRef p = player_at(m, e);
    if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD) continue;
    if (!p.gamepad_guid[0] && count > 0) {
      // Player 1 has nobody before it and takes the first pad; player 2 then skips that one if its
      // GUID is taken. When each pad is held, pad 0 is shared.
      int pick = -1;
      // Only players before this one have been settled.
      for (int i = 0; i < count && pick < 0; ++i)
        if (!pads[i].guid[0] || !held_by_other(m, e, pads[i].guid, e)) pick = i;
      if (pick < 0) pick = 0;
      launcher_model_set_source(m, e, LAUNCHER_SOURCE_GAMEPAD, pads[pick].instance_id, pads[pick].name, pads[pick].guid);
    }
    if (!p.gamepad_guid[0]) continue;
    char name[64];
    // A custom name is taken from the store. Any other name may be replaced by that of the
    // connected pad with the same GUID, which also refreshes the device id.
    const int custom = oui_psx_pad_binds_name_is_custom(pad_ini(), p.gamepad_guid);
    if (custom) {
      oui_psx_pad_binds_name(pad_ini(), p.gamepad_guid, name, sizeof name);
      if (!name[0]) psx_fallback_pad_label(p.gamepad_guid, name);
    } else {
      if (is_placeholder(p.gamepad_name))
        psx_fallback_pad_label(p.gamepad_guid, name);
      else
        std::snprintf(name, sizeof name, "%s", p.gamepad_name);
      for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, p.gamepad_guid) == 0 && pads[i].name[0]) {
          std::snprintf(name, sizeof name, "%s", pads[i].name);
          set_name(p, name);
          p.gamepad_device_id = pads[i].instance_id;
          break;
        }
    }
    const int dz = p.deadzone < 0 ? 0 : (p.deadzone > 100 ? 100 : p.deadzone);
    oui_psx_pad_binds_save_profile(pad_ini(), p.gamepad_guid, name, custom, dz);
  }
  // One question after the loop covers the writes of all players, so a full disk gives one notice
  // and not eight.
  say_unsaved(m);
}

int launcher_binds_psx_known_count() { return oui_psx_pad_binds_known_count(pad_ini()); }

int launcher_binds_psx_known_at(int n, char *guid, int guid_size, char *label, int label_size) {
  return oui_psx_pad_binds_known_at(pad_ini(), n, guid, guid_size, label, label_size);
}

int launcher_binds_psx_name_is_custom(const char *guid) {
  // A null or empty GUID counts as not custom, and the store is not asked.
  return guid && *guid ? oui_psx_pad_binds_name_is_custom(pad_ini(), guid) : 0;
}
