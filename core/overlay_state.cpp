/*
 * Gives the state shared by the interpreter, overlay code and machine core its one definition and
 * its starting values. The only logic is the pair of functions that nest the suspension of
 * lockstep recording.
 */
#include "core/overlay_state.h"

int g_ls_mode = 0;
int g_ls_suppress_record = 0;
int g_ls_replay_active = 0;
int g_ds_recording = 0;

void ls_suppress_begin() { ++g_ls_suppress_record; }
// After two begins, one end leaves the count at 1 and recording still suspended. An end without a
// begin leaves it at 0.
void ls_suppress_end() {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void (*g_overlay_flush_pending_cycles)() = nullptr;

// 16 words of 32 bits cover 512 pages of 4 KiB, which is 2 MiB; 65536 bytes of 8 bits cover the
// same 2 MiB by words.
u32 g_dirty_ram_exec_page_bitmap[16];
u8 g_dirty_ram_exec_pc_bitmap[65536];
u8 g_dirty_ram_dispatch_pc_bitmap[65536];

u32 g_overlay_region_floor = 0x98000;
u32 g_text_image_lo = 0x10000;

u32 g_dirty_safe_resume_pc = 0;
u32 g_cosim_dirty_pump_site = 0;
int g_dirty_interp_active = 0;
int g_call_unit_depth = 0;
int g_psx_call_bail = 0;
u32 g_psx_bail_anomaly = 0;
u32 g_async_rfe_resume_pc = 0;
u64 g_async_rfe_set_count = 0;

int g_idle_note_suppress = 0;
int g_precise_mode = 0;
std::atomic<int> g_exec_phase{EXEC_PHASE_OTHER};
int g_shadow_mmio_watch = 0;
int g_ws_bd_from_interp = 0;

const char *g_dirty_ram_last_unsupported_reason = nullptr;
u32 g_dirty_ram_last_unsupported_insn = 0;
u32 g_dirty_ram_last_unsupported_pc = 0;
u32 g_dirty_ram_last_unsupported_insns = 0;
u32 g_dirty_ram_last_unsupported_entry = 0;
u32 g_dirty_ram_last_unsupported_entry_sp = 0;
u32 g_dirty_ram_last_unsupported_entry_ra = 0;
u32 g_dirty_ram_unsupported_midblock = 0;

u64 g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLog g_dirty_ram_block_log = {};
u64 g_dirty_ram_insn_log_seq = 0;
DirtyRamInsnLog g_dirty_ram_insn_log = {};

u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_count = 0;
u32 g_insn_freeze_nth = 0;
int g_insn_log_frozen = 0;
