// The controller: a digital pad (id 0x41) or an analog pad with two sticks and two rumble
// motors (id 0x73), with a configuration mode (id 0xF3). One pad exists, on console port 1.
#include "devices/pad.h"

#include <cstring>

#include "devices/sio_internal.h"

// Plays the controller's side of the serial exchange one byte at a time and keeps the pad state
// the host sets. In pad_process_byte, 0x01 selects the pad, the next byte is a command for which
// command_byte builds a response, and later bytes draw that response out while their own values
// can set rumble or configuration. Answers go back through sio_device_answer, acknowledged while
// more bytes are to follow. The response is built when the command arrives, so buttons or sticks
// set by the host during a transfer show only in the next one.
u8 pad_connected = 0;
// Active low: a clear bit is a pressed button, so 0xFFFF means nothing is held.
static u16 pad_buttons = 0xFFFF;
static u8 pad_stick[4] = {0x80, 0x80, 0x80, 0x80};  // LX, LY, RX, RY
u8 pad_analog = 0;
u8 pad_in_config = 0;
static u8 pad_supports_config = 1;
// The host's wish for a pad type: 1 analog, 0 digital, -1 none. It waits here until
// pad_process_byte can take it up between transfers.
i8 pad_type_req = -1;
// Set and cleared by the guest through command 0x44. While set, a host type request stays pending
// instead of being lost.
static u8 analog_mode_locked = 0;
// One entry for each response position 2 to 7: 0 sends the guest's byte there to the small motor,
// 1 to the large one, and other values such as 0xFF to neither.
u8 pad_rumble_map[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
u8 pad_rumble_small = 0;
u8 pad_rumble_large = 0;
// When set, 0x43 answers with the configuration id without changing mode, and a few configuration
// commands work outside configuration mode.
static u32 g_pad_legacy_cfg = 0;
static u32 sio_multitap_analog_hack = 0;

u32 pad_state = 0;
u32 pad_active_logical = 0;
u8 pad_current_cmd = 0;
u8 pad_response[8] = {};
u8 pad_response_len = 0;
u8 pad_response_idx = 0;

enum : u32 { PAD_IDLE = 0, PAD_WAIT_CMD = 1, PAD_RESPONDING = 2 };
enum : u8 { PAD_ID_DIGITAL = 0x41, PAD_ID_ANALOG = 0x73, PAD_ID_CONFIG = 0xF3 };

enum : u8 { STICK_LX = 0, STICK_LY = 1, STICK_RX = 2, STICK_RY = 3 };

// Ends the transfer only. Configuration mode, the analog setting and the rumble map must outlive
// it, because the guest sets them in one transfer and relies on them in later ones.
void pad_protocol_idle() {
  pad_state = PAD_IDLE;
  pad_response_len = 0;
  pad_response_idx = 0;
  pad_current_cmd = 0;
}

// Also unplugs the pad, so the host must connect it again afterwards. The legacy setting is kept.
void pad_reset() {
  pad_protocol_idle();
  pad_active_logical = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  pad_connected = 0;
  pad_buttons = 0xFFFF;
  pad_analog = 0;
  std::memset(pad_stick, 0x80, sizeof pad_stick);
  pad_in_config = 0;
  pad_type_req = -1;
  analog_mode_locked = 0;
  pad_supports_config = 1;
  std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
  pad_rumble_small = 0;
  pad_rumble_large = 0;
}

static void refuse() {
  pad_protocol_idle();
  sio_device_answer(0xFF, 0);
}

// Byte 0 answers the command byte itself, so the bytes that follow start at index 1, which
// command_byte has already set.
static void respond(const u8 (&bytes)[8], u8 len) {
  std::memcpy(pad_response, bytes, sizeof pad_response);
  pad_response_len = len;
  pad_state = PAD_RESPONDING;
  sio_device_answer(pad_response[0], 1);
}

static u8 current_id() {
  if (pad_in_config) return PAD_ID_CONFIG;
  return pad_analog ? PAD_ID_ANALOG : PAD_ID_DIGITAL;
}

// The button word then, for 8-byte responses, the sticks right first: RX RY LX LY.
static void fill_buttons_and_sticks(u8 (&r)[8]) {
  // Low byte first: 0xFFFE goes out as 0xFE, then 0xFF.
  r[2] = u8(pad_buttons);
  r[3] = u8(pad_buttons >> 8);
  r[4] = pad_stick[STICK_RX];
  r[5] = pad_stick[STICK_RY];
  r[6] = pad_stick[STICK_LX];
  r[7] = pad_stick[STICK_LY];
}

// 0x42 and 0x43 never get here, as command_byte answers them first. The legacy set leaves out 0x44
// and 0x4F.
static bool config_command_accepted(u8 c) {
  if (g_pad_legacy_cfg) return c == 0x45 || c == 0x46 || c == 0x47 || c == 0x4C || c == 0x4D;
  if (!pad_in_config) return false;
  return c == 0x44 || c == 0x45 || c == 0x46 || c == 0x47 || c == 0x4C || c == 0x4D || c == 0x4F;
}

static void command_byte(u8 c) {
  pad_current_cmd = c;
  pad_response_idx = 1;
  if (pad_active_logical != 0 || !(pad_connected & 1)) {
    refuse();
    return;
  }
  const u8 id = current_id();
  u8 r[8] = {id, 0x5A, 0, 0, 0, 0, 0, 0};
  if (c == 0x42) {
    fill_buttons_and_sticks(r);
    // The id's low digit counts the halfwords after 0x5A: 0x41 gives 2 + 2 * 1 = 4 bytes, 0x73 and
    // 0xF3 give 2 + 2 * 3 = 8. A digital pad in configuration mode therefore sends 8.
    respond(r, (!pad_analog && !pad_in_config) ? 4 : 8);
    return;
  }
  if (!pad_supports_config) {
    refuse();
    return;
  }
  if (c == 0x43) {
    if (g_pad_legacy_cfg) {
      r[0] = PAD_ID_CONFIG;
      respond(r, 8);
    } else if (pad_in_config) {
      respond(r, 8);
    } else {
      // Entering configuration mode happens at position 2 of this same transfer, so this response
      // still carries the old id and the next command is the first to show 0xF3.
      fill_buttons_and_sticks(r);
      respond(r, pad_analog ? 8 : 4);
    }
    return;
  }
  if (!config_command_accepted(c)) {
    refuse();
    return;
  }
  u8 t[8] = {PAD_ID_CONFIG, 0x5A, 0, 0, 0, 0, 0, 0};
  switch (c) {
    case 0x45: {
      const u8 v[6] = {0x03, u8(pad_analog ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
      std::memcpy(t + 2, v, 6);
      break;
    }
    case 0x46: {
      const u8 v[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
      std::memcpy(t + 2, v, 6);
      break;
    }
    case 0x47: {
      const u8 v[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
      std::memcpy(t + 2, v, 6);
      break;
    }
    case 0x4C: t[5] = 0x04; break;
    case 0x4D:
      // Copied before the guest's new map arrives, so the guest reads the old map while it writes
      // the new one.
      if (!g_pad_legacy_cfg) std::memcpy(t + 2, pad_rumble_map, 6);
      break;
    default: break;  // 0x44, 0x4F: all zero
  }
  respond(t, 8);
}

// The guest's byte at response position i acts before the answer goes out.
static void response_side_effects(u8 p, u8 i) {
  // Positions 0 and 1 are the id and 0x5A, so parameters start at 2 and map to entry 0. A 4-byte
  // digital response reaches only entries 0 and 1 of the rumble map.
  const u8 c = pad_current_cmd;
  if (c == 0x42 && i >= 2 && i <= 7) {
    const u8 motor = pad_rumble_map[i - 2];
    if (motor == 0) pad_rumble_small = p;
    else if (motor == 1) pad_rumble_large = p;
  } else if (c == 0x4D && i >= 2 && i <= 7) {
    pad_rumble_map[i - 2] = p;
  } else if (c == 0x43 && i == 2 && !g_pad_legacy_cfg) {
    pad_in_config = p == 0x01 ? 1 : 0;
  } else if (c == 0x44 && !g_pad_legacy_cfg) {
    // The guest's own choice of type replaces a host request still waiting. At position 3, 0x03
    // locks the type, 0x02 unlocks it and other values leave the lock as it was.
    if (i == 2) {
      pad_type_req = -1;
      pad_analog = p == 0x01 ? 1 : 0;
    } else if (i == 3) {
      if (p == 0x03) analog_mode_locked = 1;
      else if (p == 0x02) analog_mode_locked = 0;
    }
  }
}

void pad_process_byte(u8 b) {
  switch (pad_state) {
    case PAD_IDLE:
      // Taken up only before a transfer starts, so the id and the response length cannot change
      // halfway through one.
      if (pad_type_req >= 0 && !pad_in_config && !analog_mode_locked) {
        pad_analog = u8(pad_type_req);
        pad_type_req = -1;
      }
      if (b == 0x01 && selected_slot <= 1 && (pad_connected & (1u << selected_slot))) {
        pad_active_logical = selected_slot;
        pad_state = PAD_WAIT_CMD;
        sio_device_answer(0xFF, 1);
      } else {
        sio_device_answer(0xFF, 0);
      }
      return;
    case PAD_WAIT_CMD: command_byte(b); return;
    case PAD_RESPONDING: {
      const u8 i = pad_response_idx;
      response_side_effects(b, i);
      if (i >= pad_response_len) {
        refuse();
        return;
      }
      const u8 answer = pad_response[i];
      pad_response_idx = u8(i + 1);
      // The last byte goes out without an acknowledge, which tells the guest the transfer is over.
      // With 4 bytes, positions 1 and 2 are acknowledged and position 3 is not.
      if (pad_response_idx >= pad_response_len) {
        pad_protocol_idle();
        sio_device_answer(answer, 0);
      } else {
        sio_device_answer(answer, 1);
      }
      return;
    }
    default: refuse(); return;
  }
}

// ---------------------------------------------------------------------------------------------
// Host setters and queries.

void sio_set_pad_connected(int port, int connected) {
  if (port != 0) return;
  if (connected) {
    pad_connected |= 1;
  } else {
    // The motors are stopped too, or a pad plugged in again would report the old rumble.
    pad_connected &= u8(~1u);
    pad_rumble_small = 0;
    pad_rumble_large = 0;
  }
}

void sio_connect_pad(int port) {
  if (port == 0) pad_connected |= 1;
}

void sio_set_pad_config_capable(int port, int capable) {
  if (port != 0) return;
  pad_supports_config = capable ? 1 : 0;
  if (!capable) {
    pad_in_config = 0;
    pad_rumble_small = 0;
    pad_rumble_large = 0;
  }
}

void sio_set_pad_state(u16 buttons) { pad_buttons = buttons; }

void sio_set_pad_state_slot(int port, u16 buttons) {
  if (port == 0) pad_buttons = buttons;
}

void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry) {
  if (port != 0) return;
  pad_stick[STICK_LX] = lx;
  pad_stick[STICK_LY] = ly;
  pad_stick[STICK_RX] = rx;
  pad_stick[STICK_RY] = ry;
}

void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry) {
  if (port != 0) return;
  // Acts at once, even when the guest has locked the type, and drops a waiting request that would
  // otherwise undo it at the next transfer.
  pad_type_req = -1;
  sio_set_pad_sticks(port, lx, ly, rx, ry);
  pad_analog = analog ? 1 : 0;
}

void sio_request_pad_type(int port, int analog) {
  if (port != 0) return;
  const i8 want = analog ? 1 : 0;
  // Asking for the type the pad already has cancels an earlier request for the other one.
  pad_type_req = (want == i8(pad_analog)) ? -1 : want;
}

u16 sio_get_pad_buttons() { return pad_buttons; }
u16 sio_get_pad_buttons_slot(int port) { return port == 0 ? pad_buttons : 0xFFFF; }
int sio_get_pad_connected(int port) { return port == 0 ? (pad_connected & 1) : 0; }
int sio_get_pad_analog(int port) { return port == 0 ? pad_analog : 0; }

void sio_get_pad_sticks(int port, u8 out[4]) {
  if (!out) return;
  if (port == 0) std::memcpy(out, pad_stick, 4);
  else std::memset(out, 0x80, 4);
}

u8 sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor) {
  // An unplugged pad or another port reads as motors off. The return value is the small motor
  // alone.
  const bool live = port == 0 && (pad_connected & 1);
  const u8 s = live ? pad_rumble_small : 0;
  const u8 l = live ? pad_rumble_large : 0;
  if (small_motor) *small_motor = s;
  if (large_motor) *large_motor = l;
  return s;
}

void sio_set_legacy_cfg(int flag) {
  // Under the legacy setting 0x43 no longer changes the mode, so a pad left in configuration mode
  // could not get out of it.
  pad_in_config = 0;
  g_pad_legacy_cfg = flag ? 1 : 0;
}

int sio_get_legacy_cfg() { return static_cast<int>(g_pad_legacy_cfg); }

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int flag) { sio_multitap_analog_hack = flag ? 1 : 0; }
int sio_get_multitap_analog() { return static_cast<int>(sio_multitap_analog_hack); }

// Unlike pad_reset, this leaves the pad connected and also resets the port's slot selection. The
// port's active device is cleared only if it was the pad, so an active card stays active.
void sio_netplay_canonicalize_session_pads() {
  pad_protocol_idle();
  selected_slot = 0;
  pad_active_logical = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  if (active_device == SIO_DEV_PAD) active_device = SIO_DEV_NONE;
  pad_connected |= 1;
  pad_analog = 0;
  std::memset(pad_stick, 0x80, sizeof pad_stick);
  pad_buttons = 0xFFFF;
  pad_supports_config = 1;
  pad_in_config = 0;
  analog_mode_locked = 0;
  pad_type_req = -1;
  std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
  pad_rumble_small = 0;
  pad_rumble_large = 0;
}
