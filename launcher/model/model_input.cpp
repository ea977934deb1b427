// Players' input sources, pad modes and dead zones, the mouse and gyro options, and the capture
// state that routes the next key or pad button to a binding.
#include <cstring>

#include "launcher/model/launcher_model.h"

// Applies edits to the players' input settings and keeps the state that decides where the next
// captured key or pad code is stored. Out-of-range player numbers are clamped, while out-of-range
// capture indexes are refused without a change. Key and pad captures share one record: a begin
// call fills it, the matching set call writes the binding, and it stays armed until it is
// cancelled or another capture replaces it. Hotkey and camera captures have flags of their own,
// and starting one kind switches the others off. The map-all walk runs on top of pad captures.
static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A profile with its own mode list defines the valid mode ids, so the fixed choice between modes 1
// and 2 applies only when this is false.
static bool has_pad_table(const LauncherModel *m) { return m->profile && m->profile->pad_mode_count > 0; }

// Must run after player_source is written, because it derives the mode from it: source 1 gets mode
// 2, source 2 gets mode 1, and source 0 leaves the mode alone.
static void pad_mode_rule(LauncherModel *m, int p) {
  if (!m->offers_pad_mode || !m->analog_allowed || has_pad_table(m)) return;
  if (m->settings.player_source[p] == 1) m->settings.pad_mode[p] = 2;
  else if (m->settings.player_source[p] == 2) m->settings.pad_mode[p] = 1;
}

void launcher_model_set_source(LauncherModel *m, int player, int source, LauncherPadId device_id,
                               const char *device_name, const char *device_ident) {
  if (!m) return;
  const int p = clampi(player, 0, 7);
  const int src = clampi(source, 0, 2);
  m->settings.player_source[p] = src;
  if (src == 2) {
    m->pad_device_id[p] = device_id;
    // The stand-by name "Gamepad" is also what the label function treats as no real name.
    lm_copy(m->pad_device_name[p], 64, device_name ? device_name : "Gamepad");
    lm_copy(m->settings.player_device[p], 40, device_ident);
  } else {
    // Leaving source 2 clears the id, name and saved device together, so no earlier pad stays
    // attached to the player.
    m->pad_device_id[p] = kLauncherNoPad;
    m->pad_device_name[p][0] = '\0';
    m->settings.player_device[p][0] = '\0';
  }
  pad_mode_rule(m, p);
}

void launcher_model_cycle_player_src(LauncherModel *m, int player) {
  if (!m) return;
  const int p = clampi(player, 0, 7);
  int &s = m->settings.player_source[p];
  // The inner modulo brings a bad stored value, even a negative one, into 0 to 2 before stepping:
  // 2 goes to 0, and -1 becomes 2 and then 0. The device fields are kept.
  s = (((s % 3) + 3) % 3 + 1) % 3;
  pad_mode_rule(m, p);
}

const char *launcher_model_player_src_label(const LauncherModel *m, int player) {
  if (!m) return "None";
  const int p = clampi(player, 0, 7);
  switch (m->settings.player_source[p]) {
    case 0: return "None";
    case 1: return (p == 0 && m->offers_mouse_source && m->settings.mouse_source) ? "Keyboard + Mouse" : "Keyboard";
    default:
      // A specific pad name wins, then the saved device string, then the generic word. The
      // returned pointer can lead into the model, so it follows later changes there.
      if (m->pad_device_name[p][0] && std::strcmp(m->pad_device_name[p], "Gamepad") != 0) return m->pad_device_name[p];
      if (m->settings.player_device[p][0]) return m->settings.player_device[p];
      return "Gamepad";
  }
}

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
  if (!m || !m->offers_pad_mode || !m->analog_allowed) return;
  const int p = clampi(player, 0, 1);
  // With a mode list, an id that is not listed is ignored and the old mode stays.
  if (has_pad_table(m)) {
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) m->settings.pad_mode[p] = mode;
    return;
  }
  // The keyboard accepts mode 2 only; other requests are dropped.
  if (m->settings.player_source[p] == 1) {
    if (mode == 2) m->settings.pad_mode[p] = 2;
    return;
  }
  // Zero and negative requests become 1 and large ones 2, so 0 gives 1 and 5 gives 2.
  m->settings.pad_mode[p] = mode <= 0 ? 1 : clampi(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel *m, int player) {
  if (!m || !m->profile) return 12;
  int n = m->profile->button_count;
  // The current mode's own count replaces the profile's; if no listed id matches, the profile's
  // count stands. Modes are looked up for players 0 and 1, so higher players use player 1's.
  if (has_pad_table(m)) {
    const int mode = m->settings.pad_mode[clampi(player, 0, 1)];
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) n = m->profile->pad_modes[i].button_count;
  }
  return clampi(n, 0, 24);
}

void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta) {
  if (!m) return;
  int &v = m->settings.deadzone_pct[clampi(player, 0, 7)];
  // Steps stop at the ends: 95 plus 10 gives 100.
  v = clampi(v + delta, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel *m, int on) {
  if (!m || !m->offers_mouse_source) return;
  // Player 0 moves to the keyboard and loses its pad whether the mouse is being switched on or
  // off.
  m->settings.player_source[0] = 1;
  m->pad_device_id[0] = kLauncherNoPad;
  m->pad_device_name[0][0] = '\0';
  m->settings.player_device[0][0] = '\0';
  if (m->offers_pad_mode && m->analog_allowed && !has_pad_table(m)) m->settings.pad_mode[0] = 2;
  m->settings.mouse_source = on ? 1 : 0;
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
  if (m) m->settings.mouse_sensitivity = clampf(value, 0.01f, 0.5f);
}
void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
  if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}
void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
  if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}
void launcher_model_set_mouse_bind(LauncherModel *m, int slot, int button) {
  if (!m || slot < 0 || slot > 2) return;
  // Negative buttons are all stored as -1, the value lm_init_mouse gives slot 2.
  m->settings.mouse_binds[slot] = button < 0 ? -1 : button;
}
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
  if (m && m->offers_gyro) m->settings.gyro_sensitivity = clampf(value, 0.25f, 4.0f);
}

void lm_init_mouse(LauncherModel *m) {
  OrlixLauncherCSettings &s = m->settings;
  // A sensitivity of zero or less marks settings never filled in, since the setter cannot store
  // less than 0.01. Only then are the defaults written; otherwise the player's choices stay and
  // just the sensitivity is clamped.
  if (s.mouse_sensitivity <= 0) {
    s.player_source[0] = 1;
    s.mouse_source = 1;
    s.mouse_sensitivity = 0.06f;
    s.mouse_invert_x = 0;
    s.mouse_invert_y = 1;
    s.mouse_binds[0] = 0;
    s.mouse_binds[1] = 2;
    s.mouse_binds[2] = -1;
  } else {
    s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
  }
}

// Checks the profile's count, not the current mode's; the set calls check the mode's count again
// before storing.
static int capture_limit(const LauncherModel *m) {
  if (!m->profile) return 12;
  return m->profile->button_count > 24 ? 24 : m->profile->button_count;
}

// Leaves the map_all fields alone, so a map-all walk survives the new capture begun at each step.
static void begin_common(LauncherModel *m) {
  m->capture_mouse_ok = 1;
  m->camera_capture_active = 0;
  m->capture_assist = 0;
  m->hotkey_capture_active = 0;
}

void launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot) {
  if (!m || button < 0 || button >= capture_limit(m)) return;
  begin_common(m);
  m->capture_active = 1;
  m->capture_button = button;
  m->capture_slot = slot == 1 ? 1 : 0;
  m->capture_from_pad = 0;
}

void launcher_model_begin_capture(LauncherModel *m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

void launcher_model_begin_pad_capture(LauncherModel *m, int button) {
  if (!m) return;
  launcher_model_begin_capture_slot(m, button, 0);
  // Has to follow the slot call, which resets capture_from_pad to 0.
  if (m->capture_active) m->capture_from_pad = 1;
}

void launcher_model_begin_assist_capture(LauncherModel *m, int shortcut, int from_pad) {
  if (!m || !m->offers_assist_bindings || shortcut < 0 || shortcut >= m->assist_count) return;
  begin_common(m);
  m->capture_active = 1;
  m->capture_assist = 1;
  m->capture_from_pad = from_pad ? 1 : 0;
  // For an assist capture capture_button holds a shortcut index, and capture_assist tells the set
  // calls which table to write.
  m->capture_button = shortcut;
  m->capture_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel *m, int key) {
  // A key arriving during a pad capture is ignored, and the set call for pads mirrors this.
  // Storing a key does not end the capture.
  if (!m || !m->capture_active || m->capture_from_pad) return;
  if (m->capture_assist) {
    if (m->capture_button < m->assist_count) m->settings.assist_keys[m->capture_button] = key;
    return;
  }
  const int p = clampi(m->config_player, 0, 7);
  if (m->capture_button >= 0 && m->capture_button < launcher_model_active_button_count(m, p))
    m->settings.key_binds[p][m->capture_button] = key;
}

void launcher_model_set_captured_pad(LauncherModel *m, int code) {
  if (!m || !m->capture_active || !m->capture_from_pad) return;
  if (m->capture_assist) {
    if (m->capture_button < m->assist_count) m->settings.assist_pads[m->capture_button] = code;
    return;
  }
  const int p = clampi(m->config_player, 0, 7);
  if (m->capture_button >= 0 && m->capture_button < launcher_model_active_button_count(m, p))
    m->settings.pad_binds[p][m->capture_button] = code;
}

void launcher_model_cancel_capture(LauncherModel *m) {
  if (!m) return;
  m->capture_active = m->capture_assist = m->capture_from_pad = 0;
  // Cancelling one capture also ends a map-all walk in progress.
  m->map_all_active = m->map_all_started = 0;
  m->map_all_step = 0;
}

// Holds each index from 0 to 23 once, in the order the walk asks for them: step 4 asks for button
// 16 and step 8 for button 6.
static const int kMapAllOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                     20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

void launcher_model_begin_map_all(LauncherModel *m) {
  if (!m || !m->profile || std::strcmp(m->profile->id, "psx") != 0) return;
  const int p = clampi(m->config_player, 0, 7);
  // The walk needs a player on source 2 with a saved device.
  if (m->settings.player_source[p] != 2 || !m->settings.player_device[p][0]) return;
  m->map_all_step = 0;
  m->map_all_active = 1;
  m->map_all_started = 0;
  if (m->profile->button_count > 0) launcher_model_begin_pad_capture(m, kMapAllOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel *m) {
  if (!m || !m->map_all_active) return;
  // Step 23 is the last entry, so the advance after it ends the walk instead of reading past the
  // table.
  if (++m->map_all_step > 23) {
    launcher_model_cancel_capture(m);
    return;
  }
  m->map_all_started = 1;
  launcher_model_begin_pad_capture(m, kMapAllOrder[m->map_all_step]);
}

void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey) {
  if (!m || hotkey < 0 || hotkey > 15) return;
  // Dropping capture_active makes the key and pad set calls ignore input while a hotkey is
  // awaited.
  m->capture_active = m->capture_from_pad = m->capture_assist = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int index) {
  if (!m || index < 0 || index > 11) return;
  m->capture_active = m->capture_from_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
  if (m) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel *m, int player) {
  // Without loaded defaults nothing is copied, so the current bindings are not overwritten by an
  // unfilled record.
  if (!m || !m->offers_assist_bindings || !m->has_defaults) return;
  const int p = clampi(player, 0, 7);
  std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
  std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel *m) {
  if (!m || !m->offers_assist_bindings || !m->has_defaults) return;
  std::memcpy(m->settings.assist_keys, m->defaults.assist_keys, sizeof m->settings.assist_keys);
  std::memcpy(m->settings.assist_pads, m->defaults.assist_pads, sizeof m->settings.assist_pads);
}
