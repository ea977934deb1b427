#include "disc/cd_ecc.h"

#include <cstring>

const u8 cd_sync_pattern[CD_SYNC_BYTES] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct EccTables {
  u8 mul2[256];     // multiplication by alpha in GF(2^8), field polynomial x^8+x^4+x^3+x^2+1
  u8 div3[256];     // inverse of multiplication by (alpha + 1)
};

const EccTables &ecc_tables() {
  static const EccTables tables = [] {
    EccTables t{};
    for (u32 i = 0; i < 256; ++i) {
      u32 m = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
      t.mul2[i] = static_cast<u8>(m);
      t.div3[static_cast<u8>(m ^ i)] = static_cast<u8>(i);
    }
    return t;
  }();
  return tables;
}

// One parity family: each of `majors` code words takes `minors` bytes of the 12-byte-offset
// data area, stepping by `minor_step` modulo the area size; the two parity bytes land at
// out[major] and out[major + majors].
void ecc_block(const u8 *area, u32 majors, u32 minors, u32 major_step, u32 minor_step, u8 *out) {
  const EccTables &t = ecc_tables();
  const u32 size = majors * minors;
  for (u32 major = 0; major < majors; ++major) {
    u32 index = (major >> 1) * major_step + (major & 1);
    u8 a = 0, b = 0;
    for (u32 minor = 0; minor < minors; ++minor) {
      const u8 v = area[index];
      index += minor_step;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.mul2[a];
    }
    a = t.div3[t.mul2[a] ^ b];
    out[major] = a;
    out[major + majors] = static_cast<u8>(a ^ b);
  }
}

}  // namespace

void cd_ecc_generate(u8 *sector) {
  if (sector[15] != 2) {
    // Q covers the P parity, so P comes first.
    ecc_block(sector + 12, 86, 24, 2, 86, sector + CD_ECC_P_OFFSET);
    ecc_block(sector + 12, 52, 43, 86, 88, sector + CD_ECC_Q_OFFSET);
    return;
  }
  // Mode 2 Form 1 parity treats the header as zero bytes, so that a sector's parity does not
  // depend on where it lies on the disc.
  u8 work[CD_RAW_SECTOR_BYTES];
  std::memcpy(work, sector, sizeof work);
  std::memset(work + 12, 0, 4);
  ecc_block(work + 12, 86, 24, 2, 86, work + CD_ECC_P_OFFSET);
  ecc_block(work + 12, 52, 43, 86, 88, work + CD_ECC_Q_OFFSET);
  std::memcpy(sector + CD_ECC_P_OFFSET, work + CD_ECC_P_OFFSET, CD_RAW_SECTOR_BYTES - CD_ECC_P_OFFSET);
}

bool cd_ecc_verify(const u8 *sector) {
  u8 copy[CD_RAW_SECTOR_BYTES];
  std::memcpy(copy, sector, sizeof copy);
  cd_ecc_generate(copy);
  return std::memcmp(copy + CD_ECC_P_OFFSET, sector + CD_ECC_P_OFFSET,
                     CD_RAW_SECTOR_BYTES - CD_ECC_P_OFFSET) == 0;
}
