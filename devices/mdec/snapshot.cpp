// The decoder's state snapshot section: a 340-byte header, the queued parameter halfwords and
// the pending output, little-endian.
#include <cstring>

#include "core/clock.h"
#include "devices/mdec/mdec_internal.h"

namespace {

// Age stored for a decoder that never decoded colour, so that a load keeps it that way.
constexpr u64 AGE_NEVER = ~0ull;
// Longest age a load restores; a larger stored one, other than AGE_NEVER, is cut to this.
constexpr u64 AGE_LIMIT = 1ull << 40;

// Byte offsets shared by the writer and the reader, so moving one changes the format. Offsets 60
// to 67 are single bytes, the tables take 64, 64 and 128 bytes, and the 8-byte age at 332 ends the
// header at 340.
enum : u32 {
  OFF_VERSION = 0, OFF_COMMAND = 4, OFF_PARAM_EXPECTED = 8, OFF_STATUS = 12, OFF_MB_DONE = 16,
  OFF_BLOCKS_DONE = 20, OFF_DECODE_RESULT = 24, OFF_IN_CONSUMED = 28, OFF_IN_TOTAL = 32,
  OFF_DMA_IN_WORDS = 36, OFF_OUT_WORDS_READ = 40, OFF_OUT_UNDERRUNS = 44, OFF_OUT_POS = 48,
  OFF_STREAMING = 52, OFF_END_LAG = 56, OFF_BIT15 = 60, OFF_SIGNED = 61, OFF_DEPTH = 62,
  OFF_CURRENT_BLOCK = 63, OFF_ACTIVE = 64, OFF_BUSY = 65, OFF_IN_REQUEST = 66, OFF_OUT_REQUEST = 67,
  OFF_QUANT_LUMA = 68, OFF_QUANT_CHROMA = 132, OFF_SCALE = 196, OFF_PARAM_COUNT = 324, OFF_OUT_LEN = 328,
  OFF_AGE = 332,
};

void put32(u8 *p, u32 v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i)); }
void put64(u8 *p, u64 v) { for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i)); }
// Each byte is widened to u32 before the shift: as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
u32 get32(const u8 *p) { u32 v = 0; for (int i = 0; i < 4; ++i) v |= static_cast<u32>(p[i]) << (8 * i); return v; }
u64 get64(const u8 *p) { u64 v = 0; for (int i = 0; i < 8; ++i) v |= static_cast<u64>(p[i]) << (8 * i); return v; }

}  // namespace

// Summed in 64 bits so that an oversized state shows up instead of wrapping; 0 then means that no
// section can be written. Three queued halfwords and 10 output bytes give 340 + 6 + 10 = 356.
u32 mdec_snapshot_bytes() {
  const u64 n = MDEC_SNAPSHOT_HEADER_BYTES + 2ull * mdec.param_received + mdec.out_len;
  return n > 0xFFFFFFFFull ? 0 : static_cast<u32>(n);
}

// The buffer must have room for mdec_snapshot_bytes() bytes, taken from the same state. With a
// null buffer or a size of 0 nothing is written.
void mdec_snapshot_write(u8 *buffer) {
  if (!buffer || mdec_snapshot_bytes() == 0) return;
  std::memset(buffer, 0, MDEC_SNAPSHOT_HEADER_BYTES);
  put32(buffer + OFF_VERSION, MDEC_SNAPSHOT_VERSION);
  put32(buffer + OFF_COMMAND, mdec.command);
  put32(buffer + OFF_PARAM_EXPECTED, mdec.param_expected);
  put32(buffer + OFF_STATUS, mdec.status);
  put32(buffer + OFF_MB_DONE, mdec.mb_done);
  put32(buffer + OFF_BLOCKS_DONE, mdec.blocks_done);
  put32(buffer + OFF_DECODE_RESULT, mdec.decode_result);
  put32(buffer + OFF_IN_CONSUMED, mdec.in_consumed);
  put32(buffer + OFF_IN_TOTAL, mdec.in_total);
  put32(buffer + OFF_DMA_IN_WORDS, mdec.dma_in_words);
  put32(buffer + OFF_OUT_WORDS_READ, mdec.out_words_read);
  put32(buffer + OFF_OUT_UNDERRUNS, mdec.out_underruns);
  put32(buffer + OFF_OUT_POS, mdec.out_pos);
  // Sections from before decoding streamed hold 0 in both: their in_consumed belongs to an
  // earlier command, and a running decode starts from its first parameter.
  put32(buffer + OFF_STREAMING, mdec.decoding);
  put32(buffer + OFF_END_LAG, mdec.end_lag);
  buffer[OFF_BIT15] = mdec.bit15;
  buffer[OFF_SIGNED] = mdec.signed_out;
  buffer[OFF_DEPTH] = mdec.depth;
  buffer[OFF_CURRENT_BLOCK] = mdec.current_block;
  buffer[OFF_ACTIVE] = mdec.active;
  buffer[OFF_BUSY] = mdec.busy;
  buffer[OFF_IN_REQUEST] = mdec.in_request;
  buffer[OFF_OUT_REQUEST] = mdec.out_request;
  std::memcpy(buffer + OFF_QUANT_LUMA, mdec.quant_luma, 64);
  std::memcpy(buffer + OFF_QUANT_CHROMA, mdec.quant_chroma, 64);
  for (int i = 0; i < 64; ++i) {
    // Stored as its unsigned bit pattern, low byte first: -2 is 0xFFFE and becomes FE FF.
    const u16 s = static_cast<u16>(mdec.scale_table[i]);
    buffer[OFF_SCALE + 2 * i] = static_cast<u8>(s);
    buffer[OFF_SCALE + 2 * i + 1] = static_cast<u8>(s >> 8);
  }
  put32(buffer + OFF_PARAM_COUNT, mdec.param_received);
  put32(buffer + OFF_OUT_LEN, mdec.out_len);
  // The age is stored instead of the cycle number, so that a load can place the last colour decode
  // relative to its own clock. A negative age is stored as 0.
  const i64 age = mdec_color_age_cycles();
  const bool never = mdec_last_color_decode_cycle < 0;
  put64(buffer + OFF_AGE, never ? AGE_NEVER : (age < 0 ? 0 : static_cast<u64>(age)));
  u8 *p = buffer + MDEC_SNAPSHOT_HEADER_BYTES;
  // The whole queue is written, including halfwords already consumed, because in_consumed counts
  // from its start.
  for (u32 i = 0; i < mdec.param_received; ++i) {
    p[2 * i] = static_cast<u8>(mdec.in_queue[i]);
    p[2 * i + 1] = static_cast<u8>(mdec.in_queue[i] >> 8);
  }
  if (mdec.out_len) std::memcpy(p + 2ull * mdec.param_received, mdec.out_buf, mdec.out_len);
}

// Returns 1 when the section was applied and 0 when it was refused. The length is tested before
// the version is read, so a short buffer is not read past its end.
int mdec_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || length < MDEC_SNAPSHOT_HEADER_BYTES || get32(buffer + OFF_VERSION) != MDEC_SNAPSHOT_VERSION) return 0;
  // Everything is checked, and the buffers grown, before the first field is applied: a refused
  // section leaves the decoder exactly as it was.
  const u32 param_expected = get32(buffer + OFF_PARAM_EXPECTED);
  const u32 out_pos = get32(buffer + OFF_OUT_POS);
  const u8 active = buffer[OFF_ACTIVE];
  const u32 n = get32(buffer + OFF_PARAM_COUNT);
  const u32 m = get32(buffer + OFF_OUT_LEN);
  const u64 age = get64(buffer + OFF_AGE);
  // The read position may equal the output length, which means that all output was taken, but may
  // not lie beyond it.
  if (n > MDEC_SNAPSHOT_MAX_PARAMS || m > MDEC_SNAPSHOT_MAX_OUTPUT || m < out_pos) return 0;
  // The subtraction cannot wrap, as the length was checked against the header above. Bytes after
  // the payload are ignored.
  if (length - MDEC_SNAPSHOT_HEADER_BYTES < 2ull * n + m) return 0;
  // A command still collecting will append up to param_expected halfwords to the queue.
  if (active && param_expected > MDEC_MAX_PARAM_HALFWORDS) return 0;
  // Room for the larger of what is stored and what the command expects: 10 halfwords stored of 32
  // expected asks for 32.
  u32 queue_need = n > param_expected ? n : param_expected;
  if (queue_need == 0) queue_need = 1;
  if (!mdec_grow_queue(queue_need) || !mdec_grow_output(m ? m : 1)) return 0;

  mdec.command = get32(buffer + OFF_COMMAND);
  mdec.param_expected = param_expected;
  mdec.status = get32(buffer + OFF_STATUS);
  mdec.mb_done = get32(buffer + OFF_MB_DONE);
  mdec.blocks_done = get32(buffer + OFF_BLOCKS_DONE);
  mdec.decode_result = get32(buffer + OFF_DECODE_RESULT);
  mdec.in_consumed = get32(buffer + OFF_IN_CONSUMED);
  mdec.in_total = get32(buffer + OFF_IN_TOTAL);
  mdec.dma_in_words = get32(buffer + OFF_DMA_IN_WORDS);
  mdec.out_words_read = get32(buffer + OFF_OUT_WORDS_READ);
  mdec.out_underruns = get32(buffer + OFF_OUT_UNDERRUNS);
  mdec.out_pos = out_pos;
  mdec.bit15 = buffer[OFF_BIT15];
  mdec.signed_out = buffer[OFF_SIGNED];
  mdec.depth = buffer[OFF_DEPTH];
  mdec.current_block = buffer[OFF_CURRENT_BLOCK];
  mdec.active = active;
  mdec.busy = buffer[OFF_BUSY];
  mdec.in_request = buffer[OFF_IN_REQUEST];
  mdec.out_request = buffer[OFF_OUT_REQUEST];
  std::memcpy(mdec.quant_luma, buffer + OFF_QUANT_LUMA, 64);
  std::memcpy(mdec.quant_chroma, buffer + OFF_QUANT_CHROMA, 64);
  for (int i = 0; i < 64; ++i)
    mdec.scale_table[i] = static_cast<i16>(buffer[OFF_SCALE + 2 * i] | (buffer[OFF_SCALE + 2 * i + 1] << 8));
  mdec.param_received = n;
  mdec.out_len = m;
  const u8 *p = buffer + MDEC_SNAPSHOT_HEADER_BYTES;
  for (u32 i = 0; i < n; ++i) mdec.in_queue[i] = static_cast<u16>(p[2 * i] | (p[2 * i + 1] << 8));
  if (m) std::memcpy(mdec.out_buf, p + 2ull * n, m);
  mdec.end_lag = get32(buffer + OFF_END_LAG) ? 1 : 0;
  // A decode in progress is not itself part of the section. The flag is cleared, and a decode
  // command that is still active is picked up again below from the restored queue.
  mdec.decoding = 0;
  if (mdec.active && (mdec.command >> 29) == 1) {
    if (!get32(buffer + OFF_STREAMING)) mdec.in_consumed = 0;
    // Called only once the tables, the queue, the output and in_consumed are in place, since the
    // decode continues from them.
    mdec_decode_resume();
  }

  if (age == AGE_NEVER) {
    mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
  } else {
    const u64 a = age < AGE_LIMIT ? age : AGE_LIMIT;
    const u64 now = psx_cycle_count;
    // Held at 0 when the age exceeds the current cycle count, because a negative cycle means never
    // decoded. At cycle 1000 an age of 300 gives 700, and an age of 5000 gives 0.
    mdec_last_color_decode_cycle = now >= a ? static_cast<i64>(now - a) : 0;
  }
  return 1;
}
