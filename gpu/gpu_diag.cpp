// GPU diagnostics: the GP0 command ring, command counters, transfer histories and the shaded
// quad capture.
#include "gpu/gpu_diag.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/debug_state.h"
#include "core/frame_counter.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"

namespace {

// Must stay a power of two: slot numbers are wrapped by masking with the size minus one.
constexpr u32 GP0_RING_SIZE = 1u << 20;
// Must match the length of cmd in gp0_ring_entry; of a longer command only the first 12 words are
// kept.
constexpr int GP0_RING_WORDS = 12;
// Both transfer histories keep the first transfers of the run and then stop, unlike the ring,
// which overwrites its oldest entries.
constexpr int A0_HISTORY = 128;
constexpr int C0_HISTORY = 32;
constexpr int SQ_CAPTURE = 32;
// Where a CPU store to GP0 comes from.
constexpr u32 GP0_PORT_ADDR = 0x1F801810u;
// The game's code lies here; a stacked word inside it right after a call is a return address.
constexpr u32 CODE_LO = 0x80010000u, CODE_HI = 0x8011FFFFu;

u64 gp0_nop_count = 0, gp0_fill_count = 0, gp0_draw_count = 0, gp0_env_count = 0, gp0_copy_count = 0;
u32 gp0_opcode_count[256];

// The ring is filled in order, so it grows a chunk at a time as commands come (a short run never
// holds the whole 104 MiB, and no single allocation is larger than a chunk).
constexpr u32 GP0_CHUNK_SHIFT = 14;
constexpr u32 GP0_CHUNK_SIZE = 1u << GP0_CHUNK_SHIFT;
// 64 chunks of 16384 entries. A pointer is null until the head first enters its chunk, and the
// chunk is then kept for the rest of the run.
gp0_ring_entry *gp0_ring_chunks[GP0_RING_SIZE / GP0_CHUNK_SIZE];
// The slot written next. Once the ring has filled, it is also the oldest entry.
u32 gp0_ring_head = 0;
// Commands recorded in total; while this is below the ring size, the oldest entry is slot 0.
u64 gp0_ring_seq = 0;

// data keeps the first four words of the transfer, while words counts all that arrived.
struct A0Entry {
  u16 x, y, w, h;
  u32 data[4];
  i32 words;
  u32 func_addr, sp, ra, s1, s2, a0, a1, frame;
  u32 stack[10];
};
A0Entry a0_history[A0_HISTORY];
int a0_history_count = 0;
// Entry that receives the data words now; -1 drops them.
int a0_capture_slot = -1;

struct C0Entry {
  u16 x, y, w, h;
  u32 func_addr, sp, s1;
  u32 data[4];
  i32 words;
};
C0Entry c0_history_fwd[C0_HISTORY];
int c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;

i32 s_ot_rank = -1;

int sq_cap_armed = 0;
int sq_cap_count = 0;
gpu_shaded_quad_sample sq_cap_buf[SQ_CAPTURE];

u32 reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

// Opcodes 0x03 to 0x1F, 0xE0 and 0xE7 upwards belong to no class and show only in the per-opcode
// counts.
void count_class(u8 op) {
  if (op <= 0x01)
    gp0_nop_count++;
  else if (op == 0x02)
    gp0_fill_count++;
  else if (op >= 0x20 && op <= 0x7F)
    gp0_draw_count++;
  else if (op >= 0xE1 && op <= 0xE6)
    gp0_env_count++;
  else if (op >= 0x80 && op <= 0xDF)
    gp0_copy_count++;
}

// Only slots already written are read, and those lie in chunks already allocated.
gp0_ring_entry &gp0_slot(u32 i) {
  // Masking lets callers pass unwrapped numbers: with the head at 0, head - 1 becomes slot
  // 1048575, the last one.
  i &= GP0_RING_SIZE - 1;
  // The high bits choose the chunk and the low 14 the entry, so slot 20000 is entry 3616 of chunk
  // 1.
  return gp0_ring_chunks[i >> GP0_CHUNK_SHIFT][i & (GP0_CHUNK_SIZE - 1)];
}

// Recognises the MIPS jal (primary opcode 3) and jalr (opcode 0, function 9).
bool is_call(u32 insn) { return (insn >> 26) == 3 || ((insn >> 26) == 0 && (insn & 0x3F) == 9); }

// Guest return addresses on the stack at a VRAM copy: who asked for it.
void find_callers(gp0_ring_entry &e) {
  const u32 sp = reg(29);
  e.copy_sp = sp;
  const u8 *ram = memory_get_ram_ptr();
  // A stack pointer outside main RAM, such as one in the scratchpad, is not searched and the
  // callers stay zero.
  if (!ram || (sp & 0x1F800000u)) return;
  const u32 base = sp & 0x1FFFFCu;
  auto word_at = [&](u32 off) {
    u32 v;
    // The offset is masked, so a scan that runs past the end of RAM goes on at its start.
    std::memcpy(&v, ram + (off & (PSX_RAM_SIZE - 4)), 4);
    return v;
  };
  int n = 0;
  // The first pass accepts only words that follow a call instruction. If it finds none, the second
  // takes any aligned address in the code range, which may be a stale or unrelated value.
  for (int pass = 0; pass < 2 && n == 0; pass++)
    for (u32 k = 0; k < 256 && n < 6; k++) {
      // Walks up to 1 KiB upwards from the stack pointer, so the innermost callers come first; six
      // are kept at most.
      const u32 w = word_at(base + 4 * k);
      if ((w & 3) || w < CODE_LO || w > CODE_HI) continue;
      // A MIPS return address lies 8 bytes after the call because of the delay slot: for
      // 0x80012348 the instruction at 0x80012340 is tested.
      if (pass == 0 && !is_call(word_at((w - 8) & 0x1FFFFFu))) continue;
      e.copy_callers[n++] = w;
    }
}

}  // namespace

void gp0_ring_record(const u32 *words, int count) {
  const u8 op = static_cast<u8>(words[0] >> 24);
  // Counted before the chunk is fetched, so the counters stay right even when an entry cannot be
  // stored.
  gp0_opcode_count[op]++;
  count_class(op);
  gp0_ring_entry *&chunk = gp0_ring_chunks[gp0_ring_head >> GP0_CHUNK_SHIFT];
  if (!chunk) {
    chunk = static_cast<gp0_ring_entry *>(std::calloc(GP0_CHUNK_SIZE, sizeof(gp0_ring_entry)));
    // Neither head nor sequence moves on failure, so the next command tries again and no unwritten
    // slot is ever counted as held.
    if (!chunk) return;
  }
  gp0_ring_entry &e = chunk[gp0_ring_head & (GP0_CHUNK_SIZE - 1)];
  // After a wrap the slot holds an old command; clearing it keeps that command's words and callers
  // out of this one.
  e = gp0_ring_entry{};
  e.frame = static_cast<u32>(s_frame_count);
  e.seq = static_cast<u32>(gp0_ring_seq);
  e.src_addr = static_cast<u32>(g_gpu.gp0_cmd_source_addr);
  e.store_pc = g_debug_last_store_pc;
  e.func_addr = g_debug_current_func_addr;
  e.ra = reg(31);
  e.opcode = op;
  // Holds the real length up to 255, so a value above 12 shows that cmd is cut short.
  e.words = static_cast<u8>(count >= 256 ? 255 : count);
  // 0xFFFF marks a command without a rank, or with one too large for 16 bits.
  e.ot_rank = s_ot_rank < 0 || s_ot_rank >= 0xFFFF ? 0xFFFF : static_cast<u16>(s_ot_rank);
  const int n = count < GP0_RING_WORDS ? count : GP0_RING_WORDS;
  for (int i = 0; i < n; i++) e.cmd[i] = words[i];
  // Only opcode 0x80 itself pays for the stack search.
  if ((words[0] & 0xFF000000u) == 0x80000000u) find_callers(e);
  gp0_ring_seq++;
  gp0_ring_head = (gp0_ring_head + 1) & (GP0_RING_SIZE - 1);
}

void gpu_set_gp0_ot_rank(i32 rank) { s_ot_rank = rank; }

u64 gpu_gp0_ring_total() { return gp0_ring_seq; }
int gpu_gp0_ring_capacity() { return static_cast<int>(GP0_RING_SIZE); }
int gpu_gp0_ring_max_words() { return GP0_RING_WORDS; }

// Scans the held entries from oldest to newest, so the copies come out in execution order; when
// max is reached, the later commands of the frame are left out.
int gpu_gp0_ring_dump_frame(u32 frame, gp0_ring_entry *out, int max) {
  if (max <= 0 || gp0_ring_seq == 0 || !out) return 0;
  const u64 held = gp0_ring_seq < GP0_RING_SIZE ? gp0_ring_seq : GP0_RING_SIZE;
  const u32 start = gp0_ring_seq < GP0_RING_SIZE ? 0 : gp0_ring_head;
  int n = 0;
  for (u64 i = 0; i < held && n < max; i++) {
    const gp0_ring_entry &e = gp0_slot(start + static_cast<u32>(i));
    if (e.frame == frame) out[n++] = e;
  }
  return n;
}

// Tells which frames can still be asked of the dump. Both results are 0 while the ring is empty.
void gpu_gp0_ring_frame_span(u32 *first, u32 *last) {
  u32 a = 0, b = 0;
  if (gp0_ring_seq > 0) {
    const u32 oldest = gp0_ring_seq < GP0_RING_SIZE ? 0 : gp0_ring_head;
    a = gp0_slot(oldest).frame;
    b = gp0_slot(gp0_ring_head - 1).frame;
  }
  if (first) *first = a;
  if (last) *last = b;
}

u32 gpu_get_opcode_count(u32 op) { return gp0_opcode_count[op & 0xFF]; }
u64 gpu_get_gp0_count() { return g_gpu.gp0_write_count; }

void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy) {
  *nop = gp0_nop_count;
  *fill = gp0_fill_count;
  *draw = gp0_draw_count;
  *env = gp0_env_count;
  *copy = gp0_copy_count;
}

void gpu_diag_a0_begin(u16 x, u16 y, u16 w, u16 h) {
  if (a0_history_count >= A0_HISTORY) {
    // Without this the data words of a transfer that found no room would be added to the last
    // stored entry.
    a0_capture_slot = -1;
    return;
  }
  A0Entry &e = a0_history[a0_history_count];
  e = A0Entry{};
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.func_addr = g_debug_current_func_addr;
  e.sp = reg(29);
  e.ra = reg(31);
  e.s1 = reg(17);
  e.s2 = reg(18);
  e.a0 = reg(4);
  e.a1 = reg(5);
  e.frame = static_cast<u32>(s_frame_count);
  const u8 *ram = memory_get_ram_ptr();
  for (u32 k = 0; k < 10 && debug_cpu_ptr && ram; k++) {
    // The segment bits are removed to index RAM. The copy ends at the end of RAM and the remaining
    // stack words stay zero.
    const u64 a = static_cast<u64>(e.sp & 0x1FFFFFFFu) + 4 * k;
    if (a + 4 > PSX_RAM_SIZE) break;
    std::memcpy(&e.stack[k], ram + a, 4);
  }
  a0_capture_slot = a0_history_count++;
}

// This direction has no end call: the slot stays current until the next gpu_diag_a0_begin.
void gpu_diag_a0_word(u32 word) {
  if (a0_capture_slot < 0) return;
  A0Entry &e = a0_history[a0_capture_slot];
  if (e.words < 4) e.data[e.words] = word;
  e.words++;
}

void gpu_diag_c0_begin(u16 x, u16 y, u16 w, u16 h) {
  if (c0_history_count_fwd >= C0_HISTORY) {
    c0_capture_slot_fwd = -1;
    return;
  }
  C0Entry &e = c0_history_fwd[c0_history_count_fwd];
  e = C0Entry{};
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.func_addr = g_debug_current_func_addr;
  e.sp = reg(29);
  e.s1 = reg(17);
  c0_capture_slot_fwd = c0_history_count_fwd++;
}

void gpu_diag_c0_word(u32 word) {
  if (c0_capture_slot_fwd < 0) return;
  C0Entry &e = c0_history_fwd[c0_capture_slot_fwd];
  if (e.words < 4) e.data[e.words] = word;
  e.words++;
}

// Words that arrive after the end are dropped instead of being added to the finished entry.
void gpu_diag_c0_end() { c0_capture_slot_fwd = -1; }

int gpu_get_a0_count() { return a0_history_count; }

// An index out of range returns 0 and leaves the outputs untouched. Otherwise every pointer is
// written, so none may be null.
int gpu_get_a0_history(int i, i32 *x, i32 *y, i32 *w, i32 *h, i32 *data0, i32 *data1, i32 *words) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Entry &e = a0_history[i];
  *x = e.x;
  *y = e.y;
  *w = e.w;
  *h = e.h;
  *data0 = static_cast<i32>(e.data[0]);
  *data1 = static_cast<i32>(e.data[1]);
  *words = e.words;
  return 1;
}

int gpu_get_a0_extra(int i, i32 *func_addr, i32 *sp, i32 *ra, u32 *s1, u32 stack[10]) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Entry &e = a0_history[i];
  *func_addr = static_cast<i32>(e.func_addr);
  *sp = static_cast<i32>(e.sp);
  *ra = static_cast<i32>(e.ra);
  *s1 = e.s1;
  std::memcpy(stack, e.stack, sizeof e.stack);
  return 1;
}

int gpu_get_a0_src(int i, i32 *s2, i32 *a0, i32 *a1, i32 *frame) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Entry &e = a0_history[i];
  *s2 = static_cast<i32>(e.s2);
  *a0 = static_cast<i32>(e.a0);
  *a1 = static_cast<i32>(e.a1);
  *frame = static_cast<i32>(e.frame);
  return 1;
}

int gpu_get_c0_count() { return c0_history_count_fwd; }

int gpu_get_c0_history(int i, i32 *x, i32 *y, i32 *w, i32 *h, i32 *func_addr, i32 *sp, i32 *s1, i32 *data0,
                       i32 *data1, i32 *words) {
  if (i < 0 || i >= c0_history_count_fwd) return 0;
  const C0Entry &e = c0_history_fwd[i];
  *x = e.x;
  *y = e.y;
  *w = e.w;
  *h = e.h;
  *func_addr = static_cast<i32>(e.func_addr);
  *sp = static_cast<i32>(e.sp);
  *s1 = static_cast<i32>(e.s1);
  *data0 = static_cast<i32>(e.data[0]);
  *data1 = static_cast<i32>(e.data[1]);
  *words = e.words;
  return 1;
}

// Arming again discards the samples of the previous capture.
void gpu_arm_shaded_quad_capture() {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

// Disarms first, so the samples stay fixed until the next arming. The pointer refers to the static
// buffer, which that capture overwrites.
int gpu_get_shaded_quad_capture(const gpu_shaded_quad_sample **out) {
  sq_cap_armed = 0;
  if (out) *out = sq_cap_buf;
  return sq_cap_count;
}

void gpu_diag_shaded_quad(const i32 x[4], const i32 y[4], const u32 colour[4]) {
  // A full buffer ignores further quads, so the first 32 after arming are kept.
  if (!sq_cap_armed || sq_cap_count >= SQ_CAPTURE) return;
  gpu_shaded_quad_sample &s = sq_cap_buf[sq_cap_count++];
  for (int i = 0; i < 4; i++) {
    s.x[i] = x[i];
    s.y[i] = y[i];
    // The top byte is dropped, since in a first colour word it carries the opcode.
    s.colour[i] = colour[i] & 0xFFFFFF;
  }
}

void gpu_get_crtc_debug(u32 *x1, u32 *x2, u32 *y1, u32 *y2, u32 *hres1, u32 *hres2) {
  if (x1) *x1 = static_cast<u32>(g_gpu.h_display_x1);
  if (x2) *x2 = static_cast<u32>(g_gpu.h_display_x2);
  if (y1) *y1 = static_cast<u32>(g_gpu.v_display_y1);
  if (y2) *y2 = static_cast<u32>(g_gpu.v_display_y2);
  if (hres1) *hres1 = static_cast<u32>(g_gpu.hres1);
  if (hres2) *hres2 = static_cast<u32>(g_gpu.hres2);
}

void gpu_get_draw_area(gpu_draw_area_info *out) {
  if (!out) return;
  out->left = static_cast<u32>(g_gpu.draw_area_left);
  out->top = static_cast<u32>(g_gpu.draw_area_top);
  out->right = static_cast<u32>(g_gpu.draw_area_right);
  out->bottom = static_cast<u32>(g_gpu.draw_area_bottom);
  out->offset_x = g_gpu.draw_offset_x;
  out->offset_y = g_gpu.draw_offset_y;
}

// Coordinates outside VRAM read as 0 and do not wrap round.
u16 gpu_vram_peek(u32 x, u32 y) { return x <= 1023 && y <= 511 ? gr_vram_read(static_cast<int>(x), static_cast<int>(y)) : 0; }
