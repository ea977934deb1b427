// Motion decoder ports: the command/parameter queue behind the data port, the control register,
// the status word, and the word-at-a-time paths DMA channels 0 and 1 use.
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "devices/mdec/mdec_internal.h"

MdecState mdec;
u32 g_mdec_decode_count = 0;
i64 mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;

static MdecTraceEvent s_trace[MDEC_TRACE_ENTRIES];
static u64 s_trace_seq = 0;
static int s_vector_path = 1;

namespace {

constexpr u32 CMD_DECODE = 1;
constexpr u32 CMD_QUANT = 2;
constexpr u32 CMD_SCALE = 3;
constexpr u32 CTRL_RESET = 1u << 31;
constexpr u32 CTRL_IN_REQUEST = 1u << 30;
constexpr u32 CTRL_OUT_REQUEST = 1u << 29;
constexpr u32 FIRST_QUEUE_HALFWORDS = 256;
constexpr u32 FIRST_OUTPUT_BYTES = 4096;
// One hundredth of a second of guest time.
constexpr u64 CENTISECOND_CYCLES = 338688;

bool output_pending() { return mdec.out_pos < mdec.out_len; }
bool needs_params() { return mdec.active && mdec.param_received < mdec.param_expected; }

template <typename T>
bool grow(T **buf, u32 *capacity, u32 first, u32 need) {
  if (*capacity >= need && *buf) return true;
  u64 cap = *capacity && *buf ? *capacity : first;
  while (cap < need) cap *= 2;
  if (cap > 0xFFFFFFFFull / sizeof(T)) return false;
  void *p = std::realloc(*buf, static_cast<size_t>(cap) * sizeof(T));
  if (!p) return false;
  *buf = static_cast<T *>(p);
  *capacity = static_cast<u32>(cap);
  return true;
}

// The parameter stream as bytes: halfword h supplies bytes 2h and 2h+1, low byte first.
u8 param_byte(u32 i) {
  const u16 h = mdec.in_queue[i / 2];
  return static_cast<u8>(i & 1 ? h >> 8 : h);
}

void load_quant_tables() {
  for (u32 i = 0; i < 64; ++i) mdec.quant_luma[i] = param_byte(i);
  if (mdec.command & 1) {
    for (u32 i = 0; i < 64; ++i) mdec.quant_chroma[i] = param_byte(64 + i);
  } else {
    std::memcpy(mdec.quant_chroma, mdec.quant_luma, 64);
  }
}

void load_scale_table() {
  // Stored transposed so that the inverse DCT reads rows only.
  for (u32 i = 0; i < 64; ++i)
    mdec.scale_table[(i % 8) * 8 + i / 8] = static_cast<i16>(static_cast<i16>(mdec.in_queue[i]) >> 3);
}

bool decode_command() { return (mdec.command >> 29) == CMD_DECODE; }

// A table command runs when its last parameter arrives; a decode command decodes as its input
// comes (mdec_decode_advance) and ends itself.
void execute_command() {
  switch (mdec.command >> 29) {
    case CMD_QUANT: load_quant_tables(); break;
    case CMD_SCALE: load_scale_table(); break;
    default: break;
  }
  mdec.param_expected = mdec.param_received = 0;
  mdec.active = 0;
}

void push_param(u16 h) {
  mdec.in_queue[mdec.param_received++] = h;
}

void begin_command(u32 w) {
  // A decode still waiting for its output to be read finishes first: its input is all there.
  mdec_decode_advance(true);
  mdec.end_lag = 0;
  mdec.command = w;
  mdec.current_block = MDEC_RESET_BLOCK;
  mdec.bit15 = (w >> 25) & 1;
  mdec.signed_out = (w >> 26) & 1;
  mdec.depth = (w >> 27) & 3;
  mdec.param_received = 0;
  mdec.active = 1;
  switch (w >> 29) {
    case CMD_DECODE: mdec.param_expected = 2 * (w & 0xFFFFu); break;
    case CMD_QUANT: mdec.param_expected = (w & 1) ? 64 : 32; break;
    case CMD_SCALE: mdec.param_expected = 64; break;
    default: mdec.param_expected = 0; break;
  }
  if (mdec.param_expected == 0) {
    mdec.active = 0;
    return;
  }
  if (!mdec_grow_queue(mdec.param_expected)) {
    // Without room for its parameters the command cannot run: it is dropped.
    mdec.param_expected = mdec.param_received = 0;
    mdec.active = 0;
    return;
  }
  if (decode_command()) mdec_decode_begin();
}

void params_arrived() {
  if (mdec.decoding) {
    mdec_decode_advance(false);
  } else if (mdec.param_received >= mdec.param_expected) {
    execute_command();
  }
}

void write_data(u32 w) {
  if (needs_params()) {
    push_param(static_cast<u16>(w));
    if (mdec.param_received < mdec.param_expected) push_param(static_cast<u16>(w >> 16));
    params_arrived();
    return;
  }
  begin_command(w);
}

void write_control(u32 w) {
  if (w & CTRL_RESET) {
    // Buffers, quantisation tables and the matrix survive a reset; everything else restarts.
    MdecState keep = mdec;
    std::memset(&mdec, 0, sizeof mdec);
    mdec.in_queue = keep.in_queue;
    mdec.in_capacity = keep.in_capacity;
    mdec.out_buf = keep.out_buf;
    mdec.out_capacity = keep.out_capacity;
    std::memcpy(mdec.quant_luma, keep.quant_luma, 64);
    std::memcpy(mdec.quant_chroma, keep.quant_chroma, 64);
    std::memcpy(mdec.scale_table, keep.scale_table, sizeof mdec.scale_table);
    mdec.depth = MDEC_DEPTH_15;
    mdec.current_block = MDEC_RESET_BLOCK;
  }
  mdec.out_request = (w & CTRL_OUT_REQUEST) ? 1 : 0;
  mdec.in_request = (w & CTRL_IN_REQUEST) ? 1 : 0;
}

u32 read_status() {
  u32 s = needs_params() ? (((mdec.param_expected - mdec.param_received + 1) >> 1) - 1) & 0xFFFFu : 0xFFFFu;
  s |= static_cast<u32>(mdec.current_block & 7) << 16;
  s |= static_cast<u32>(mdec.bit15) << 23;
  s |= static_cast<u32>(mdec.signed_out) << 24;
  s |= static_cast<u32>(mdec.depth & 3) << 25;
  const bool pending = output_pending();
  const bool full = mdec_input_full();
  // Once a finished decode's output has all been read, the empty bit stays clear until the next
  // command word, a reset or a read past the end: a reader that reads a word and then waits for
  // the next one to be there gets past the last word of a frame.
  if (!pending && !mdec.end_lag) s |= 1u << 31;
  if (full) s |= 1u << 30;
  if (mdec.active || pending) s |= 1u << 29;
  if (mdec.in_request && !full && (!mdec.active || needs_params())) s |= 1u << 28;
  if (mdec.out_request && pending) s |= 1u << 27;
  mdec.status = s;
  return s;
}

// One output word from byte offset src of the output (near the end only the bytes left).
u32 take_output_word(u32 src) {
  ++mdec.out_words_read;
  u32 w = 0;
  if (output_pending()) {
    u32 n = mdec.out_len - mdec.out_pos;
    if (n > 4) n = 4;
    for (u32 i = 0; i < n; ++i) w |= static_cast<u32>(mdec.out_buf[src + i]) << (8 * i);
    mdec.out_pos += n;
  } else {
    ++mdec.out_underruns;
    mdec.end_lag = 0;
  }
  // Once everything was read the buffer is free for the next command.
  if (mdec.out_pos >= mdec.out_len) {
    if (mdec.out_len && !mdec.decoding) mdec.end_lag = 1;
    mdec.out_pos = mdec.out_len = 0;
  }
  // Reading makes room: a decode waiting for it goes on.
  if (mdec.stalled && mdec_output_room()) mdec_decode_advance(false);
  return w;
}

// The CPU reads 15-bit output block by block: each macroblock's top-left, top-right,
// bottom-left and bottom-right 8x8 pixels in turn, row by row. DMA reads take the 16x16 rows.
u32 cpu_read_data() {
  constexpr u32 MB_BYTES_15 = 512;
  if (mdec.depth != MDEC_DEPTH_15 || !output_pending()) return take_output_word(mdec.out_pos);
  const u32 in_mb = mdec.out_pos % MB_BYTES_15;
  const u32 w = in_mb / 4;
  const u32 block = w / 32, i = w % 32;
  const u32 row = (block / 2) * 8 + i / 4;
  const u32 col = (block % 2) * 8 + (i % 4) * 2;
  return take_output_word(mdec.out_pos - in_mb + (row * 16 + col) * 2);
}

}  // namespace

bool mdec_grow_queue(u32 need) { return grow(&mdec.in_queue, &mdec.in_capacity, FIRST_QUEUE_HALFWORDS, need); }
bool mdec_grow_output(u32 need) { return grow(&mdec.out_buf, &mdec.out_capacity, FIRST_OUTPUT_BYTES, need); }

void mdec_init() {
  std::memset(&mdec, 0, sizeof mdec);
  mdec_debug_clear();
  std::memset(mdec.quant_luma, 1, 64);
  std::memset(mdec.quant_chroma, 1, 64);
  mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
  mdec.depth = MDEC_DEPTH_15;
  mdec.current_block = MDEC_RESET_BLOCK;
  mdec_self_test();
  std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
  mdec.depth = MDEC_DEPTH_15;
  mdec.signed_out = 0;
}

void mdec_write(u32 addr, u32 value) {
  if ((addr & 7) == 0) {
    write_data(value);
  } else {
    write_control(value);
  }
}

u32 mdec_read(u32 addr) { return (addr & 7) == 0 ? cpu_read_data() : read_status(); }

int mdec_dma_write_ready() {
  if (!mdec.active) return 1;
  // A decode with all its input waits for its output to be read before the next command.
  if (!needs_params()) return 0;
  return !mdec_input_full();
}

void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_write_words(const u8 *words, u32 count) {
  // Block decoding happens after each run, so a run is at most what the input FIFO holds.
  constexpr u32 RUN_WORDS = 32;
  u32 taken = 0;
  while (taken < count && mdec_dma_write_ready()) {
    u32 w;
    if (!needs_params()) {
      std::memcpy(&w, words + 4 * static_cast<size_t>(taken), 4);
      write_data(w);
      ++taken;
      continue;
    }
    const u32 still = mdec.param_expected - mdec.param_received;
    u32 run = (still + 1) / 2;
    if (run > count - taken) run = count - taken;
    if (run > RUN_WORDS) run = RUN_WORDS;
    for (u32 i = 0; i < run; ++i) {
      std::memcpy(&w, words + 4 * static_cast<size_t>(taken + i), 4);
      push_param(static_cast<u16>(w));
      if (mdec.param_received < mdec.param_expected) push_param(static_cast<u16>(w >> 16));
    }
    taken += run;
    params_arrived();
  }
  return taken;
}

int mdec_dma_read_ready() { return output_pending() ? 1 : 0; }

u32 mdec_dma_read_word() { return take_output_word(mdec.out_pos); }

u32 mdec_dma_read_words(u32 *out, u32 count) {
  u32 n = 0;
  while (n < count && output_pending()) {
    // Whole words straight from the buffer, then one read by word, which also lets a decode
    // waiting for room go on.
    u32 run = (mdec.out_len - mdec.out_pos) / 4;
    if (run > count - n - 1) run = count - n - 1;
    if (run > 1) {
      std::memcpy(out + n, mdec.out_buf + mdec.out_pos, 4 * static_cast<size_t>(run - 1));
      mdec.out_pos += 4 * (run - 1);
      mdec.out_words_read += run - 1;
      n += run - 1;
    }
    out[n++] = mdec_dma_read_word();
  }
  return n;
}

void mdec_debug_dma_in_start(u32) {}
void mdec_debug_dma_in_end(u32, u32 total) { mdec.dma_in_words += total; }
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32, u32) {}

u32 mdec_get_decode_count() { return g_mdec_decode_count; }

i64 mdec_color_age_cycles() {
  const i64 last = mdec_last_color_decode_cycle;
  if (last < 0) return -1;
  const u64 now = psx_cycle_count;
  if (now < static_cast<u64>(last)) return -1;
  return static_cast<i64>(now - static_cast<u64>(last));
}

int mdec_recently_active(int n) {
  const i64 age = mdec_color_age_cycles();
  if (age < 0 || n < 0) return 0;
  return static_cast<u64>(age) <= static_cast<u64>(n) * CENTISECOND_CYCLES + CENTISECOND_CYCLES / 2;
}

void mdec_set_vector_path(int on) { s_vector_path = on ? 1 : 0; }
int mdec_vector_path() { return s_vector_path; }

void mdec_debug_get_state(MdecDebugState *out) {
  if (!out) return;
  *out = MdecDebugState{mdec.command,      mdec.param_expected, mdec.param_received, mdec.out_len,
                        mdec.out_pos,      mdec.depth,          mdec.signed_out,     mdec.bit15,
                        mdec.active,       mdec.busy,           mdec.in_request,     mdec.out_request,
                        mdec.status,       mdec.mb_done,        mdec.blocks_done,    mdec.decode_result,
                        mdec.in_consumed,  mdec.in_total,       mdec.dma_in_words,   mdec.out_words_read,
                        mdec.out_underruns};
}

u64 mdec_debug_get_event_total() { return s_trace_seq; }

u32 mdec_debug_copy_events(u64 from, u64 to, MdecTraceEvent *out, u32 max) {
  if (!out || max == 0) return 0;
  const u64 total = s_trace_seq;
  const u64 oldest = total > MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
  u64 seq = from > oldest ? from : oldest;
  const u64 end = to < total ? to : total;
  u32 n = 0;
  for (; seq < end && n < max; ++seq) out[n++] = s_trace[seq % MDEC_TRACE_ENTRIES];
  return n;
}

void mdec_debug_clear() {
  std::memset(s_trace, 0, sizeof s_trace);
  s_trace_seq = 0;
}
