#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) used to fingerprint BIOS images, discs,
// RAM, VRAM and snapshot parts.
#include <cstddef>
#include "core/cpu_context.h"

// Continues the CRC register over the bytes with no initial or final inversion: callers start
// with 0xFFFFFFFF and invert once at the end, so long digests can be chained across calls.
u32 crc32_update(u32 crc, const void *data, std::size_t len);

// The standard CRC-32 of one buffer.
u32 crc32_compute(const void *data, std::size_t len);
