// Diagnostic trace rings written by small hooks all over the machine and read in place by the
// debug commands and the dumps. Every ring is static storage: the hooks never allocate.
#include "debug/trace_rings.h"
#include "debug/sio_hooks.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "debug/bus_hooks.h"
#include "core/debug_state.h"
#include "debug/debug_internal.h"

// ---- CPU context ----

PsxCpuContext *s_cpu = nullptr;

// Keeps both context pointers in step. While debug_cpu_ptr is null, debug_guest_ra and
// debug_guest_sp return 0 instead of reading registers.
void debug_server_set_cpu(PsxCpuContext *ctx) {
  debug_cpu_ptr = ctx;
  s_cpu = ctx;
}

u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

// Trace entries keep just the low 32 bits of the frame counter.
static u32 frame_lo() { return static_cast<u32>(s_frame_count); }

// ---- Parity trace ----

static ParityTraceEntry s_ring[PARITY_RING_SIZE];
// Reads of watched words get their own ring and counter, so they cannot push entries out of
// s_ring.
static ParityTraceEntry s_rring[PARITY_RING_SIZE];
static u64 s_seq = 0;
static u64 s_rseq = 0;
static int s_parity_armed = 0;
static int s_frozen = 0;
// With 0 here threads are not filtered, and entries store 0 for epc and state.
static u32 s_watched_tcb = 0;
static u32 s_trigger = 0;
static int s_epc_off = 136;
static int s_state_off = 0;
static int s_watch_count = 0;
static u32 s_watch[6];
// Slot i of these four arrays describes the last noted store to s_watch[i]: its pc, cycle, frame
// and the thread taken as current.
static u32 s_wpc[6];
static u64 s_wcycle[6];
static u32 s_wframe[6];
static u32 s_wtcb[6];
// Refreshed by parity_trace_record. The store hook gets no memory reader, so it stamps stores with
// this value, which is as fresh as the last record call.
static u32 s_last_current_tcb = 0;

static void clear_write_bookkeeping() {
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
}

// The store bookkeeping is indexed by watch slot, so it is cleared when the slots get new
// addresses. The read trace restarts too, while s_ring, s_seq and a freeze last until
// parity_trace_reset.
void parity_trace_config(u32 watched_tcb, u32 trigger, int epc_off, int state_off, const u32 *watch, int count) {
  s_watched_tcb = watched_tcb;
  s_trigger = trigger;
  s_epc_off = epc_off;
  s_state_off = state_off;
  // The clamp keeps later loops inside the six-slot arrays: a count of 9 becomes 6, and -1 becomes
  // 0. Unused slots hold 0, which the hooks skip.
  if (count < 0) count = 0;
  if (count > 6) count = 6;
  s_watch_count = count;
  for (int i = 0; i < 6; ++i) s_watch[i] = (watch && i < count) ? watch[i] : 0;
  clear_write_bookkeeping();
  s_rseq = 0;
}

// The store-watch flag is shared with the card data-write watch, so disarming the parity trace
// must leave it set while that watch still waits.
void parity_trace_arm(int on) {
  s_parity_armed = on != 0;
  g_ram_store_watches_armed = (s_parity_armed || card_data_writes_armed()) ? 1 : 0;
}
int parity_trace_is_armed() { return s_parity_armed; }
int parity_trace_is_frozen() { return s_frozen; }
u64 parity_trace_total() { return s_seq; }
u64 parity_trace_reads_total() { return s_rseq; }

// Lifts a freeze and empties both rings but leaves the configuration and the armed state alone, so
// an armed trace goes on recording from sequence 0.
void parity_trace_reset() {
  s_seq = 0;
  s_frozen = 0;
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(s_rring, 0, sizeof s_rring);
  s_rseq = 0;
  clear_write_bookkeeping();
  s_last_current_tcb = 0;
}

// Reads guest memory only through the caller's reader, and a null reader records nothing. Each
// entry combines the current thread, the watched thread's saved words, the watched words' values
// now, and who last stored to them.
void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 arg, parity_word_reader read, void *ctx) {
  if (!s_parity_armed || s_frozen || !read) return;
  // The BIOS keeps a pointer to the current thread's control block pointer at 0x108.
  u32 cur_tcb = read(ctx, 0x108);
  if (cur_tcb) cur_tcb = read(ctx, cur_tcb);
  // Saved before the thread filter, so that stores made by unwatched threads are also credited to
  // the right control block.
  s_last_current_tcb = cur_tcb;
  if (s_watched_tcb && s_watched_tcb != cur_tcb) return;
  ParityTraceEntry &e = s_ring[s_seq & (PARITY_RING_SIZE - 1)];
  e.seq = s_seq;
  e.frame = frame_lo();
  e.kind = kind;
  e.cycle = psx_get_cycle_count();
  e.cur_tcb = cur_tcb;
  e.pc = pc;
  e.ra = ra;
  e.sp = sp;
  e.target = arg;
  e.epc = s_watched_tcb ? read(ctx, s_watched_tcb + static_cast<u32>(s_epc_off)) : 0;
  e.state = s_watched_tcb ? read(ctx, s_watched_tcb + static_cast<u32>(s_state_off)) : 0;
  for (int i = 0; i < 6; ++i) {
    e.w[i] = (i < s_watch_count && s_watch[i]) ? read(ctx, s_watch[i]) : 0;
    e.wwpc[i] = s_wpc[i];
    e.wwcy[i] = s_wcycle[i];
    e.wwf[i] = s_wframe[i];
    e.wwt[i] = s_wtcb[i];
  }
  ++s_seq;
  // The entry is already stored and counted, so it stays as the newest one, with its kind changed
  // to 6. Later records, stores and reads are then ignored until a reset. An entry dropped by the
  // thread filter cannot trigger.
  if (s_trigger && arg == s_trigger) {
    s_frozen = 1;
    e.kind = 6;
  }
}

// Masking both addresses makes the cached and uncached views of one word compare equal. A store
// counts when its bytes overlap the watched word: with a watch at 0x80001000, a one-byte store to
// 0x1003 matches and one to 0x1004 does not. Size 0 is treated as 1, and one store may update
// several slots.
void parity_trace_note_write(u32 addr, u32 size, u32 store_pc) {
  if (!s_parity_armed || s_frozen || s_watch_count <= 0) return;
  const u32 a = addr & 0x1FFFFFFF;
  const u32 end = a + (size ? size : 1);
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const u32 p = s_watch[i] & 0x1FFFFFFF;
    if (a < p + 4 && p < end) {
      s_wpc[i] = store_pc;
      s_wcycle[i] = psx_get_cycle_count();
      s_wframe[i] = frame_lo();
      s_wtcb[i] = s_last_current_tcb;
    }
  }
}

// Treats the read as four bytes wide, whatever its real width, and logs it once, under the first
// watch slot it overlaps.
void parity_trace_note_read(u32 addr, u32 value, u32 pc) {
  if (!s_parity_armed || s_frozen || s_watch_count <= 0) return;
  const u32 a = addr & 0x1FFFFFFF;
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const u32 p = s_watch[i] & 0x1FFFFFFF;
    if (!(p < a + 4 && a < p + 4)) continue;
    ParityTraceEntry &e = s_rring[s_rseq & (PARITY_RING_SIZE - 1)];
    std::memset(&e, 0, sizeof e);
    e.seq = s_rseq;
    e.frame = frame_lo();
    e.cycle = psx_get_cycle_count();
    e.pc = pc;
    // Read entries reuse two fields: epc holds the unmasked address and target the value read. The
    // fields not set here stay 0 from the memset.
    e.epc = addr;
    e.target = value;
    e.w[i] = value;
    e.wwpc[i] = s_wpc[i];
    e.wwcy[i] = s_wcycle[i];
    e.wwf[i] = s_wframe[i];
    e.wwt[i] = s_wtcb[i];
    ++s_rseq;
    return;
  }
}

// Copies up to count entries, oldest first. With a total of 131080 and a count of 10, it copies
// sequences 131070 to 131079, which lie in slots 131070, 131071 and then 0 to 7.
static u32 copy_newest(const ParityTraceEntry *ring, u64 total, ParityTraceEntry *out, u32 count) {
  if (!out || !count) return 0;
  u64 n = count;
  if (n > total) n = total;
  if (n > PARITY_RING_SIZE) n = PARITY_RING_SIZE;
  for (u64 i = 0; i < n; ++i) out[i] = ring[(total - n + i) & (PARITY_RING_SIZE - 1)];
  return static_cast<u32>(n);
}

u32 parity_trace_get(ParityTraceEntry *out, u32 count) { return copy_newest(s_ring, s_seq, out, count); }
u32 parity_trace_reads_get(ParityTraceEntry *out, u32 count) { return copy_newest(s_rring, s_rseq, out, count); }

const char *parity_kind_str(u32 kind) {
  static const char *const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? names[kind] : "?";
}

// ---- Device trace ----

static DeviceTraceEntry s_dev_ring[DEVICE_RING_SIZE];
static u64 s_dev_seq = 0;
static int s_dev_armed = 0;

void device_trace_arm(int on) { s_dev_armed = on != 0; }
int device_trace_is_armed() { return s_dev_armed; }
u64 device_trace_total() { return s_dev_seq; }

void device_trace_reset() {
  s_dev_seq = 0;
  std::memset(s_dev_ring, 0, sizeof s_dev_ring);
}

// The ring size is a power of two, so masking the sequence number gives the slot, and a full ring
// overwrites its oldest entry.
void device_trace_note(u32 src, u32 detail) {
  if (!s_dev_armed) return;
  DeviceTraceEntry &e = s_dev_ring[s_dev_seq & (DEVICE_RING_SIZE - 1)];
  e.seq = s_dev_seq;
  e.cycle = psx_get_cycle_count();
  e.frame = frame_lo();
  e.src = src;
  e.detail = detail;
  ++s_dev_seq;
}

u32 device_trace_get(DeviceTraceEntry *out, u32 count) {
  if (!out || !count) return 0;
  u64 n = count;
  if (n > s_dev_seq) n = s_dev_seq;
  if (n > DEVICE_RING_SIZE) n = DEVICE_RING_SIZE;
  for (u64 i = 0; i < n; ++i) out[i] = s_dev_ring[(s_dev_seq - n + i) & (DEVICE_RING_SIZE - 1)];
  return static_cast<u32>(n);
}

const char *device_source_str(u32 src) {
  static const char *const names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                      "timer2", "sio0", "sio1", "spu", "pio"};
  return src < 11 ? names[src] : "?";
}

// ---- Dispatches that found no code ----

constexpr u32 UNKNOWN_RING_SIZE = 65536;
// Open-addressed table of distinct targets. Its size must stay a power of two for the probe mask
// to work.
constexpr u32 UNKNOWN_UNIQUE_SIZE = 1024;
struct UnknownUnique {
  u32 phys;
  u64 count;
};
static CrashTraceUnknownRecord s_unknown_ring[UNKNOWN_RING_SIZE];
static u64 s_unknown_seq = 0;
static UnknownUnique s_unknown_unique[UNKNOWN_UNIQUE_SIZE];
int s_unknown_unique_count = 0;

// Logs the miss in the ring, then counts its target by linear probing. Targets 0x1000 and 0x2000
// both start at slot 0, so the second one takes slot 1. Once no slot is free, a new target appears
// in the ring only.
void psx_unknown_dispatch_record(u32 target, u32 physical, u32 ra, u32 a0, u32 a1) {
  CrashTraceUnknownRecord &r = s_unknown_ring[s_unknown_seq & (UNKNOWN_RING_SIZE - 1)];
  r.seq = s_unknown_seq;
  r.addr = target;
  r.phys = physical;
  r.ra = ra;
  r.a0 = a0;
  r.a1 = a1;
  r.frame = frame_lo();
  ++s_unknown_seq;
  for (u32 i = 0; i < UNKNOWN_UNIQUE_SIZE; ++i) {
    UnknownUnique &u = s_unknown_unique[((physical >> 2) + i) & (UNKNOWN_UNIQUE_SIZE - 1)];
    if (u.phys == physical && u.count) {
      ++u.count;
      return;
    }
    // A free slot has both fields 0. A slot emptied by unknown_dispatch_take_top keeps its
    // address, so probes pass over it and still reach entries stored behind it.
    if (u.phys == 0 && u.count == 0) {
      u.phys = physical;
      u.count = 1;
      ++s_unknown_unique_count;
      return;
    }
  }
}

// Repeated calls list the targets in falling order of count, using up the table as they go;
// unknown_dispatch_rebuild_unique restores it from the ring. Address 0 is not reported.
int unknown_dispatch_take_top(u32 *phys, u64 *count) {
  int best = -1;
  for (u32 i = 0; i < UNKNOWN_UNIQUE_SIZE; ++i) {
    const UnknownUnique &u = s_unknown_unique[i];
    if (u.phys && u.count && (best < 0 || u.count > s_unknown_unique[best].count)) best = static_cast<int>(i);
  }
  if (best < 0) return 0;
  *phys = s_unknown_unique[best].phys;
  *count = s_unknown_unique[best].count;
  s_unknown_unique[best].count = 0;
  return 1;
}

void unknown_dispatch_rebuild_unique() {
  for (UnknownUnique &u : s_unknown_unique) u = UnknownUnique{};
  s_unknown_unique_count = 0;
  const u64 held = s_unknown_seq < UNKNOWN_RING_SIZE ? s_unknown_seq : UNKNOWN_RING_SIZE;
  // Replays only what the ring still holds: after 70000 misses that is sequences 4464 to 69999, so
  // counts for overwritten entries are lost.
  for (u64 seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq) {
    const u32 physical = s_unknown_ring[seq & (UNKNOWN_RING_SIZE - 1)].phys;
    for (u32 i = 0; i < UNKNOWN_UNIQUE_SIZE; ++i) {
      UnknownUnique &u = s_unknown_unique[((physical >> 2) + i) & (UNKNOWN_UNIQUE_SIZE - 1)];
      if (u.phys == physical && u.count) {
        ++u.count;
        break;
      }
      if (u.phys == 0 && u.count == 0) {
        u.phys = physical;
        u.count = 1;
        ++s_unknown_unique_count;
        break;
      }
    }
  }
}

u64 crash_trace_unknown_seq_get() { return s_unknown_seq; }
int crash_trace_unknown_unique_count() { return s_unknown_unique_count; }

// The index is masked but not compared with s_unknown_seq, so the caller must pick a sequence
// number that is still held.
void crash_trace_unknown_get(CrashTraceUnknownRecord *out, u64 index) {
  if (out) *out = s_unknown_ring[index & (UNKNOWN_RING_SIZE - 1)];
}

// The dispatch ring's feeding hook records nothing in this system.
static u32 s_dispatch_ring[65536];
u64 crash_trace_dispatch_seq_get() { return 0; }
u32 crash_trace_dispatch_ring_get(u16 index) { return s_dispatch_ring[index]; }
void debug_server_trace_dispatch() {}

// ---- BIOS calls ----

constexpr u32 BIOSCALL_RING_SIZE = 65536;
constexpr u32 BIOSCALL_UNIQUE_SIZE = 2048;
struct BiosCallUnique {
  u32 table, index;
  u64 count;
};
static BiosCallEntry s_bioscall_ring[BIOSCALL_RING_SIZE];
static u64 s_bioscall_seq = 0;
static BiosCallUnique s_bioscall_unique[BIOSCALL_UNIQUE_SIZE];
static int s_bioscall_unique_count = 0;

// Stores the call with its arguments and exception state, then counts the table and index pair. A
// pair that finds the table full is kept in the ring only.
void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
  BiosCallEntry &e = s_bioscall_ring[s_bioscall_seq & (BIOSCALL_RING_SIZE - 1)];
  e.seq = s_bioscall_seq;
  e.table = table;
  e.index = index;
  e.func = func;
  e.a0 = a0;
  e.a1 = a1;
  e.a2 = a2;
  e.a3 = a3;
  e.ra = ra;
  e.current_func = g_debug_current_func_addr;
  e.frame = frame_lo();
  e.in_exc = psx_get_in_exception() ? 1 : 0;
  ++s_bioscall_seq;
  const u32 h = (index * 0x9E3779B1u) ^ (table >> 2);
  for (u32 i = 0; i < BIOSCALL_UNIQUE_SIZE; ++i) {
    BiosCallUnique &u = s_bioscall_unique[(h + i) & (BIOSCALL_UNIQUE_SIZE - 1)];
    // Slots are never released here, so the first one with a zero count ends the search: the pair
    // cannot be stored further on.
    if (u.count == 0) {
      u.table = table;
      u.index = index;
      u.count = 1;
      ++s_bioscall_unique_count;
      return;
    }
    if (u.table == table && u.index == index) {
      ++u.count;
      return;
    }
  }
}

u64 psx_bioscall_seq() { return s_bioscall_seq; }
int psx_bioscall_unique_count() { return s_bioscall_unique_count; }
// Returns 0 and leaves the outputs untouched for an unused or out-of-range slot, so a caller can
// walk all slots and skip the gaps.
int psx_bioscall_unique_get(u32 slot, u32 *table, u32 *index, u64 *count) {
  if (slot >= BIOSCALL_UNIQUE_SIZE || !s_bioscall_unique[slot].count) return 0;
  *table = s_bioscall_unique[slot].table;
  *index = s_bioscall_unique[slot].index;
  *count = s_bioscall_unique[slot].count;
  return 1;
}
// Null for a call not yet made or already overwritten: after 65537 calls, sequence 0 is gone and 1
// is the oldest. The pointer leads into the live ring, so later calls can replace its contents.
const BiosCallEntry *psx_bioscall_entry(u64 seq) {
  if (seq >= s_bioscall_seq || s_bioscall_seq - seq > BIOSCALL_RING_SIZE) return nullptr;
  return &s_bioscall_ring[seq & (BIOSCALL_RING_SIZE - 1)];
}

// ---- Frame record of RAM reads ----

FrameRecordEntry *s_rec_buf = nullptr;
u32 s_rec_count = 0;
u32 s_rec_overflow = 0;
// A negative frame means that no frame is being recorded.
i64 s_rec_frame = -1;
u32 s_rwatch_lo = 0;
u32 s_rwatch_hi = 0;

// Allocates on first use. A failed attempt leaves the pointer null, so the next call tries again.
int frame_record_ensure() {
  if (!s_rec_buf)
    s_rec_buf = static_cast<FrameRecordEntry *>(std::calloc(REC_BUF_SIZE, sizeof(FrameRecordEntry)));
  return s_rec_buf != nullptr;
}

// Records a read when its offset is in the half-open watch range and the current frame is the
// chosen one. The initial range of 0 to 0 matches nothing.
void debug_server_trace_ram_read_watch(u32 ram_off, u32 value) {
  if (ram_off < s_rwatch_lo || ram_off >= s_rwatch_hi) return;
  if (s_rec_frame < 0 || static_cast<u64>(s_rec_frame) != s_frame_count) return;
  // Reads that find the buffer full or unobtainable are counted instead, which shows how many are
  // absent from the record.
  if (s_rec_count >= REC_BUF_SIZE || !frame_record_ensure()) {
    ++s_rec_overflow;
    return;
  }
  FrameRecordEntry &e = s_rec_buf[s_rec_count++];
  e.kind = 4;
  e.addr = ram_off;
  e.val = value;
  e.pc = 0;
  e.ra = 0;
  e.cycle = psx_get_cycle_count();
}

// ---- Start-up switches ----

void trace_rings_init_from_env() {
  // Base 0 lets the number be decimal, or hexadecimal with a 0x prefix.
  const char *rec = psx_env_get("PSX_RECORD_FRAME");
  if (rec && *rec) {
    s_rec_frame = static_cast<i64>(std::strtoll(rec, nullptr, 0));
    s_rec_count = 0;
    s_rec_overflow = 0;
  }
  const char *rw = psx_env_get("PSX_READ_WATCH");
  if (rw && *rw) {
    char text[64];
    // Works on a copy because the comma is overwritten to split the text. strncpy does not
    // terminate a string that fills its limit, hence the explicit end.
    std::strncpy(text, rw, 63);
    text[63] = '\0';
    char *comma = std::strchr(text, ',');
    if (comma) {
      *comma = '\0';
      const u32 lo = static_cast<u32>(std::strtoull(text, nullptr, 0));
      const u32 hi = static_cast<u32>(std::strtoull(comma + 1, nullptr, 0));
      s_rwatch_lo = lo;
      s_rwatch_hi = hi;
      // An empty or reversed range does not switch the read hook on. The setting "0x1000,0x1010"
      // watches offsets 0x1000 to 0x100F.
      if (lo < hi) g_ram_read_watch_active = 1;
    }
  }
}
