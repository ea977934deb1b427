// Host frame events, hotkeys and modal menus.
#include "host/frame/frame_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/env.h"
#include "core/fatal.h"
#include "disc/cdrom.h"
#include "host/audio/audio_out.h"
#include "host/frame/host_globals.h"
#include "host/input/hotkeys.h"
#include "host/input/input_map.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "host/input/pad_sampling.h"
#include "host/present/present.h"
#include "host/present/window_size_sync.h"
#include "host/startup/shutdown.h"
#include "host/frame/fps_readout.h"

HostMenuHooks g_host_menu_hooks = {};

void host_frame_shutdown() {
  host_audio_shutdown();
  close_player_gamepad();
}

void host_exit_from_window_close(const char *origin) {
  psx_crash_trace_set_exit_origin(origin);
  // Before the first wait: a stop signal that comes while the cards are written must not cut the
  // stop short as if the emulation thread had hung.
  shutdown_and_exit(0);
}

static void toggle_fullscreen() {
  if (!sdl_window) return;
  if (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) {
    SDL_SetWindowFullscreen(sdl_window, 0);
    host_osd_push("Windowed", 1500);
  } else {
    SDL_SetWindowFullscreen(sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    host_osd_push("Fullscreen", 1500);
  }
  host_window_note_fullscreen_request();
}

static void toggle_fps_readout() {
  const int on = !host_fps_readout_enabled();
  host_fps_readout_set(on);
  host_osd_push(on ? "FPS readout on" : "FPS readout off", 1500);
}

static int menu_open(int (*is_open)()) { return is_open && is_open(); }

// Opening from the keyboard passes the key that opened it; the gamepad binding passes 0.
// Set when a key of this frame's batch asked for a menu: the keys typed after it are the menu's.
static bool s_menu_asked = false;

static void toggle_savestate_menu(int open_key) {
  if (menu_open(g_host_menu_hooks.rewind_is_open) || menu_open(g_host_menu_hooks.runtime_menu_is_open)) return;
  if (g_host_menu_hooks.savestate_menu_toggle) g_host_menu_hooks.savestate_menu_toggle(open_key);
  s_menu_asked = true;
}

static void toggle_rewind() {
  if (g_host_menu_hooks.rewind_toggle) g_host_menu_hooks.rewind_toggle();
}

static void cd_reinsert() {
  std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
  debug_force_cd_reinsert();
  host_osd_push("CD reinsert", 1500);
}

void host_frame_key_down(int key, int scancode, int mods, int repeat) {
  if (key == SDLK_ESCAPE && psx_netplay_active()) host_exit_from_window_close("netplay_escape");
  const bool ctrl_c = key == SDLK_c && (mods & KMOD_CTRL);
  if (repeat) {
    // Held keys repeat only the volume steps. A held Ctrl+C must not open and close the tray
    // on every repeat: the reinsert acts on the press alone.
    if (host_keymap_match_event(HK_VOLUME_UP, key, scancode, mods)) {
      host_volume_adjust(5);
    } else if (host_keymap_match_event(HK_VOLUME_DOWN, key, scancode, mods)) {
      host_volume_adjust(-5);
    }
    return;
  }
  if (host_keymap_match_event(HK_REWIND, key, scancode, mods)) {
    toggle_rewind();
    return;
  }
  if (host_keymap_match_event(HK_SAVE_STATE_MENU, key, scancode, mods)) {
    toggle_savestate_menu(key);
    return;
  }
  if (host_keymap_match(HK_RUNTIME_MENU, key, mods)) {
    if (g_host_menu_hooks.runtime_menu_toggle)
      g_host_menu_hooks.runtime_menu_toggle(key);
    else if (psx_netplay_active())
      host_osd_push("Runtime settings are unavailable during netplay", 1800);
    return;
  }
  if (host_keymap_match(HK_SWAP_CONTROLLER_PORTS, key, mods)) {
    controller_port_route_toggle();
    return;
  }
  if (ctrl_c) {
    cd_reinsert();
    return;
  }
  if (host_keymap_match_event(HK_DISPLAY_PERF, key, scancode, mods)) {
    toggle_fps_readout();
    return;
  }
  if (host_keymap_match_event(HK_VOLUME_UP, key, scancode, mods)) {
    host_volume_adjust(5);
  } else if (host_keymap_match_event(HK_VOLUME_DOWN, key, scancode, mods)) {
    host_volume_adjust(-5);
  }
  if (host_keymap_match_event(HK_FULLSCREEN, key, scancode, mods)) toggle_fullscreen();
}

static int s_pad_savestate_was_down = 0;
static int s_pad_rewind_was_down = 0;

void host_frame_poll_pad_hotkeys() {
  const int save_down = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) ? 1 : 0;
  if (save_down && !s_pad_savestate_was_down) toggle_savestate_menu(0);
  s_pad_savestate_was_down = save_down;
  const int rewind_down = hotkey_pad_binding_down(g_hotkey_pad_rewind) ? 1 : 0;
  if (rewind_down && !s_pad_rewind_was_down && !menu_open(g_host_menu_hooks.rewind_is_open)) toggle_rewind();
  s_pad_rewind_was_down = rewind_down;
  if (g_host_menu_hooks.rewind_note_frame) g_host_menu_hooks.rewind_note_frame();
  if (g_host_menu_hooks.rewind_present_tick) g_host_menu_hooks.rewind_present_tick(SDL_GetTicks());
}

int host_frame_pump_events() {
  SDL_Event ev;
  s_menu_asked = false;
  // Once a key has opened a menu, the events behind it are left queued for the menu's own loop:
  // on a slow frame the keys a player typed right after the menu key arrive in the same batch,
  // and taken here they would be lost to the game.
  while (!s_menu_asked && !menu_open(g_host_menu_hooks.rewind_is_open) &&
         !menu_open(g_host_menu_hooks.runtime_menu_is_open) && SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        host_exit_from_window_close("sdl_window_close");
      case SDL_CONTROLLERDEVICEADDED:
        refresh_player_devices();
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (ev.cdevice.which == g_players[0].joystick_id) {
          close_player_gamepad();
          refresh_player_devices();
        }
        break;
      case SDL_AUDIODEVICEREMOVED:
        if (!ev.adevice.iscapture) host_audio_device_removed(ev.adevice.which);
        break;
      case SDL_KEYDOWN:
        host_frame_key_down(ev.key.keysym.sym, ev.key.keysym.scancode, ev.key.keysym.mod, ev.key.repeat);
        break;
      default:
        break;
    }
  }
  host_frame_poll_pad_hotkeys();
  if (g_host_menu_hooks.run_open_menu) g_host_menu_hooks.run_open_menu();
  return 0;
}
