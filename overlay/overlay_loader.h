#pragma once
// The overlay loader: compiled native objects for guest code the game loads at run time, found
// in the overlay cache, checked against live RAM and run in place of the interpreter.
#include <cstdio>

#include "core/cpu_context.h"

// Runs native overlay code at target when a valid object holds it; nonzero when it ran.
int overlay_loader_dispatch(PsxCpuContext *ctx, u32 target);
// The same for a call: native code for the callee at target; nonzero when it ran.
int overlay_loader_call_native(PsxCpuContext *ctx, u32 target);
// The same for a call that translated code hands over: the callee runs as translated code would,
// its interrupt check points taken (no call unit).
int overlay_loader_call_translated(PsxCpuContext *ctx, u32 target);
// Nonzero when a compiled function starts at that word.
int overlay_loader_is_candidate(u32 pc);

// The 43 host entry points and variables every object receives in overlay_init.
constexpr int OVERLAY_HOST_CALLBACK_SLOTS = 43;
struct OverlayHostCallbacks {
  void *slot[OVERLAY_HOST_CALLBACK_SLOTS];
};
const OverlayHostCallbacks *overlay_loader_callbacks();

// Starts the loader: environment switches, callback table, first scan, BIOS-resident objects.
void overlay_loader_init(const char *cache_dir, const char *game_id, u32 config_hash);
int overlay_loader_active();
void overlay_loader_rescan();
void overlay_loader_clear_lazy_miss();
void overlay_loader_resync_validation_after_restore();
void overlay_loader_check_cache(u32 addr, u32 len);
int overlay_unit_defer_enabled();
const char *overlay_loader_arch_abi();
const char *overlay_loader_last_msg();
// Returns to the state before overlay_loader_init (objects stay mapped; tests only).
void overlay_loader_shutdown_for_tests();

// Cache names and the scan's bookkeeping that diagnostics read.
int cache_path_is_bios_resident(const char *path);
int overlay_loader_cache_file_count();
int overlay_loader_lazy_overflow();

// Switches and queries.
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
u32 overlay_loader_native_inprogress();
void overlay_loader_set_load_freeze(int freeze);
u32 overlay_loader_call_unit_depth();
void overlay_loader_set_irq_suppress(int on, u32 rate_limit);
void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed);
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *supp, u64 *none, u64 *sr, u64 *deliv, u64 *enter);
void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count);
int overlay_loader_has_cached_crc(u32 region, u32 region_crc);

// Never-run-natively list.
int overlay_loader_native_block_add(u32 addr);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(u32 *out, int capacity);
u64 overlay_loader_native_block_hits();

// Counters the debug server and diagnostics read.
struct OverlayLoaderCounters {
  u64 disp_native, disp_interp, would_run_native, native_calls_total, gen_fastpath, stale_blocked, diffgate_interp;
  u32 rehashes, rehash_miss, revalidations, invalidations, selfmod;
  u32 last_write_pc, last_write_addr, last_write_size;
  u64 loads, pair_aliases, cand_overflow;
  int candidates, valid, dlls, lazy_records;
  int range_links, range_index_overflow, lazy_overflow;
};
void overlay_loader_counters(OverlayLoaderCounters *out);
const char *overlay_loader_cache_dir();
const char *overlay_loader_game_id();
// The regions a lazy load was tried for; returns how many there are.
int overlay_loader_checked_regions(u32 *out, int capacity);

// Entry points of the callback table.
extern "C" {
void overlay_dispatch_call_probed(PsxCpuContext *ctx, u32 target, u32 return_address);
void overlay_ci_wrapper(PsxCpuContext *ctx);
void overlay_ci_at_wrapper(PsxCpuContext *ctx, u32 pc);
void psx_advance_cycles(u32 cycles);
void psx_native_bad_entry(PsxCpuContext *ctx, u32 owner, u32 pc);
}

extern int g_native_bad_entry;
extern int g_psx_cps_mode;
extern u64 g_psx_bail_resolved;

// JSON dumps for the debug server; each returns the length written and always closes its text.
int overlay_loader_dump_native_ring(char *buffer, int size);
int overlay_loader_dump_candidates(char *buffer, int size);
int overlay_loader_dump_candidates_at(u32 pc, char *buffer, int size);
int overlay_loader_dump_lazy_at(u32 pc, char *buffer, int size);

// Call fingerprint log (PSX_OVERLAY_FP_LOG): registers 0-31, hi, lo around each overlay call.
struct OverlayRegsSnap {
  u32 regs[34];
};
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnap *out, const PsxCpuContext *ctx);
u32 overlay_regs_crc(const PsxCpuContext *ctx);
void overlay_fp_log(u32 addr, const OverlayRegsSnap *before, const PsxCpuContext *after, int native);
// Writes the ring's records, oldest first, as a JSON array; returns how many.
int overlay_fp_write(std::FILE *f);
// The same into a new file; -1 when it cannot be created.
int overlay_loader_write_fp_file(const char *path);
void overlay_fp_reset_for_tests();

// Shadow comparison of native against interpreted runs.
void overlay_loader_set_diff_mode(int on);
int overlay_loader_get_diff_mode();
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *first_addr);
// The counters and divergence records; the registers of the first divergence.
int overlay_loader_dump_shadow(char *buffer, int size);
int overlay_loader_dump_shadow_detail(char *buffer, int size);
// Restricts the comparison to the candidates that own or overlap this address (0: all; tests).
void overlay_shadow_set_addr_for_tests(u32 addr);

// The dispatch probe of entries inside a function (followed only while g_psx_cps_mode is set):
// set re-arms it on an address with its results reset.
void overlay_loader_cps_probe_set(u32 pc);
void overlay_loader_cps_probe_get(u32 *pc, u64 *hits, u32 *found, int *cand, int *nranges, int *matched,
                                  int *outcome, int *in_range);
// The native function with the most calls since the last take (0, 0 with sampling off or no calls);
// every count restarts at 0.
void overlay_loader_take_hot_native(u32 *addr, u64 *calls);
// Wall time spent loading objects; no load is timed in this build, so all three read 0.
void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us);
