#pragma once
// IPS, IPS32 and BPS patches applied to an in-memory copy of an image. On success *out is a new
// block the caller frees with free(); on failure neither output is written.
#include <cstddef>

int rom_patch_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
                    size_t patch_size, unsigned char **out, size_t *out_size);
// 0 none, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const unsigned char *patch, size_t patch_size);
int ips_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size);
int bps_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size);
