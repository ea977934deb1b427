// Pad sampling, controller policy and port routes.
#include "host/input/pad_sampling.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/env.h"
#include "debug/frame_record.h"
#include "devices/pad.h"
#include "host/frame/host_globals.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "host/present/sdl_compat.h"

// Each sampling reads player 1's device, merges in the keyboard and, with PSX_DEV_INPUT on, every
// gamepad by ANDing active-low words, and gives buttons, stick bytes and pad type to slot 0 of the
// sio layer. A mod policy callback may choose analog or digital before the final read, and the
// input guard can put a neutral pad in place of the result. Debug overrides are latched
// separately, then written over each sample. refresh_player_devices opens or closes the gamepad
// that sampling reads, and refresh_sio_port_routes tells the sio layer what is connected; both
// leave that layer alone during netplay.
ModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};
// Both times are SDL millisecond ticks. The maximum doubles as the switch: 0 there means no guard
// is armed.
int32_t g_savestate_input_guard_min_until = 0;
int32_t g_savestate_input_guard_max_until = 0;

namespace {

constexpr int PAD_MODE_ANALOG = 1;
constexpr int PAD_MODE_DIGITAL = 2;
constexpr int GUARD_MIN_MS = 90;
constexpr int GUARD_MAX_MS = 700;

int player_dz(const PlayerInput &p) { return p.deadzone >= 1 ? p.deadzone : controller_deadzone; }

// A multitap without analog support forces the pad to digital wherever the mode is chosen.
bool behind_plain_multitap() { return sio_pad_on_multitap(0) && !sio_get_multitap_analog(); }

int32_t ticks() { return int32_t(SDL_GetTicks()); }

// Sees only gamepads that are already open, since SDL finds no handle by instance ID for the
// others.
bool any_gamepad_button_held() {
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!gc) continue;
    for (int b = 0; b < PSX_SDL_GAMEPAD_BUTTONS; ++b)
      if (SDL_GetGamepadButton(gc, b)) return true;
  }
  return false;
}

// The guard keeps a confirm key held across a menu close or a swap from reaching the game.
bool input_guard_blocks(const uint8_t *keys) {
  if (!g_savestate_input_guard_max_until) return false;
  const int32_t now = ticks();
  if (now - g_savestate_input_guard_max_until >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
  }
  // Armed at tick 1000, the guard blocks everything until 1090, then for as long as something is
  // held, and gives up at 1700. The first sample from 1090 on with nothing held ends it early.
  if (now - g_savestate_input_guard_min_until < 0) return true;
  // The fixed keys are tested besides the bindings because they may not be bound to a pad button.
  const bool held = (keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                              keys[SDL_SCANCODE_L])) ||
                    (keys && psx_keybinds_pad_word(keys, 1) != 0xFFFF) || any_gamepad_button_held();
  if (held) return true;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return false;
}

void stop_rumble_if_running(PlayerInput &p) {
  if (p.gamepad && (p.last_small || p.last_large)) SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
}

// Every connected gamepad's word, each opened when needed and read with its own GUID's map.
int all_gamepads_word() {
  int word = 0xFFFF;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    // The handle is left open, so the next sampling finds it by instance ID instead of opening it
    // again.
    if (!gc) gc = SDL_GameControllerOpen(i);
    if (!gc) continue;
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
    auto it = controller_maps_by_guid.find(guid);
    const PadMap &m = it != controller_maps_by_guid.end() ? it->second : controller_map;
    // A cleared bit survives the AND, so a button counts when any gamepad holds it. The digital
    // read folds the left stick into the d-pad.
    word &= controller_pad_buttons(m, gc, false, controller_deadzone);
  }
  return word;
}

// Reads the raw axes without a mapping, and only from open gamepads, so all_gamepads_word, which
// opens them, has to run first. A stick at rest leaves the bytes alone; of several moved sticks,
// the last gamepad's wins.
void all_gamepads_sticks(uint8_t sticks[4]) {
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!gc) continue;
    uint8_t lx, ly, rx, ry;
    psx_stick_to_dualshock(int16_t(SDL_GetGamepadAxis(gc, 0)), int16_t(SDL_GetGamepadAxis(gc, 1)), controller_deadzone,
                           controller_anti_deadzone, &lx, &ly);
    psx_stick_to_dualshock(int16_t(SDL_GetGamepadAxis(gc, 2)), int16_t(SDL_GetGamepadAxis(gc, 3)), controller_deadzone,
                           controller_anti_deadzone, &rx, &ry);
    if (lx != 0x80 || ly != 0x80) {
      sticks[0] = lx;
      sticks[1] = ly;
    }
    if (rx != 0x80) {
      sticks[2] = rx;
      sticks[3] = ry;
    } else if (ry != 0x80) {
      sticks[2] = 0x80;
      sticks[3] = ry;
    }
  }
}

// Works in double because two squared axes of 32768 add up to 2^31, too much for an int.
bool stick_beyond(SDL_Gamepad *pad, int dz) {
  const double x = SDL_GetGamepadAxis(pad, 0), y = SDL_GetGamepadAxis(pad, 1);
  return std::sqrt(x * x + y * y) > dz;
}

// The caller must have checked that a callback is set. An answer other than 1 or 2 is reported and
// the mode passed in is kept.
uint32_t call_policy(ControllerPolicyQuery &q, int mode, uint32_t player_number) {
  const uint32_t r = g_mod_controller_policy.callback(&q);
  if (r != 1 && r != 2) {
    std::fprintf(stderr, "vantrel: mod controller policy returned invalid mode %u (player %u)\n", r, player_number);
    return uint32_t(mode);
  }
  return r;
}

}  // namespace

static int s_dev_input_cache = -1;
// The variable is read once and cached (-1 means not read yet), so changing it while the program
// runs has no effect. "1", "true", "yes" and "on" switch it on, in any case.
bool dev_any_input_enabled() {
  if (s_dev_input_cache < 0) {
    std::string v = psx_env_get("PSX_DEV_INPUT") ? psx_env_get("PSX_DEV_INPUT") : "";
    size_t a = 0, b = v.size();
    while (a < b && std::isspace(static_cast<unsigned char>(v[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(v[b - 1]))) --b;
    v = v.substr(a, b - a);
    for (char &c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
    s_dev_input_cache = (v == "1" || v == "true" || v == "yes" || v == "on") ? 1 : 0;
  }
  return s_dev_input_cache != 0;
}

// Swapping exchanges 0 and 1 and leaves other ports alone, so it is its own inverse and
// controller_port_route_sio_for_host does the same sum.
int controller_port_route_host_for_sio(int port, int swapped) {
  if (swapped && (port == 0 || port == 1)) return 1 - port;
  return port;
}
int controller_port_route_sio_for_host(int player, int swapped) {
  if (swapped && (player == 0 || player == 1)) return 1 - player;
  return player;
}

// A policy mode other than 1 or 2 is ignored in favour of mode.
int controller_policy_effective_mode(int mode, bool has_policy, int policy_mode) {
  return has_policy && (policy_mode == 1 || policy_mode == 2) ? policy_mode : mode;
}

void controller_pad_compose_physical(int mode, const uint8_t in[4], uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = mode == PAD_MODE_ANALOG ? in[i] : 0x80;
}

// In analog mode injected d-pad bits also push the left stick: 0xFFEF has the up bit clear and
// sets sticks[1] to 0x00. With opposite bits clear, down and right win because they are tested
// last. Digital mode centres all four bytes.
void controller_pad_compose_injected(int mode, bool suppress, uint16_t buttons, uint8_t sticks[4]) {
  if (mode != PAD_MODE_ANALOG) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    return;
  }
  if (suppress) return;
  if (!(buttons & 0x10)) sticks[1] = 0x00;
  if (!(buttons & 0x40)) sticks[1] = 0xFF;
  if (!(buttons & 0x80)) sticks[0] = 0x00;
  if (!(buttons & 0x20)) sticks[0] = 0xFF;
}

// True when a left stick byte is at either end and the reference is not at the same value: 0xFF
// against 0x80 counts, 0xFF against 0xFF does not.
bool controller_pad_sample_has_dpad_fold(const uint8_t s[4], const uint8_t ref[4]) {
  if ((s[0] == 0x00 || s[0] == 0xFF) && s[0] != ref[0]) return true;
  return (s[1] == 0x00 || s[1] == 0xFF) && s[1] != ref[1];
}

// Collects whether the left stick or the d-pad is in use and lets the policy callback decide the
// mode. Without a callback, or for an index other than 0, mode comes back unchanged. The stick
// test uses the raw axes, the d-pad test the mapping.
int controller_policy_resolve_mode(int player_index, int player_number, int mode, const PadSources &src, int player,
                                   uint16_t buttons, const uint8_t sticks[4]) {
  if (player_index != 0 || !g_mod_controller_policy.callback) return mode;
  const PlayerInput &p = g_players[player < 0 || player > 0 ? 0 : player];
  bool stick = false, dpad = false;
  const bool own_pad = src.has_device && p.device_kind == 2 && p.gamepad;
  if (own_pad) {
    stick = stick_beyond(p.gamepad, player_dz(p));
    dpad = controller_mapped_dpad_active(0, p.gamepad, player_dz(p));
  }
  // The other gamepads are asked only when the player has no open one, each against its own GUID's
  // map.
  if (!own_pad && src.all_gamepads) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      if (!SDL_IsGameController(i)) continue;
      SDL_GameController *gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
      if (!gc) continue;
      stick = stick || stick_beyond(gc, controller_deadzone);
      char guid[40];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
      auto it = controller_maps_by_guid.find(guid);
      const int w = controller_pad_buttons(it != controller_maps_by_guid.end() ? it->second : controller_map, gc, true,
                                           controller_deadzone);
      dpad = dpad || (w >= 0 && (w & 0xF0) != 0xF0);
    }
  }
  if (!dpad && src.keyboard) dpad = psx_keybinds_dpad_active(SDL_GetKeyboardState(nullptr), player_number);
  const uint32_t m = mode == PAD_MODE_DIGITAL ? 2u : 1u;
  ControllerPolicyQuery q{48, uint32_t(player_number), uint32_t(player_index), m, m, stick ? 1u : 0u, dpad ? 1u : 0u,
                          buttons, sticks[0], sticks[1], sticks[2], sticks[3]};
  return int(call_policy(q, mode, uint32_t(player_number)));
}

int controller_policy_resolve_override_mode(int mode, uint16_t buttons, const uint8_t sticks[4], bool dpad) {
  if (!g_mod_controller_policy.callback) return mode;
  const uint32_t m = mode == PAD_MODE_DIGITAL ? 2u : 1u;
  ControllerPolicyQuery q{48, 1, 0, m, m, 0, dpad ? 1u : 0u, buttons, sticks[0], sticks[1], sticks[2], sticks[3]};
  return int(call_policy(q, mode, 1));
}

// The order is mode, policy, guard, then the final read: the policy may change the mode, and the
// mode decides whether the left stick is folded into the buttons. The early returns leave the slot
// as it was.
static void sample_local_pad() {
  const int host = controller_port_route_host_for_sio(0, g_controller_ports_swapped);
  if (host != 0) return;  // only player 1 exists: a swapped port 1 has no host player
  PlayerInput &p = g_players[0];
  const bool all_pads = dev_any_input_enabled() && !g_controller_ports_swapped;
  if (!all_pads && p.device_kind == 0) return;
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  const bool keyboard_player = p.device_kind == 1;
  int mode = (behind_plain_multitap() || keyboard_player) ? PAD_MODE_DIGITAL : p.pad_mode;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  const bool has_policy = g_mod_controller_policy.callback != nullptr;
  // A policy is given the stick bytes even in digital mode, so they are read for it as well.
  if (mode == PAD_MODE_ANALOG || has_policy) pad_sticks_for(0, 1, sticks);
  const PadSources src{p.device_kind != 0, true, all_pads};
  if (has_policy) {
    // Read in analog form, so the policy sees real d-pad presses and not folded stick directions.
    // A missing gamepad gives -1, which becomes 0xFFFF, nothing pressed.
    const int provisional = keyboard_player ? psx_keybinds_pad_word(keys, 1)
                                            : controller_pad_buttons(controller_map_for(0), p.gamepad, true, player_dz(p));
    mode = controller_policy_resolve_mode(0, 1, mode, src, 0, uint16_t(provisional), sticks);
  }
  // Stands after the policy call, so the callback still runs while the guard holds the game's
  // input neutral.
  if (input_guard_blocks(keys)) {
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    return;
  }
  int word = keyboard_player ? psx_keybinds_pad_word(keys, 1)
                             : controller_pad_buttons(controller_map_for(0), p.gamepad, mode == PAD_MODE_ANALOG, player_dz(p));
  // The keyboard works beside a gamepad too. If no gamepad is open, word is -1, all ones, and the
  // keyboard's word passes through unchanged.
  word &= psx_keybinds_pad_word(keys, 1);
  if (all_pads) word &= all_gamepads_word();
  uint8_t out[4];
  if (mode == PAD_MODE_ANALOG) {
    // Laid over the gamepad's bytes, so a held key overrides its axis; other gamepads come last
    // and override both.
    psx_keybinds_sticks(keys, 1, sticks);
    if (all_pads) all_gamepads_sticks(sticks);
  }
  controller_pad_compose_physical(mode, sticks, out);
  if (behind_plain_multitap()) sio_set_pad_config_capable(0, 0);
  sio_set_pad_state_slot(0, uint16_t(word));
  sio_set_pad_sticks(0, out[0], out[1], out[2], out[3]);
  sio_request_pad_type(0, mode == PAD_MODE_ANALOG ? 1 : 0);
}

// The debug server's injection for the current host frame. An override that lasts a number of
// frames counts host frames, so it is fetched once per frame and applied after every sampling
// of that frame (low-latency input samples twice).
static int s_debug_buttons = -1;
static int s_debug_axes_on = 0;
// One byte per axis, lowest first: left x, left y, right x, right y. 0x808000FF is left x 0xFF,
// left y 0x00 and the right stick centred.
static u32 s_debug_axes = 0x80808080u;

void pad_debug_overrides_latch() {
  s_debug_buttons = debug_server_get_input_override();
  s_debug_axes_on = debug_server_get_axis_override(&s_debug_axes);
}

void pad_debug_overrides_apply() {
  // Buttons go first because their override also writes the stick bytes; an axis override then has
  // the last word.
  if (s_debug_buttons >= 0) apply_input_override_to_sio(uint16_t(s_debug_buttons));
  if (s_debug_axes_on) {
    sio_set_pad_sticks(0, uint8_t(s_debug_axes), uint8_t(s_debug_axes >> 8), uint8_t(s_debug_axes >> 16),
                       uint8_t(s_debug_axes >> 24));
  }
}

void sample_pad_into_sio() {
  sample_local_pad();
  pad_debug_overrides_apply();
}

// Returns player 1's input in *out instead of writing it to the sio layer, and leaves out the
// guard, the policy and the keyboard beside a gamepad. *out is neutral when it returns false. A
// gamepad player with no open gamepad still returns true, with nothing pressed.
bool capture_pad_slot_exclusive(int player, PsxNetPad *out, int) {
  if (!out) return false;
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
  if (player != 0 || g_players[0].device_kind == 0) return false;
  PlayerInput &p = g_players[0];
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  const int mode = p.device_kind == 1 ? PAD_MODE_DIGITAL : p.pad_mode;
  const int word = p.device_kind == 1 ? psx_keybinds_pad_word(keys, 1)
                                      : controller_pad_buttons(controller_map_for(0), p.gamepad, mode == PAD_MODE_ANALOG,
                                                               player_dz(p));
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  if (mode == PAD_MODE_ANALOG) pad_sticks_for(0, 1, sticks);
  out->buttons = uint16_t(word);
  out->lx = sticks[0];
  out->ly = sticks[1];
  out->rx = sticks[2];
  out->ry = sticks[3];
  out->analog = mode == PAD_MODE_ANALOG ? 1 : 0;
  out->valid = 1;
  return true;
}

// buttons is active low and replaces the sampled word rather than merging with it. The policy sees
// centred sticks; the d-pad is turned into stick movement only after the mode is known.
void apply_input_override_to_sio(uint16_t buttons) {
  const PlayerInput &p = g_players[0];
  int mode = p.pad_mode;
  if (p.device_kind == 1) mode = PAD_MODE_DIGITAL;
  else if (p.device_kind == 0 && dev_any_input_enabled()) mode = PAD_MODE_ANALOG;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  mode = controller_policy_resolve_override_mode(mode, buttons, sticks, (buttons & 0xF0) != 0xF0);
  controller_pad_compose_injected(mode, false, buttons, sticks);
  sio_set_pad_state_slot(0, buttons);
  sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
  sio_request_pad_type(0, mode == PAD_MODE_ANALOG ? 1 : 0);
}

void close_player_gamepad() {
  PlayerInput &p = g_players[0];
  if (!p.gamepad) return;
  // Has to come before the close, while the handle can still take the stop command. The GUID is
  // kept, so the same gamepad is preferred when one is opened again.
  stop_rumble_if_running(p);
  SDL_GameControllerClose(p.gamepad);
  p.gamepad = nullptr;
  p.joystick_id = -1;
  p.last_small = p.last_large = 0;
  p.rumble_valid = 0;
  p.rumble_reported = 0;
}

// With swapped ports slot 0 belongs to a second host player, who does not exist, so it is reported
// as disconnected. A keyboard player or a plain multitap makes the pad digital and not config
// capable.
void refresh_sio_port_routes() {
  if (psx_netplay_active()) return;
  const int host = controller_port_route_host_for_sio(0, g_controller_ports_swapped);
  if (host != 0) {
    sio_set_pad_connected(0, 0);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, 1);
    return;
  }
  const PlayerInput &p = g_players[0];
  const bool connected = p.device_kind != 0 || dev_any_input_enabled();
  sio_set_pad_connected(0, connected ? 1 : 0);
  if (behind_plain_multitap() || p.device_kind == 1) {
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, 0);
  } else {
    sio_set_pad_analog(0, p.pad_mode == PAD_MODE_ANALOG ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, p.pad_mode != PAD_MODE_DIGITAL ? 1 : 0);
  }
}

void refresh_player_devices() {
  PlayerInput &p = g_players[0];
  if (p.device_kind != 2 && p.gamepad) close_player_gamepad();
  if (p.device_kind == 2 && !p.gamepad) {
    const int n = SDL_NumJoysticks();
    int pick = -1;
    for (int i = 0; i < n; ++i) {
      if (!SDL_IsGameController(i)) continue;
      char guid[40];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
      // The remembered GUID wins wherever it stands in the list; otherwise the first game
      // controller found is taken.
      if (p.guid[0] && std::strcmp(guid, p.guid) == 0) {
        pick = i;
        break;
      }
      if (pick < 0) pick = i;
    }
    if (pick >= 0) {
      if (SDL_GameController *gc = SDL_GameControllerOpen(pick)) {
        p.gamepad = gc;
        p.joystick_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
        // Stores the GUID of the gamepad really opened, so that controller_map_for picks its
        // mapping. A fallback gamepad thereby replaces the remembered one.
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(pick), p.guid, sizeof p.guid);
        p.rumble_reported = 0;
        p.rumble_valid = 0;
        p.last_small = p.last_large = 0;
        const char *name = SDL_GameControllerName(gc);
        std::printf("vantrel runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
      }
    }
  }
  if (psx_netplay_active()) return;
  int mode = (behind_plain_multitap() || p.device_kind == 1) ? PAD_MODE_DIGITAL : p.pad_mode;
  const bool policy = g_mod_controller_policy.callback != nullptr;
  if (policy) mode = g_mod_controller_policy.initial_mode;
  sio_set_pad_connected(0, p.device_kind != 0 ? 1 : 0);
  sio_set_pad_analog(0, mode == PAD_MODE_ANALOG ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_config_capable(0, policy ? (g_mod_controller_policy.config_capable ? 1 : 0) : (mode != PAD_MODE_DIGITAL ? 1 : 0));
  refresh_sio_port_routes();
}

// Arming again simply restarts both times from now.
void pad_input_guard_arm() {
  const int32_t now = ticks();
  g_savestate_input_guard_min_until = now + GUARD_MIN_MS;
  g_savestate_input_guard_max_until = now + GUARD_MAX_MS;
  if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;  // 0 means off
}

// Refused while netplay, a multitap or more than two offline pads are in use. After a swap the
// guard is armed, so a key still held does not reach the game through the new route.
void controller_port_route_toggle() {
  if (psx_netplay_active() || sio_get_multitap() || g_offline_pad_count > 2) {
    host_osd_push(psx_netplay_active() ? "Controller swap is unavailable during netplay"
                                       : "Controller swap is unavailable with multitap",
                  1800);
    return;
  }
  g_controller_ports_swapped = g_controller_ports_swapped ? 0 : 1;
  refresh_sio_port_routes();
  host_osd_push(g_controller_ports_swapped ? "Controller 1 moved to console port 2" : "Controller 1 moved to console port 1",
                1800);
  pad_input_guard_arm();
}
