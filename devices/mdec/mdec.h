#pragma once
// Motion decoder (MDEC): data port 0x1F801820, control/status 0x1F801824, fed by DMA channel 0
// and drained by DMA channel 1.
#include "core/cpu_context.h"

constexpr u32 MDEC_DATA_PORT = 0x1F801820u;
constexpr u32 MDEC_CONTROL_PORT = 0x1F801824u;

void mdec_init();
u32 mdec_read(u32 addr);
void mdec_write(u32 addr, u32 value);

// DMA channel 0 (input).
int mdec_dma_write_ready();
void mdec_dma_write_word(u32 word);
// Takes little-endian words from a host array; returns how many it took (stops while the input
// FIFO is full, which lasts until output is read).
u32 mdec_dma_write_words(const u8 *words, u32 count);
// DMA channel 1 (output).
int mdec_dma_read_ready();
u32 mdec_dma_read_word();
u32 mdec_dma_read_words(u32 *out, u32 count);
// DMA notification hooks.
void mdec_debug_dma_in_start(u32 madr);
void mdec_debug_dma_in_end(u32 madr, u32 total);
void mdec_debug_dma_out_start(u32 madr);
void mdec_debug_dma_out_end(u32 madr, u32 total);

u32 mdec_get_decode_count();
// 1 when a colour decode happened at most n hundredths of a second (and half of one more) ago.
int mdec_recently_active(int n);
// Cycles since the last colour decode; -1 when there was none or the clock is before it.
i64 mdec_color_age_cycles();

// Chooses the SSE2 (1) or the scalar (0) inverse DCT and colour conversion. Both give the same
// bytes; the choice exists so that tests and benchmarks can compare them.
void mdec_set_vector_path(int on);
int mdec_vector_path();

struct MdecDebugState {
  u32 command, param_expected, param_received, out_len, out_pos, depth, signed_out, bit15, active, busy,
      in_request, out_request, status, mb_done, blocks_done, decode_result, in_consumed, in_total, dma_in_words,
      out_words_read, out_underruns;
};
struct MdecTraceEvent {
  u64 seq;
  u32 frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks,
      stop_reason, underruns;
};
static_assert(sizeof(MdecTraceEvent) == 56, "trace entries are 56 bytes");
constexpr u32 MDEC_TRACE_ENTRIES = 4096;

void mdec_debug_get_state(MdecDebugState *out);
u64 mdec_debug_get_event_total();
u32 mdec_debug_copy_events(u64 from, u64 to, MdecTraceEvent *out, u32 max);
void mdec_debug_clear();

// State snapshot section (340 bytes + queued parameters + pending output).
constexpr u32 MDEC_SNAPSHOT_VERSION = 1;
constexpr u32 MDEC_SNAPSHOT_HEADER_BYTES = 340;
constexpr u32 MDEC_SNAPSHOT_MAX_PARAMS = 4194304;
constexpr u32 MDEC_SNAPSHOT_MAX_OUTPUT = 8388608;
u32 mdec_snapshot_bytes();
void mdec_snapshot_write(u8 *buffer);
int mdec_snapshot_read(const u8 *buffer, u32 length);
