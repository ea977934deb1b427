#pragma once
// The few SDL3-style calls that several host modules share, expressed with SDL2. Everything
// else in the host calls SDL2 directly.
#include <SDL.h>

using SDL_Gamepad = SDL_GameController;

// SDL2 gamepads have 21 buttons (through the touchpad click); SDL3's 26 are not reachable here,
// so button codes and chord bits are counted up to this bound.
constexpr int PSX_SDL_GAMEPAD_BUTTONS = SDL_CONTROLLER_BUTTON_MAX;

inline int SDL_RumbleGamepad(SDL_Gamepad *pad, Uint16 low, Uint16 high, Uint32 ms) {
  return SDL_GameControllerRumble(pad, low, high, ms) == 0 ? 1 : 0;
}
inline int SDL_GetGamepadButton(SDL_Gamepad *pad, int button) {
  return pad ? SDL_GameControllerGetButton(pad, SDL_GameControllerButton(button)) : 0;
}
inline int SDL_GetGamepadAxis(SDL_Gamepad *pad, int axis) {
  return pad ? SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(axis)) : 0;
}
inline int SDL_SetRenderVSync(SDL_Renderer *renderer, int on) {
  return SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0 ? 1 : 0;
}
