// The emulation event ring: interrupt, DMA and scheduling events stamped with the guest cycle,
// the executing code and the interrupt registers.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/debug_state.h"
#include "core/dump_paths.h"
#include "debug/exec_hooks.h"
#include "core/overlay_state.h"

// Events are written into a fixed ring at the slot given by their sequence number, and the dumps
// turn the surviving ones into JSON, oldest first. s_seq is both the next number and the count
// since the last clear, so readers work out from it alone which events are still held. Masking a
// number into a slot needs EVENT_RING_SIZE to be a power of two.
static EventRingEntry s_events[EVENT_RING_SIZE];
static u64 s_seq = 0;

// The native overlay phase is tested first, so it wins even while g_dirty_interp_active is set.
// The codes must stay in step with mode_name.
static int current_exec_mode() {
  if (exec_phase_get() == EXEC_PHASE_NATIVE_OVERLAY) return 2;
  if (g_dirty_interp_active || exec_phase_get() == EXEC_PHASE_INTERP) return 3;
  return 1;
}

int event_ring_record_aux(u16 kind, u8 detail, u32 aux) {
  EventRingEntry &e = s_events[s_seq & (EVENT_RING_SIZE - 1)];
  const int mode = current_exec_mode();
  e.seq = s_seq;
  e.cycle = psx_get_cycle_count();
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = 0;  // the overlay loader of this build publishes no native function in progress
  e.istat = i_stat;
  e.imask = i_mask;
  e.aux = aux;
  e.kind = kind;
  e.mode = static_cast<u8>(mode);
  e.detail = detail;
  ++s_seq;
  return mode;
}

int event_ring_record(u16 kind, u8 detail) { return event_ring_record_aux(kind, detail, 0); }

u64 event_ring_seq_get() { return s_seq; }

const EventRingEntry *event_ring_entry(u64 seq) {
  // The first test also keeps the unsigned subtraction from wrapping. With s_seq at
  // EVENT_RING_SIZE + 5, number 4 has been overwritten and 5 is the oldest still readable.
  if (seq >= s_seq || s_seq - seq > EVENT_RING_SIZE) return nullptr;
  return &s_events[seq & (EVENT_RING_SIZE - 1)];
}

void event_ring_clear() {
  // Numbering restarts at 0, so a sequence number kept from before a clear no longer identifies
  // its event.
  s_seq = 0;
  std::memset(s_events, 0, sizeof s_events);
}

static const char *kind_name(u16 kind) {
  static const char *const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                      "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
  // The bound is the last index of names and must grow with the table.
  return kind <= 10 ? names[kind] : "NONE";
}

static const char *mode_name(u8 mode) {
  switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
  }
}

static int format_entry(char *buf, size_t size, const EventRingEntry &e) {
  return std::snprintf(buf, size,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                       "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                       static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                       kind_name(e.kind), mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask,
                       static_cast<unsigned>(e.detail), e.aux);
}

namespace {

struct RingDump {
  int written = 0;
};

int write_ring(std::FILE *f, void *user) {
  RingDump *dump = static_cast<RingDump *>(user);
  std::fputs("[", f);
  const u64 total = s_seq;
  // Raising total to at least the ring size stops the unsigned subtraction from wrapping: 10
  // events start at 0, EVENT_RING_SIZE + 10 start at 10.
  const u64 first = (total > EVENT_RING_SIZE ? total : EVENT_RING_SIZE) - EVENT_RING_SIZE;
  char line[512];
  for (u64 s = first; s < total; ++s) {
    format_entry(line, sizeof line, s_events[s & (EVENT_RING_SIZE - 1)]);
    if (dump->written) std::fputs(",\n", f);
    std::fputs(line, f);
    ++dump->written;
  }
  std::fputs("]\n", f);
  // The stream error flag is sticky, so one check covers every write above.
  return !std::ferror(f);
}

}  // namespace

int event_ring_dump_file(const char *path, int *error_number, std::string *why) {
  RingDump dump;
  // Cleared so that a failure cannot report a stale errno; EIO stands in when none was set.
  errno = 0;
  if (!dbg_write_file_atomic(path ? path : "event_ring.json", write_ring, &dump, nullptr, why)) {
    if (error_number) *error_number = errno ? errno : EIO;
    return -1;
  }
  return dump.written;
}

int event_ring_dump_json(char *buf, int size, int count) {
  if (!buf || size <= 0) return 0;
  if (count <= 0) count = 256;
  const u64 total = s_seq;
  int len = std::snprintf(buf, static_cast<size_t>(size), "{\"total\":%llu,\"events\":[",
                          static_cast<unsigned long long>(total));
  if (len < 0 || len >= size) return 0;
  u64 first = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
  // A count larger than the ring is cut to what it still holds.
  if (total > EVENT_RING_SIZE && first < total - EVENT_RING_SIZE) first = total - EVENT_RING_SIZE;
  int n = 0;
  // The 600 bytes leave room for one entry and the closing text. When space runs out, the newest
  // events are the ones left out.
  for (u64 s = first; s < total && len < size - 600; ++s) {
    if (n++) buf[len++] = ',';
    const int w = format_entry(buf + len, static_cast<size_t>(size - len), s_events[s & (EVENT_RING_SIZE - 1)]);
    if (w < 0 || w >= size - len) break;
    len += w;
  }
  if (len + 3 > size) return len;
  // The third byte is the terminator, which the returned length excludes.
  std::memcpy(buf + len, "]}", 3);
  return len + 2;
}
