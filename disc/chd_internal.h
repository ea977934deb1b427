#pragma once
// Pieces of the CHD reader shared between its files: the hunk map's bit reader and Huffman
// decoder, the CRC-16 of map and hunks, and the codec state.
#include <vector>

#include "core/cpu_context.h"

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF, no final inversion) guarding the map and
// each compressed hunk.
u16 chd_crc16(const u8 *data, u64 length);

// Big-endian bit reader; reading past the end yields zero bits and sets `overrun`.
struct ChdBitReader {
  const u8 *data;
  u64 length;
  u64 bit_pos;
  bool overrun;
};
u32 chd_bits_read(ChdBitReader *r, int bits);

// Canonical Huffman decoder with codes of at most `max_bits` bits, its tree read in the
// run-length form that CHD maps use.
struct ChdHuffman {
  u32 num_codes;
  int max_bits;
  std::vector<u8> code_bits;      // per symbol
  std::vector<u16> lookup;        // (symbol << 5) | length, indexed by max_bits peeked bits
};
bool chd_huffman_import_rle(ChdHuffman *h, ChdBitReader *r, u32 num_codes, int max_bits);
u32 chd_huffman_decode(const ChdHuffman *h, ChdBitReader *r);

struct ChdCodecs;
ChdCodecs *chd_codecs_create(u32 hunk_bytes);
void chd_codecs_destroy(ChdCodecs *c);
// Decodes one hunk; *rebuilt counts sectors whose sync and parity were restored.
bool chd_codecs_decompress(ChdCodecs *c, u32 codec, const u8 *src, u32 src_len, u8 *dst,
                           u32 dst_len, u64 *rebuilt);
