/*
 * Gives host tests scratch-file helpers and a scripted gamepad that SDL treats as an attached
 * controller. A test writes a file, runs a loader on its path and reads back what the loader left
 * there. VirtualPad must be opened before its setters are used; each setter stores a state on the
 * joystick and updates SDL at once, so the next poll sees it.
 */
#pragma once
// Shared helpers of the host tests: temporary folders and an SDL virtual gamepad.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_dir.h"

inline std::string host_test_tmpdir() {
  const std::filesystem::path d = test_files::scratch_dir("psx_host_test");
  return d.empty() ? "/tmp" : d.string();
}

// A file that cannot be opened reads as an empty string.
inline std::string host_test_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void host_test_write(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A virtual SDL gamepad (all 21 buttons, six axes) opened as a game controller.
struct VirtualPad {
  int index = -1;
  SDL_GameController *pad = nullptr;
  SDL_Joystick *joy = nullptr;
  bool open() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                      SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0 || !SDL_IsGameController(index)) return false;
    pad = SDL_GameControllerOpen(index);
    joy = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
    return joy != nullptr;
  }
  void button(int b, bool down) {
    SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  void axis(int a, int v) {
    SDL_JoystickSetVirtualAxis(joy, a, Sint16(v));
    SDL_GameControllerUpdate();
  }
  void close() {
    // The handle goes before its device, and both checks let close() follow an open() that failed
    // partway.
    if (pad) SDL_GameControllerClose(pad);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    pad = nullptr;
    index = -1;
  }
};
