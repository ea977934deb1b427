// Input injection, save-state requests, the turbo switch, withdrawn run control and the one-shot
// dispatch break.
//
// Injected pad words use the pad's own polarity: active-low, 0xFFFF = nothing pressed. The
// replies name that in their "..._active_low" keys.
#include <cstdio>
#include <cstring>

#include "debug/commands/commands.h"
#include "core/debug_state.h"
#include "core/machine_hooks.h"
#include "debug/debug_internal.h"
#include "debug/frame_record.h"
#include "devices/pad.h"
#include "state/savestate.h"

// Turns one-line JSON requests into changes to the shared debug state and answers each with a JSON
// reply. Pad input has two sources: a held override (button word, frame count, packed sticks) and
// a route of timed steps, which is appended while inactive and then started. Starting a route
// drops the override, and clearing input stops the route. The handlers store state and do not
// drive the pad themselves. Save-state requests go to the netplay hooks or to the local request
// functions, and the dispatch break arms an address range whose captured registers can be read
// back later.
static void apply_sticks(const char *line) {
  static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
  int any = 0;
  u32 st = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = json_get_int(line, keys[i], -1);
    // A stick axis the request leaves out, or gives as negative, is sent as 0x80 (centre), so
    // naming just "lx" still yields a full word.
    u32 b = 0x80;
    if (v >= 0) {
      any = 1;
      b = v > 255 ? 255u : static_cast<u32>(v);
    }
    // Lowest byte first: lx in bits 0-7, then ly, rx and ry. With lx=255 alone the word is
    // 0x808080FF.
    st |= b << (8 * i);
  }
  s_axis_st = st;
  // Becomes 0 when no axis was named, so a later button request without sticks also drops an
  // earlier stick override.
  s_axis_override = any;
}

void handle_set_input(int id, const char *line) {
  u32 buttons = 0;
  if (!dbg_get_hex_arg(line, "buttons", &buttons)) {
    dbg_reply_error(id, "missing buttons");
    return;
  }
  // The mask keeps the stored value in 0..0xFFFF, so it can't collide with -1, which clear_input
  // stores for "no override".
  s_input_override = static_cast<int>(buttons & 0xFFFF);
  s_input_frames = 0;
  apply_sticks(line);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"buttons_active_low\":\"0x%04X\"}", id, s_input_override);
}

// Takes "buttons" through the integer parser, where set_input uses the hex argument parser. A
// negative number counts as missing, and higher bits are masked off.
void handle_press(int id, const char *line) {
  const int buttons = json_get_int(line, "buttons", -1);
  if (buttons < 0) {
    dbg_reply_error(id, "missing buttons");
    return;
  }
  // Two frames unless told otherwise; zero or a negative count is stored as 0, the same value
  // set_input uses.
  const int frames = json_get_int(line, "frames", 2);
  s_input_override = buttons & 0xFFFF;
  s_input_frames = frames > 0 ? frames : 0;
  apply_sticks(line);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"buttons_active_low\":\"0x%04X\"}", id, s_input_override);
}

// Both slots are read before formatting. "pad" repeats slot 0's button word, and "override" is
// printed signed, so it shows -1 when no override is set.
void handle_pad_status(int id, const char *) {
  u16 b[2];
  int conn[2], analog[2];
  u8 sticks[2][4];
  for (int s = 0; s < 2; ++s) {
    b[s] = sio_get_pad_buttons_slot(s);
    conn[s] = sio_get_pad_connected(s);
    analog[s] = sio_get_pad_analog(s);
    sio_get_pad_sticks(s, sticks[s]);
  }
  // One copy, so the four axis bytes unpacked below come from the same word.
  const u32 ax = s_axis_st;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,"
      "\"sticks\":[%u,%u,%u,%u]},\"slot1\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]},"
      "\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
      "\"buttons_active_low\":true}\n",
      id, b[0], b[0], conn[0] ? "true" : "false", analog[0] ? "true" : "false", sticks[0][0], sticks[0][1], sticks[0][2],
      sticks[0][3], b[1], conn[1] ? "true" : "false", analog[1] ? "true" : "false", sticks[1][0], sticks[1][1],
      sticks[1][2], sticks[1][3], s_input_override, s_input_frames, ax & 0xFF, (ax >> 8) & 0xFF, (ax >> 16) & 0xFF,
      ax >> 24, s_axis_override ? "true" : "false");
}

// Stops the route and drops the override but leaves the step count alone, so input_route_start can
// play the same steps again.
void handle_clear_input(int id, const char *) {
  s_input_route_active = 0;
  s_input_route_index = 0;
  s_input_route_remaining = 0;
  s_input_override = -1;
  s_input_frames = 0;
  s_axis_override = 0;
  // Centres the axes as well as dropping the flag, so pad_status shows 128 for each of them.
  s_axis_st = 0x80808080u;
  dbg_reply_ok(id);
}

// Forgets the route by zeroing its count; the old entries are simply overwritten by later appends.
// A held override is left as it is.
void handle_input_route_clear(int id, const char *) {
  s_input_route_active = 0;
  s_input_route_count = 0;
  s_input_route_index = 0;
  s_input_route_remaining = 0;
  dbg_reply_ok(id);
}

void handle_input_route_append(int id, const char *line) {
  const int frames = json_get_int(line, "frames", -1);
  const int buttons = json_get_int(line, "buttons", -1);
  // Refusing while active keeps the step table fixed from start until stop or clear.
  if (s_input_route_active) return dbg_reply_error(id, "input route is active");
  if (frames <= 0) return dbg_reply_error(id, "frames must be positive");
  if (buttons < 0 || buttons > 0xFFFF) return dbg_reply_error(id, "buttons must be a 16-bit pad word");
  // Checked before the count is used as an index, so the last entry written is INPUT_ROUTE_MAX -
  // 1.
  if (s_input_route_count >= INPUT_ROUTE_MAX) return dbg_reply_error(id, "input route is full");
  s_input_route[s_input_route_count].frames = static_cast<u32>(frames);
  s_input_route[s_input_route_count].buttons = static_cast<u16>(buttons);
  ++s_input_route_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

// Rewinds to step 0, so a start after a stop replays from the beginning and does not resume.
void handle_input_route_start(int id, const char *) {
  if (!s_input_route_count) return dbg_reply_error(id, "input route is empty");
  s_input_override = -1;
  s_input_frames = 0;
  s_axis_override = 0;
  s_input_route_index = 0;
  // Append rejects non-positive frame counts, so this is at least 1. Index and remaining are set
  // before the active flag goes up.
  s_input_route_remaining = s_input_route[0].frames;
  s_input_route_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_input_route_count,
                        static_cast<unsigned long long>(s_frame_count));
}

// Keeps the index and the steps, so input_route_status can still tell which step was reached.
void handle_input_route_stop(int id, const char *) {
  s_input_route_active = 0;
  s_input_route_remaining = 0;
  dbg_reply_ok(id);
}

void handle_input_route_status(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                        s_input_route_active ? "true" : "false", s_input_route_count, s_input_route_index,
                        s_input_route_remaining);
}

// The result has three meanings, which handle_savestate tells apart: negative for unavailable, 0
// for refused, positive for accepted.
static int savestate_stage(int save, int slot) {
  return save ? savestate_request_save(slot) : savestate_request_load(slot);
}

// An "ok" reply means the request was accepted, not that the save or load has finished;
// savestate_status is the command that reports on it.
void handle_savestate(int id, const char *line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0) return dbg_reply_error(id, "missing slot");
  char op[16];
  if (!json_get_str(line, "op", op, sizeof op)) return dbg_reply_error(id, "missing op");
  const int save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) return dbg_reply_error(id, "op must be save|load");
  int staged;
  // In a netplay session the host alone may save or load, and the request goes through the
  // session's hooks, not the local path.
  if (g_psx_host_hooks.psx_netplay_active()) {
    if (!g_psx_host_hooks.psx_netplay_is_host()) return dbg_reply_error(id, "savestate refused (netplay guest; host-only)");
    staged = save ? g_psx_host_hooks.psx_netplay_request_save(slot) : g_psx_host_hooks.psx_netplay_request_load(slot);
  } else {
    staged = savestate_stage(save, slot);
  }
  // Negative has to be caught on its own: it is nonzero, so the refusal test below would let it
  // through to the "ok" reply.
  if (staged < 0) return dbg_reply_error(id, "not available in this build");
  if (!staged) {
    // The request's own refusal says why (storage, slot, scheduler, netplay).
    const char *why = savestate_last_status_detail();
    char text[256];
    std::snprintf(text, sizeof text, "savestate request refused: %s", why[0] ? why : "not available in this run");
    return dbg_reply_error(id, text);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

// The helper supplies bare members without surrounding braces, which are spliced into this reply's
// object.
void handle_savestate_status(int id, const char *) {
  char members[256];
  savestate_status_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// "enabled" takes precedence and "on" is tried when it is missing or negative. Nonzero values are
// stored as 1.
void handle_turbo(int id, const char *line) {
  int v = json_get_int(line, "enabled", -1);
  if (v < 0) v = json_get_int(line, "on", -1);
  if (v < 0) return dbg_reply_error(id, "missing enabled");
  s_turbo_enabled = v ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// The run-control commands below change no state; they answer with an error that tells the client
// what to use instead.
void handle_pause(int id, const char *) {
  dbg_reply_error(id,
                  "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                  "synthesizing a snapshot");
}

void handle_continue(int id, const char *) {
  dbg_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int id, const char *) {
  dbg_reply_error(id,
                  "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}

void handle_run_to_frame(int id, const char *) {
  dbg_reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Both bounds are parsed as hex and lo must be below hi, so an equal pair is refused. Nothing is
// stored until the checks have passed.
void handle_dirty_break_range(int id, const char *line) {
  u32 lo = 0, hi = 0;
  if (!dbg_get_hex_arg(line, "lo", &lo)) return dbg_reply_error(id, "missing lo");
  if (!dbg_get_hex_arg(line, "hi", &hi)) return dbg_reply_error(id, "missing hi");
  if (lo >= hi) return dbg_reply_error(id, "invalid range");
  s_dirty_break_lo = lo;
  s_dirty_break_hi = hi;
  // Wipes the registers captured under an earlier range, so the state reply can't attribute them
  // to this one. The hit counter is not touched here.
  s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
  s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
  s_dirty_break_active = 1;
  // Called after the active flag changes, here and in the clear command, so that the dispatch
  // watch is refreshed from the new setting.
  debug_server_dispatch_watch_update();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Disarms but keeps the range and the captured registers, so they stay readable through
// dirty_break_state.
void handle_dirty_break_clear(int id, const char *) {
  s_dirty_break_active = 0;
  debug_server_dispatch_watch_update();
  dbg_reply_ok(id);
}

// "paused" is a constant false, in line with pause having been withdrawn.
void handle_dirty_break_state(int id, const char *) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
      id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
      static_cast<unsigned long long>(s_dirty_break_hits), s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0,
      s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame);
}
