/*
 * Each note of a call to a watched target updates running totals for the current frame, adds a
 * record to the detail ring, and may then trip the halt. No hook marks the end of a frame: the
 * first watched crossing with a new frame number closes the previous frame by pushing its totals
 * into the summary ring. Both rings are indexed by counters that only grow, taken modulo the ring
 * size, and the report uses these to find the oldest kept entry. The watch list and the thresholds
 * are read from the environment lazily, inside the note itself.
 */
#include "overlay/lockstep/xprobe.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"

int g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;
int g_xprobe_env_done = 0;
int g_mixed_depth = 0;

namespace {

// 0x8001A954 is the one translated routine the probe counts apart from every other target.
constexpr u32 kA954 = 0x0001A954u;
// Index of "RES" in kOps, and the op that every record made by dirty_ram_xprobe_call_note carries.
constexpr u32 kOpRes = 6;

struct XSummary {
  u32 frame, crossings, a954, depth_max, stk_kb;
  u64 cycles;
};
struct XDetail {
  u32 frame;
  u64 cycle;
  u32 src, tgt, ds, sp, ra, stk_kb, ist, imk;
  u16 depth;
  u8 op, site;
};

// Addresses are kept with the top three bits cleared, so 0x8001A954 and 0xA001A954 both match as
// 0x0001A954.
u32 s_xprobe_watch[XPROBE_WATCH_MAX];
int s_xprobe_watch_n = 0, s_xprobe_watch_env_done = 0;
int s_xprobe_tripped = 0;
u32 s_xprobe_trip_frame = 0;

// -1 means no crossing yet. The signed 64-bit type keeps that apart from every u32 frame number.
i64 s_xf_frame = -1;
u32 s_xf_crossings = 0, s_xf_a954 = 0, s_xf_depth_max = 0, s_xf_stk_max_kb = 0;
u64 s_xf_cyc_start = 0;
i64 s_xf_first_depth_frame = -1;
u64 s_xf_first_depth_cycle = 0;

XSummary g_xsum[XPROBE_SUMMARY_RING];
u64 g_xsum_seq = 0;
XDetail *g_xdet = nullptr;  // allocated on the first crossing
u64 g_xdet_seq = 0;

void (*s_halt)(const char *) = psx_fatal_halt;

const char *const kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Base 0 lets the prefix choose the radix, so hex needs 0x: "0x8001A954,0x80046264" gives two
// entries, but "8001A954" gives decimal 8001 and then stops at the A. Numbers past the 32nd are
// ignored.
void parse_list(const char *text) {
  s_xprobe_watch_n = 0;
  if (!text) return;
  const char *p = text;
  while (s_xprobe_watch_n < XPROBE_WATCH_MAX) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
    if (*p < '0' || *p > '9') break;  // the list ends at the first text that is no number
    char *end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p) break;
    s_xprobe_watch[s_xprobe_watch_n++] = static_cast<u32>(v) & 0x1FFFFFFFu;
    p = end;
  }
}

// The variable is looked up once, and only fills an empty list.
void read_env_list() {
  if (s_xprobe_watch_env_done) return;
  s_xprobe_watch_env_done = 1;
  if (s_xprobe_watch_n == 0) parse_list(std::getenv("PSX_XPROBE_WATCH"));
}

// An unset or empty variable keeps the armed value.
void env_int(const char *name, int *out) {
  const char *v = std::getenv(name);
  if (v && *v) *out = std::atoi(v);
}

// Runs once, at the first recorded crossing, so a variable that is set replaces a value armed
// before then, while values armed later stand.
void read_env_thresholds() {
  if (g_xprobe_env_done) return;
  g_xprobe_env_done = 1;
  env_int("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
  env_int("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
  env_int("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
}

bool watched(u32 phys) {
  for (int i = 0; i < s_xprobe_watch_n; ++i)
    if (s_xprobe_watch[i] == phys) return true;
  return false;
}

// The cycle figure runs from the frame's first crossing to now, which is the next active frame's
// first crossing or the moment of a report.
void push_summary(u64 now) {
  if (s_xf_frame < 0) return;
  g_xsum[g_xsum_seq % XPROBE_SUMMARY_RING] = {static_cast<u32>(s_xf_frame), s_xf_crossings, s_xf_a954,
                                             s_xf_depth_max, s_xf_stk_max_kb, now - s_xf_cyc_start};
  ++g_xsum_seq;
}

// Bounded appends: the text never passes the buffer, and the writer knows how much is left.
struct Out {
  char *buf;
  int size, n;
  int left() const { return size - n; }
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + n, static_cast<size_t>(size - n), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted. With size 10, n 4 and w 9, n
    // becomes 9, on the terminator, and later puts do nothing.
    if (w > 0) n += w < size - n ? w : size - n - 1;
  }
};

void put_detail(Out &o, const XDetail &d, const char *sep, bool with_irq) {
  o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        sep, d.frame, static_cast<unsigned long long>(d.cycle), d.op < 7 ? kOps[d.op] : "?", d.site, d.src, d.tgt,
        d.ds, d.sp, d.ra, d.depth, d.stk_kb);
  if (with_irq) o.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.ist, d.imk);
  o.put("}");
}

}  // namespace

void dirty_ram_xprobe_call_note(const PsxCpuContext *ctx, u32 target, u32 return_address, int phase) {
  read_env_list();
  const u32 t = target & 0x1FFFFFFFu;
  if (s_xprobe_watch_n == 0 || !watched(t)) return;
  if (!g_xdet) {
    // If the allocation fails the crossing goes uncounted, and the next one tries again.
    g_xdet = static_cast<XDetail *>(std::calloc(XPROBE_DETAIL_RING, sizeof(XDetail)));
    if (!g_xdet) return;
  }
  const u64 now = psx_get_cycle_count();
  const i64 frame = static_cast<i64>(static_cast<u32>(s_frame_count));
  const u32 depth = static_cast<u32>(g_mixed_depth < 0 ? 0 : g_mixed_depth);
  if (frame == s_xf_frame) {
    ++s_xf_crossings;
    if (t == kA954) ++s_xf_a954;
    if (depth > s_xf_depth_max) s_xf_depth_max = depth;
  } else {
    // Must come before the totals are restarted below, since it reads them.
    push_summary(now);
    s_xf_frame = frame;
    s_xf_crossings = 1;
    s_xf_a954 = t == kA954 ? 1 : 0;
    s_xf_depth_max = depth;
    s_xf_stk_max_kb = 0;
    s_xf_cyc_start = now;
  }
  if (depth && s_xf_first_depth_frame < 0) {
    s_xf_first_depth_frame = frame;
    s_xf_first_depth_cycle = now;
  }
  XDetail &d = g_xdet[g_xdet_seq % XPROBE_DETAIL_RING];
  ++g_xdet_seq;
  d.frame = static_cast<u32>(frame);
  d.cycle = now;
  d.src = return_address;
  d.tgt = target;
  // By the MIPS calling convention this is the first argument (a0) before the call and the result
  // (v0) after it.
  d.ds = ctx ? (phase ? ctx->gpr[2] : ctx->gpr[4]) : 0;
  d.sp = ctx ? ctx->gpr[29] : 0;
  d.ra = ctx ? ctx->gpr[31] : 0;
  d.stk_kb = 0;
  d.ist = i_stat;
  d.imk = i_mask;
  d.depth = static_cast<u16>(depth > 0xFFFFu ? 0xFFFFu : depth);
  d.op = kOpRes;
  // Site 20 marks the record made before the call, 21 the one made after it.
  d.site = static_cast<u8>(20 + phase);

  read_env_thresholds();
  // Checked after the record is stored, so the crossing that trips is itself in the detail ring.
  if (s_xprobe_tripped || frame < g_xprobe_warmup) return;
  // Both phases count, so a call noted before and after adds two: with a trip of 100, the 101st
  // note, at the start of the 51st such call, halts.
  if (g_xprobe_frame_trip > 0 && s_xf_crossings > static_cast<u32>(g_xprobe_frame_trip)) {
    // Latched before the halt, so a halt function that returns is not called again until the probe
    // is re-armed.
    s_xprobe_tripped = 1;
    s_xprobe_trip_frame = static_cast<u32>(frame);
    s_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
           "\xE2\x80\x94 see xprobe rings)");
  }
}

// The current frame's count is kept, so a lower threshold can trip at the very next watched
// crossing.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
  s_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char *list) {
  // Keeps the environment from refilling a list that was deliberately emptied.
  s_xprobe_watch_env_done = 1;
  parse_list(list);
}

int dirty_ram_xprobe_watch_count() { return s_xprobe_watch_n; }

int dirty_ram_xprobe_watch_get(int index, u32 *addr) {
  if (index < 0 || index >= s_xprobe_watch_n) return 0;
  if (addr) *addr = s_xprobe_watch[index];
  return 1;
}

int dirty_ram_xprobe_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Adds the unfinished frame without restarting its totals, so one frame can appear several times
  // in the summary, the latest entry being the fullest.
  push_summary(psx_get_cycle_count());
  Out o{buffer, size, 0};
  buffer[0] = '\0';
  // Until a nonzero depth is seen, first_depth_frame prints as 4294967295, the u32 form of -1.
  o.put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_xprobe_tripped, s_xprobe_trip_frame, g_mixed_depth, static_cast<u32>(s_xf_first_depth_frame),
        static_cast<unsigned long long>(s_xf_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb,
        g_xprobe_warmup);

  const u64 det_n = g_xdet_seq < XPROBE_DETAIL_RING ? g_xdet_seq : XPROBE_DETAIL_RING;
  const u64 det_first = g_xdet_seq - det_n;
  o.put("    \"watched\": [");
  int k = 0;
  // The margin of 240 bytes holds a whole record, so none is cut in the middle.
  for (u64 s = det_first; g_xdet && s < g_xdet_seq && o.left() > 240; ++s) {
    const XDetail &d = g_xdet[s % XPROBE_DETAIL_RING];
    if (d.op != kOpRes && !watched(d.tgt & 0x1FFFFFFFu)) continue;
    put_detail(o, d, k++ ? "," : "", false);
  }
  o.put("],\n    \"summary\": [");
  const u64 sum_n = g_xsum_seq < XPROBE_SUMMARY_RING ? g_xsum_seq : XPROBE_SUMMARY_RING;
  k = 0;
  for (u64 s = g_xsum_seq - sum_n; s < g_xsum_seq && o.left() > 160; ++s) {
    const XSummary &e = g_xsum[s % XPROBE_SUMMARY_RING];
    o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", k++ ? "," : "", e.frame,
          e.crossings, e.a954, static_cast<int>(e.depth_max), e.stk_kb, static_cast<unsigned long long>(e.cycles));
  }
  o.put("],\n    \"detail\": [");
  // From 24 crossings before the current frame's first one, so the lead-up to the frame shows.
  const u32 cur = static_cast<u32>(s_frame_count);
  u64 start = g_xdet_seq >= 24 ? g_xdet_seq - 24 : 0;
  for (u64 s = det_first; g_xdet && s < g_xdet_seq; ++s)
    if (g_xdet[s % XPROBE_DETAIL_RING].frame == cur) {
      // If the frame's first record is number 100, output starts at 76; if it is within 24 of the
      // oldest kept one, it starts at that oldest. With no record for this frame, the last 24 are
      // shown.
      start = s >= det_first + 24 ? s - 24 : det_first;
      break;
    }
  if (start < det_first) start = det_first;
  k = 0;
  for (u64 s = start; g_xdet && s < g_xdet_seq && o.left() > 240; ++s)
    put_detail(o, g_xdet[s % XPROBE_DETAIL_RING], k++ ? "," : "", true);
  o.put("]\n  }");
  return o.n;
}

void xprobe_set_halt_for_tests(void (*halt)(const char *reason)) { s_halt = halt ? halt : psx_fatal_halt; }

// The detail buffer stays allocated and its old records become unreachable through the zeroed
// counter. The halt function is left as set.
void xprobe_reset_for_tests() {
  g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
  g_xprobe_env_done = 0;
  g_mixed_depth = 0;
  s_xprobe_watch_n = 0;
  s_xprobe_watch_env_done = 0;
  s_xprobe_tripped = 0;
  s_xprobe_trip_frame = 0;
  s_xf_frame = -1;
  s_xf_crossings = s_xf_a954 = s_xf_depth_max = s_xf_stk_max_kb = 0;
  s_xf_cyc_start = 0;
  s_xf_first_depth_frame = -1;
  s_xf_first_depth_cycle = 0;
  g_xsum_seq = 0;
  g_xdet_seq = 0;
}
