#pragma once
// Pad sampling into console port 1, the local player's devices, the mod controller policy and
// the port route.
#include <cstdint>

// One pad sample: button word (active-low), four stick bytes (0x80 centre), analog and valid.
struct PsxNetPad {
  uint16_t buttons;
  uint8_t lx, ly, rx, ry;
  uint8_t analog;
  uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8, "the pad sample is 8 bytes");


struct PadSources {
  bool has_device;
  bool keyboard;
  bool all_gamepads;
};

// Policy query record handed to a mod's controller policy (twelve little-endian u32).
struct ControllerPolicyQuery {
  uint32_t size;
  uint32_t player_number;
  uint32_t player_index;
  uint32_t requested_mode;
  uint32_t current_mode;
  uint32_t stick_active;
  uint32_t dpad_active;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
};

struct ModControllerPolicy {
  uint32_t (*callback)(const ControllerPolicyQuery *query);
  int32_t initial_mode;    // 1 analog, 2 digital
  int32_t config_capable;
};
// The mod controller policy of player 1 (set by the mod host setters).
extern ModControllerPolicy g_mod_controller_policy;

extern int32_t g_savestate_input_guard_min_until;
extern int32_t g_savestate_input_guard_max_until;

// Samples player 1's devices into port 1, then applies the debug server's injection.
void sample_pad_into_sio();
// Fetches the debug server's button-word and stick overrides for this host frame (call once per
// frame: an override with a frame count counts these calls).
void pad_debug_overrides_latch();
// Writes the latched overrides, if any, into port 1 over what was sampled.
void pad_debug_overrides_apply();
bool capture_pad_slot_exclusive(int player, PsxNetPad *out, int sio_port);
void apply_input_override_to_sio(uint16_t buttons);
void refresh_player_devices();
void refresh_sio_port_routes();
void controller_port_route_toggle();
int controller_port_route_host_for_sio(int port, int swapped);
int controller_port_route_sio_for_host(int player, int swapped);
int controller_policy_resolve_mode(int player_index, int player_number, int mode, const PadSources &sources,
                                   int player, uint16_t buttons, const uint8_t sticks[4]);
int controller_policy_resolve_override_mode(int mode, uint16_t buttons, const uint8_t sticks[4], bool dpad);
int controller_policy_effective_mode(int mode, bool has_policy, int policy_mode);
void controller_pad_compose_physical(int mode, const uint8_t in[4], uint8_t out[4]);
void controller_pad_compose_injected(int mode, bool suppress, uint16_t buttons, uint8_t sticks[4]);
bool controller_pad_sample_has_dpad_fold(const uint8_t sticks[4], const uint8_t reference[4]);
bool dev_any_input_enabled();
// Closes player 1's gamepad (stopping a running rumble first) and forgets it.
void close_player_gamepad();
// Sets the input guard after a menu closes or the route changes.
void pad_input_guard_arm();
