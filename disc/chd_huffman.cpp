/*
 * Computes the CRC-16 and decodes Huffman symbols from a bit stream. The import reads code lengths
 * through the bit reader, turns them into canonical codes and expands these into a lookup table,
 * so it must succeed before any decode with that table. Import and decode advance the same reader,
 * whose overrun flag stays set once raised.
 */
#include "disc/chd_internal.h"

u16 chd_crc16(const u8 *data, u64 length) {
  // Built once, on the first call; entry i is the effect of shifting top byte i out of the
  // register.
  static const auto table = [] {
    struct T { u16 v[256]; } t{};
    for (u32 i = 0; i < 256; ++i) {
      u32 crc = i << 8;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
      t.v[i] = static_cast<u16>(crc);
    }
    return t;
  }();
  u16 crc = 0xFFFF;
  for (u64 i = 0; i < length; ++i) {
    crc = static_cast<u16>((crc << 8) ^ table.v[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

u32 chd_bits_read(ChdBitReader *r, int bits) {
  u32 value = 0;
  for (int i = 0; i < bits; ++i) {
    u32 bit = 0;
    const u64 byte = r->bit_pos >> 3;
    if (byte < r->length) {
      bit = (r->data[byte] >> (7 - (r->bit_pos & 7))) & 1u;
    } else {
      r->overrun = true;
    }
    value = (value << 1) | bit;
    ++r->bit_pos;
  }
  return value;
}

namespace {

// Gives every symbol its canonical code: shorter codes take the higher values, and the code
// lengths must describe a complete prefix code.
bool assign_canonical_codes(ChdHuffman *h, std::vector<u32> *codes) {
  // Holds the number of codes per length at first, then the next code to hand out for each length.
  u32 histogram[33] = {};
  for (u32 i = 0; i < h->num_codes; ++i) {
    if (h->code_bits[i] > h->max_bits) return false;
    histogram[h->code_bits[i]]++;
  }
  u32 start = 0;
  for (int len = 32; len > 0; --len) {
    const u32 next = (start + histogram[len]) >> 1;
    // Codes of one length must pair up under parents one bit shorter. Lengths 1, 2, 2 give codes
    // 1, 00, 01.
    if (len != 1 && next * 2 != start + histogram[len]) return false;
    histogram[len] = start;
    start = next;
  }
  codes->assign(h->num_codes, 0);
  for (u32 i = 0; i < h->num_codes; ++i) {
    if (h->code_bits[i] > 0) (*codes)[i] = histogram[h->code_bits[i]]++;
  }
  return true;
}

}  // namespace

bool chd_huffman_import_rle(ChdHuffman *h, ChdBitReader *r, u32 num_codes, int max_bits) {
  h->num_codes = num_codes;
  h->max_bits = max_bits;
  h->code_bits.assign(num_codes, 0);
  const int field = max_bits >= 16 ? 5 : (max_bits >= 8 ? 4 : 3);
  u32 node = 0;
  while (node < num_codes) {
    u32 bits = chd_bits_read(r, field);
    if (bits != 1) {
      h->code_bits[node++] = static_cast<u8>(bits);
      continue;
    }
    // A 1 escapes: 1 again is a literal 1, anything else repeats that length.
    bits = chd_bits_read(r, field);
    if (bits == 1) {
      h->code_bits[node++] = 1;
      continue;
    }
    // The stored count starts at three copies, so a field of 0 means 3.
    u32 repeat = chd_bits_read(r, field) + 3;
    if (node + repeat > num_codes) return false;
    while (repeat--) h->code_bits[node++] = static_cast<u8>(bits);
  }
  if (r->overrun) return false;

  std::vector<u32> codes;
  if (!assign_canonical_codes(h, &codes)) return false;
  h->lookup.assign(static_cast<size_t>(1) << max_bits, 0);
  for (u32 i = 0; i < num_codes; ++i) {
    const int len = h->code_bits[i];
    if (len == 0) continue;
    const int shift = max_bits - len;
    const u32 first = codes[i] << shift;
    // Every index that begins with the code gets its entry: with max_bits 8, the 3-bit code 101
    // fills 160 to 191.
    const u32 last = ((codes[i] + 1) << shift) - 1;
    for (u32 k = first; k <= last && k < h->lookup.size(); ++k) {
      h->lookup[k] = static_cast<u16>((i << 5) | static_cast<u32>(len));
    }
  }
  return true;
}

u32 chd_huffman_decode(const ChdHuffman *h, ChdBitReader *r) {
  // Peek max_bits without consuming, then consume the code's own length.
  ChdBitReader peek = *r;
  // Peeking on a copy keeps lookahead past the end from marking the real reader as overrun; only
  // consumed bits count.
  const u32 bits = chd_bits_read(&peek, h->max_bits);
  const u16 entry = h->lookup[bits];
  const u32 len = entry & 31u;
  r->bit_pos += len;
  if ((r->bit_pos + 7) / 8 > r->length) r->overrun = true;
  return entry >> 5;
}
