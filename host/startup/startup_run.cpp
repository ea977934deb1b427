// The guest run and its end. The scheduler's escapes land inside psx_scheduler_run, below this
// frame.
#include "host/startup/startup_run.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/env.h"
#include "core/fatal.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "debug/fntrace.h"
#include "debug/trace_rings.h"
#include "host/input/hotkeys.h"
#include "host/present/present.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_disc.h"
#include "host/startup/startup_neighbours.h"
#include "host/startup/startup_paths.h"
#include "host/startup/startup_settings.h"
#include "overlay/interp.h"
#include "host/frame/savestate_hooks.h"
#include "state/boot_state.h"
#include "state/savestate_config.h"
#include "core/shown_text.h"

void write_exit_trace(std::FILE *f, const PsxCpuContext &ctx) {
  const u64 seq = g_fntrace_seq;
  std::fprintf(f,
               "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
               "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
               ctx.pc, ctx.gpr[31], ctx.gpr[29], static_cast<unsigned long long>(seq));
  const u64 n = seq < 128 ? seq : 128;
  for (u64 k = 0; k < n; ++k) {
    const u64 s = seq - n + k;
    const FntraceEntry &e = g_fntrace_ring[s & (FNTRACE_RING_SIZE - 1)];
    std::fprintf(f,
                 "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                 static_cast<unsigned long long>(s), e.frame, e.target, e.ra, e.sp, e.a0, e.a1, k + 1 < n ? "," : "");
  }
  std::fprintf(f, "  ],\n  \"stack\": [\n");
  const u32 base = (ctx.gpr[29] - 64u) & ~3u;
  for (u32 i = 0; i < 40; ++i) {
    const u32 addr = base + 4u * i;
    const u32 val = ctx.read_word ? ctx.read_word(addr) : 0;
    std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < 40 ? "," : "");
  }
  std::fprintf(f, "  ]\n}\n");
}

static int netplay_start(const StartupConfig &, StartupOptions *opt, const std::string &disc) {
  NetplayConfig &np = opt->netplay;
  if (!startup_netplay_disc_check(disc)) return 1;
  if (np.bind_addr[0] == '\0') {
    std::fprintf(stderr, "vantrel: netplay refused \xe2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                 np.bind_addr, np.peer_addr, np.session_id);
    return 1;
  }
  np.input_player = 0;
  np.slot_count = 1;
  const int rc = psx_netplay_start(&np);
  if (rc != 0) {
    std::fprintf(stderr,
                 "vantrel: netplay start failed (%d) \xe2\x80\x94 built without orlix-net, or bind/peer invalid "
                 "(slot=%d bind=%s peer=%s)\n",
                 rc, np.slot, np.bind_addr, np.peer_addr);
    return 1;
  }
  apply_netplay_local_viewport_aspect(true);
  const bool ice = std::strcmp(psx_netplay_transport_name(), "ice") == 0;
  std::printf("vantrel: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
              "session=%u\n",
              psx_netplay_transport_name(), np.slot, np.input_player, np.input_delay, np.force_turn, np.bind_addr,
              ice ? "(ice)" : np.peer_addr, np.session_id);
  return 0;
}

static void configure_bios_hle(const StartupConfig &sc) {
  PsxBiosHlePlanInputs in{};
  in.call_emulation_wanted = psx_env_read_flag("PSX_BIOS_HLE", sc.bios_hle ? 1 : 0);
  in.keep_intro = psx_env_read_flag("PSX_BIOS_HLE_KEEP_INTRO", sc.keep_intro ? 1 : 0);
  in.fast_boot = sc.fast_boot ? 1 : 0;
  in.deliver_event_anchor = psx_bios_image.deliver_event_ret != 0;
  in.shell_entry_anchor = psx_bios_image.shell_entry_phys != 0;
  in.game_entry_known = sc.entry_pc != 0;
  const PsxBiosHlePlan plan = psx_bios_hle_plan(in);
  const char *image = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
  if (plan.call_emulation_unavailable)
    std::printf("vantrel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                image);
  if (plan.boot_skip_unavailable)
    std::printf("vantrel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", image);
  psx_bios_hle_configure(plan.call_emulation_on, plan.boot_skip_on);
  std::printf("vantrel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
              psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

// A run from a boot ROM alone (no game entry address) keeps states as a game does: its slots are
// keyed by the ROM's checksum and an entry word of 0.
static void configure_states(const StartupConfig &sc) {
  psx_frontend_install_savestate_hooks();
  savestate_set_disc_scope(sc.discs.size() >= 2 ? sc.disc_selected : 0);
  const PsxBiosBackend *bundled = psx_bios_bundled();
  savestate_configure(sc.writable_dir.string().c_str(), memory_get_bios_checksum(), sc.entry_pc,
                      psx_bios_image.bundled ? "openbios" : "scph1001",
                      bundled && bundled->image ? bundled->image->image_wordsum : 0);
  // A boot state of the machine as the game proper starts (the BIOS boot behind it), written
  // once by the game-start actions.
  if (const char *path = std::getenv("PSX_BOOT_STATE_CAPTURE"); path && *path) {
    boot_state_set_capture(path, memory_get_bios_checksum(), sc.entry_pc);
    std::printf("vantrel: boot state capture armed -> %s\n", psx_shown_text(path).c_str());
  }
  psx_rewind_set_enabled(g_rewind_enabled);
  psx_rewind_set_depth(g_rewind_depth);
  psx_rewind_set_interval(g_rewind_interval);
  psx_rewind_configure(memory_get_bios_checksum(), sc.entry_pc);
  const char *v = std::getenv("PSX_LOAD_SLOT");
  if (!v || !v[0]) return;
  char *end = nullptr;
  const long slot = std::strtol(v, &end, 10);
  if (end == v || slot < 0 || slot > 11) return;
  if (psx_netplay_active()) {
    std::printf("vantrel: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", static_cast<int>(slot));
  } else if (savestate_request_load(static_cast<int>(slot))) {
    std::printf("vantrel: PSX_LOAD_SLOT=%d staged\n", static_cast<int>(slot));
  }
}

static void arm_traces() {
  const bool parity = env_on("PSX_PARITY_TRACE");
  if (parity) {
    const u32 tcb = env_u32_or_default("PSX_PARITY_TCB", 0xA000E35Cu);
    const u32 trigger = env_u32_or_default("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    u32 watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = 6;
    if (const char *w = std::getenv("PSX_PARITY_WATCH"); w && w[0]) {
      count = 0;
      const char *p = w;
      while (*p && count < 6) {
        const char *comma = std::strchr(p, ',');
        const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        if (len > 0) {
          const std::string item(p, len);
          watch[count++] = static_cast<u32>(std::strtoul(item.c_str(), nullptr, 0));
        }
        if (!comma) break;
        p = comma + 1;
      }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::printf("vantrel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    std::fflush(stdout);
  }
  if (parity || env_on("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("vantrel: device-event trace ARMED\n");
    std::fflush(stdout);
  }
}

int startup_run_guest(const StartupConfig &sc, StartupOptions *opt, const std::string &disc, const char *) {
  if (opt->netplay.enabled && netplay_start(sc, opt, disc) != 0) return 1;

  // The context outlives the run: the exit hooks' crash trace may still read it.
  static PsxCpuContext ctx;
  psx_cpu_context_reset(&ctx);
  psx_icache_reset();
  configure_bios_hle(sc);
  configure_states(sc);

  psx_netplay_bind_guest_saves();
  memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
  debug_server_set_cpu(&ctx);
  // The server starts once the context its commands inspect exists, before the first guest
  // instruction, so a client can watch the boot from its start.
  // Its quit is a road into the stop like any other: the player's writes are waited for.
  debug_server_set_quit_exit(shutdown_and_exit);
  if (sc.debug_port > 0) debug_server_init(sc.debug_port);
  psx_netplay_bind_cpu(&ctx);
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), sc.entry_pc);

  std::printf("vantrel runtime: executing from PC=0x%08X\n", ctx.pc);
  std::printf("vantrel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);
  arm_traces();

  psx_scheduler_run(&ctx);

  if (psx_return_to_lobby_requested()) {
    // Only a lobby session can ask for this, and the null netplay layer never starts one.
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
    psx_lobby_disconnect();
    return 0;
  }
  // The stop signal, if any, has been acted on: the exit trace, the renderer and the exit hooks
  // that save the cards take what they take on a loaded machine.
  psx_soft_exit_orderly_stop_begun();
  shutdown_begin();
  {
    // Built in memory and written whole: a full disk leaves the last run's trace, not half of this
    // one's. Written beside the stop's other writes, which have begun.
    char *text = nullptr;
    std::size_t size = 0;
    if (std::FILE *f = open_memstream(&text, &size)) {
      write_exit_trace(f, ctx);
      if (std::fclose(f) == 0)
        shutdown_start_write([trace = std::string(text, size)] {
          psx_report_file_write("psx_cps_exit_trace.json", trace.data(), trace.size());
        });
    }
    std::free(text);
  }
  if (env_on("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xe2\x80\x94 inspect live)");
  std::printf("vantrel runtime: execution completed, PC=0x%08X\n", ctx.pc);
  std::printf("vantrel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
              "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
              static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
              static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
              g_slice_exit_iter, startup_slice_exit_dispatchable(), startup_slice_exit_dirty(),
              startup_slice_exit_in_text(), startup_slice_exit_want());
  shutdown_runtime();
  host_present_shutdown();
  if (sdl_window) {
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
  }
  if (SDL_WasInit(0)) SDL_Quit();
  return 0;
}
