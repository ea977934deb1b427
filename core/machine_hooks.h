#pragma once
// Services the core calls in the subsystems above it. The core is the floor of the build and
// names nothing above itself, so each subsystem's entry points reach it through these tables,
// filled in by machine construction before the first guest instruction. Until then every entry
// answers as an absent subsystem would: nothing happens, nothing is active, nothing is pending.
// Nothing calls through them per guest instruction: the bus tests its flags (lockstep, data-shard
// recording, RAM watches) before it reaches for a hook, and the hot paths that stay inside one
// subsystem (RAM access, the interpreter loop, the rasteriser) call directly.
#include "core/cpu_context.h"
#include "core/debug_trace.h"

// The devices, GPU and CD-ROM drive: register ports behind the bus, interrupt-side queries.
struct PsxDeviceHooks {
  u32 (*cdrom_read)(u32);
  void (*cdrom_write)(u32, u32);
  int (*dma_cdrom_transfer_active)();
  u32 (*dma_read)(u32);
  void (*dma_write)(u32, u32);
  void (*dma_write_masked)(u32, u32, u32);
  u32 (*gpu_read_gpuread)();
  u32 (*gpu_read_gpustat)();
  void (*gpu_set_gp0_source)(i32);
  void (*gpu_vblank_clear_deferred_present)();
  void (*gpu_vblank_tick)();
  int (*gpu_video_standard_is_pal)();
  void (*gpu_write_gp0)(u32);
  void (*gpu_write_gp1)(u32);
  u32 (*mdec_read)(u32);
  void (*mdec_write)(u32, u32);
  void (*sio_card_handoff_on_imask)(u32, u32);
  int (*sio_card_protocol_active)();
  int (*sio_card_should_hold_imask_bit7)();
  u32 (*sio_get_seq)();
  u32 (*sio_read)(u32);
  void (*sio_tick)(int);
  void (*sio_wix_card_unstick_pump)();
  void (*sio_write)(u32, u32);
  u16 (*spu_get_control)();
  u16 (*spu_read)(u32);
  void (*spu_write)(u32, u16);
  u32 (*timers_read)(u32);
  void (*timers_write)(u32, u32);
  int (*sio_hold_present_for_card)();
  // DMA channels 2 and 3 feed the GPU and the drive, which sit above the DMA controller.
  void (*gpu_set_gp0_ot_rank)(i32);
  void (*gpu_pgxp_rederive_enable)();
  int (*cdrom_dma_ready)();
  u32 (*cdrom_dma_read)();
  u32 (*cdrom_dma_sector_word_count)();
  i32 (*cdrom_get_setloc_lba)();
  // The widescreen engine's view of a GPU linked list as DMA channel 2 walks it.
  void (*gpu_ws_begin_linked_list)();
  void (*gpu_ws_prepass_linked_list)(u32);
  void (*gpu_ws_end_linked_list)();
  void (*gpu_ws_restore_linked_list_rank)(i32);
};
extern PsxDeviceHooks g_psx_device_hooks;
// The interpreter, overlay loader, lockstep checker and data-shard recorder.
struct PsxOverlayHooks {
  void (*ds_note_thread_switch)();
  const char * (*autocompile_degraded_reason)();
  void (*dirty_ram_irq_ambient_resync_after_restore)();
  void (*dirty_ram_ld_delay_discard)();
  int (*dirty_ram_re954_json)(char *, int);
  int (*dirty_ram_xprobe_json)(char *, int);
  void (*ds_note_dma_write)();
  void (*ds_note_read)(u32, u32);
  void (*ds_note_write)(u32, u32);
  void (*ls_note_exception_entry)();
  u32 (*ls_read_hook)(u32, u32, u32);
  void (*ls_write_hook)(u32, u32, u32);
  void (*overlay_loader_active_write_check)(u32, u32);
  u32 (*overlay_loader_get_inprogress)();
  u32 (*overlay_loader_load_frozen)();
  void (*overlay_loader_note_code_write)();
  u32 (*overlay_loader_registered_count)();
  void (*overlay_loader_resync_validation_after_restore)();
  void (*overlay_loader_shadow_escape_fixup)(u64);
  int (*overlay_loader_shadow_native_thread_switch_bail)();
  void (*overlay_loader_shadow_scheduler_escape_fixup)();
  void (*overlay_loader_get_status)(int *, u32 *, u32 *, u32 *, int *);
  void (*overlay_loader_get_counters)(u64 *, u64 *, u64 *, u64 *, u64 *, u64 *);
  // No object is loaded while frozen (the replay self-check holds it for a whole window).
  void (*overlay_loader_set_load_freeze)(int);
  // Forgets which regions were found without an object: a loaded state may hold other code.
  void (*overlay_loader_clear_lazy_miss)();
};
extern PsxOverlayHooks g_psx_overlay_hooks;
// The debug server and its trace rings.
struct PsxDebugHooks {
  void (*card_data_writes_check)(u32, u32, u32);
  int (*ce_profile_json)(char *, int);
  u32 (*crash_trace_dispatch_ring_get)(u16);
  u64 (*crash_trace_dispatch_seq_get)();
  void (*crash_trace_unknown_get)(CrashTraceUnknownRecord *, u64);
  u64 (*crash_trace_unknown_seq_get)();
  void (*debug_server_get_status)(int *, int *, int *);
  void (*debug_server_log_restore_event)(u32, u32, u32);
  void (*debug_server_log_thread_event)(u32, PsxCpuContext *, u32, u32, u32);
  void (*debug_server_poll)();
  void (*debug_server_trace_mmio_read)(u32, u32, u32);
  void (*debug_server_trace_mmio_write)(u32, u32, u32);
  void (*debug_server_trace_ram_read_watch)(u32, u32);
  void (*debug_server_trace_write_check)(u32, u32, u32, u32);
  void (*device_trace_note)(u32, u32);
  int (*event_ring_record)(u16, u8);
  int (*event_ring_record_aux)(u16, u8, u32);
  int (*fntrace_is_game_started)();
  void (*freeze_heartbeat_fatal_dump)(const char *);
  int (*parity_trace_is_armed)();
  void (*parity_trace_note_write)(u32, u32, u32);
  void (*parity_trace_record)(u32, u32, u32, u32, u32, parity_word_reader, void *);
  void (*psx_unknown_dispatch_record)(u32, u32, u32, u32, u32);
  void (*debug_server_log_sio_write)(u32, u32, u32);
  void (*card_data_writes_arm)(u8, u32, u32, u32);
  void (*card_read_summary_record)(u32, u8, u16, u8, u32, const u8 *);
  void (*fntrace_record)(PsxCpuContext *, u32);
  void (*fntrace_maybe_mark_game_started)(PsxCpuContext *, u32);
  void (*debug_server_wait_if_paused)();
  int (*debug_server_dirty_break_maybe_pause)(u32, PsxCpuContext *);
  // Sets whether the game proper counts as started, without the start's own actions: a state
  // load brings back what the session that saved it knew.
  void (*fntrace_set_game_started)(int);
};
extern PsxDebugHooks g_psx_debug_hooks;
// Nonzero while the debug server's dirty break or cycle watch is armed; the dispatch then
// reports each target to it. One flag test otherwise.
extern int g_psx_dispatch_watch_armed;
inline void psx_dispatch_watch(u32 target, PsxCpuContext *ctx) {
  if (__builtin_expect(g_psx_dispatch_watch_armed, 0)) g_psx_debug_hooks.debug_server_dirty_break_maybe_pause(target, ctx);
}
// The host frame, its present read-back and the netplay layer.
struct PsxHostHooks {
  int (*stack_profile_json)(char *, int);
  int (*psx_netplay_active)();
  int (*psx_netplay_is_resimulating)();
  void (*psx_netplay_poll_snap)(PsxCpuContext *, u32);
  int (*psx_netplay_rb_recover_null_pc)(PsxCpuContext *, u32 *);
  void (*starvation_watchdog_check)();
  void (*starvation_ring_pc_sample)();
  u32 (*psx_netplay_rb_sticky_bb_pc)();
  void (*starvation_ring_record)(u32, u8, u8, u16, u16, int);
  void (*starvation_watchdog_heartbeat)();
  int (*psx_netplay_is_host)();
  int (*psx_netplay_request_save)(int);
  int (*psx_netplay_request_load)(int);
  int (*present_shot_request)(const char *);
  unsigned (*present_shot_seq)();
  unsigned (*present_shot_ok)();
  u64 (*psx_netplay_sim_tick)();
  int (*psx_netplay_cd_bisect_active)();
};
extern PsxHostHooks g_psx_host_hooks;
// The save states, rewind and the replay self-check.
struct PsxStateHooks {
  void (*psx_rewind_poll)(PsxCpuContext *, u32);
  int (*psx_selfcheck_enabled)();
  void (*psx_selfcheck_poll)(PsxCpuContext *, u32);
  int (*savestate_pending)();
  void (*savestate_poll)(PsxCpuContext *, u32);
  void (*savestate_poll_irq_return)(PsxCpuContext *, u32);
  // 1 while a staged save, load, rewind capture or self-check step waits for a check point.
  int (*psx_state_poll_wanted)();
};
extern PsxStateHooks g_psx_state_hooks;
