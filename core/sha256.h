#pragma once
// SHA-256 (FIPS 180-4). All state lives in the caller's context, so any thread may use it.
#include <cstddef>
#include "core/cpu_context.h"

struct PsxSha256Ctx {
  u32 state[8];
  u64 total;
  u8 buf[64];
  u64 buf_len;
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, std::size_t len);
// Writes the 32-byte digest, big-endian word by word.
void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]);
void psx_sha256_compute(const void *data, std::size_t len, u8 out[32]);
