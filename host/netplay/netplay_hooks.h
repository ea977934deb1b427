/*
 * Declares C-linkage entry points through which callers ask about a session and drive it without
 * knowing whether one can exist. Answers come back as return values, through out-pointers the
 * caller owns, or as pointers the caller must not free. The admit barrier shows the working order:
 * pump, check for disconnect and load failure, check for desync, stage a local sample if one is
 * wanted, then poll for admission. Refusals are not uniform: starting a session and lobby requests
 * use -1, save and load requests use 0. No hook changes what a later one answers.
 */
#pragma once
// The netplay, rollback, lobby and starvation-watchdog hook interface. This system has no
// netplay layer: every hook answers "not active, nothing pending, request refused".
#include "core/cpu_context.h"

// A forward declaration is enough because only a pointer to the record is passed, so includers do
// not pull in the configuration header.
struct NetplayConfig;

extern "C" {
extern const char *g_np_diag_arch;

// Session hooks.
int psx_netplay_active();
int psx_netplay_is_running();
// Returns a string literal: never null, and not to be freed.
const char *psx_netplay_transport_name();
int psx_netplay_ice_failed();
void psx_netplay_diag_tick();
// A negative result means no slot is assigned, so check it before using it as an index.
int psx_netplay_local_slot();
int psx_netplay_input_player();
u64 psx_netplay_sim_tick();
// The result is 0 or above only if a session was accepted, so callers must test for a negative
// value, not for zero.
int psx_netplay_start(const NetplayConfig *config);
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void psx_netplay_stage_local();
void psx_netplay_pad_trace_dev();
void psx_netplay_on_rb_snap_loaded();
int psx_netplay_cd_bisect_active();
int psx_netplay_needs_local_sample();
int psx_netplay_live_pad_buttons(u16 *out);
// The outputs carry meaning only after a nonzero result. Callers should initialise them, since a
// zero result may leave them unwritten.
int psx_netplay_input_desync(u64 *tick, u32 *local_input, u32 *remote_input);
int psx_netplay_peer_disconnected();
void psx_netplay_touch_peer_liveness();
int psx_netplay_running_liveness_timeout_ms();
void psx_netplay_bind_guest_saves();
void psx_netplay_bind_cpu(PsxCpuContext *ctx);
int psx_netplay_is_host();
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier();
// The admit barrier asks this on each pass, straight after the disconnect check, and ends the
// session on a nonzero answer.
int psx_netplay_consume_load_apply_failed();
void psx_netplay_pump();
void psx_netplay_wait_recv();
// Nonzero lets the frame run. The admit barrier calls it after any local sample has been staged,
// and waits for another pass on zero.
int psx_netplay_poll_admit();
void psx_netplay_finish_frame();
int psx_netplay_remote_lead();
int psx_netplay_input_delay();
int psx_netplay_catchup_budget();
void psx_netplay_catchup_consume_frame();
// size is the full capacity of text, terminator included, and longer text is cut. Any of the
// pointers may be null.
void psx_netplay_admit_wait_info(char *text, int size, u64 *tick, int *lead);
// Takes size in the same way as psx_netplay_admit_wait_info. Judge the outputs by their content,
// because the result is 0 even when they are filled.
int psx_netplay_diag_snapshot(char *text, int size, u64 *a, u64 *b);
void psx_netplay_poll_snap(PsxCpuContext *ctx, u32 pc);
int psx_netplay_is_resimulating();
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
void psx_netplay_cd_bisect_arm();
u32 psx_netplay_resolved_through();
u32 psx_netplay_hash_confirm_through();
int psx_netplay_rollback_mode();

// Rollback hooks the core and the GPU call.
int psx_netplay_rb_recover_null_pc(PsxCpuContext *ctx, u32 *pc);
u32 psx_netplay_rb_sticky_bb_pc();
void psx_netplay_rb_flush_resume();
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_top_level_resume_active();
// The result is dst, not a new object, so it lives as long as the caller's own context.
PsxCpuContext *psx_netplay_rb_cpu_for_present_digest(PsxCpuContext *dst, const PsxCpuContext *src);
// Rollback hooks with no caller in this build; each does nothing or answers 0.
void psx_netplay_rb_bind();
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
void psx_netplay_rb_poll();
void psx_netplay_rb_request_snap();
void psx_netplay_rb_clear_fmv_desync_hold();
void psx_netplay_rb_request_post_fmv_heal_kf();
void psx_netplay_rb_poll_replay_stall();
void psx_netplay_rb_pump();
void psx_netplay_rb_boot_dig0_note_local();
void psx_netplay_rb_boot_dig0_note_peer();
void psx_netplay_rb_tip_hold_block_quiet();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_tip_holding();
int psx_netplay_rb_media_kf_busy();
u32 psx_netplay_rb_episode_target();
u32 psx_netplay_rb_confirmed_remaining();
u32 psx_netplay_rb_take_replay_ticks();
int psx_netplay_rb_begin_rewind();
int psx_netplay_rb_tip_extend();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_episode_unsafe();
int psx_netplay_rb_media_kf_probe_match();
int psx_netplay_rb_media_kf_on_ready();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_boot_dig0_gate();
int psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
u32 psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_tip_runway();
int psx_netplay_rb_ignore_peer_frame_commit();
int psx_netplay_rb_abort_resim_core_mismatch();
int psx_netplay_rb_load_pending();
int psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_try_admit();
u32 psx_netplay_rb_confirmed_frontier();
u32 psx_netplay_rb_episode_count();
u64 psx_netplay_rb_replay_ticks_total();
int psx_netplay_rb_phase();
u32 psx_netplay_rb_snap_count();
int psx_netplay_rb_rtt_estimate_ms();

// Input-delay scheduler hooks.
void np_sched_bind();
void np_sched_reset_session();
void np_sched_sync_delay_from_session();
void np_sched_note_remote_hit();
void np_sched_post_admit();
void np_sched_set_admit_stall();
void np_sched_clear_admit_stall();
void np_sched_note_mispredict();
void np_sched_note_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
void psx_netplay_timesync_on_episode_boundary();
// Takes and returns a tick number; with no session the two are equal.
u32 np_sched_wire_for_sim(u32 tick);
int np_sched_real_delay_enabled();
int np_sched_pre_admit();
// reason may be null. When it is set, it receives a pointer to constant text that the caller must
// not free.
int np_sched_on_remote_miss(u32 a, u32 b, u32 c, u32 d, u32 e, const char **reason);
const char *np_sched_admit_stall_tag();

// Lobby hooks. The four records belong to the lobby protocol, which this build leaves out;
// callers only ever see zeros.
struct PsxLobbyJoinInfo { u8 bytes[256]; };
// Plain bytes with no field layout, so callers can copy or compare this record but cannot read
// named values from it.
struct PsxLobbyMatchCaps { u8 bytes[64]; };
struct PsxLobbyTurnCredentials { u8 bytes[512]; };
// The four record types are distinct even though each is just a byte array, so the compiler
// rejects passing one where another is expected.
struct PsxLobbyBiosOffer { u8 bytes[128]; };

// Never null: either the environment override or the built-in address.
const char *psx_lobby_default_url();
int psx_lobby_connect(const char *url);
int psx_lobby_create();
int psx_lobby_join(const char *code);
int psx_lobby_leave();
int psx_lobby_kick(int member);
int psx_lobby_move_member(int member, int slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
// A negative result means the latency is unknown and should not be shown or averaged as a time.
int psx_lobby_member_latency_ms(int member);
int psx_lobby_send_signal(const char *text);
int psx_lobby_request_turn_credentials();
int psx_lobby_request_start();
int psx_lobby_set_ready(int ready);
void psx_lobby_disconnect();
void psx_lobby_pump();
void psx_lobby_set_disc_fp(const char *fingerprint);
void psx_lobby_clear_launch_pending();
void psx_lobby_set_display_name(const char *name);
void psx_lobby_request_list();
void psx_lobby_set_game_identity(const char *id, const char *version);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_resume_waiting_room_rtt();
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer);
int psx_lobby_connected();
int psx_lobby_connecting();
int psx_lobby_list_count();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_member_count();
int psx_lobby_member_is_host(int member);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_launch_pending();
// Read text only after a nonzero result.
int psx_lobby_poll_signal(char *text, int size);
// The untyped pointer may be null, so check it before casting.
const void *psx_lobby_list_get(int index);
const void *psx_lobby_member_get(int index);
const char *psx_lobby_display_name();
const char *psx_lobby_player_id();
const char *psx_lobby_disc_fp();
const char *psx_lobby_host_player_id();
const char *psx_lobby_game_version();
// The record getters return non-null pointers to read-only storage that lasts for the whole run,
// so the caller neither checks nor frees them.
const PsxLobbyJoinInfo *psx_lobby_join_info();
const PsxLobbyMatchCaps *psx_lobby_match_caps();
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials();
const PsxLobbyBiosOffer *psx_lobby_bios_offer();
// Returns 0 when the name was written and -1 when the buffer was refused. The buffer needs at
// least 9 bytes.
int psx_lobby_settle_session_bios(char *text, int size);

// Starvation watchdog and its sample ring.
void starvation_ring_record(u32 code, u8 a, u8 b, u16 control, u16 status, int shift_active);
void starvation_watchdog_heartbeat();
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void starvation_ring_reset();
void starvation_ring_dump();
u64 starvation_ring_total();
// Zero means no entry was copied, so out must not be read then.
int starvation_ring_get(u64 index, void *out);
}
