#pragma once
// IPS, IPS32 and BPS patches applied to an in-memory copy of an image. On success (1) *out is a
// new block the caller frees with free(); on failure neither output is written: 0 for a patch that
// does not apply, -1 for one whose result would be larger than kRomPatchMaxImageBytes.
#include <cstddef>

// The images patched are cartridge ROMs, and the largest cartridge of any console the launcher
// serves holds 64 MiB (512 Mbit); a patched image is held to that. An 18-byte IPS32 record may
// otherwise claim an offset of 4 GiB and have it zero-filled.
constexpr size_t kRomPatchMaxImageBytes = size_t(64) * 1024 * 1024;
// A ROM file holds the image, behind a copier's header of at most 512 bytes.
constexpr size_t kRomFileMaxBytes = kRomPatchMaxImageBytes + 512;
// A patch that rewrites the largest image is larger than the image: a BPS patch that writes it
// whole is 29 bytes more, and IPS records carry their offset and length with every piece.
// Twice the image is room for any patch made for a cartridge.
constexpr size_t kRomPatchFileMaxBytes = 2 * kRomPatchMaxImageBytes;

int rom_patch_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
                    size_t patch_size, unsigned char **out, size_t *out_size);
// 0 none, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const unsigned char *patch, size_t patch_size);
int ips_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size);
int bps_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size);
