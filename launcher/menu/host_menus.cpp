// The running game's modal menus and the in-game settings menu's host callbacks.
#include "launcher/menu/host_menus.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/user_settings.h"
#include "core/fatal.h"
#include "core/write_worker.h"
#include "core/shown_text.h"
#include "devices/pad.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/disc_path.h"
#include "gpu/renderer_ops.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/input/hotkeys.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/input/pad_sampling.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "host/present/window_size_sync.h"
#include "host/startup/startup_settings.h"
#include "launcher/menu/rewind_browser.h"
#include "launcher/menu/runtime_ui.h"
#include "launcher/menu/savestate_panel.h"
#include "launcher/window/pickers.h"
#include "state/savestate.h"
#include "state/savestate_config.h"

// The desktop's file dialog runs as its own window beside the game's; the game waits on it.
static bool pick_with_native_dialog(const char *title, const char *description, const char *const *patterns,
                                    int pattern_count, char *path, size_t size) {
  const int cap = size > 65536 ? 65536 : int(size);
  return launcher_pick_file(title, patterns, pattern_count, description, path, cap);
}

bool (*g_runtime_menu_pick_file)(const char *, const char *, const char *const *, int, char *,
                                 size_t) = pick_with_native_dialog;

namespace {

constexpr int kSlots = SAVESTATE_SLOTS;
constexpr uint32_t kSlotRepeatMs = 160;
constexpr int kStickThreshold = 16000;

struct SaveMenu {
  int open = 0, slot = 0, open_key = 0;
  bool ignore_toggle_release = false;
  bool prev_load = false, prev_save = false, prev_cancel = false, prev_toggle = false;
  int held_dir = 0;
  uint32_t last_step = 0;
};
SaveMenu s_save;

// The values the menu can change, as they stood when it opened or were last saved.
struct LiveSettings {
  int fullscreen = 0, window_width = 0, linear_filter = 0, texture_filter = 0, volume = 0;
};

// The settings the menu has changed since it opened, one bit each.
enum : unsigned { kTouchedFullscreen = 1, kTouchedWidth = 2, kTouchedLinear = 4, kTouchedTexture = 8, kTouchedVolume = 16 };

unsigned settings_changed(const LiveSettings &now, const LiveSettings &was) {
  return (now.fullscreen != was.fullscreen ? kTouchedFullscreen : 0u) |
         (now.window_width != was.window_width ? kTouchedWidth : 0u) |
         (now.linear_filter != was.linear_filter ? kTouchedLinear : 0u) |
         (now.texture_filter != was.texture_filter ? kTouchedTexture : 0u) |
         (now.volume != was.volume ? kTouchedVolume : 0u);
}

LiveSettings live_settings() {
  return {g_fullscreen, g_video_win_w, g_video_aa, g_video_texture_filter, host_volume_get()};
}

struct RuntimeMenu {
  LiveSettings saved;
  unsigned touched = 0;  // settings_changed bits since the menu opened
  int open = 0, open_key = 0;
  OrlixRuntimeUi *ui = nullptr;
  bool tried = false;
  int prev_bits = 0;
  bool prev_toggle = false, prev_cancel = false;
  // The newest change whose write was asked for: only its write's end may say "Saved".
  unsigned long newest_change = 0;
  // The newest change whose write's end has been told.
  unsigned long told_change = 0;
};
RuntimeMenu s_rt;

bool route_available() { return !psx_netplay_active() && !sio_get_multitap() && g_offline_pad_count <= 2; }

void set_slot(int slot) {
  s_save.slot = ((slot % kSlots) + kSlots) % kSlots;
  psx_savestate_menu_set_state(s_save.open, s_save.slot);
}

void close_save_menu() {
  s_save.open = 0;
  psx_savestate_menu_set_state(0, s_save.slot);
  host_osd_push("Save states closed", 800);
}

// ---- gamepad of player 1 ----

SDL_GameController *pad() { return g_players[0].gamepad; }
bool pad_button(int b) { return pad() && SDL_GameControllerGetButton(pad(), SDL_GameControllerButton(b)); }
int pad_axis(int a) { return pad() ? SDL_GameControllerGetAxis(pad(), SDL_GameControllerAxis(a)) : 0; }

// Window and gamepad events every menu loop handles alike; key events go to the given handlers.
void drain_events(void (*down)(int key, int mods, int repeat), void (*up)(int key)) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        host_exit_from_window_close("sdl_window_close");
        break;
      case SDL_CONTROLLERDEVICEADDED:
        refresh_player_devices();
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        close_player_gamepad();
        refresh_player_devices();
        break;
      case SDL_KEYDOWN:
        if (down) down(ev.key.keysym.sym, ev.key.keysym.mod, ev.key.repeat);
        break;
      case SDL_KEYUP:
        if (up) up(ev.key.keysym.sym);
        break;
      default:
        break;
    }
  }
}

void runtime_key_up(int key) {
  if (key == s_rt.open_key) s_rt.open_key = 0;
}

// The browser's inputs from a keyboard state (held keys, or a single key just pressed).
struct RewindKeys {
  bool left = false, right = false, accept = false, cancel = false;
};

RewindKeys rewind_keys_from(const uint8_t *keys) {
  RewindKeys k;
  k.left = keys[SDL_SCANCODE_LEFT];
  k.right = keys[SDL_SCANCODE_RIGHT];
  k.accept = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
  k.cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
  // A keyboard player's letters are pad buttons (the legend's Cross is the key bound to Cross),
  // so the fixed letters answer only when player 1 plays on something else.
  if (g_players[0].device_kind != 1) {
    k.accept = k.accept || keys[SDL_SCANCODE_Z] || keys[SDL_SCANCODE_A];
    k.cancel = k.cancel || keys[SDL_SCANCODE_X] || keys[SDL_SCANCODE_B];
  } else {
    const int word = psx_keybinds_pad_word(keys, 1);
    if (word >= 0) {
      k.left = k.left || !(word & 0x0080);
      k.right = k.right || !(word & 0x0020);
      k.accept = k.accept || !(word & 0x4000);
      k.cancel = k.cancel || !(word & 0x2000) || !(word & 0x0001) || !(word & 0x0004);
    }
  }
  return k;
}

// Keys pressed since the browser's last frame. A tap whose press and release both arrive
// between two frames (a slow frame, a quick finger) never shows in the held state, so each
// press is also taken from its event.
RewindKeys s_rewind_taps;

void rewind_key_down(int key, int mods, int repeat) {
  const int scancode = int(SDL_GetScancodeFromKey(key));
  if (!repeat && host_keymap_match_event(HK_REWIND, key, scancode, mods)) {
    psx_rewind_toggle();
    return;
  }
  if (repeat || scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return;
  static uint8_t one_key[SDL_NUM_SCANCODES];
  one_key[scancode] = 1;
  const RewindKeys k = rewind_keys_from(one_key);
  one_key[scancode] = 0;
  s_rewind_taps.left = s_rewind_taps.left || k.left;
  s_rewind_taps.right = s_rewind_taps.right || k.right;
  s_rewind_taps.accept = s_rewind_taps.accept || k.accept;
  s_rewind_taps.cancel = s_rewind_taps.cancel || k.cancel;
}

// A stop signal (Ctrl+C, a service manager's TERM) closes whichever menu is open, so the frame
// returns to the machine loop, which ends the run in order.
bool stop_requested() { return psx_soft_exit_signal_pending() != 0; }

void run_save_menu_loop() {
  while (s_save.open) {
    if (stop_requested()) {
      close_save_menu();
      break;
    }
    drain_events(savestate_menu_key_down, savestate_menu_key_up);
    if (!s_save.open) break;
    const int x = pad_axis(SDL_CONTROLLER_AXIS_LEFTX);
    const bool left = pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP) || x < -kStickThreshold;
    const bool right = pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || x > kStickThreshold;
    savestate_menu_pad(left, right, pad_button(SDL_CONTROLLER_BUTTON_A), pad_button(SDL_CONTROLLER_BUTTON_X),
                       pad_button(SDL_CONTROLLER_BUTTON_B), hotkey_pad_binding_down(g_hotkey_pad_save_state_menu),
                       SDL_GetTicks());
    psx_write_worker_deliver();
    rewind_pause_present();
    SDL_Delay(8);
  }
  pad_input_guard_arm();
}

void run_runtime_menu_loop() {
  while (s_rt.open) {
    if (stop_requested()) {
      runtime_settings_menu_close();
      break;
    }
    drain_events(runtime_settings_menu_key_down, runtime_key_up);
    if (!s_rt.open) break;
    if (s_rt.ui) {
      const int bits = (pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP) ? 1 : 0) | (pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) ? 2 : 0) |
                       (pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) ? 4 : 0) | (pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ? 8 : 0) |
                       (pad_button(SDL_CONTROLLER_BUTTON_A) ? 16 : 0) |
                       (pad_button(SDL_CONTROLLER_BUTTON_B) || pad_button(SDL_CONTROLLER_BUTTON_BACK) ? 32 : 0);
      static const int kInputs[6] = {ORLIX_UI_IN_UP, ORLIX_UI_IN_DOWN, ORLIX_UI_IN_LEFT, ORLIX_UI_IN_RIGHT,
                                     ORLIX_UI_IN_ACCEPT, ORLIX_UI_IN_BACK};
      const int fresh = bits & ~s_rt.prev_bits;
      s_rt.prev_bits = bits;
      for (int i = 0; i < 6; ++i)
        if (fresh & (1 << i)) orlix_runtime_ui_handle_input(s_rt.ui, kInputs[i], 1, 0);
    } else {
      const bool toggle = pad_button(SDL_CONTROLLER_BUTTON_A) || pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
                          pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
      const bool cancel = pad_button(SDL_CONTROLLER_BUTTON_B) || pad_button(SDL_CONTROLLER_BUTTON_BACK);
      if (toggle && !s_rt.prev_toggle) controller_port_route_toggle();
      if (cancel && !s_rt.prev_cancel) runtime_settings_menu_close();
      s_rt.prev_toggle = toggle;
      s_rt.prev_cancel = cancel;
    }
    // The settings' save is said on the menu's line while the menu holds the game.
    psx_write_worker_deliver();
    rewind_pause_present();
    SDL_Delay(8);
  }
  pad_input_guard_arm();
}

void run_rewind_loop() {
  if (!psx_rewind_is_open()) return;
  while (psx_rewind_is_open()) {
    if (stop_requested()) {
      psx_rewind_cancel();
      break;
    }
    s_rewind_taps = RewindKeys{};
    drain_events(rewind_key_down, nullptr);
    const RewindKeys taps = s_rewind_taps;
    if (taps.left || taps.right || taps.accept || taps.cancel)
      psx_rewind_nav_pressed(taps.left, taps.right, taps.accept, taps.cancel, SDL_GetTicks());
    const RewindKeys held = rewind_keys_from(SDL_GetKeyboardState(nullptr));
    bool left = held.left, right = held.right, accept = held.accept, cancel = held.cancel;
    if (g_players[0].device_kind == 2 && pad()) {
      const int word = controller_pad_buttons(controller_map_for(0), pad(), false, kStickThreshold);
      if (word >= 0) {
        left = left || !(word & 0x0080);
        right = right || !(word & 0x0020);
        accept = accept || !(word & 0x4000);
        cancel = cancel || !(word & 0x2000) || !(word & 0x0001) || !(word & 0x0004);
      }
    }
    if (pad()) {
      const int x = pad_axis(SDL_CONTROLLER_AXIS_LEFTX);
      left = left || x < -kStickThreshold || pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      right = right || x > kStickThreshold || pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
      accept = accept || pad_button(SDL_CONTROLLER_BUTTON_A);
      cancel = cancel || pad_button(SDL_CONTROLLER_BUTTON_B) || pad_button(SDL_CONTROLLER_BUTTON_BACK) ||
               pad_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    }
    psx_rewind_nav_held(left, right, accept, cancel, SDL_GetTicks());
    psx_rewind_present_tick(SDL_GetTicks());
    rewind_pause_present();
    SDL_Delay(8);
  }
  pad_input_guard_arm();
}

// At most one menu is open; the host frame does not return to the guest while one is, except
// to let a termination signal end the run at the guest's next safe point.
void run_open_menu() {
  if (s_save.open) run_save_menu_loop();
  if (s_rt.open) run_runtime_menu_loop();
  if (psx_rewind_is_open()) run_rewind_loop();
}

void rewind_toggle_hook() {
  if (s_save.open || s_rt.open) return;
  psx_rewind_toggle();
}

const char *key_of(const OrlixRuntimeUiItem *item) { return item ? item->key : nullptr; }

bool is(const char *key, const char *want) { return key && std::strcmp(key, want) == 0; }

// Closes the runtime menu without a notice of its own, for an action whose result is the notice
// the player must see.
void close_runtime_menu() {
  if (s_rt.ui && orlix_runtime_ui_is_open(s_rt.ui)) {
    orlix_runtime_ui_close(s_rt.ui);
  } else {
    s_rt.open = 0;
    runtime_settings_menu_sync_overlay();
  }
}

bool change_disc() {
  static const char *const kPatterns[6] = {"*.cue", "*.chd", "*.bin", "*.iso", "*.img", "*.car"};
  char path[4096] = "";
  if (!g_runtime_menu_pick_file ||
      !g_runtime_menu_pick_file("Change PlayStation disc", "PlayStation disc images", kPatterns, 6, path, sizeof path))
    return false;
  // Whatever the outcome, the menu closes: its panel covers the message line, and the player must
  // read why nothing changed as well as what did.
  close_runtime_menu();
  const VantrelV4::DiscOpening disc = VantrelV4::open_disc(path);
  const VantrelV4::DiscPathResolution &r = disc.resolution;
  const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(disc, "", 0, false, false, nullptr);
  if (!id.opened || r.mounted.empty()) {
    // In the words the launcher's check and the start refuse the disc in: their first paragraph
    // says why, what may follow only where the file came from.
    const std::string why = id.message.substr(0, id.message.find("\n\n"));
    const std::string notice = "Disc change failed: " + (why.empty() ? "image or cue could not be opened" : why);
    host_osd_push(notice.c_str(), 2600);
    return false;
  }
  if (!cdrom_replace_disc(r.mounted.c_str())) {
    host_osd_push("Disc change failed; current disc is still mounted", 2600);
    return false;
  }
  char msg[600];
  std::snprintf(msg, sizeof msg, "Disc changed: %s", r.mounted.filename().c_str());
  host_osd_push(msg, 2400);
  return true;
}

}  // namespace

// ---- save-state menu ----

void savestate_menu_toggle(int open_key) {
  if (psx_rewind_is_open() || s_rt.open) return;
  if (s_save.open) {
    close_save_menu();
    return;
  }
  s_save.open = 1;
  s_save.ignore_toggle_release = true;
  s_save.open_key = open_key;
  s_save.held_dir = 0;
  psx_savestate_menu_set_state(1, s_save.slot);
}

int savestate_menu_is_open() { return s_save.open; }
int savestate_menu_slot() { return s_save.slot; }

void savestate_menu_key_up(int key) {
  if (key == s_save.open_key) s_save.open_key = 0;
}

void savestate_menu_key_down(int key, int mods, int repeat) {
  if (!s_save.open || repeat || (s_save.open_key && key == s_save.open_key)) return;
  if (key >= '1' && key <= '9') return set_slot(key - '1');
  if (key == '0') return set_slot(9);
  if (key == '-') return set_slot(10);
  if (key == '=') return set_slot(11);
  if (host_keymap_match_event(HK_SAVE_STATE_MENU, key, int(SDL_GetScancodeFromKey(key)), mods) || key == SDLK_ESCAPE ||
      key == SDLK_BACKSPACE)
    return close_save_menu();
  if (key == SDLK_LEFT || key == SDLK_UP) return set_slot(s_save.slot - 1);
  if (key == SDLK_RIGHT || key == SDLK_DOWN) return set_slot(s_save.slot + 1);
  if (key == SDLK_RETURN || key == SDLK_SPACE) return savestate_menu_submit((mods & KMOD_SHIFT) ? 1 : 0);
  if (key == SDLK_l) return savestate_menu_submit(0);
  if (key == SDLK_s) return savestate_menu_submit(1);
}

void savestate_menu_pad(int left, int right, int load, int save, int cancel, int toggle_binding, uint32_t now) {
  if (!s_save.open) return;
  if (s_save.ignore_toggle_release) {
    if (!toggle_binding) s_save.ignore_toggle_release = false;
  } else if (toggle_binding && !s_save.prev_toggle) {
    cancel = 1;
    s_save.prev_cancel = false;
  }
  const bool load_edge = load && !s_save.prev_load, save_edge = save && !s_save.prev_save;
  const bool cancel_edge = cancel && !s_save.prev_cancel;
  s_save.prev_load = load;
  s_save.prev_save = save;
  s_save.prev_cancel = cancel;
  s_save.prev_toggle = toggle_binding;
  if (load_edge) savestate_menu_submit(0);
  if (s_save.open && save_edge) savestate_menu_submit(1);
  if (s_save.open && cancel_edge) close_save_menu();
  if (!s_save.open) return;
  const int dir = right ? 1 : (left ? -1 : 0);
  if (!dir) {
    s_save.held_dir = 0;
    return;
  }
  if (dir != s_save.held_dir || now - s_save.last_step >= kSlotRepeatMs) {
    set_slot(s_save.slot + dir);
    s_save.held_dir = dir;
    s_save.last_step = now;
  }
}

void savestate_menu_submit(int save) {
  const int n = s_save.slot;
  char msg[96];
  if (save) {
    if (psx_netplay_active()) {
      if (!psx_netplay_is_host()) {
        host_osd_push("Save states are host-only in netplay", 1500);
        return;
      }
      if (!psx_netplay_request_save(n)) return;
    } else if (savestate_request_save(n)) {
      std::snprintf(msg, sizeof msg, "Saving slot %d...", n + 1);
      host_osd_push(msg, 2000);
    } else {
      host_osd_push(savestate_last_status_detail(), 2500);
      return;
    }
  } else {
    if (!savestate_slot_exists(n)) {
      std::snprintf(msg, sizeof msg, "Slot %d is empty", n + 1);
      host_osd_push(msg, 1200);
      return;
    }
    pad_input_guard_arm();
    if (psx_netplay_active()) {
      if (!psx_netplay_is_host()) {
        host_osd_push("Save states are host-only in netplay", 1500);
        return;
      }
      if (!psx_netplay_request_load(n)) return;
    } else if (!savestate_request_load(n)) {
      host_osd_push(savestate_last_status_detail(), 2500);
      return;
    }
  }
  if (s_save.open) {
    s_save.open = 0;
    psx_savestate_menu_set_state(0, s_save.slot);
  }
}

// ---- runtime settings menu ----

OrlixRuntimeUi *runtime_settings_menu_model() { return s_rt.ui; }
int runtime_settings_menu_is_open() { return s_rt.open; }

void runtime_settings_menu_sync_overlay() {
  psx_savestate_menu_set_runtime_ui(s_rt.ui);
  psx_savestate_menu_set_runtime_settings(s_rt.open, g_controller_ports_swapped, route_available());
}

void runtime_settings_menu_close() {
  close_runtime_menu();
  host_osd_push("Runtime settings closed", 800);
}

void runtime_settings_menu_toggle(int open_key) {
  if (psx_netplay_active()) {
    host_osd_push("Runtime settings are unavailable during netplay", 1800);
    return;
  }
  if (psx_rewind_is_open() || s_save.open) return;
  if (s_rt.open) {
    runtime_settings_menu_close();
    return;
  }
  if (!s_rt.ui && !s_rt.tried) {
    s_rt.tried = true;
    static const char *const kRoutes[2] = {"Port 1", "Port 2"};
    static const OrlixRuntimeUiItem kExtras[3] = {
        {"psx.controller_route", "Input", "Controller 1 route", "Move host controller 1 between console ports without restarting.",
         ORLIX_UI_CHOICE, 0, 1, 1, kRoutes, 2, nullptr},
        {"psx.disc_change", "Disc", "Change disc...", "Mount another disc for this session. Startup settings are unchanged.",
         ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
        {"psx.disc_reinsert", "Disc", "Reinsert current disc",
         "Signal a tray-open/close cycle without changing the mounted image.", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    };
    OrlixRuntimeUiStandardSpec spec{};
    spec.base.title = "Runtime settings";
    spec.base.subtitle = "Paused - live settings and session tools";
    spec.base.user_data = &s_rt;
    spec.base.get_value = runtime_ui_get_value;
    spec.base.set_value = runtime_ui_set_value;
    spec.base.run_action = runtime_ui_run_action;
    spec.base.item_enabled = runtime_ui_is_enabled;
    spec.base.get_text = runtime_ui_get_text;
    spec.base.changed = runtime_ui_save;
    spec.base.on_open_change = runtime_ui_visibility_changed;
    spec.base.system_id = "psx";
    spec.base.accept_label = "Enter / Cross";
    spec.base.back_label = "Esc / Circle";
    spec.features = 0x1863;
    spec.window_scale_max = 4;
    spec.extra_items = kExtras;
    spec.extra_count = 3;
    s_rt.ui = orlix_runtime_ui_create_standard(&spec);
    psx_savestate_menu_set_runtime_ui(s_rt.ui);
  }
  s_rt.open_key = open_key;
  s_rt.prev_bits = 0x3F;  // buttons still down from the hotkey do not act
  if (s_rt.ui) {
    orlix_runtime_ui_open(s_rt.ui);
  } else {
    s_rt.open = 1;
  }
  runtime_settings_menu_sync_overlay();
}

void runtime_settings_menu_key_down(int key, int mods, int repeat) {
  if (!s_rt.open || (s_rt.open_key && key == s_rt.open_key)) return;
  if (host_keymap_match(HK_RUNTIME_MENU, key, mods) || key == SDLK_ESCAPE || key == SDLK_BACKSPACE) {
    if (s_rt.ui) {
      orlix_runtime_ui_handle_input(s_rt.ui, ORLIX_UI_IN_BACK, 1, repeat);
    } else {
      s_rt.open = 0;
      psx_savestate_menu_set_runtime_ui(nullptr);
      psx_savestate_menu_set_runtime_settings(0, g_controller_ports_swapped, route_available());
      host_osd_push("Runtime settings closed", 800);
    }
    return;
  }
  if (host_keymap_match(HK_SWAP_CONTROLLER_PORTS, key, mods)) {
    if (!repeat) controller_port_route_toggle();
    return;
  }
  if (s_rt.ui) {
    int input = -1;
    if (key == SDLK_RETURN || key == SDLK_SPACE) input = ORLIX_UI_IN_ACCEPT;
    if (key == SDLK_RIGHT) input = ORLIX_UI_IN_RIGHT;
    if (key == SDLK_LEFT) input = ORLIX_UI_IN_LEFT;
    if (key == SDLK_DOWN) input = ORLIX_UI_IN_DOWN;
    if (key == SDLK_UP) input = ORLIX_UI_IN_UP;
    if (input >= 0) orlix_runtime_ui_handle_input(s_rt.ui, input, 1, repeat);
  } else if (!repeat && (key == SDLK_RETURN || key == SDLK_SPACE || key == SDLK_RIGHT || key == SDLK_LEFT)) {
    controller_port_route_toggle();
  }
}

// ---- the settings menu's callbacks ----

// The display's usable area around the game window; false without a window or a display to ask.
static bool usable_area(SDL_Rect *usable) {
  if (!sdl_window) return false;
  const int display = SDL_GetWindowDisplayIndex(sdl_window);
  return display >= 0 && SDL_GetDisplayUsableBounds(display, usable) == 0;
}

// The window's width as it is on screen: start-up shrinks a window the display cannot show, so
// the setting may be larger. In fullscreen the setting is what a window would be.
static int window_width_in_use() {
  int w = 0, h = 0;
  if (sdl_window && !g_fullscreen) SDL_GetWindowSize(sdl_window, &w, &h);
  return w > 0 ? w : g_video_win_w;
}

// A window grown in place keeps its top left corner, so its far edges may pass the display's
// even though it fits there: it moves back, by the least distance, inside the usable area.
static void keep_window_on_display(int w, int h) {
  SDL_Rect usable{};
  if (!usable_area(&usable)) return;
  int x = 0, y = 0, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(sdl_window, &x, &y);
  // A window manager's frame counts too; without one SDL reports no borders.
  if (SDL_GetWindowBordersSize(sdl_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  const auto inside = [](int at, int size, int lead, int trail, int from, int room) {
    if (at + size + trail > from + room) at = from + room - size - trail;
    return at - lead < from ? from + lead : at;
  };
  const int nx = inside(x, w, left, right, usable.x, usable.w), ny = inside(y, h, top, bottom, usable.y, usable.h);
  if (nx != x || ny != y) SDL_SetWindowPosition(sdl_window, nx, ny);
}

constexpr int kScaleStep = 640;  // a window scale step: twice the console's usual 320-pixel width

// Changes the window to scale `value`. A window larger than the display's usable area puts its
// edges, and part of the picture, out of reach: such a scale gives the largest window of its
// shape that fits, when that is larger than the window in use, and is refused otherwise, with
// the reason on screen.
static int set_window_scale(int value) {
  if (value < 1 || value > 4) return 0;
  const int num = g_video_aspect_num >= 1 ? g_video_aspect_num : 1;
  const int den = g_video_aspect_den >= 1 ? g_video_aspect_den : 1;
  int w = value * kScaleStep, h = w * den / num;
  SDL_Rect usable{};
  if (usable_area(&usable) && (w > usable.w || h > usable.h)) {
    char why[96];
    int fit_w = 0, fit_h = 0;
    host_window_size(w, usable.w, usable.h, num, den, &fit_w, &fit_h);
    if (fit_w <= window_width_in_use()) {
      std::snprintf(why, sizeof why, "%dx%d does not fit this display (%dx%d)", w, h, usable.w, usable.h);
      orlix_runtime_ui_say(s_rt.ui, why);
      return 0;
    }
    std::snprintf(why, sizeof why, "%dx%d is too large: %dx%d, the largest that fits", w, h, fit_w, fit_h);
    orlix_runtime_ui_say(s_rt.ui, why);
    w = fit_w;
    h = fit_h;
  }
  g_video_win_w = w;
  if (sdl_window) {
    SDL_SetWindowSize(sdl_window, w, h);
    keep_window_on_display(w, h);
  }
  return 1;
}

// The scale shown for the window in use: a window between two steps (shrunk to the display)
// counts as the larger step, so a step down gives the next smaller window.
static int window_scale_in_use() {
  const int w = window_width_in_use();
  const int s = (w + kScaleStep - 1) / kScaleStep;
  return s < 1 ? 1 : s > 4 ? 4 : s;
}

int runtime_ui_get_text(void *, const OrlixRuntimeUiItem *item, char *buf, size_t size) {
  const char *key = key_of(item);
  if (!key || !is(key, "display.window_scale")) return 0;
  const int num = g_video_aspect_num >= 1 ? g_video_aspect_num : 1;
  const int den = g_video_aspect_den >= 1 ? g_video_aspect_den : 1;
  int w = window_width_in_use(), h = 0;
  if (sdl_window && !g_fullscreen) SDL_GetWindowSize(sdl_window, &w, &h);
  if (h <= 0) h = w * den / num;
  if (w % kScaleStep == 0)
    std::snprintf(buf, size, "%d (%dx%d)", w / kScaleStep, w, h);
  else
    std::snprintf(buf, size, "%dx%d", w, h);
  return 1;
}

int runtime_ui_get_value(void *, const OrlixRuntimeUiItem *item, int *value) {
  const char *key = key_of(item);
  if (!key || !value) return 0;
  if (is(key, "display.fullscreen")) *value = g_fullscreen;
  else if (is(key, "display.window_scale")) *value = window_scale_in_use();
  else if (is(key, "graphics.linear_filter")) *value = g_video_aa;
  else if (is(key, "graphics.texture_filter")) *value = g_video_texture_filter ? 1 : 0;
  else if (is(key, "audio.volume")) *value = host_volume_get();
  else if (is(key, "psx.controller_route")) *value = g_controller_ports_swapped ? 1 : 0;
  else return 0;
  return 1;
}

int runtime_ui_set_value(void *, const OrlixRuntimeUiItem *item, int value) {
  const char *key = key_of(item);
  if (!key) return 0;
  if (is(key, "display.fullscreen")) {
    if (value < 0 || value > 2) return 0;
    g_fullscreen = value;
    if (sdl_window) {
      SDL_SetWindowFullscreen(sdl_window, value == 0 ? 0 : (value == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN));
      host_window_note_fullscreen_request();
    }
  } else if (is(key, "display.window_scale")) {
    if (!set_window_scale(value)) return 0;
  } else if (is(key, "graphics.linear_filter")) {
    g_video_aa = value ? 1 : 0;
    if (sdl_texture) SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  } else if (is(key, "graphics.texture_filter")) {
    g_video_texture_filter = value ? 1 : 0;
    gr_set_texture_filter(g_video_texture_filter);
  } else if (is(key, "audio.volume")) {
    host_volume_set(value);
  } else if (is(key, "psx.controller_route")) {
    if (!route_available()) return 0;
    if ((value != 0) != (g_controller_ports_swapped != 0)) controller_port_route_toggle();
  } else {
    return 0;
  }
  psx_savestate_menu_note_runtime_changed();
  return 1;
}

int runtime_ui_is_enabled(void *, const OrlixRuntimeUiItem *item) {
  const char *key = key_of(item);
  if (!key) return 0;
  if (is(key, "psx.controller_route")) return route_available();
  if (is(key, "psx.disc_change")) return !psx_netplay_active();
  if (is(key, "psx.disc_reinsert")) return !psx_netplay_active() && cdrom_has_disc();
  return 1;
}

int runtime_ui_run_action(void *, const OrlixRuntimeUiItem *item) {
  const char *key = key_of(item);
  if (is(key, "system.resume")) {
    runtime_settings_menu_close();
    return 1;
  }
  if (is(key, "psx.disc_change")) return change_disc() ? 1 : 0;
  if (is(key, "psx.disc_reinsert") && cdrom_has_disc() && !psx_netplay_active()) {
    debug_force_cd_reinsert();
    close_runtime_menu();
    host_osd_push("Current disc reinserted", 1800);
    return 1;
  }
  return 0;
}

// What the player reads about the settings' save goes on the menu's own line while the menu is
// open, else on the screen; failures on standard error too, for the record.
static void say_settings(const std::string &line) {
  if (s_rt.ui && s_rt.open) orlix_runtime_ui_say(s_rt.ui, line.c_str());
  else host_osd_push(line.c_str(), 4000);
}

static void say_not_saved(const std::string &why, const std::string &line) {
  std::fprintf(stderr, "vantrel: settings not saved to %s: %s\n", psx_shown_text(g_runtime_settings_path).c_str(),
               why.c_str());
  say_settings(line);
}

// Only what the menu changed is written: a key the menu merely shows (the linear filter is never
// read from the file, for one) keeps the value the file has. A key changed and changed back is
// written too, since a write still under way may carry the value in between.
static void lay_menu_changes(VantrelV4::UserSettings *s, const LiveSettings &now, unsigned touched) {
  if (touched & kTouchedFullscreen) s->fullscreen_set = true, s->fullscreen = now.fullscreen;
  if (touched & kTouchedWidth) s->window_width_set = true, s->window_width = now.window_width;
  if (touched & kTouchedLinear) s->antialiasing_set = true, s->antialiasing = now.linear_filter != 0;
  if (touched & kTouchedTexture) s->texture_filtering_set = true, s->texture_filtering = now.texture_filter;
  if (touched & kTouchedVolume) s->volume_set = true, s->volume = now.volume;
}

static const char kParseError[] = "the file has a parse error";

void runtime_ui_save(void *) {
  if (g_runtime_settings_path.empty()) return;
  const LiveSettings now = live_settings();
  s_rt.touched |= settings_changed(now, s_rt.saved);
  const unsigned touched = s_rt.touched;
  // The file is written off the frame: a folder that crawls or hangs never holds the menu or the
  // game, and "Saved" is said only once the write succeeded. Until it ends the change counts as
  // not saved, so that a write still under way when the game ends is named by the exit.
  const std::string path = g_runtime_settings_path;
  const unsigned long change =
      VantrelV4::user_settings_note_change_begun(path, "the write did not finish before the game ended");
  s_rt.newest_change = change;
  psx_write_worker_post(
      path, "settings.toml",
      [path, now, touched](std::string *error, int *err) {
        // Read here, behind every write of the file asked for before this one (Play's, a change
        // still being written), so that this change is laid over what those wrote.
        VantrelV4::UserSettings s = VantrelV4::load_user_settings(path);
        // Rewriting a file that did not parse would lose everything the user wrote in it. Read
        // here, not on the game's thread, which a folder that hangs would hold.
        if (s.parse_failed) {
          *error = kParseError;
          *err = 0;
          return false;
        }
        lay_menu_changes(&s, now, touched);
        errno = 0;
        const bool ok = VantrelV4::save_user_settings(path, s, error);
        *err = errno;
        return ok;
      },
      [now, change](const PsxWriteOutcome &o) {
        VantrelV4::user_settings_note_change_ended(change, o.ok, o.ok ? "" : o.error);
        s_rt.told_change = std::max(s_rt.told_change, change);
        if (o.ok) {
          s_rt.saved = now;
          // A newer change still being written is not in the file yet: saying "Saved" now would
          // tell the player it is.
          say_settings(change == s_rt.newest_change ? "Saved" : "Saving...");
          return;
        }
        // The change stays live for this run; the line says why it will not be there next time.
        say_not_saved(o.error, o.error == kParseError ? std::string("Settings not saved: settings.toml has a parse error")
                                                      : std::string("Settings changed live but could not be saved: ") +
                                                            (o.err ? std::strerror(o.err) : o.error.c_str()));
      },
      [](int seconds) {
        const std::string line =
            "Saving settings.toml: the folder has not answered for " + std::to_string(seconds) + " s";
        std::fprintf(stderr, "vantrel: %s\n", line.c_str());
        say_settings(line);
      });
  // Until its end is told (at once when the write was made in place), the change is being saved:
  // a write that ended on its thread before this line is told only by the next frame, and the
  // menu's "Saved" meanwhile would be wrong should it have failed.
  if (s_rt.told_change < change) say_settings("Saving...");
}

void runtime_ui_visibility_changed(void *, int open) {
  if (open && !s_rt.open) {
    s_rt.saved = live_settings();
    s_rt.touched = 0;
  }
  s_rt.open = open ? 1 : 0;
  runtime_settings_menu_sync_overlay();
}

void launcher_menus_install() {
  g_host_menu_hooks.savestate_menu_toggle = savestate_menu_toggle;
  g_host_menu_hooks.rewind_toggle = rewind_toggle_hook;
  g_host_menu_hooks.rewind_is_open = psx_rewind_is_open;
  g_host_menu_hooks.runtime_menu_is_open = runtime_settings_menu_is_open;
  g_host_menu_hooks.rewind_present_tick = psx_rewind_present_tick;
  g_host_menu_hooks.runtime_menu_toggle = runtime_settings_menu_toggle;
  g_host_menu_hooks.run_open_menu = run_open_menu;
  g_host_overlay_hooks.menu_image = psx_savestate_menu_overlay_image;
  g_host_overlay_hooks.strip_image = psx_rewind_overlay_image;
  g_host_overlay_hooks.strip_slide = psx_rewind_slide;
  g_host_overlay_hooks.menu_needs_present = psx_savestate_menu_needs_present;
  g_host_overlay_hooks.strip_needs_present = psx_rewind_needs_present;
  g_host_overlay_hooks.slots_changed = psx_savestate_menu_note_slots_changed;
}
