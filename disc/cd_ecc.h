#pragma once
// The error-correction parity of a CD-ROM data sector (P and Q Reed-Solomon products over the
// 2,064 bytes from the header on), as disc images store it in every raw data sector.
#include "core/cpu_context.h"

constexpr u32 CD_RAW_SECTOR_BYTES = 2352;
constexpr u32 CD_SYNC_BYTES = 12;
constexpr u32 CD_ECC_P_OFFSET = 2076;  // 86 columns, 2 parity bytes each
constexpr u32 CD_ECC_Q_OFFSET = 2248;  // 52 diagonals, 2 parity bytes each

extern const u8 cd_sync_pattern[CD_SYNC_BYTES];

// Writes the P then the Q parity of a 2,352-byte sector, computed over its bytes 12 to 2,247
// (a Mode 2 sector's 4 header bytes count as zeros).
void cd_ecc_generate(u8 *sector);

// True when the stored P and Q parity equal what cd_ecc_generate would write.
bool cd_ecc_verify(const u8 *sector);
