#pragma once
// Freeze and fatal dumps: one self-contained JSON file with the machine and every diagnostic
// ring, written when the emulation stops for good or seems wedged.
#include <cstdio>

#include "core/cpu_context.h"

enum FreezeWedgeKind : u32 {
  WEDGE_HARD_FREEZE = 1,
  WEDGE_REENTRY_STORM = 2,
  WEDGE_SLOW_FRAMES = 3,
  WEDGE_FATAL = 4,
  WEDGE_SPIN_FREEZE = 5,
};

struct FreezeDumpPolicy {
  u32 dumps_written;
  u32 dump_failures;
  u32 suppressed;
  u32 quiet_count;
  u32 episode_kind;
  u32 pending_kind;
  u32 failures_other;
  u32 failures_hard;
  u32 done_other;
  u32 done_hard;
  u32 episode_active;
};

void freeze_heartbeat_start(const char *backend);
// "psx_freeze_dump_<backend>_<epoch>_<seq>.json"; 1 when it fits.
int freeze_dump_format_path(char *buf, u64 size, const char *backend, i64 epoch, u32 seq);
// Writes the fatal dump once per process into the working directory.
void freeze_heartbeat_fatal_dump(const char *reason);
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int skip);
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok);

// Section writers (nothing for a null file).
void debug_server_freeze_dump_dma_state_json(std::FILE *f);
void debug_server_freeze_dump_dma_trace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_mdec_state_json(std::FILE *f);
void debug_server_freeze_dump_mdec_trace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_irq_trace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_wtrace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_frame_history_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_sio_pc_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_thread_trace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_restore_trace_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_fn_entry_json(std::FILE *f, u32 window);
void debug_server_freeze_dump_dirty_block_json(std::FILE *f, u32 window);
