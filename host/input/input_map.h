#pragma once
// Controller mapping: which host gamepad inputs press which PlayStation pad buttons, the pad
// mapping file input.ini, the stick conversion and the gamepad hotkey chords.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/present/sdl_compat.h"

enum ControllerSourceKind : int32_t {
  SRC_BUTTON = 1,
  SRC_AXIS_POS = 2,
  SRC_AXIS_NEG = 3,
};

struct ControllerSource {
  int32_t kind;
  int32_t code;
};

struct PsxButtonMap {
  uint16_t mask;
  const char *name;
  std::vector<ControllerSource> sources;
  uint16_t fold;  // d-pad bit a left-stick direction also presses in digital mode
};

constexpr int PAD_MAP_ENTRIES = 24;
using PadMap = std::array<PsxButtonMap, PAD_MAP_ENTRIES>;

// Pad entry indices.
enum PadEntry : int {
  PE_UP, PE_DOWN, PE_LEFT, PE_RIGHT, PE_CROSS, PE_CIRCLE, PE_SQUARE, PE_TRIANGLE,
  PE_L1, PE_R1, PE_L2, PE_R2, PE_L3, PE_R3, PE_START, PE_SELECT,
  PE_LS_UP, PE_LS_DOWN, PE_LS_LEFT, PE_LS_RIGHT, PE_RS_UP, PE_RS_DOWN, PE_RS_LEFT, PE_RS_RIGHT,
};

// The host state of local player 1.
struct PlayerInput {
  int32_t device_kind;  // 0 none, 1 keyboard, 2 gamepad
  char guid[40];        // remembered gamepad GUID; empty = any gamepad
  int32_t pad_mode;     // 1 analog, 2 digital
  int32_t deadzone;     // below 1: the global dead zone applies
  SDL_Gamepad *gamepad;
  int32_t joystick_id;  // -1 when none
  uint8_t last_small, last_large;
  int32_t rumble_valid;
  int32_t rumble_reported;
};
extern PlayerInput g_players[1];

constexpr int DEFAULT_DEADZONE = 3277;
constexpr int STICK_HOTKEY_THRESHOLD = 16000;

extern PadMap controller_map;
extern std::unordered_map<std::string, PadMap> controller_maps_by_guid;
// Owned by the start-up settings: the global stick dead zone (0..32,767), the smallest output
// deflection outside it, and the gamepad hotkey bindings of the save-state menu and rewind.
extern int controller_deadzone;
extern int controller_anti_deadzone;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_rewind;
extern int g_controller_enabled;

std::vector<ControllerSource> parse_source_list(const char *text);
void apply_sources_to_map(const char *name, const char *text);
// Index of the entry of that (lower-case) name, -1 when none.
int pad_map_entry_index(const char *name);
// The built-in source text of an entry.
const char *pad_map_default_sources(int index);
// Empties the default map, applies the built-in sources and drops every per-device map.
void controller_map_reset_defaults();

const PadMap &controller_map_for(int player);
int controller_pad_buttons(const PadMap &map, SDL_Gamepad *pad, bool analog, int threshold);
bool controller_mapped_dpad_active(int player, SDL_Gamepad *pad, int threshold);
void pad_sticks_for(int player, int player_number, uint8_t out[4]);
void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t *out_x,
                            uint8_t *out_y);
bool hotkey_pad_binding_down(int code);

namespace VantrelV4 {
int launcher_source_from_device(const char *device);
}

// input.ini: reads path (its creation with the default text handed to the write worker when it is
// missing). Returns 1 when the file was read, 0 when it was created or skipped.
int controller_load_input_ini(const char *path);
// The default text of a new input.ini.
const char *controller_default_input_ini();
// Settles the dead zones (negative = not set).
void controller_settle_deadzones(int global_deadzone, int player1_deadzone);
