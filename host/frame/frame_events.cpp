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
#include "host/startup/shutdown.h"

int g_fps_readout_on = -1;  // unknown until first read

void host_frame_shutdown() {
  host_audio_shutdown();
  close_player_gamepad();
}

void host_exit_from_window_close(const char *origin) {
  psx_crash_trace_set_exit_origin(origin);
  shutdown_runtime();
  std::exit(0);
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
}

static int s_fps_env = -1;
static void toggle_fps_readout() {
  if (g_fps_readout_on < 0) g_fps_readout_on = psx_env_flag("PSX_FPS_TELEMETRY", &s_fps_env);
  g_fps_readout_on = !g_fps_readout_on;
  if (!g_fps_readout_on) {
    host_osd_set_status(nullptr);
    host_osd_push("FPS readout off", 1500);
  } else {
    host_osd_push("FPS readout on", 1500);
  }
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
    // Held keys repeat only the volume steps and the disc reinsert.
    if (host_keymap_match_event(HK_VOLUME_UP, key, scancode, mods)) {
      host_volume_adjust(5);
    } else if (host_keymap_match_event(HK_VOLUME_DOWN, key, scancode, mods)) {
      host_volume_adjust(-5);
    } else if (ctrl_c) {
      cd_reinsert();
    }
    return;
  }
  // Rewind, the save-state menu and the runtime settings menu have no model yet: their keys are
  // taken and open nothing.
  if (host_keymap_match_event(HK_REWIND, key, scancode, mods)) return;
  if (host_keymap_match_event(HK_SAVE_STATE_MENU, key, scancode, mods)) return;
  if (host_keymap_match(HK_RUNTIME_MENU, key, mods)) {
    if (psx_netplay_active()) host_osd_push("Runtime settings are unavailable during netplay", 1800);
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

int host_frame_pump_events() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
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
      case SDL_KEYDOWN:
        host_frame_key_down(ev.key.keysym.sym, ev.key.keysym.scancode, ev.key.keysym.mod, ev.key.repeat);
        break;
      default:
        break;
    }
  }
  return 0;
}
