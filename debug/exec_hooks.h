#pragma once
// Debug-server and trace hooks on the guest machine's control flow.
#include <string>
#include "core/cpu_context.h"
#include "core/debug_trace.h"

void debug_server_poll();
void debug_server_get_status(int *listening, int *port, int *error);
u32 debug_guest_ra();
u32 debug_guest_sp();

void debug_server_log_thread_event(u32 code, PsxCpuContext *ctx, u32 a, u32 b, u32 c);
void debug_server_log_restore_event(u32 code, u32 pc, u32 value);

struct EventRingEntry {
  u64 seq;
  u64 cycle;
  u32 pc;    // g_debug_last_store_pc
  u32 func;  // g_debug_current_func_addr
  u32 ovl;   // native overlay function in progress, 0 none
  u32 istat;
  u32 imask;
  u32 aux;
  u16 kind;
  u8 mode;  // 1 translated code, 2 native overlay code, 3 interpreter
  u8 detail;
};
constexpr u32 EVENT_RING_SIZE = 65536;
// Number of entries ever appended, and the entry with that sequence number (null once overwritten).
u64 event_ring_seq_get();
const EventRingEntry *event_ring_entry(u64 seq);

int event_ring_record(u16 kind, u8 detail);
int event_ring_record_aux(u16 kind, u8 detail, u32 aux);
void event_ring_clear();
// Writes the ring as a JSON array to path ("event_ring.json" when null) through a temporary file;
// entries written, or -1 with the errno value in error_number and the reason in why when it could
// not be written.
int event_ring_dump_file(const char *path, int *error_number = nullptr, std::string *why = nullptr);
// Writes {"total":N,"events":[...]} with the newest count events (256 when count <= 0);
// returns the length written plus 2.
int event_ring_dump_json(char *buf, int size, int count);
void device_trace_note(u32 source, u32 value);

int parity_trace_is_armed();
void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 value, parity_word_reader reader, void *user);

void psx_unknown_dispatch_record(u32 address, u32 physical, u32 ra, u32 a0, u32 a1);
u64 crash_trace_unknown_seq_get();
void crash_trace_unknown_get(CrashTraceUnknownRecord *out, u64 index);
u64 crash_trace_dispatch_seq_get();
u32 crash_trace_dispatch_ring_get(u16 index);

void freeze_heartbeat_fatal_dump(const char *reason);
int ce_profile_json(char *buffer, int size);
