// Widescreen diagnostics: the census of drawn primitives, the backdrop ring, the debug snapshot
// and the backdrop debug gate that overrides the backdrop decision while tuning a game.
#include <cstdio>
#include <cstdlib>

#include "core/dump_paths.h"
#include "core/memory.h"
#include "gpu/gpu_internal.h"
#include "gpu/widescreen/ws_internal.h"
#include "gpu/ws_diag.h"

namespace {

// Records what the widescreen code sees while drawing and hands it out for inspection. Census
// calls copy the current GP0 command and its context into a large ring, and the dump writes a
// frame range of it as CSV; a smaller ring of backdrop events is printed as JSON. The debug gate
// can answer for a primitive and counts its matches, which the snapshot call publishes. The last
// function gathers widescreen state kept elsewhere into one struct.
struct CensusRecord {
  u32 frame;
  u32 src;
  i16 cam_x, cam_y;
  i16 x, y;
  i16 xmin, xmax;
  i16 base_x;
  u8 opcode;
  u8 tagged;
};
static_assert(sizeof(CensusRecord) == 24, "census records are 24 bytes");

// Must stay a power of two, because slots are picked with a mask. At 24 bytes a record the ring
// takes 48 MiB, so it is allocated only when the first primitive is recorded.
constexpr u64 kCensusSlots = 2097152;
int ws_census_on = 1;
CensusRecord *ws_census = nullptr;
// Counts all records written and does not wrap with the ring: at 2097155 the oldest record still
// held is number 3.
u64 ws_census_seq = 0;

struct BdEvent {
  u32 frame, pc;
  i32 o, fin;
  u32 base, dl;
  i32 k, wc, ext, cam, cnt;
};
BdEvent s_bd_ring[512];
u32 s_bd_ring_seq = 0;

int g_dbg_mode = 0;
u32 g_dbg_lo = 0, g_dbg_hi = 0;
u16 g_dbg_clut = 0;
// The s_ pair counts up while the gate runs; the g_ pair holds the totals of the last snapshot, so
// readers never get a half-counted frame.
u32 s_dbg_match_n = 0, s_dbg_match_tagged = 0, g_dbg_match_n = 0, g_dbg_match_tagged = 0;
u32 g_bdg_src_lo = 0, g_bdg_src_hi = 0, bdg_src_frame = static_cast<u32>(-1);

// Sign-extends the low 11 bits of a packed vertex word and drops the rest: 0x3FF gives 1023, 0x400
// gives -1024, 0x7FF gives -1.
i16 sext11(u32 v) { return static_cast<i16>(static_cast<i32>(v << 21) >> 21); }

}  // namespace

// --- Census --------------------------------------------------------------------------------------

void gpu_ws_census_set(int flag) { ws_census_on = flag != 0; }
u64 gpu_ws_census_seq() { return ws_census_seq; }

void ws_census_record(u8 op) {
  if (!ws_census_on) return;
  if (!ws_census) {
    ws_census = static_cast<CensusRecord *>(std::calloc(kCensusSlots, sizeof(CensusRecord)));
    if (!ws_census) {
      // Stops a new allocation attempt on each later primitive; gpu_ws_census_set(1) allows
      // another try.
      ws_census_on = 0;
      return;
    }
  }
  const u32 *c = g_gpu.gp0_cmd_buf;
  CensusRecord &r = ws_census[ws_census_seq & (kCensusSlots - 1)];
  r.frame = ws_frame();
  r.src = static_cast<u32>(g_gpu.gp0_cmd_source_addr);
  r.cam_x = static_cast<i16>(psx_read_half(0x1F800176));
  r.cam_y = static_cast<i16>(psx_read_half(0x1F800186));
  r.x = sext11(c[1]);
  r.y = sext11(c[1] >> 16);
  // Opcodes from 0x40 up keep this, so a rectangle's width is not in its record.
  r.xmin = r.xmax = r.x;
  if (op < 0x40) {
    // Vertex words of the polygon: stride 1 plus one per texture and per colour word.
    const int stride = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
    const int n = (op & 8) ? 4 : 3;
    for (int i = 1; i < n; i++) {
      // For opcode 0x2C the stride is 2 and X comes from words 1, 3, 5 and 7; for 0x3C it is 3 and
      // the words are 1, 4, 7 and 10.
      const i16 x = sext11(c[1 + i * stride]);
      r.xmin = x < r.xmin ? x : r.xmin;
      r.xmax = x > r.xmax ? x : r.xmax;
    }
  }
  r.base_x = static_cast<i16>(g_gpu.draw_area_left);
  r.opcode = op;
  r.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
  ws_census_seq++;
}

namespace {

struct CensusDumpJob {
  u32 first, last;
  int rows;
};

int write_census(std::FILE *f, void *user) {
  CensusDumpJob &job = *static_cast<CensusDumpJob *>(user);
  std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
  const u64 n = ws_census_seq < kCensusSlots ? ws_census_seq : kCensusSlots;
  // Starts at the oldest record still held, so rows come out in recording order.
  for (u64 i = ws_census_seq - n; i < ws_census_seq; i++) {
    const CensusRecord &r = ws_census[i & (kCensusSlots - 1)];
    if (r.frame < job.first || r.frame > job.last) continue;
    std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y,
                 r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
    job.rows++;
  }
  return 1;
}

}  // namespace

// A census that never recorded has nothing to show: no file is made. A dump replaces the file
// whole, so a failed one leaves the previous dump as it was.
int gpu_ws_census_dump(u32 first, u32 last, const char *path) {
  if (!path) return -1;
  // The result is the row count or -1 on failure. A range that matches no record also gives 0, but
  // then a file with just the header line is written.
  if (!ws_census || ws_census_seq == 0) return 0;
  CensusDumpJob job{first, last, 0};
  if (!dbg_write_file_atomic(path, write_census, &job)) return -1;
  return job.rows;
}

// --- Backdrop ring -------------------------------------------------------------------------------

void psx_ws_backdrop_ring_note(u32 pc, i32 kind, i32 wc, i32 o, i32 fin, i32 ext, i32 cam, i32 cnt,
                               u32 base, u32 dl) {
  s_bd_ring[s_bd_ring_seq & 0x1FF] = BdEvent{ws_frame(), pc, o, fin, base, dl, kind, wc, ext, cam, cnt};
  s_bd_ring_seq++;
}

// Writes a fragment without enclosing braces, which the caller has to supply. Returns the text
// length plus one for the terminator, or 0 without a usable buffer.
int psx_ws_backdrop_ring_json(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = 0;
  auto put = [&](const char *fmt, auto... args) {
    if (n >= size) return;
    const int r = std::snprintf(buf + n, static_cast<size_t>(size - n), fmt, args...);
    // snprintf reports the length it wanted, so n is clamped to stay on the terminator when text
    // was cut.
    if (r > 0) n = n + r < size ? n + r : size - 1;
  };
  const u32 seq = s_bd_ring_seq;
  const int count = seq < 512 ? static_cast<int>(seq) : 512;
  put("\"seq\":%u,\"n\":%d,\"ents\":[", seq, count);
  // In a full ring the oldest event sits in the slot to be overwritten next: with seq 515 reading
  // starts at slot 3.
  const u32 start = seq > 511 ? (seq - 512) & 0x1FF : 0;
  // An entry takes at most 178 characters, so stopping below 200 free bytes keeps entries whole
  // and leaves room for the closing bracket. A small buffer loses the newest events.
  for (int i = 0; i < count && size - n >= 200; i++) {
    const BdEvent &e = s_bd_ring[(start + static_cast<u32>(i)) & 0x1FF];
    put("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
        "\"base\":\"%08x\",\"dl\":\"%08x\"}",
        i ? "," : "", e.frame, e.pc, e.k, e.wc, static_cast<i16>(e.o), static_cast<i16>(e.fin), e.ext, e.cam,
        e.cnt, e.base, e.dl);
  }
  put("]");
  return n + 1;
}

// --- Debug gate and backdrop query range ---------------------------------------------------------

void gpu_ws_set_dbg_gate(int mode, u32 lo, u32 hi, u16 clut) {
  g_dbg_mode = mode;
  // The bounds are compared with addresses masked to 29 bits, so they must come without segment
  // bits: 0x80012340 is given as 0x00012340.
  g_dbg_lo = lo;
  g_dbg_hi = hi;
  g_dbg_clut = clut;
}

void gpu_ws_get_dbg_gate(int *mode, u32 *lo, u32 *hi, u16 *clut) {
  if (mode) *mode = g_dbg_mode;
  if (lo) *lo = g_dbg_lo;
  if (hi) *hi = g_dbg_hi;
  if (clut) *clut = g_dbg_clut;
}

void gpu_ws_dbg_gate_counts(u32 *matches, u32 *tagged) {
  if (matches) *matches = g_dbg_match_n;
  if (tagged) *tagged = g_dbg_match_tagged;
}

// Belongs once at each frame boundary, since the published counts cover the stretch between the
// last two calls.
void psx_ws_dbg_gate_frame_snapshot() {
  g_dbg_match_n = s_dbg_match_n;
  g_dbg_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
}

// Returns 0 and leaves *answer untouched while the gate is off, so the caller must then use its
// own decision; otherwise returns 1 with the verdict in *answer.
int ws_dbg_gate_decide(u8 op, int *answer) {
  if (g_dbg_mode == 0) return 0;
  const u32 *c = g_gpu.gp0_cmd_buf;
  const bool T = (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67);
  const bool tagged = psx_ws_prim_is_tagged() != 0;
  const u32 a = static_cast<u32>(ws_packet_addr()) & 0x1FFFFFFFu;
  bool match = false;
  switch (g_dbg_mode) {
    case 1: match = g_dbg_lo < g_dbg_hi && a >= g_dbg_lo && a <= g_dbg_hi; break;
    case 2: match = T && static_cast<u16>(c[2] >> 16) == g_dbg_clut; break;
    case 3: match = T && ((c[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
    case 4: match = tagged; break;
    case 5: match = T && !tagged; break;
    case 6: match = T; break;
    case 7: match = true; break;
    case 8: match = !T; break;
    // An unknown mode matches nothing but still overrides, giving the answer 0.
    default: break;
  }
  if (match) {
    s_dbg_match_n++;
    if (tagged) s_dbg_match_tagged++;
  }
  *answer = match ? 1 : 0;
  return 1;
}

void ws_bdg_src_note(i32 addr) {
  const u32 f = ws_frame(), a = static_cast<u32>(addr);
  // The first note of a frame restarts the range; hi drops to 0 so that the maximum below lifts it
  // to the same address. Notes of 0x100 and 0x80 give 0x80 to 0x100.
  if (bdg_src_frame != f) {
    bdg_src_frame = f;
    g_bdg_src_lo = a;
    g_bdg_src_hi = 0;
  }
  g_bdg_src_lo = a < g_bdg_src_lo ? a : g_bdg_src_lo;
  g_bdg_src_hi = a > g_bdg_src_hi ? a : g_bdg_src_hi;
}

// Gives the range of the last frame that had a note, which may be older than the current frame.
void gpu_ws_backdrop_query_range(u32 *lo, u32 *hi) {
  if (lo) *lo = g_bdg_src_lo;
  if (hi) *hi = g_bdg_src_hi;
}

// --- Snapshot ------------------------------------------------------------------------------------

void gpu_ws_get_debug(gpu_ws_debug_info *out) {
  if (!out) return;
  *out = gpu_ws_debug_info{};
  const u32 f = ws_frame();
  out->configured = ws_squashing();
  out->active = out->configured && !gpu_ws_present_native_43();
  // With state values configured, the guest word alone decides; the activity stamps are not
  // consulted.
  if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0) {
    const u32 v = psx_read_word(ws_gameplay_state_addr);
    for (i32 i = 0; i < ws_gameplay_state_value_count; i++) out->game_mode |= ws_gameplay_state_values[i] == v;
  } else {
    // The unsigned difference survives a wrap of the frame counter: a tag stamp of 0xFFFFFFFF is 2
    // frames old at frame 1 and still counts.
    out->game_mode = ws_full_2d || (ws_gte_game_mode_cfg && f - ws_last_gte_stamp <= 45) ||
                     f - ws_last_tag_stamp <= 2;
  }
  out->present_native_43 = gpu_ws_present_native_43();
  out->x_margin = psx_ws_x_margin();
  out->activation_margin = psx_ws_activation_margin();
  out->xnum = ws_xnum;
  out->xden = ws_xden;
  out->mode = ws_mode;
  out->nw_extra = ws_mode == 2 && !out->present_native_43 ? 2 * ws_nw_configured_offset() : 0;
  out->cur_frame = s_frame_count;
  out->last_tag_frame = ws_last_tag_stamp;
  out->last_3d_frame = ws_last_3d_stamp;
  out->gte_verts = ws_gte_prev_verts;
  out->last_world3d_frame = ws_sust_world3d_stamp;
  out->ovh_prims = ws_ovh_prev;
  out->last_ovh_frame = ws_sust_ovh_stamp;
  out->auto_ui_configured = ws_auto_ui_squash;
  out->auto_ui_dense = ws_auto_ui_dense;
  out->auto_ui_ot_rank = ws_ui_prepass_rank;
  out->auto_ui_candidates = ws_auto_ui_candidate_count;
  out->auto_ui_transforms = ws_auto_ui_transform_count;
  u64 cone[8];
  ws_aspect_cone_stats(cone, out->cone_queue_highwater);
  out->cone_calls = cone[0];
  out->cone_identity_43 = cone[1];
  out->cone_vanilla_keep = cone[2];
  out->cone_visible_keep = cone[3];
  out->cone_guard_keep = cone[4];
  out->cone_hysteresis_keep = cone[5];
  out->cone_outside_reject = cone[6];
  out->cone_queue_reject = cone[7];
  ws_angle_stats(&out->angle_calls, &out->angle_identity_43, &out->angle_max_vanilla, &out->angle_max_widened);
}
