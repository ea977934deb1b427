#pragma once
// Diagnostics of the CD-ROM controller: a trace ring of every register access and internal
// event, command and sector histories, per-sector timing records with a statistics summary,
// and a copy of the last sector. Recording never changes what the controller does. Each ring
// is a static array indexed by a 64-bit sequence modulo its size; an entry carries its own
// sequence so that an overwritten slot is recognised.
#include "core/cpu_context.h"

struct CdromTraceEntry {
  u64 seq;
  u32 a, b;
  u32 func, store_pc, frame, istat;
  u8 kind, extra;
  u8 index, status, irq_enable, irq_flag;
  u8 param_count, response_read, response_count;
  u8 slot_has_unread;
  u8 request, mode;
  u8 pending_kind, pending_active;
  u8 reading, read_cmd;
  u32 slot_read_pos, slot_size;
  u32 pending_cycles;
  u32 read_delay;
};
constexpr u32 CDROM_TRACE_RING = 65536;

struct CdromCommandRecord {
  u64 seq;
  u64 cycle;
  u32 frame, func, store_pc, istat;
  u8 kind, cmd, param_count;
  u8 params[16];
  u8 status, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, read_min,
      read_sec, read_sect, read_cmd, reading, pending_kind, pending_active, queued_cmd,
      queued_valid;
};
constexpr u32 CDROM_COMMAND_RING = 8192;

struct CdromSectorRecord {
  u64 seq;
  u32 lba, size, frame;
  u8 mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
  u8 entered, xa_taken, kept_out;
  u16 bytes_len;
  u8 bytes[128];
};
constexpr u32 CDROM_SECTOR_RING = 8192;

struct CdromTimingRecord {
  u64 seq;
  u64 scheduled, actual, armed, exposed;
  u32 frame;
  i32 lba;
  u8 flags;
};
constexpr u32 CDROM_TIMING_RING = 4096;

struct CdromLastSectorInfo {
  u32 slot_has_unread, slot_read_pos, slot_size;
  u32 lba, size, frame;
  u8 mode, have_raw;
};

u64 cdrom_debug_get_trace(const CdromTraceEntry **out);
void cdrom_debug_clear_trace();
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out);
void cdrom_debug_clear_command_history();
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out);
void cdrom_debug_clear_sector_history();
// Fills info (when not null) and copies up to size bytes of the last sector from offset.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 size, u8 *dest, CdromLastSectorInfo *info);

u64 cdrom_timing_total();
int cdrom_timing_record(i64 seq, CdromTimingRecord *out);
// Starts a new statistics window; the ring itself is kept.
void cdrom_timing_reset();
// Statistics of the window as JSON members without braces; returns what snprintf returned.
int cdrom_timing_stats_json(char *buffer, int size);
u64 cdrom_get_dataready_fires();

// Interrupt codes that replaced one still pending: the count, and the replaced code, the new code
// and the frame of the first and of the last such overwrite. The controller does not count
// overwrites yet, so all of it stays 0.
struct CdromOverwriteStats {
  u32 count;
  u32 first_prev, first_new, first_frame;
  u32 last_prev, last_new, last_frame;
};
void cdrom_debug_overwrite_stats(CdromOverwriteStats *out);
