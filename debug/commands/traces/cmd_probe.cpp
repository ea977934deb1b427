// PC probes, the MMIO write and read traces with the read trace's ranges, the GP1 trace and the
// stored freeze frame. Nothing records into the traces or the probe counters yet: the rings are
// only taken when a first entry arrives, and until then the dumps read as empty.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/probes.h"
#include "core/frame_counter.h"

// Answers the debug commands for PC probes, the access traces and the freeze frame by reading or
// changing the static state below and replying in JSON. probes_init_from_env sets the starting
// state: it may arm probes from the environment, clears the three traces and installs two read
// ranges. Arming goes through probe_reset, then the preset and list both feed probe_add, and the
// armed flag is set last. The three trace dumps share one walk over a ring. A freeze frame of 0
// means that none is set.
u32 g_capture_freeze_frame = 0;

namespace {

// Drops the top three address bits so that the mirrored segments of one location compare equal:
// 0x80044580 and 0xA0044580 both become 0x00044580.
constexpr u32 kPhys = 0x1FFFFFFFu;

// Totals and last seen values for one probed address. The pc is stored masked with kPhys and is
// never 0 in a used slot; the used slots are the first s_pc_probe_n.
struct PcProbeSlot {
  u32 pc;
  u64 count;
  u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
  u32 t0_zero, t0_nonzero;
};
// One recorded hit with the values held at that moment, while PcProbeSlot keeps just the latest
// ones.
struct PcProbeSample {
  u32 pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
PcProbeSlot s_pc_probe[16];
int s_pc_probe_n = 0;
PcProbeSample s_pc_probe_samples[64];
u32 s_pc_probe_sample_n = 0;
// How many samples an arming asks for. The arm command clamps it to 1..64, which keeps it within
// the sample array.
u32 s_pc_probe_sample_max = 48;
// Set after at least one address is held, and cleared first by probe_reset, so an armed state goes
// with a table that isn't empty.
int s_pc_probe_armed = 0;

// Built-in address presets of the game's intro code.
const u32 kPresetA[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                        0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
// Chosen by preset number 2. The longest preset has 9 addresses, so any one of them fits the 16
// slots after a reset.
const u32 kPresetB[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                        0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const u32 kPresetC[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                        0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const u32 kPresetD[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                        0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const u32 kPresetE[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                        0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

// 1 when held afterwards (added or already there), 0 when zero or no slot is free.
int probe_add(u32 addr) {
  const u32 phys = addr & kPhys;
  // Address 0 is refused after masking, so 0x80000000 is refused as well.
  if (!phys) return 0;
  // The search for a duplicate comes before the test for a full table, so an address already held
  // still returns 1 when all 16 slots are taken.
  for (int i = 0; i < s_pc_probe_n; i++)
    if (s_pc_probe[i].pc == phys) return 1;
  if (s_pc_probe_n >= 16) return 0;
  s_pc_probe[s_pc_probe_n] = PcProbeSlot{};
  s_pc_probe[s_pc_probe_n++].pc = phys;
  return 1;
}

// Adds preset 1 to 5 to whatever the table already holds. Any number outside 2..5 falls back to
// the first list, and addresses that find no free slot are dropped silently.
void probe_add_preset(int which) {
  const u32 *list = kPresetA;
  // The length is taken from each array itself, since the pointer no longer carries it.
  size_t n = sizeof kPresetA / sizeof kPresetA[0];
  switch (which) {
    case 2: list = kPresetB, n = sizeof kPresetB / sizeof kPresetB[0]; break;
    case 3: list = kPresetC, n = sizeof kPresetC / sizeof kPresetC[0]; break;
    case 4: list = kPresetD, n = sizeof kPresetD / sizeof kPresetD[0]; break;
    case 5: list = kPresetE, n = sizeof kPresetE / sizeof kPresetE[0]; break;
    default: break;
  }
  for (size_t i = 0; i < n; i++) probe_add(list[i]);
}

// Disarms and empties the table and the samples. It leaves s_pc_probe_sample_max alone, so callers
// that arm set it themselves.
void probe_reset() {
  s_pc_probe_armed = 0;
  std::memset(s_pc_probe, 0, sizeof s_pc_probe);
  std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
  s_pc_probe_n = 0;
  s_pc_probe_sample_n = 0;
}

// One record shape for all three traces. The GP1 form of the dump leaves out addr, a2, a3, i_stat,
// i_mask and w.
struct AccessTraceEntry {
  u64 seq;
  u32 addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
  u8 w;
};
// A ring with its position: seq counts every record taken since the last clear, head is the slot
// to be written next. The size must be a power of two, because the dump wraps indexes with size -
// 1.
struct AccessTrace {
  AccessTraceEntry *ring;
  u32 size;
  u64 seq;
  u32 head;
};
AccessTrace s_mmio_trace{nullptr, 262144, 0, 0};
AccessTrace s_mmio_rtrace{nullptr, 262144, 0, 0};
AccessTrace s_gp1_trace{nullptr, 524288, 0, 0};

struct RangeSlot {
  u32 lo, hi;
};
// Bounds are stored as physical addresses; the first s_mmio_rtrace_range_count entries are in use.
RangeSlot s_mmio_rtrace_ranges[8];
int s_mmio_rtrace_range_count = 0;

// Empties the records but keeps the ring's memory. seq and head go back to 0 together because the
// dump expects an unfilled ring to start at slot 0.
void trace_clear(AccessTrace &t) {
  if (t.ring) std::memset(t.ring, 0, sizeof(AccessTraceEntry) * t.size);
  t.seq = 0;
  t.head = 0;
}

int hex_key(const char *line, const char *key, u32 *out) { return dbg_get_hex_arg(line, key, out); }

// The window walk shared by the three dumps; addr_filter null = no address filter.
void dump_access_trace(int id, const AccessTrace &t, const u32 *addr_filter, int frame_lo, int frame_hi, int count,
                       int newest, bool gp1) {
  // A null ring counts as zero records, so the loop below never indexes it.
  const u64 total = t.ring ? t.seq : 0;
  const u32 avail = total < t.size ? static_cast<u32>(total) : t.size;
  // Allows 512 bytes for each requested entry plus 256. The loop stops once fewer than about 256
  // bytes of that are left, so the reply can end before count is reached.
  const size_t cap = static_cast<size_t>(count) * 512 + 256;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%u,\"entries\":[", id, total, avail);
  // Until the ring has filled once, the oldest record is in slot 0. After that it is in the slot
  // at head, which would be overwritten next.
  const u32 oldest = total < t.size ? 0 : t.head;
  u32 emitted = 0;
  for (u32 i = 0; i < avail && emitted < static_cast<u32>(count) && s.size() + 256 < cap; i++) {
    // The mask wraps both directions. With size 262144 and head 0, the newest record is at (0 +
    // 262144 - 1) & 262143 = 262143; with oldest 10 and i 262140, the index is 262150 & 262143 =
    // 6.
    const u32 idx = newest ? (t.head + t.size - 1 - i) & (t.size - 1) : (oldest + i) & (t.size - 1);
    const AccessTraceEntry &e = t.ring[idx];
    // Records rejected by a filter don't count towards count, so the walk goes on until enough
    // match or the ring is exhausted.
    if (addr_filter && e.addr != *addr_filter) continue;
    // A negative bound switches its test off; otherwise both frame bounds are inclusive.
    if (frame_lo >= 0 && static_cast<int>(e.frame) < frame_lo) continue;
    if (frame_hi >= 0 && static_cast<int>(e.frame) > frame_hi) continue;
    if (gp1)
      reply_appendf(s,
                    "%s{\"seq\":%" PRIu64 ",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                    "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                    "\"frame\":%u}",
                    emitted ? "," : "", e.seq, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr, e.epc, e.frame);
    else
      reply_appendf(s,
                    "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                    "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                    "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                    emitted ? "," : "", e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3,
                    e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.w);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%u}", emitted);
  debug_server_send_line(s.c_str());
}

void mmio_like_dump(int id, const char *line, const AccessTrace &t) {
  u32 addr = 0;
  // Whether the key was present is kept apart from its value, so address 0 can be asked for as a
  // filter.
  const bool by_addr = hex_key(line, "addr", &addr) != 0;
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  const int count = reply_clamp(json_get_int(line, "count", 65536), 1, 262144);
  dump_access_trace(id, t, by_addr ? &addr : nullptr, frame_lo, frame_hi, count, json_get_int(line, "newest", 0), false);
}

}  // namespace

// Adds a list separated by commas, spaces, tabs or newlines and returns how many items are held
// afterwards. An address that was already in the table is counted too.
int pc_probe_parse_list(const char *text) {
  if (!text) return 0;
  char buf[512];
  // strtok_r writes into its input, so it gets a copy. Text beyond 511 characters is dropped.
  std::snprintf(buf, sizeof buf, "%s", text);
  int accepted = 0;
  char *save = nullptr;
  for (char *item = strtok_r(buf, ", \t\n", &save); item; item = strtok_r(nullptr, ", \t\n", &save)) {
    // Base 0 lets the prefix decide: 0x is read as hexadecimal, a leading 0 as octal, and anything
    // else as decimal.
    const u32 v = static_cast<u32>(std::strtoul(item, nullptr, 0));
    // Text that isn't a number parses as 0 and is skipped here like a zero address.
    if (!(v & kPhys)) continue;
    accepted += probe_add(v);
  }
  return accepted;
}

void probes_init_from_env() {
  const char *qm = std::getenv("PSX_QM_INTRO_PROBE");
  const char *list = std::getenv("PSX_PC_PROBE");
  // A value whose first character is 0 means off, whatever follows it.
  const bool want_qm = qm && qm[0] && qm[0] != '0';
  const bool want_list = list && list[0];
  if (want_qm || want_list) {
    // One reset comes before both sources, so the preset and the list end up in the same table,
    // the preset first.
    probe_reset();
    s_pc_probe_sample_max = 48;
    if (want_qm) probe_add_preset(static_cast<int>(std::strtol(qm, nullptr, 0)));
    if (want_list) pc_probe_parse_list(list);
    if (s_pc_probe_n > 0) {
      s_pc_probe_armed = 1;
      std::printf("vantrel: pc_probe armed (%d pcs)\n", s_pc_probe_n);
      std::fflush(stdout);
    }
  }
  trace_clear(s_mmio_trace);
  trace_clear(s_mmio_rtrace);
  trace_clear(s_gp1_trace);
  // These take two of the eight slots, leaving six for handle_rtrace_arm.
  s_mmio_rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
  s_mmio_rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
  s_mmio_rtrace_range_count = 2;
}

void handle_pc_probe_arm(int id, const char *line) {
  const int n = reply_clamp(json_get_int(line, "n", 32), 1, 64);
  const int qm = json_get_int(line, "qm_intro", 0);
  // The old probes are gone before the request is checked, so a request that names no usable
  // address leaves the probes empty and disarmed.
  probe_reset();
  s_pc_probe_sample_max = static_cast<u32>(n);
  if (qm != 0) probe_add_preset(qm);
  char pcs[512];
  if (json_get_str(line, "pcs", pcs, sizeof pcs) && pcs[0]) pc_probe_parse_list(pcs);
  if (s_pc_probe_n == 0) return dbg_reply_error(id, "pc_probe_arm needs pcs=... and/or qm_intro=1..5");
  s_pc_probe_armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qm_intro\":%d}", id,
                        s_pc_probe_n, s_pc_probe_sample_max, qm);
}

// Sends one JSON object in several pieces: the header and slots, then the samples, then the
// closing brackets. The order of the calls is what makes it valid.
void handle_pc_probe_dump(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                        s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
  for (int i = 0; i < s_pc_probe_n; i++) {
    const PcProbeSlot &p = s_pc_probe[i];
    debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%" PRIu64 ",\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                          "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                          "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                          i ? "," : "", p.pc, p.count, p.t0_zero, p.t0_nonzero, p.last_t0, p.last_fp, p.last_v0,
                          p.last_mode, p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  // The second test keeps the read inside the array even if the sample count runs past 64.
  for (u32 i = 0; i < s_pc_probe_sample_n && i < 64; i++) {
    const PcProbeSample &p = s_pc_probe_samples[i];
    debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                          "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                          i ? "," : "", p.pc, p.frame, p.t0, p.fp, p.v0, p.mode, p.depth, p.ot_base, p.ot_index);
  }
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char *) {
  probe_reset();
  dbg_reply_ok(id);
}

void handle_mmio_dump(int id, const char *line) { mmio_like_dump(id, line, s_mmio_trace); }

void handle_mmio_clear(int id, const char *) {
  trace_clear(s_mmio_trace);
  dbg_reply_ok(id);
}

void handle_rtrace_dump(int id, const char *line) { mmio_like_dump(id, line, s_mmio_rtrace); }

// Empties the records and leaves the armed ranges in place.
void handle_rtrace_clear(int id, const char *) {
  trace_clear(s_mmio_rtrace);
  dbg_reply_ok(id);
}

void handle_rtrace_arm(int id, const char *line) {
  if (s_mmio_rtrace_range_count >= 8) return dbg_reply_error(id, "max ranges reached");
  u32 lo = 0, hi = 0;
  if (!hex_key(line, "lo", &lo)) return dbg_reply_error(id, "missing lo");
  if (!hex_key(line, "hi", &hi)) return dbg_reply_error(id, "missing hi");
  // A slot is claimed after both bounds have parsed, so a failed request doesn't use one up.
  const int slot = s_mmio_rtrace_range_count++;
  s_mmio_rtrace_ranges[slot] = {lo & kPhys, hi & kPhys};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

void handle_rtrace_ranges(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
  for (int i = 0; i < s_mmio_rtrace_range_count; i++) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                          s_mmio_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char *) {
  // With 262150 records taken, the oldest number still held is 6 and the newest 262149. With none
  // taken, both read 0.
  const u64 total = s_mmio_rtrace.seq;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%d,\"oldest_seq\":%" PRIu64
                        ",\"newest_seq\":%" PRIu64 ",\"ranges\":%d}",
                        id, total, 262144, total >= 262144 ? total - 262144 : 0, total ? total - 1 : 0,
                        s_mmio_rtrace_range_count);
}

void handle_gp1_dump(int id, const char *line) {
  // The defaults let through frames 0 to 2147483647, both included.
  const int frame_lo = json_get_int(line, "frame_lo", 0), frame_hi = json_get_int(line, "frame_hi", 2147483647);
  const int count = reply_clamp(json_get_int(line, "count", 4096), 1, 524288);
  dump_access_trace(id, s_gp1_trace, nullptr, frame_lo, frame_hi, count, json_get_int(line, "newest", 0), true);
}

void handle_capture_freeze(int id, const char *line) {
  // Without a frame, or with a negative one, the command just reports. Frame 0 removes the freeze.
  const int frame = json_get_int(line, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = static_cast<u32>(frame);
  const u32 cur = static_cast<u32>(s_frame_count);
  // Frozen from the stored frame onwards: with 100 stored, frame 99 gives 0 and frame 100 gives 1.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                        g_capture_freeze_frame, cur, g_capture_freeze_frame && cur >= g_capture_freeze_frame ? 1 : 0);
}
