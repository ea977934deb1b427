// Patch formats: IPS records (3-byte offsets, "EOF"), IPS32 (4-byte offsets, "EEOF") and BPS v1
// (variable-length numbers, four copy actions, CRC-32 footer over source, target and patch).
#include "launcher/util/rom_patch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/util/digests.h"

int ips_detect_format(const unsigned char *patch, size_t n) {
  if (!patch || n < 4) return 0;
  if (n >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return 1;
  if (n >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return 2;
  if (std::memcmp(patch, "BPS1", 4) == 0) return 3;
  return 0;
}

int rom_patch_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
                    size_t patch_size, unsigned char **out, size_t *out_size) {
  if (patch && patch_size >= 4 && std::memcmp(patch, "BPS1", 4) == 0 &&
      !(patch_size >= 5 && (std::memcmp(patch, "PATCH", 5) == 0 || std::memcmp(patch, "IPS32", 5) == 0)))
    return bps_apply(src, src_size, patch, patch_size, out, out_size);
  return ips_apply(src, src_size, patch, patch_size, out, out_size);
}

namespace {

// One IPS or IPS32 record: size bytes of data at data_at in the patch, or (data_at 0) a run of
// size copies of value.
struct IpsRecord {
  size_t offset = 0, size = 0, data_at = 0;
  unsigned char value = 0;
};

// The record at *pos, advancing past it; false at the terminator (or when fewer bytes remain than
// it takes), with *cut set when the record does not fit in the patch.
bool next_ips_record(const unsigned char *patch, size_t patch_size, bool wide, size_t *pos, IpsRecord *r,
                     bool *cut) {
  const size_t off_bytes = wide ? 4 : 3;
  const char *term = wide ? "EEOF" : "EOF";
  const size_t term_len = wide ? 4 : 3;
  *cut = false;
  if (patch_size - *pos < term_len || std::memcmp(patch + *pos, term, term_len) == 0) return false;
  if (patch_size - *pos < off_bytes + 2) {
    *cut = true;
    return false;
  }
  r->offset = 0;
  for (size_t i = 0; i < off_bytes; ++i) r->offset = (r->offset << 8) | patch[*pos + i];
  *pos += off_bytes;
  r->size = (size_t(patch[*pos]) << 8) | patch[*pos + 1];
  *pos += 2;
  if (r->size) {
    if (patch_size - *pos < r->size) {
      *cut = true;
      return false;
    }
    r->data_at = *pos;
    *pos += r->size;
  } else {
    if (patch_size - *pos < 3) {
      *cut = true;
      return false;
    }
    r->size = (size_t(patch[*pos]) << 8) | patch[*pos + 1];
    r->value = patch[*pos + 2];
    r->data_at = 0;
    *pos += 3;
  }
  return true;
}

}  // namespace

int ips_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size) {
  if (!out || !out_size || (!src && src_size) || !patch || patch_size <= 4) return 0;
  const int fmt = ips_detect_format(patch, patch_size);
  if (fmt != 1 && fmt != 2) return 0;
  const bool wide = fmt == 2;
  if (patch_size < 5 + (wide ? 4 : 3)) return 0;
  // The records are walked once to learn the patched length before anything is allocated: a
  // patch of a few hundred bytes can name offsets up to 4 GiB, and the image it would make is
  // refused without holding (or zero-filling) a byte of it.
  size_t len = src_size;
  IpsRecord r;
  bool cut = false;
  for (size_t pos = 5; next_ips_record(patch, patch_size, wide, &pos, &r, &cut);) {
    if (r.offset + r.size > kRomPatchMaxImageBytes) return -1;
    if (r.offset + r.size > len) len = r.offset + r.size;
  }
  if (cut) return 0;
  if (len > kRomPatchMaxImageBytes) return -1;
  unsigned char *data = static_cast<unsigned char *>(std::malloc(len ? len : 1));
  if (!data) return 0;
  if (src_size) std::memcpy(data, src, src_size);
  // Records past the source's end extend the image; what none of them writes stays zero.
  std::memset(data + src_size, 0, len - src_size);
  for (size_t pos = 5; next_ips_record(patch, patch_size, wide, &pos, &r, &cut);) {
    if (r.data_at)
      std::memcpy(data + r.offset, patch + r.data_at, r.size);
    else
      std::memset(data + r.offset, r.value, r.size);
  }
  *out = data;
  *out_size = len;
  return 1;
}

static bool bps_number(const unsigned char *p, size_t end, size_t *pos, uint64_t *value) {
  uint64_t v = 0, factor = 1;
  for (int i = 0; i < 10; ++i) {
    if (*pos >= end) return false;
    const unsigned char b = p[(*pos)++];
    const uint64_t part = uint64_t(b & 0x7F);
    if (part && factor > UINT64_MAX / part) return false;
    if (v > UINT64_MAX - part * factor) return false;
    v += part * factor;
    if (b & 0x80) {
      *value = v;
      return true;
    }
    if (factor > UINT64_MAX / 128) return false;
    factor *= 128;
    if (v > UINT64_MAX - factor) return false;
    v += factor;
  }
  return false;
}

static uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int bps_apply(const unsigned char *src, size_t src_size, const unsigned char *patch,
              size_t patch_size, unsigned char **out, size_t *out_size) {
  if (!out || !out_size || (!src && src_size) || !patch || patch_size <= 18 ||
      std::memcmp(patch, "BPS1", 4) != 0)
    return 0;
  const size_t footer = patch_size - 12;
  if (orlixui_crc32_compute(patch, patch_size - 4) != load_le32(patch + patch_size - 4)) return 0;
  if (orlixui_crc32_compute(src, src_size) != load_le32(patch + footer)) return 0;
  size_t pos = 4;
  uint64_t source_size, target_size, meta_size;
  if (!bps_number(patch, footer, &pos, &source_size) || !bps_number(patch, footer, &pos, &target_size) ||
      !bps_number(patch, footer, &pos, &meta_size))
    return 0;
  if (source_size != src_size || meta_size > footer - pos || target_size > SIZE_MAX - 1) return 0;
  if (target_size > kRomPatchMaxImageBytes) return -1;
  pos += size_t(meta_size);
  unsigned char *t = static_cast<unsigned char *>(std::malloc(size_t(target_size) ? size_t(target_size) : 1));
  if (!t) return 0;
  size_t w = 0;
  int64_t src_off = 0, tgt_off = 0;
  while (w < target_size) {
    uint64_t action;
    if (!bps_number(patch, footer, &pos, &action)) goto fail;
    {
      const uint64_t length = (action >> 2) + 1;
      const int cmd = int(action & 3);
      if (length > target_size - w) goto fail;
      if (cmd == 0) {
        if (w + length > src_size) goto fail;
        std::memcpy(t + w, src + w, size_t(length));
        w += size_t(length);
      } else if (cmd == 1) {
        if (length > footer - pos) goto fail;
        std::memcpy(t + w, patch + pos, size_t(length));
        pos += size_t(length);
        w += size_t(length);
      } else {
        uint64_t n;
        if (!bps_number(patch, footer, &pos, &n)) goto fail;
        const uint64_t mag = n >> 1;
        if (mag > uint64_t(INT64_MAX)) goto fail;
        int64_t &off = cmd == 2 ? src_off : tgt_off;
        const int64_t delta = (n & 1) ? -int64_t(mag) : int64_t(mag);
        if (__builtin_add_overflow(off, delta, &off)) goto fail;
        for (uint64_t i = 0; i < length; ++i) {
          if (cmd == 2) {
            if (off < 0 || uint64_t(off) >= src_size) goto fail;
            t[w++] = src[off++];
          } else {
            if (off < 0 || uint64_t(off) >= w) goto fail;
            t[w++] = t[off++];
          }
        }
      }
    }
  }
  if (pos != footer || orlixui_crc32_compute(t, size_t(target_size)) != load_le32(patch + footer + 4))
    goto fail;
  *out = t;
  *out_size = size_t(target_size);
  return 1;
fail:
  std::free(t);
  return 0;
}
