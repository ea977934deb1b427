/*
 * Connects the emulated machine's core to the rest of the program by filling global tables of
 * function pointers, through which the lower layers call the ones above them. Small adapters come
 * first: they turn renderer and present records into the layouts the debug server takes, or
 * flatten a struct into a plain array. startup_wire_machine then offers the two render back ends,
 * overwrites the tables and registers the clock devices last. Most tables are filled by position,
 * so an entry's place must match the member order of its struct. The stored values are fixed
 * addresses, so a second call writes the same ones.
 */
#include "host/startup/startup_wiring.h"

#include "core/clock_devices.h"
#include "core/machine_hooks.h"
#include "debug/bus_hooks.h"
#include "debug/debug_server.h"
#include "debug/exec_hooks.h"
#include "debug/fntrace.h"
#include "debug/frame_record.h"
#include "debug/freeze_dump.h"
#include "debug/host_diag_hooks.h"
#include "debug/render_diag_hooks.h"
#include "debug/sio_hooks.h"
#include "devices/dma.h"
#include "devices/gte/gte_projection.h"
#include "devices/mdec/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "config/text_xlate_vram.h"
#include "disc/disc_upper_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_precise.h"
#include "gpu/gpu_upper_hooks.h"
#include "gpu/ws_diag.h"
#include "mods/runtime_hooks.h"
#include "mods/sector_patch.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "host/audio/audio_out.h"
#include "host/frame/frame_hooks.h"
#include "host/frame/host_frame.h"
#include "host/frame/latency_ring.h"
#include "host/frame/load_turbo.h"
#include "host/frame/mod_setters.h"
#include "host/frame/savestate_hooks.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/screenshot.h"
#include "mods/builtin/builtin_host.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "overlay/bus_hooks.h"
#include "overlay/exec_hooks.h"
#include "overlay/capture/overlay_capture.h"
#include "devices/dma_neighbours.h"
#include "render/backends.h"
#include "state/boot_state.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "host/present/present.h"

#include <SDL.h>
#include <cstring>
#include "state/core_polls.h"

// The devices that keep time, in the fixed catch-up order.
// The renderer-ring commands read the back end and the presents through copies in the debug
// server's own record layouts.
static int render_coh_get(u64 index, DebugCohEvent *out) {
  GlCoherencyEvent e{};
  // A zero from the back end returns before the write below, so *out keeps whatever the caller had
  // in it. The two other ring readers follow the same rule.
  if (!gl_renderer_coh_get(index, &e)) return 0;
  *out = DebugCohEvent{e.frame, e.kind, e.x0, e.y0, e.x1, e.y1};
  return 1;
}
static int render_pres_get(u64 index, DebugGlPresentEvent *out) {
  // The two records are separate types, so the copy goes field by field. Each inner brace gathers
  // four loose fields (x, y, w, h) into one nested member, source rectangle before destination.
  GlPresentEvent e{};
  if (!gl_renderer_pres_get(index, &e)) return 0;
  *out = DebugGlPresentEvent{e.frame, e.time_ms, e.path, e.win_r, e.win_g, e.win_b, e.gl_error,
                             {e.src_x, e.src_y, e.src_w, e.src_h}, {e.dst_x, e.dst_y, e.dst_w, e.dst_h},
                             e.img_r, e.img_g, e.img_b, e.img_taken};
  return 1;
}
static int render_present_get(u64 index, DebugHostPresent *out) {
  PresentRingEntry e{};
  if (!present_ring_get(index, &e)) return 0;
  *out = DebugHostPresent{e.frame, e.source_width, e.source_height, e.presented_width, e.native_wide_extra,
                          e.mode, e.fallback, e.gameplay, e.native43, e.frames_since_tag, e.gte_vertices,
                          e.overlay_count};
  return 1;
}
// Milliseconds since SDL was initialised, wrapping to zero after about 49 days, so readers should
// compare differences rather than absolute values.
static u32 render_ticks_ms() { return SDL_GetTicks(); }
// Each renderer's read-back does nothing unless that renderer is active and the card is newer.
static void render_sync_cpu() {
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
}
static void render_backdrop_guard(i32 out[6]) {
  // The order of these six values is the whole contract with the reader, since the array carries
  // no names.
  const i32 v[6] = {g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off};
  for (int i = 0; i < 6; ++i) out[i] = v[i];
}
static int render_perf_aggregate(int selector, double out[18]) {
  // The struct is copied out as raw doubles, so its declaration order is the order of out. The
  // size check stops the build when a field is added or removed, but two swapped fields would pass
  // it and silently change places for the reader.
  GlPerfAggregate a{};
  const int samples = gl_renderer_perf_aggregate(selector, &a);
  static_assert(sizeof a == 18 * sizeof(double), "the record is its eighteen values");
  std::memcpy(out, &a, sizeof a);
  return samples;
}
static void render_batch_diag(u64 out[8]) {
  GlBatchDiag d{};
  gl_renderer_batch_diag(&d);
  // The flush count takes the first place and shifts the seven reasons up by one: reason[0] lands
  // in out[1] and reason[6] in out[7].
  out[0] = d.flushes;
  for (int i = 0; i < 7; ++i) out[i + 1] = d.reason[i];
}
static double render_perf_tex_frac() {
  // The fraction comes back through a pointer; 0.0 is what the caller sees if the call writes
  // nothing.
  double frac = 0.0;
  gl_renderer_perf_prim_split(&frac);
  return frac;
}

// Static because the clock is given this table's address and not a local copy. The advance
// functions come first, in the order serial port, CD-ROM, DMA, timers. The DMA has three separate
// queries after them, and entries of the same signature can be swapped without a compile error.
static const PsxClockDeviceOps k_console_devices = {
    sio_advance,       cdrom_advance,       dma_advance,
    timers_advance,    sio_cycles_to_irq,   cdrom_cycles_to_irq,
    dma_cycles_to_internal_event,           timers_cycles_to_irq,
    dma_cycles_to_deliverable_irq,          dma_cycles_to_irq,
};

// Each table assigned as a whole loses its earlier contents, and members left off the end of a
// list become null. g_fntrace_hooks is the exception: two of its members are set one by one, so
// what other code put in the rest survives.
void startup_wire_machine() {
  // Both back ends are offered on each run; which of them draws is not decided here.
  gr_offer_backends(gl_backend_get(), vk_backend_get());
  g_psx_device_hooks = PsxDeviceHooks{
      cdrom_read, cdrom_write, dma_cdrom_transfer_active, dma_read, dma_write,
      dma_write_masked, gpu_read_gpuread, gpu_read_gpustat, gpu_set_gp0_source,
      gpu_vblank_clear_deferred_present, gpu_vblank_tick, gpu_video_standard_is_pal,
      gpu_write_gp0, gpu_write_gp1, mdec_read, mdec_write, sio_card_handoff_on_imask,
      sio_card_protocol_active, sio_card_should_hold_imask_bit7, sio_get_seq, sio_read,
      sio_tick, sio_wix_card_unstick_pump, sio_write, spu_get_control, spu_read, spu_write,
      timers_read, timers_write, sio_hold_present_for_card, gpu_set_gp0_ot_rank,
      gpu_pgxp_rederive_enable, cdrom_dma_ready, cdrom_dma_read, cdrom_dma_sector_word_count,
      cdrom_get_setloc_lba, gpu_ws_begin_linked_list, gpu_ws_prepass_linked_list, gpu_ws_end_linked_list,
      gpu_ws_restore_linked_list_rank,
  };
  g_gpu_upper_hooks = GpuUpperHooks{text_xlate_vram_upload, mod_runtime_on_vblank};
  g_disc_upper_hooks = DiscUpperHooks{mod_runtime_patch_disc_sector};
  g_psx_overlay_hooks = PsxOverlayHooks{
      ds_note_thread_switch, autocompile_degraded_reason,
      dirty_ram_irq_ambient_resync_after_restore, dirty_ram_ld_delay_discard,
      dirty_ram_re954_json, dirty_ram_xprobe_json, ds_note_dma_write, ds_note_read,
      ds_note_write, ls_note_exception_entry, ls_read_hook, ls_write_hook,
      overlay_loader_active_write_check, overlay_loader_get_inprogress,
      overlay_loader_load_frozen, overlay_loader_note_code_write,
      overlay_loader_registered_count, overlay_loader_resync_validation_after_restore,
      overlay_loader_shadow_escape_fixup, overlay_loader_shadow_native_thread_switch_bail,
      overlay_loader_shadow_scheduler_escape_fixup, overlay_loader_get_status,
      overlay_loader_get_counters, overlay_loader_set_load_freeze, overlay_loader_clear_lazy_miss,
  };
  // The lambda captures nothing and so converts to a plain function pointer. It passes the three
  // arguments on and drops any result, which lets card_data_writes_check fill a slot that returns
  // nothing.
  g_psx_debug_hooks = PsxDebugHooks{
      [](u32 addr, u32 value, u32 size) { card_data_writes_check(addr, value, size); }, ce_profile_json, crash_trace_dispatch_ring_get,
      crash_trace_dispatch_seq_get, crash_trace_unknown_get, crash_trace_unknown_seq_get,
      debug_server_get_status, debug_server_log_restore_event, debug_server_log_thread_event,
      debug_server_poll, debug_server_trace_mmio_read, debug_server_trace_mmio_write,
      debug_server_trace_ram_read_watch, debug_server_trace_write_check, device_trace_note,
      event_ring_record, event_ring_record_aux, fntrace_is_game_started,
      freeze_heartbeat_fatal_dump, parity_trace_is_armed, parity_trace_note_write,
      parity_trace_record, psx_unknown_dispatch_record, debug_server_log_sio_write,
      card_data_writes_arm, card_read_summary_record, fntrace_record,
      fntrace_maybe_mark_game_started, debug_server_wait_if_paused, debug_server_dirty_break_maybe_pause,
      fntrace_set_game_started,
  };
  g_psx_host_hooks = PsxHostHooks{
      stack_profile_json, psx_netplay_active, psx_netplay_is_resimulating,
      psx_netplay_poll_snap, psx_netplay_rb_recover_null_pc, starvation_watchdog_check,
      starvation_ring_pc_sample, psx_netplay_rb_sticky_bb_pc, starvation_ring_record,
      starvation_watchdog_heartbeat, psx_netplay_is_host, psx_netplay_request_save,
      psx_netplay_request_load, present_shot_request, present_shot_seq, present_shot_ok,
      psx_netplay_sim_tick, psx_netplay_cd_bisect_active,
  };
  // The first five entries are addresses of variables, not functions: the reader sees their
  // current values, and no new wiring is needed when they change.
  g_debug_host_diag = DebugHostDiag{
      &g_turbo_loads_enabled, &g_turbo_loads_frames, &g_turbo_audio_sink_enabled, &g_turbo_audio_sink_active,
      &g_turbo_audio_sink_frames, load_transition_total, load_transition_fields, latency_ring_summary_json,
      latency_ring_dump_json, debug_get_fmv_config, psx_audio_out_stats, psx_ws_set_native_wide,
      psx_ws_get_native_wide,
  };
  // The rings come in pairs, a total followed by a reader. The render_ functions stand where a
  // record or signature needed adapting; the other entries are the renderers' own functions.
  g_debug_render_diag = DebugRenderDiag{
      gl_renderer_coh_total, render_coh_get,     gl_renderer_pres_total, render_pres_get,
      present_ring_total,    render_present_get, gl_renderer_interpolation_diag, gl_renderer_fbo_peek,
      gl_renderer_diag,      render_ticks_ms,    gl_renderer_vram_diff, gl_renderer_set_ws_ablate,
      gl_renderer_get_ws_ablate, gl_renderer_set_wide_fast, gl_renderer_get_wide_fast, vk_perf_json,
      render_sync_cpu,           render_backdrop_guard,     render_perf_aggregate, render_batch_diag,
      render_perf_tex_frac,
  };
  g_psx_state_hooks = PsxStateHooks{
      psx_rewind_poll, psx_selfcheck_enabled, psx_selfcheck_poll, savestate_pending,
      savestate_poll, savestate_poll_irq_return, psx_state_poll_wanted,
  };
  g_dma_overlay_capture_before_hook = overlay_capture_before_dma;
  g_dma_overlay_capture_on_hook = overlay_capture_on_dma;
  // The GTE's projection reads the widescreen engine's frame classification and is counted by it.
  g_gte_ws_hooks = GteWidescreenHooks{gpu_ws_present_native_43, gpu_ws_precise_nclip_enabled,
                                      gpu_ws_precise_cull_configured, psx_ws_note_gte_project};
  // Recent activity of the movie decoder stands for a movie on screen. A function is handed over
  // rather than a flag, so the answer is fresh whenever it is asked for.
  gpu_ws_set_movie_probe(mdec_recently_active);
  // The main-executable mod plan is applied at the first dispatch of the game's entry, before
  // its code runs; the built-in mods reach the host's settings through their table.
  g_fntrace_hooks.mod_on_dispatch = mod_runtime_on_dispatch;
  // The game-start actions write a pending boot-state capture.
  g_fntrace_hooks.boot_state_capture = boot_state_trigger_capture;
  g_mod_host_setters = ModHostSetters{psx_mod_set_load_acceleration, psx_mod_set_disc_speed, psx_mod_set_bezel_artwork};
  // Only the pointer is passed, which is why the table must live as long as the program.
  psx_clock_set_console_devices(&k_console_devices);
}
