/*
 * Reads overlay manifests, the text lists that give each function's entry, CRC and code ranges,
 * and offers the checks that tie those functions to RAM. parse_manifest loads a file and passes it
 * to parse_manifest_text, which accepts the text as a whole or not at all and returns one array
 * the caller frees. The remaining functions work on ranges: man_structurally_valid must pass
 * before overlay_ranges_crc reads RAM, since the latter tests no bounds, while
 * ranges_delay_slots_hashed checks its own. overlay_ranges_pagegen gives a sum that callers can
 * compare to notice writes without hashing again.
 */
#include "overlay/cache/overlay_manifest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/code_coherency.h"
#include "core/crc32.h"

namespace {

constexpr char kProvPrefix[] = "# vantrel overlay provenance ";
constexpr size_t kProvPrefixLen = sizeof kProvPrefix - 1;
constexpr size_t kProvLineLen = kProvPrefixLen + 9;  // the prefix and "hosted-v1" or "orphan-v1"
constexpr size_t kLineKeep = 159;
constexpr size_t kLineMaxChars = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads whitespace-separated hexadecimal fields of at most max_digits each, then only whitespace.
bool read_fields(const char *p, int nfields, int max_digits, u64 *out) {
  for (int f = 0; f < nfields; ++f) {
    if (!is_ws(*p)) return false;
    while (is_ws(*p)) ++p;
    u64 v = 0;
    int n = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p, ++n) v = (v << 4) | static_cast<u64>(d);
    if (n == 0 || n > max_digits) return false;
    if (*p && !is_ws(*p)) return false;
    out[f] = v;
  }
  while (is_ws(*p)) ++p;
  return *p == '\0';
}

}  // namespace

OverlayManifestEntry *parse_manifest_text(const char *text, size_t len, int *count, u64 *pair_id, int *has_pair_id,
                                          int *provenance) {
  if (count) *count = 0;
  if (pair_id) *pair_id = 0;
  if (has_pair_id) *has_pair_id = 0;
  if (provenance) *provenance = 0;
  int cap = 1024, n = 0, kind = 0, headers = 0, have_p = 0;
  u64 pid = 0;
  auto *arr = static_cast<OverlayManifestEntry *>(std::malloc(sizeof(OverlayManifestEntry) * cap));
  if (!arr) return nullptr;
  bool ok = true;
  size_t pos = 0;
  while (ok && pos < len) {
    char line[kLineKeep + 1];
    size_t ln = 0;
    bool overlong = false, nul = false, high = false;
    while (pos < len && text[pos] != '\n') {
      const char c = text[pos++];
      if (ln < kLineKeep) {
        line[ln++] = c;
        if (c == '\0') nul = true;
        if (static_cast<unsigned char>(c) >= 0x80) high = true;
      } else {
        overlong = true;
      }
    }
    if (pos < len) ++pos;  // the newline
    line[ln] = '\0';
    if (ln == 0) continue;
    size_t visible = ln;
    for (size_t i = 0; i < ln; ++i)
      if (line[i] == '\r') {
        visible = i;
        break;
      }
    size_t trimmed = ln;
    if (trimmed && line[trimmed - 1] == '\r') --trimmed;
    // A provenance line sets 1 for hosted-v1, 2 for orphan-v1 and -1 for anything else or a second
    // such line; -1 alone does not fail the parse.
    if (trimmed >= kProvPrefixLen && std::memcmp(line, kProvPrefix, kProvPrefixLen) == 0) {
      ++headers;
      if (headers > 1) kind = -1;
      else if (trimmed == kProvLineLen && std::memcmp(line + kProvPrefixLen, "hosted-v1", 9) == 0) kind = 1;
      else if (trimmed == kProvLineLen && std::memcmp(line + kProvPrefixLen, "orphan-v1", 9) == 0) kind = 2;
      else kind = -1;
    }
    // These limits apply to comment lines too, which is why they come before the key is looked at.
    if (overlong || nul || high || visible > kLineMaxChars) {
      ok = false;
      break;
    }
    const char *p = line;
    while (is_ws(*p)) ++p;
    const char key = *p;
    if ((key != 'P' && key != 'F' && key != 'R') || (p[1] && !is_ws(p[1]))) continue;
    u64 v[2] = {0, 0};
    if (key == 'P') {
      if (!read_fields(p + 1, 1, 16, v) || have_p) {
        ok = false;
        break;
      }
      have_p = 1;
      pid = v[0];
    } else if (key == 'F') {
      if (!read_fields(p + 1, 2, 8, v)) {
        ok = false;
        break;
      }
      if (n == cap) {
        auto *grown = static_cast<OverlayManifestEntry *>(std::realloc(arr, sizeof(OverlayManifestEntry) * cap * 2));
        if (!grown) {
          ok = false;
          break;
        }
        arr = grown;
        cap *= 2;
      }
      OverlayManifestEntry &e = arr[n++];
      std::memset(&e, 0, sizeof e);
      // All segment aliases end up in one form: 0x00012340 and 0xA0012340 both become 0x80012340.
      // Range starts below are stored as written.
      e.entry = (static_cast<u32>(v[0]) & 0x1FFFFFFFu) | 0x80000000u;
      e.crc = static_cast<u32>(v[1]);
      e.present = 1;
    } else {
      // Ranges belong to the latest F line, so one that comes before the first F is passed over.
      if (n == 0) continue;
      if (!read_fields(p + 1, 2, 8, v)) {
        ok = false;
        break;
      }
      OverlayManifestEntry &e = arr[n - 1];
      if (e.range_count >= OVERLAY_MAX_RANGES || v[1] == 0) {
        ok = false;
        break;
      }
      e.start[e.range_count] = static_cast<u32>(v[0]);
      e.length[e.range_count] = static_cast<u32>(v[1]);
      ++e.range_count;
    }
  }
  if (ok && n == 0) ok = false;
  // Only the last function gets the strict check here; the loop below holds all of them to looser
  // rules, and lazy_man_matches applies the strict check to a record before using it.
  if (ok && !man_structurally_valid(&arr[n - 1])) ok = false;
  for (int i = 0; ok && i < n; ++i) {
    const OverlayManifestEntry &e = arr[i];
    if (e.range_count < 1) ok = false;
    const u32 pe = e.entry & 0x1FFFFFFFu;
    bool inside = false;
    for (int r = 0; ok && r < e.range_count; ++r) {
      const u32 s = e.start[r], l = e.length[r];
      // The first test keeps the address inside 2 MiB, so the subtraction cannot wrap. A start of
      // 0x801FF000 may be 0x1000 bytes long at most.
      if ((s & 0x1FE00000u) != 0 || l > 0x200000u - (s & 0x1FFFFFFFu)) ok = false;
      const u32 ps = s & 0x1FFFFFFFu;
      if (ps <= pe && pe - ps < l) inside = true;
    }
    if (ok && !inside) ok = false;
    for (int k = 0; ok && k < i; ++k)
      if ((arr[k].entry & 0x1FFFFFFFu) == pe) ok = false;
  }
  if (!ok) {
    std::free(arr);
    return nullptr;
  }
  if (count) *count = n;
  if (pair_id) *pair_id = have_p ? pid : 0;
  if (has_pair_id) *has_pair_id = have_p;
  if (provenance) *provenance = kind;
  return arr;
}

// Returns null with count and has_pair_id at zero when the file cannot be opened; pair_id and
// provenance are only written once parse_manifest_text runs.
OverlayManifestEntry *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair_id, int *provenance) {
  if (count) *count = 0;
  if (has_pair_id) *has_pair_id = 0;
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  // A manifest lists at most a few thousand short lines; anything far larger is not one.
  constexpr size_t kMaxBytes = 16u << 20;
  char *buf = nullptr;
  size_t len = 0, cap = 0;
  bool ok = true;
  for (;;) {
    if (len == cap) {
      // The buffer doubles from 8 KiB, and a file that fills 16 MiB is refused without reading on.
      if (cap >= kMaxBytes) {
        ok = false;
        break;
      }
      cap = cap ? cap * 2 : 8192;
      char *g = static_cast<char *>(std::realloc(buf, cap));
      if (!g) {
        ok = false;
        break;
      }
      buf = g;
    }
    const size_t got = std::fread(buf + len, 1, cap - len, f);
    len += got;
    if (got == 0) break;
  }
  std::fclose(f);
  OverlayManifestEntry *r = ok ? parse_manifest_text(buf ? buf : "", len, count, pair_id, has_pair_id, provenance) : nullptr;
  std::free(buf);
  return r;
}

// Stricter than the parser's loop: addresses must carry the 0x80000000 form and be word-aligned,
// ranges must not overlap, and one of them must hold the whole instruction at the entry.
int man_structurally_valid(const OverlayManifestEntry *e) {
  if (!e || !e->present || e->range_count < 1 || e->range_count > OVERLAY_MAX_RANGES) return 0;
  if ((e->entry & 0xFFE00000u) != 0x80000000u || (e->entry & 3u)) return 0;
  const u32 pe = e->entry & 0x1FFFFFFFu;
  bool inside = false;
  for (int r = 0; r < e->range_count; ++r) {
    const u32 s = e->start[r], l = e->length[r];
    if ((s & 0xFFE00000u) != 0x80000000u || (s & 3u) || (l & 3u) || l < 4) return 0;
    const u32 ps = s & 0x1FFFFFFFu;
    if (l > 0x200000u - ps) return 0;
    for (int k = 0; k < r; ++k) {
      const u32 ks = e->start[k] & 0x1FFFFFFFu;
      // Half-open comparison: ranges at 0x1000 and 0x1010, the first 0x10 bytes long, touch
      // without overlapping and pass.
      if (ps < ks + e->length[k] && ks < ps + l) return 0;
    }
    if (pe >= ps && pe - ps <= l - 4) inside = true;
  }
  return inside ? 1 : 0;
}

namespace {

u32 ram_word(const u8 *ram, u32 phys) {
  u32 w;
  std::memcpy(&w, ram + phys, 4);
  return w;
}

bool is_cop_branch(u32 w) {
  const u32 op = w >> 26;
  return op >= 0x10 && op <= 0x13 && ((w >> 21) & 31u) == 8;
}

}  // namespace

// Walks each word of the ranges and requires that the delay slot of every branch or jump found
// lies in one of them and is not itself a branch. Returns 0 for anything it refuses.
int ranges_delay_slots_hashed(const u8 *ram, const u32 *start, const u32 *length, int count) {
  if (count < 1 || count > OVERLAY_MAX_RANGES || !ram) return 0;
  // All ranges are checked before any word is read, because the search below looks at ranges the
  // outer loop has not reached.
  for (int r = 0; r < count; ++r) {
    const u32 s = start[r], l = length[r];
    if ((s & 3u) || (l & 3u) || (s & 0x1FE00000u) || l < 4 || l > 0x200000u - (s & 0x1FFFFFFFu)) return 0;
  }
  for (int r = 0; r < count; ++r) {
    const u32 ps = start[r] & 0x1FFFFFFFu;
    for (u32 off = 0; off < length[r]; off += 4) {
      const u32 w = ram_word(ram, ps + off);
      const u32 op = w >> 26;
      bool branch = false;
      if (op == 0) {
        const u32 fn = w & 63u;
        branch = fn == 8 || fn == 9;
      } else if (op == 1) {
        const u32 rt = (w >> 16) & 31u;
        if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
        branch = true;
      } else if (op >= 2 && op <= 7) {
        branch = true;
      } else if ((op >= 0x14 && op <= 0x17) || is_cop_branch(w)) {
        return 0;
      }
      if (!branch) continue;
      // The slot may fall in another range: a branch in the last word of 0x10000 to 0x1001F has
      // its slot at 0x10020, so some range must cover that word.
      const u32 d = ps + off + 4;
      if (d > 0x1FFFFCu) return 0;
      bool in = false;
      for (int k = 0; k < count && !in; ++k) {
        const u32 ks = start[k] & 0x1FFFFFFFu;
        in = ks <= d && d - ks <= length[k] - 4;
      }
      if (!in) return 0;
      const u32 dw = ram_word(ram, d);
      const u32 dop = dw >> 26;
      if ((dop == 0 && ((dw & 63u) == 8 || (dw & 63u) == 9)) || (dop >= 1 && dop <= 7) ||
          (dop >= 0x14 && dop <= 0x17) || is_cop_branch(dw))
        return 0;
    }
  }
  return 1;
}

// One running CRC over the ranges in the order given, so the same ranges in another order
// generally give another value.
u32 overlay_ranges_crc(const u8 *ram, const u32 *start, const u32 *length, int count) {
  u32 c = 0xFFFFFFFFu;
  for (int r = 0; r < count; ++r) c = crc32_update(c, ram + (start[r] & 0x1FFFFFFFu), length[r]);
  return ~c;
}

u32 overlay_ranges_pagegen(const u32 *start, const u32 *length, int count) {
  u32 sum = 0;
  for (int r = 0; r < count; ++r) sum += overlay_watch_pagegen_sum(start[r] & 0x1FFFFFFFu, length[r]);
  return sum;
}
