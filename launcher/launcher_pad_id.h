#pragma once
// A gamepad as the launcher holds on to it: SDL's joystick instance id. SDL numbers instance ids
// from 0 up, and the first gamepad the program sees is 0, so "no gamepad" is -1, an id SDL never
// hands out. A type of its own keeps a plain 0 from standing for "none" anywhere.
#include <cstdint>

struct LauncherPadId {
  int32_t value;

  constexpr bool present() const { return value >= 0; }
  friend constexpr bool operator==(LauncherPadId a, LauncherPadId b) { return a.value == b.value; }
  friend constexpr bool operator!=(LauncherPadId a, LauncherPadId b) { return a.value != b.value; }
};

inline constexpr LauncherPadId kLauncherNoPad{-1};

// The pad an SDL event or device list names (an instance id, never negative for a real pad).
constexpr LauncherPadId launcher_pad_id(int32_t sdl_instance_id) {
  return sdl_instance_id < 0 ? kLauncherNoPad : LauncherPadId{sdl_instance_id};
}
