#pragma once
// The launcher's own one-shot digests: CRC-32 (the zlib/PNG one), SHA-256 and SHA-1.
#include <cstddef>
#include <cstdint>

uint32_t orlixui_crc32_compute(const void *data, size_t len);
void orlixui_sha256_compute(const void *data, size_t len, uint8_t digest[32]);
void orlixui_sha1_compute(const void *data, size_t len, uint8_t digest[20]);
// 40 lower-case hexadecimal digits and a NUL.
void orlixui_sha1_hex(const uint8_t digest[20], char text[41]);
