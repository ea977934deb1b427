// The freeze check and the context rings, read live.
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/commands/commands.h"
#include "core/debug_state.h"
#include "debug/debug_internal.h"
#include "debug/fntrace.h"
#include "devices/sio.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"

// Reports live emulator state to the debug client as JSON. One handler takes a snapshot of
// counters and registers; the others list the newest entries of ring buffers. The ring handlers
// share one scheme: a running total counts the entries written, the last n of them are chosen, and
// masking an entry's number with the ring size minus one finds its slot, which requires sizes that
// are powers of two. Entries go out from oldest to newest. The rings are only read, so a request
// neither consumes nor clears them.
static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Values no part of this build records (the function entry trace and its histogram of recent
// functions) print as 0 and the histogram stays empty.
void handle_freeze_check(int id, const char *line) {
  // The window is only brought into 1 to 65536 and echoed in the reply; no other value is computed
  // from it.
  const int window = clamp(json_get_int(line, "window", 256), 1, 65536);
  u64 total_checks = 0, cooldown = 0, exc_entries = 0, reentry = 0;
  int dispatch_count = 0;
  u32 in_exc = 0;
  psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &exc_entries, &reentry);
  int sio_pending = 0, sio_countdown = 0, card_active = 0;
  u16 sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
  // With null for both outputs, only the returned total is used here, as "sio_irq_total".
  const u32 sio_irq_total = sio_get_irq_ring(nullptr, nullptr);
  u64 gate_depth = 0, gate_rfe = 0, gate_reason = 0, gate_iec = 0;
  psx_interrupt_nestgate_diag(&gate_depth, &gate_rfe, &gate_reason, &gate_iec);
  using ull = unsigned long long;
  // Format and arguments are matched by position alone, so a new field needs its specifier and its
  // value at the same place in both lists. The casts give a value the type its specifier reads:
  // u64 need not be unsigned long long on every platform, and a mismatch in a variadic call is
  // undefined. The literal zeros fill "fn_entry_total", "step_count", "run_to" and the three
  // "recent_" fields.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,\"dispatch_count\":%u,"
      "\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,"
      "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,"
      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
      "\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
      "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
      "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,"
      "\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,"
      "\"paused\":%d,\"step_count\":%d,\"run_to\":%u,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
      "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
      "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
      "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
      id, g_debug_current_func_addr, g_debug_last_store_pc, static_cast<ull>(total_checks),
      static_cast<unsigned>(dispatch_count), static_cast<int>(in_exc), static_cast<int>(cooldown),
      static_cast<ull>(exc_entries), static_cast<ull>(reentry), sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active,
      i_stat, i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, static_cast<ull>(g_async_rfe_set_count),
      static_cast<ull>(g_async_rfe_fire_count),
      static_cast<ull>(g_sentinel_reach_dirty), static_cast<ull>(g_sentinel_reach_traps),
      static_cast<u32>(g_sentinel_reach_async), static_cast<ull>(g_dirty_ram_blocks_run),
      static_cast<ull>(g_dirty_ram_insns_run), static_cast<ull>(g_dirty_ram_aborts),
      static_cast<ull>(g_dirty_ram_guard_yields), static_cast<ull>(g_slice_fired), static_cast<ull>(g_slice_irq_taken),
      g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
      g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable, 0ull, sio_irq_total, sio_get_seq(), static_cast<int>(sio_get_mc_max_state()),
      static_cast<int>(sio_get_mc_abort_count()), static_cast<int>(sio_get_mc_read_done()),
      static_cast<int>(sio_get_tx_writes()), static_cast<ull>(psx_get_cycle_count()), static_cast<ull>(s_frame_count),
      s_paused, 0, 0u, debug_server_is_connected(), window, 0u, 0u, 0u, static_cast<ull>(g_pczero_count), g_pczero_addr,
      g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe, static_cast<ull>(gate_depth),
      static_cast<ull>(gate_rfe), static_cast<ull>(gate_reason), static_cast<ull>(gate_iec));
}

void handle_d44_ring(int id, const char *) {
  char buf[8192];
  // The total is copied once, so the number reported and the slots chosen below come from the same
  // value.
  const u64 total = g_d44_seq;
  // Until the ring has filled, only written slots are listed: a total of 3 gives n = 3 and slots 0
  // to 2.
  const u64 n = total < PSX_D44_RING_SIZE ? total : PSX_D44_RING_SIZE;
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total));
  // An entry starts only with at least 257 bytes left (8192 - 7935). At its longest an entry
  // prints 202 characters, so it, the closing "]}" and the terminator fit. Because the oldest go
  // first, running out of room drops the newest entries.
  for (u64 i = 0; i < n && len <= 7935; ++i) {
    // With a total of 10, n = 4 and a ring of 8, the entries are numbers 6 to 9 and sit in slots
    // 6, 7, 0 and 1.
    const PsxD44Entry &e = g_d44_ring[(total - n + i) & (PSX_D44_RING_SIZE - 1)];
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                         "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,"
                         "\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                         i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, e.prev, e.value, e.pc, e.dma_depth,
                         e.dma_ch, e.dma_madr, e.dma_bcr);
  }
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
}

// Either frame bound works alone, and a negative one is off. The filter runs after the newest
// "count" entries have been picked, so older frames are reached only by raising "count", not by
// narrowing the range.
void handle_irqctx_ring(int id, const char *line) {
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  const int count = clamp(json_get_int(line, "count", 128), 1, 4096);
  const u64 total = g_irqctx_seq;
  // Three limits apply in turn: what was asked for, what was written and what the ring can still
  // hold. Asking for 128 after 50 writes gives at most 50.
  u64 n = static_cast<u64>(count);
  if (n > total) n = total;
  if (n > PSX_IRQCTX_RING_SIZE) n = PSX_IRQCTX_RING_SIZE;
  // Room for 410 bytes an entry, plus 512 for the head and tail. With an empty ring n is 0 and the
  // 512 bytes still hold a complete reply with an empty list.
  const size_t cap = n * 410 + 512;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  int emitted = 0;
  // Stopping once n * 410 bytes are used means that an entry always starts with more than 512
  // bytes left.
  for (u64 i = 0; i < n && static_cast<size_t>(len) < n * 410; ++i) {
    const PsxIrqCtxEntry &e = g_irqctx_ring[(total - n + i) & (PSX_IRQCTX_RING_SIZE - 1)];
    const int frame = static_cast<int>(e.frame);
    if ((frame_lo >= 0 && frame < frame_lo) || (frame_hi >= 0 && frame > frame_hi)) continue;
    len += std::snprintf(
        buf + len, cap - static_cast<size_t>(len),
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,\"dma_depth\":%d,"
        "\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\","
        "\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\","
        "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
        "\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
        emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.frame,
        e.vblank_pending, e.game_word, e.cdrom_dma_active, static_cast<int>(e.dma_depth), e.sr, e.istat, e.imask,
        e.resume_candidate, e.epc, e.exit_pc, e.escape_reason, e.same_thread, e.restored, e.v0_exit, e.v0_saved, e.v1_exit,
        e.v1_saved, e.ra_exit, e.ra_saved, e.redispatches, e.sp, e.pump_site);
    // Counts the entries printed, not those visited. The comma depends on it because the filter
    // may skip entry 0, and testing i would then open the list with a comma.
    ++emitted;
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "],\"emitted\":%d}", emitted);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_sp_ring(int id, const char *line) {
  // The limit of 512 also bounds the allocation below, at 512 * 200 + 256 = 102656 bytes.
  const int count = clamp(json_get_int(line, "count", 64), 1, 512);
  const u64 total = g_spdom_seq;
  u64 n = static_cast<u64>(count);
  if (n > total) n = total;
  if (n > SPDOM_RING_SIZE) n = SPDOM_RING_SIZE;
  // At its longest an entry prints 181 characters, so 200 for each leaves a margin and the size
  // check in the loop does not cut the list short. A longer format needs a larger factor here and
  // in that check.
  const size_t cap = n * 200 + 256;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (u64 i = 0; i < n && static_cast<size_t>(len) < n * 200; ++i) {
    const SpDomainEntry &e = g_spdom_ring[(total - n + i) & (SPDOM_RING_SIZE - 1)];
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len),
                         "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\","
                         "\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                         i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.frame,
                         e.prev_sp, e.new_sp, e.target, e.ra, e.tcb);
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_disp_ring(int id, const char *line) {
  const int count = clamp(json_get_int(line, "count", 64), 1, 128);
  const u64 total = g_disp_tail_seq;
  // A full ring gives "count" entries, otherwise the smaller of total and count: 30 writes and a
  // count of 64 give 30. The count is not compared with DISP_TAIL_SIZE, so the ring must keep at
  // least the 128 slots that the clamp allows.
  const u64 n = total >= DISP_TAIL_SIZE ? static_cast<u64>(count) : (total < static_cast<u64>(count) ? total : count);
  // An entry prints at most 116 characters, so 130 for each is enough, and the 256 covers the head
  // and tail.
  const size_t cap = n * 130 + 256;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  // Here the check is on the space left: 200 bytes hold one more entry together with the closing
  // "]}".
  for (u64 i = 0; i < n && cap - static_cast<size_t>(len) >= 200; ++i) {
    // The number is worked out from the position instead of being read from the entry as in the
    // other rings, and it serves both as the slot index and as the reported "seq".
    const u64 seq = total - n + i;
    const DispTailEntry &e = g_disp_tail[seq & (DISP_TAIL_SIZE - 1)];
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len),
                         "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", i ? "," : "",
                         static_cast<unsigned long long>(seq), static_cast<unsigned long long>(e.cycle), e.target, e.ra, e.sp);
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}
