// The null netplay layer: no session ever runs, nothing is pending, every request is refused.
// Each hook is stateless, so any thread may call it.
#include "host/netplay/netplay_hooks.h"

#include <cstdlib>
#include <cstring>

#include "host/netplay/netplay_config.h"

extern "C" {
// The pointer itself is not const, so it can be reassigned. psx_netplay_diag_snapshot runs strlen
// on it, so it must always point to a terminated string and never be null.
const char *g_np_diag_arch = "off";

// The zero makes netplay_note_present return before it reads the clock, so no present gaps are
// recorded.
int psx_netplay_active() { return 0; }
int psx_netplay_is_running() { return 0; }
const char *psx_netplay_transport_name() { return "none"; }
int psx_netplay_ice_failed() { return 0; }
void psx_netplay_diag_tick() {}
// Slot numbers start at 0, so -1 cannot be mistaken for a real one. The pad sampling in the admit
// barrier turns a negative slot into slot 0.
int psx_netplay_local_slot() { return -1; }
int psx_netplay_input_player() { return 0; }
u64 psx_netplay_sim_tick() { return 0; }
// A negative result refuses the start. The configuration is not read, so a null pointer is
// accepted too.
int psx_netplay_start(const NetplayConfig *) { return -1; }
void psx_netplay_shutdown() {}
void psx_netplay_cold_reset() {}
void psx_netplay_stage_local() {}
void psx_netplay_pad_trace_dev() {}
void psx_netplay_on_rb_snap_loaded() {}
int psx_netplay_cd_bisect_active() { return 0; }
int psx_netplay_needs_local_sample() { return 0; }

// The sample is filled in even though the result is 0, so a caller that ignores the result still
// reads a pad with nothing pressed. A null out is allowed.
int psx_netplay_live_pad_buttons(u16 *out) {
  if (out) *out = 0xFFFF;  // active-low: every button released
  return 0;
}

// The three outputs are left unwritten. The admit barrier zeroes its own variables first and
// prints them only after a nonzero answer.
int psx_netplay_input_desync(u64 *, u32 *, u32 *) { return 0; }
int psx_netplay_peer_disconnected() { return 0; }
void psx_netplay_touch_peer_liveness() {}
int psx_netplay_running_liveness_timeout_ms() { return 1500; }
void psx_netplay_bind_guest_saves() {}
void psx_netplay_bind_cpu(PsxCpuContext *) {}
int psx_netplay_is_host() { return 0; }
// Zero is the refusal for save and load requests, unlike psx_netplay_start and the lobby requests,
// which refuse with -1.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_consume_load_apply_failed() { return 0; }
void psx_netplay_pump() {}
void psx_netplay_wait_recv() {}
// The 1 admits the frame on the barrier's first pass. A 0 here would keep netplay_barrier_admit
// looping with no session running until its 90000 ms link limit ended the session.
int psx_netplay_poll_admit() { return 1; }
void psx_netplay_finish_frame() {}
int psx_netplay_remote_lead() { return 0; }
int psx_netplay_input_delay() { return 2; }
int psx_netplay_catchup_budget() { return 0; }
void psx_netplay_catchup_consume_frame() {}

// Each output is optional and handled by itself: a null text still lets tick and lead be zeroed.
// The text is always terminated when it is written at all.
void psx_netplay_admit_wait_info(char *text, int size, u64 *tick, int *lead) {
  if (text && size > 0) {
    const char *off = "off";
    size_t n = std::strlen(off);
    // The guard above ensures size is at least 1, so size - 1 cannot wrap when cast to size_t. A
    // size of 3 leaves room for two characters and gives "of"; a size of 1 gives an empty string.
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(text, off, n);
    text[n] = '\0';
  }
  if (tick) *tick = 0;
  if (lead) *lead = 0;
}

// Copies the current g_np_diag_arch text, cut to fit, and zeroes both counters. The result is 0
// even when the text was written, so it does not tell whether the buffer was filled.
int psx_netplay_diag_snapshot(char *text, int size, u64 *a, u64 *b) {
  if (text && size > 0) {
    const size_t n = std::strlen(g_np_diag_arch);
    // One byte is kept for the terminator. With "off" and a size of 4 or more, cut is 3 and the
    // whole word fits.
    const size_t cut = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
    std::memcpy(text, g_np_diag_arch, cut);
    text[cut] = '\0';
  }
  if (a) *a = 0;
  if (b) *b = 0;
  return 0;
}

void psx_netplay_poll_snap(PsxCpuContext *, u32) {}
int psx_netplay_is_resimulating() { return 0; }
void psx_netplay_hc_fork_recovery_restart() {}
void psx_netplay_hc_fork_recovery_clear() {}
void psx_netplay_cd_bisect_arm() {}
u32 psx_netplay_resolved_through() { return 0; }
u32 psx_netplay_hash_confirm_through() { return 0; }
int psx_netplay_rollback_mode() { return 0; }

// The u32 output is not touched, so the caller's own value stands after the 0 answer.
int psx_netplay_rb_recover_null_pc(PsxCpuContext *, u32 *) { return 0; }
u32 psx_netplay_rb_sticky_bb_pc() { return 0; }
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_is_resimulating() { return 0; }
int psx_netplay_rb_top_level_resume_active() { return 0; }

// Fills the caller's scratch context and returns that same pointer. If either pointer is null
// nothing is copied, and dst comes back as it was, possibly null. dst should be a separate object:
// passing the live context as both arguments would clear its pc.
PsxCpuContext *psx_netplay_rb_cpu_for_present_digest(PsxCpuContext *dst, const PsxCpuContext *src) {
  if (dst && src) {
    *dst = *src;
    // With pc forced to 0, two contexts that differ only in pc give identical copies, so the place
    // where execution stopped does not affect a comparison.
    dst->pc = 0;
  }
  return dst;
}

void psx_netplay_rb_bind() {}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}
void psx_netplay_rb_poll() {}
void psx_netplay_rb_request_snap() {}
void psx_netplay_rb_clear_fmv_desync_hold() {}
void psx_netplay_rb_request_post_fmv_heal_kf() {}
void psx_netplay_rb_poll_replay_stall() {}
void psx_netplay_rb_pump() {}
void psx_netplay_rb_boot_dig0_note_local() {}
void psx_netplay_rb_boot_dig0_note_peer() {}
void psx_netplay_rb_tip_hold_block_quiet() {}
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_ownership_step() {}
int psx_netplay_rb_fmv_media_active() { return 0; }
// The zero keeps the admit barrier from taking an extra pad sample and from re-presenting the held
// frame on this ground.
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
u32 psx_netplay_rb_episode_target() { return 0; }
u32 psx_netplay_rb_confirmed_remaining() { return 0; }
u32 psx_netplay_rb_take_replay_ticks() { return 0; }
int psx_netplay_rb_begin_rewind() { return 0; }
int psx_netplay_rb_tip_extend() { return 0; }
int psx_netplay_rb_rewind_suppressed() { return 0; }
int psx_netplay_rb_fmv_defer_rewind() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
int psx_netplay_rb_fmv_episode_unsafe() { return 0; }
int psx_netplay_rb_media_kf_probe_match() { return 0; }
int psx_netplay_rb_media_kf_on_ready() { return 0; }
int psx_netplay_rb_take_promote_sweep() { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
int psx_netplay_rb_boot_dig0_gate() { return 0; }
int psx_netplay_rb_tip_hold_invent_slack() { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending() { return 0; }
u32 psx_netplay_rb_tip_hold_rereplay_from() { return 0; }
int psx_netplay_rb_tip_runway() { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit() { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch() { return 0; }
int psx_netplay_rb_load_pending() { return 0; }
int psx_netplay_rb_baseline_fork_cap() { return 0; }
// Answers 0 where psx_netplay_poll_admit answers 1, so the two cannot be swapped: the barrier's
// way out is the poll, not this hook.
int psx_netplay_rb_try_admit() { return 0; }
u32 psx_netplay_rb_confirmed_frontier() { return 0; }
u32 psx_netplay_rb_episode_count() { return 0; }
u64 psx_netplay_rb_replay_ticks_total() { return 0; }
int psx_netplay_rb_phase() { return 0; }
u32 psx_netplay_rb_snap_count() { return 0; }
int psx_netplay_rb_rtt_estimate_ms() { return 0; }

void np_sched_bind() {}
void np_sched_reset_session() {}
void np_sched_sync_delay_from_session() {}
void np_sched_note_remote_hit() {}
void np_sched_post_admit() {}
void np_sched_set_admit_stall() {}
void np_sched_clear_admit_stall() {}
void np_sched_note_mispredict() {}
void np_sched_note_episode_boundary() {}
void np_sched_arm_absurd_invent_catchup() {}
void psx_netplay_timesync_on_episode_boundary() {}
// The mapping is the identity: tick 120 gives 120. The delay of 2 reported by
// psx_netplay_input_delay is not added.
u32 np_sched_wire_for_sim(u32 tick) { return tick; }
// Answers 1 although no session runs, so it cannot serve as a test for an active session;
// psx_netplay_active does that.
int np_sched_real_delay_enabled() { return 1; }
int np_sched_pre_admit() { return 0; }
// The five numbers are ignored. The reason points to a string literal, which stays valid for the
// whole run and must not be freed; a null reason is skipped.
int np_sched_on_remote_miss(u32, u32, u32, u32, u32, const char **reason) {
  if (reason) *reason = "stub";
  return 1;
}

// One shared empty string lets the text getters return a terminated, non-null pointer, so callers
// can print or measure it without a null check.
static const char kEmptyText[] = "";
const char *np_sched_admit_stall_tag() { return kEmptyText; }

// The maker's lobby server; plain WebSocket on port 8765.
static const char kDefaultLobbyUrl[] = "ws://lobby.vantrel.invalid:8765";

// The environment is read on each call, and an empty variable counts as unset. An override is
// returned as a pointer into the environment, so the caller must not free or modify it, and later
// changes to the environment may invalidate it.
const char *psx_lobby_default_url() {
  const char *v = std::getenv("PSX_NET_LOBBY_URL");
  return (v && v[0]) ? v : kDefaultLobbyUrl;
}
int psx_lobby_connect(const char *) { return -1; }
int psx_lobby_create() { return -1; }
int psx_lobby_join(const char *) { return -1; }
int psx_lobby_leave() { return -1; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *) { return -1; }
// Negative means no measurement; 0 would read as a perfect connection.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_signal(const char *) { return -1; }
int psx_lobby_request_turn_credentials() { return -1; }
int psx_lobby_request_start() { return -1; }
int psx_lobby_set_ready(int) { return -1; }
void psx_lobby_disconnect() {}
void psx_lobby_pump() {}
void psx_lobby_set_disc_fp(const char *) {}
void psx_lobby_clear_launch_pending() {}
void psx_lobby_set_display_name(const char *) {}
void psx_lobby_request_list() {}
void psx_lobby_set_game_identity(const char *, const char *) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_resume_waiting_room_rtt() {}
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *) {}
int psx_lobby_connected() { return 0; }
int psx_lobby_connecting() { return 0; }
int psx_lobby_list_count() { return 0; }
int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
int psx_lobby_member_count() { return 0; }
int psx_lobby_member_is_host(int) { return 0; }
int psx_lobby_local_ready() { return 0; }
// Zero even though there are no members, so an empty lobby does not count as ready.
int psx_lobby_all_ready() { return 0; }
int psx_lobby_launch_pending() { return 0; }
// The buffer is not written, not even with a terminator, so the caller must check the result
// before reading the text.
int psx_lobby_poll_signal(char *, int) { return 0; }
// Null for any index, which agrees with psx_lobby_list_count: a loop bounded by the count never
// gets here.
const void *psx_lobby_list_get(int) { return nullptr; }
const void *psx_lobby_member_get(int) { return nullptr; }
const char *psx_lobby_display_name() { return kEmptyText; }
const char *psx_lobby_player_id() { return kEmptyText; }
const char *psx_lobby_disc_fp() { return kEmptyText; }
const char *psx_lobby_host_player_id() { return kEmptyText; }
const char *psx_lobby_game_version() { return "0.3.6"; }

// The empty braces zero each record. Static storage keeps the addresses the same for the whole
// run, so the getters below can hand them out without ownership passing to the caller.
static const PsxLobbyJoinInfo kJoinInfo{};
static const PsxLobbyMatchCaps kMatchCaps{};
static const PsxLobbyTurnCredentials kTurnCredentials{};
static const PsxLobbyBiosOffer kBiosOffer{};
const PsxLobbyJoinInfo *psx_lobby_join_info() { return &kJoinInfo; }
const PsxLobbyMatchCaps *psx_lobby_match_caps() { return &kMatchCaps; }
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials() { return &kTurnCredentials; }
const PsxLobbyBiosOffer *psx_lobby_bios_offer() { return &kBiosOffer; }

// Refuses with -1 and leaves the buffer untouched when text is null or size is 8 or less, because
// "openbios" has 8 characters and needs a ninth byte for the terminator.
int psx_lobby_settle_session_bios(char *text, int size) {
  if (!text || size <= 8) return -1;
  const char *name = "openbios";
  std::size_t n = std::strlen(name);
  // A size of 9 is the smallest that gets here and gives a limit of 8, so the name is copied
  // whole.
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(text, name, n);
  text[n] = '\0';
  return 0;
}

void starvation_ring_record(u32, u8, u8, u16, u16, int) {}
void starvation_watchdog_heartbeat() {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
void starvation_ring_dump() {}
u64 starvation_ring_total() { return 0; }
// Leaves out unwritten and answers 0 for any index, in line with a total of 0.
int starvation_ring_get(u64, void *) { return 0; }
}
