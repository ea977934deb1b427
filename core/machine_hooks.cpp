/*
 * Supplies do-nothing functions for five tables of hooks and starts the global tables filled with
 * them, so a call through a table has somewhere to land before anything else is put there. A call
 * goes from a global table through its function pointer to a stub, which ignores its arguments,
 * keeps no state and returns at once. The stubs are gathered into constant tables, and each global
 * is a separate, writable copy of one. Replacing entries in a global therefore changes neither the
 * other globals nor the constant defaults, which are private to this file.
 */
#include "core/machine_hooks.h"

namespace {

// Device stubs: a read gives 0 whatever the address, and a write is dropped, so a value written is
// not read back later.
u32 absent_cdrom_read(u32) { return 0; }
void absent_cdrom_write(u32, u32) {}
int absent_dma_cdrom_transfer_active() { return 0; }
u32 absent_dma_read(u32) { return 0; }
void absent_dma_write(u32, u32) {}
void absent_dma_write_masked(u32, u32, u32) {}
u32 absent_gpu_read_gpuread() { return 0; }
// A status word with every bit clear, on each call. A loop that waits for one of its bits to be
// set does not end on this answer.
u32 absent_gpu_read_gpustat() { return 0; }
void absent_gpu_set_gp0_source(i32) {}
void absent_gpu_vblank_clear_deferred_present() {}
void absent_gpu_vblank_tick() {}
int absent_gpu_video_standard_is_pal() { return 0; }
void absent_gpu_write_gp0(u32) {}
void absent_gpu_write_gp1(u32) {}
u32 absent_mdec_read(u32) { return 0; }
void absent_mdec_write(u32, u32) {}
void absent_sio_card_handoff_on_imask(u32, u32) {}
int absent_sio_card_protocol_active() { return 0; }
int absent_sio_card_should_hold_imask_bit7() { return 0; }
// The number never moves, so a caller comparing two readings sees no change between them.
u32 absent_sio_get_seq() { return 0; }
u32 absent_sio_read(u32) { return 0; }
void absent_sio_tick(int) {}
void absent_sio_wix_card_unstick_pump() {}
void absent_sio_write(u32, u32) {}
u16 absent_spu_get_control() { return 0; }
u16 absent_spu_read(u32) { return 0; }
void absent_spu_write(u32, u16) {}
u32 absent_timers_read(u32) { return 0; }
void absent_timers_write(u32, u32) {}
int absent_sio_hold_present_for_card() { return 0; }
void absent_gpu_set_gp0_ot_rank(i32) {}
void absent_gpu_pgxp_rederive_enable() {}
// These three agree with each other: not ready, a data word of 0 and a sector of 0 words. A caller
// that divides by the word count or steps by it has to check for 0 first.
int absent_cdrom_dma_ready() { return 0; }
u32 absent_cdrom_dma_read() { return 0; }
u32 absent_cdrom_dma_sector_word_count() { return 0; }
// The one numeric stub that does not answer 0: sector 0 is a valid disc address, so -1 keeps "no
// position" apart from it.
i32 absent_cdrom_get_setloc_lba() { return -1; }
void absent_gpu_ws_begin_linked_list() {}
void absent_gpu_ws_prepass_linked_list(u32) {}
void absent_gpu_ws_end_linked_list() {}
void absent_gpu_ws_restore_linked_list_rank(i32) {}
void absent_ds_note_thread_switch() {}
// A null pointer, not an empty string: test it before printing it or building a std::string from
// it.
const char * absent_autocompile_degraded_reason() { return nullptr; }
void absent_dirty_ram_irq_ambient_resync_after_restore() {}
void absent_dirty_ram_ld_delay_discard() {}
// Returns 0 and leaves the buffer as it was, without even a terminating zero. The caller must go
// by the returned value and not read the buffer as text after a 0. The other _json stubs do the
// same.
int absent_dirty_ram_re954_json(char *, int) { return 0; }
int absent_dirty_ram_xprobe_json(char *, int) { return 0; }
void absent_ds_note_dma_write() {}
void absent_ds_note_read(u32, u32) {}
void absent_ds_note_write(u32, u32) {}
void absent_ls_note_exception_entry() {}
// Gives 0 for any three arguments; nothing passed in comes back as the result.
u32 absent_ls_read_hook(u32, u32, u32) { return 0; }
void absent_ls_write_hook(u32, u32, u32) {}
void absent_overlay_loader_active_write_check(u32, u32) {}
u32 absent_overlay_loader_get_inprogress() { return 0; }
u32 absent_overlay_loader_load_frozen() { return 0; }
void absent_overlay_loader_set_load_freeze(int) {}
void absent_overlay_loader_clear_lazy_miss() {}
void absent_overlay_loader_note_code_write() {}
u32 absent_overlay_loader_registered_count() { return 0; }
void absent_overlay_loader_resync_validation_after_restore() {}
void absent_overlay_loader_shadow_escape_fixup(u64) {}
int absent_overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void absent_overlay_loader_shadow_scheduler_escape_fixup() {}
// The pointers are not written through, here and in the counters stub below. Callers set their
// variables before the call, or they read whatever those held.
void absent_overlay_loader_get_status(int *, u32 *, u32 *, u32 *, int *) {}
void absent_overlay_loader_get_counters(u64 *, u64 *, u64 *, u64 *, u64 *, u64 *) {}
void absent_card_data_writes_check(u32, u32, u32) {}
int absent_ce_profile_json(char *, int) { return 0; }
u32 absent_crash_trace_dispatch_ring_get(u16) { return 0; }
u64 absent_crash_trace_dispatch_seq_get() { return 0; }
// The record is left untouched, so its contents mean nothing new after this call; the matching
// sequence stub stays at 0.
void absent_crash_trace_unknown_get(CrashTraceUnknownRecord *, u64) {}
u64 absent_crash_trace_unknown_seq_get() { return 0; }
void absent_debug_server_get_status(int *, int *, int *) {}
void absent_debug_server_log_restore_event(u32, u32, u32) {}
void absent_debug_server_log_thread_event(u32, PsxCpuContext *, u32, u32, u32) {}
void absent_debug_server_poll() {}
void absent_debug_server_trace_mmio_read(u32, u32, u32) {}
void absent_debug_server_trace_mmio_write(u32, u32, u32) {}
void absent_debug_server_trace_ram_read_watch(u32, u32) {}
void absent_debug_server_trace_write_check(u32, u32, u32, u32) {}
void absent_device_trace_note(u32, u32) {}
int absent_event_ring_record(u16, u8) { return 0; }
int absent_event_ring_record_aux(u16, u8, u32) { return 0; }
int absent_fntrace_is_game_started() { return 0; }
void absent_freeze_heartbeat_fatal_dump(const char *) {}
int absent_parity_trace_is_armed() { return 0; }
void absent_parity_trace_note_write(u32, u32, u32) {}
// The reader passed in is never called and its context pointer is never followed.
void absent_parity_trace_record(u32, u32, u32, u32, u32, parity_word_reader, void *) {}
void absent_psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
void absent_debug_server_log_sio_write(u32, u32, u32) {}
void absent_card_data_writes_arm(u8, u32, u32, u32) {}
void absent_card_read_summary_record(u32, u8, u16, u8, u32, const u8 *) {}
void absent_fntrace_record(PsxCpuContext *, u32) {}
void absent_fntrace_maybe_mark_game_started(PsxCpuContext *, u32) {}
// Returns at once, so the calling thread is not held here.
void absent_debug_server_wait_if_paused() {}
int absent_debug_server_dirty_break_maybe_pause(u32, PsxCpuContext *) { return 0; }
void absent_fntrace_set_game_started(int) {}
int absent_stack_profile_json(char *, int) { return 0; }
int absent_psx_netplay_active() { return 0; }
int absent_psx_netplay_is_resimulating() { return 0; }
void absent_psx_netplay_poll_snap(PsxCpuContext *, u32) {}
// Answers 0 without storing through the u32 pointer, so the caller's value stands as it was.
int absent_psx_netplay_rb_recover_null_pc(PsxCpuContext *, u32 *) { return 0; }
void absent_starvation_watchdog_check() {}
void absent_starvation_ring_pc_sample() {}
u32 absent_psx_netplay_rb_sticky_bb_pc() { return 0; }
void absent_starvation_ring_record(u32, u8, u8, u16, u16, int) {}
void absent_starvation_watchdog_heartbeat() {}
int absent_psx_netplay_is_host() { return 0; }
int absent_psx_netplay_request_save(int) { return 0; }
int absent_psx_netplay_request_load(int) { return 0; }
u64 absent_psx_netplay_sim_tick() { return 0; }
int absent_psx_netplay_cd_bisect_active() { return 0; }
// The request answers 0 and the two counters below stay at 0, so code that asks and then waits for
// a counter to move would wait without end.
int absent_present_shot_request(const char *) { return 0; }
unsigned absent_present_shot_seq() { return 0; }
unsigned absent_present_shot_ok() { return 0; }
void absent_psx_rewind_poll(PsxCpuContext *, u32) {}
int absent_psx_selfcheck_enabled() { return 0; }
void absent_psx_selfcheck_poll(PsxCpuContext *, u32) {}
int absent_savestate_pending() { return 0; }
void absent_savestate_poll(PsxCpuContext *, u32) {}
void absent_savestate_poll_irq_return(PsxCpuContext *, u32) {}
// Constant 0, as are the enabled and pending answers above, and the poll stubs beside them do
// nothing with the context they are given.
int absent_psx_state_poll_wanted() { return 0; }

// Filled by position, so the order must follow the members of PsxDeviceHooks. A swap of two stubs
// with the same signature, such as absent_cdrom_read and absent_dma_read, compiles without
// complaint.
const PsxDeviceHooks k_absent_device = {
    absent_cdrom_read, absent_cdrom_write, absent_dma_cdrom_transfer_active, absent_dma_read,
    absent_dma_write, absent_dma_write_masked, absent_gpu_read_gpuread, absent_gpu_read_gpustat,
    absent_gpu_set_gp0_source, absent_gpu_vblank_clear_deferred_present, absent_gpu_vblank_tick,
    absent_gpu_video_standard_is_pal, absent_gpu_write_gp0, absent_gpu_write_gp1,
    absent_mdec_read, absent_mdec_write, absent_sio_card_handoff_on_imask,
    absent_sio_card_protocol_active, absent_sio_card_should_hold_imask_bit7, absent_sio_get_seq,
    absent_sio_read, absent_sio_tick, absent_sio_wix_card_unstick_pump, absent_sio_write,
    absent_spu_get_control, absent_spu_read, absent_spu_write, absent_timers_read,
    absent_timers_write, absent_sio_hold_present_for_card, absent_gpu_set_gp0_ot_rank,
    absent_gpu_pgxp_rederive_enable, absent_cdrom_dma_ready, absent_cdrom_dma_read,
    absent_cdrom_dma_sector_word_count, absent_cdrom_get_setloc_lba, absent_gpu_ws_begin_linked_list,
    absent_gpu_ws_prepass_linked_list, absent_gpu_ws_end_linked_list, absent_gpu_ws_restore_linked_list_rank,
};
// The order here is the struct's, not that of the definitions above:
// absent_overlay_loader_set_load_freeze and absent_overlay_loader_clear_lazy_miss are defined in
// the middle of their group but stand last.
const PsxOverlayHooks k_absent_overlay = {
    absent_ds_note_thread_switch, absent_autocompile_degraded_reason,
    absent_dirty_ram_irq_ambient_resync_after_restore, absent_dirty_ram_ld_delay_discard,
    absent_dirty_ram_re954_json, absent_dirty_ram_xprobe_json, absent_ds_note_dma_write,
    absent_ds_note_read, absent_ds_note_write, absent_ls_note_exception_entry,
    absent_ls_read_hook, absent_ls_write_hook, absent_overlay_loader_active_write_check,
    absent_overlay_loader_get_inprogress, absent_overlay_loader_load_frozen,
    absent_overlay_loader_note_code_write, absent_overlay_loader_registered_count,
    absent_overlay_loader_resync_validation_after_restore,
    absent_overlay_loader_shadow_escape_fixup,
    absent_overlay_loader_shadow_native_thread_switch_bail,
    absent_overlay_loader_shadow_scheduler_escape_fixup, absent_overlay_loader_get_status,
    absent_overlay_loader_get_counters, absent_overlay_loader_set_load_freeze,
    absent_overlay_loader_clear_lazy_miss,
};
const PsxDebugHooks k_absent_debug = {
    absent_card_data_writes_check, absent_ce_profile_json, absent_crash_trace_dispatch_ring_get,
    absent_crash_trace_dispatch_seq_get, absent_crash_trace_unknown_get,
    absent_crash_trace_unknown_seq_get, absent_debug_server_get_status,
    absent_debug_server_log_restore_event, absent_debug_server_log_thread_event,
    absent_debug_server_poll, absent_debug_server_trace_mmio_read,
    absent_debug_server_trace_mmio_write, absent_debug_server_trace_ram_read_watch,
    absent_debug_server_trace_write_check, absent_device_trace_note, absent_event_ring_record,
    absent_event_ring_record_aux, absent_fntrace_is_game_started,
    absent_freeze_heartbeat_fatal_dump, absent_parity_trace_is_armed,
    absent_parity_trace_note_write, absent_parity_trace_record,
    absent_psx_unknown_dispatch_record, absent_debug_server_log_sio_write,
    absent_card_data_writes_arm, absent_card_read_summary_record, absent_fntrace_record,
    absent_fntrace_maybe_mark_game_started, absent_debug_server_wait_if_paused,
    absent_debug_server_dirty_break_maybe_pause, absent_fntrace_set_game_started,
};
// Here too the table departs from the definitions: the three present_shot stubs come before
// absent_psx_netplay_sim_tick, which is defined ahead of them.
const PsxHostHooks k_absent_host = {
    absent_stack_profile_json, absent_psx_netplay_active, absent_psx_netplay_is_resimulating,
    absent_psx_netplay_poll_snap, absent_psx_netplay_rb_recover_null_pc,
    absent_starvation_watchdog_check, absent_starvation_ring_pc_sample,
    absent_psx_netplay_rb_sticky_bb_pc, absent_starvation_ring_record,
    absent_starvation_watchdog_heartbeat, absent_psx_netplay_is_host,
    absent_psx_netplay_request_save, absent_psx_netplay_request_load,
    absent_present_shot_request, absent_present_shot_seq, absent_present_shot_ok,
    absent_psx_netplay_sim_tick, absent_psx_netplay_cd_bisect_active,
};
const PsxStateHooks k_absent_state = {
    absent_psx_rewind_poll, absent_psx_selfcheck_enabled, absent_psx_selfcheck_poll,
    absent_savestate_pending, absent_savestate_poll, absent_savestate_poll_irq_return,
    absent_psx_state_poll_wanted,
};

}  // namespace

// Copied by value, and placed after the constant tables because objects in one file are
// initialised from top to bottom.
PsxDeviceHooks g_psx_device_hooks = k_absent_device;
PsxOverlayHooks g_psx_overlay_hooks = k_absent_overlay;
PsxDebugHooks g_psx_debug_hooks = k_absent_debug;
// A plain flag outside the tables, starting at 0: assigning a new PsxDebugHooks does not change
// it, so it has to be set separately.
int g_psx_dispatch_watch_armed = 0;
PsxHostHooks g_psx_host_hooks = k_absent_host;
PsxStateHooks g_psx_state_hooks = k_absent_state;

