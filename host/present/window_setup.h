#pragma once
#include <functional>
#include <string>
// Host window, audio and presentation set-up, and the pad mapping at start-up.

struct SDL_Window;
struct SDL_Surface;

// Window size for the configured width (0 = none) on a usable area (0 = unknown).
void host_window_size(int configured_w, int usable_w, int usable_h, int num, int den, int *out_w, int *out_h);

// Pad mapping at start-up, after SDL's video and gamepad subsystems are up: resets the pad map,
// reads input.ini beside the executable (writing the default text when missing), loads
// keybinds.ini, settles the dead zones (negative = not set), sets player 1's device from its
// settings text ("keyboard", "none", "auto"/"gamepad"/"controller" or a gamepad GUID) and pad
// mode (1 analog, 2 digital), and opens the gamepad.
void host_input_load(const char *argv0, int global_deadzone, int player1_deadzone, const char *player1_device,
                     int player1_pad_mode);
// The files of the pad mapping (input.ini, keybinds.ini) and the window icon's place, read ahead of
// the window on a thread that may wait on their folder; host_input_load then reads them no more.
// at, when set, is told the path of each before it is read.
void host_input_read_files(const char *argv0, const std::function<void(const std::string &path)> &at);

// Whether SDL's video (already initialised) reaches a real display. Without one SDL falls back to
// a driver that draws nowhere; unless that driver was asked for through SDL_VIDEODRIVER, the
// program would run with a window nobody can see. False with the reason and the way to run
// without a window printed on stderr.
bool host_video_reaches_a_display();

// The whole host set-up of a run that is not headless: hints, SDL video and gamepads, pad
// mapping, audio device and ring, window with icon, display refresh, SDL renderer, staging
// buffer, streaming texture and the one-line cadence report. Returns 0, or 1 when main must end
// with status 1 (the message is printed).
int host_window_setup(const char *title, const char *argv0, int global_deadzone, int player1_deadzone,
                      const char *player1_device, int player1_pad_mode);

// A headless run: only the audio trace reset and the mid-frame pump registration.
void host_headless_setup();

// Installs the host frame as the GPU's vblank callback.
void host_frame_install();

// Writes the cadence report line (without newline) into buffer.
void present_cadence_report(char *buffer, int size);

// The window icon.
const char *psx_window_icon_path(const char *argv0);
void psx_apply_window_icon(SDL_Window *window, const char *argv0);
// The icon file's path under base folder (assets/ first, then base itself, then ../assets/), or
// "" when none of them is a regular file.
std::string psx_window_icon_find(const std::string &base);
// The decoded icon as a surface (free it with SDL_FreeSurface), or null when the file is
// missing, empty or not an image.
SDL_Surface *psx_window_icon_surface(const char *path);
