// JSON views of the loader's candidates and lazy manifest records for the debug server.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/code_coherency.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "overlay/cache/overlay_manifest.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/overlay_loader.h"

namespace {

// The code bytes as they stand in RAM at the moment of the dump. The CRC is compared with the
// stored one to give the match field, so a record can show match 0 simply because other code now
// occupies its ranges.
struct Live {
  u32 crc, gen;
};

Live live_of(const u32 *start, const u32 *length, int count) {
  // A record without ranges reports zeros and RAM is not read.
  if (count <= 0) return {0, 0};
  return {overlay_ranges_crc(memory_get_ram_ptr(), start, length, count), overlay_ranges_pagegen(start, length, count)};
}

// Appends text at offset w and returns the new length. snprintf reports the length it wanted to
// write, so the result is held to size - 1, where the terminator sits: with size 10 and w 9,
// adding one character still returns 9.
int put(char *buf, int size, int w, const char *text) {
  const int n = std::snprintf(buf + w, static_cast<size_t>(size - w), "%s", text);
  return n < 0 ? w : std::min(w + n, size - 1);
}

// Shared by both candidate dumps. Returns the characters written without the terminator, or 0 when
// the buffer cannot hold "[", "]" and the terminator. CRCs are computed afresh for the records
// written, so the cost grows with their code size.
int dump_candidates(bool only_at, u32 pc, char *buf, int size) {
  if (!buf || size < 3) return 0;
  // Candidates store physical addresses, so the segment bits are dropped before comparing:
  // 0x80012340 becomes 0x00012340.
  const u32 p = pc & 0x1FFFFFFFu;
  const int margin = only_at ? 180 : 160;
  int w = put(buf, size, 0, "[");
  int n = 0;
  if (size > margin + 1) {
    // New records stop once fewer than margin bytes remain, so a short list can mean a small
    // buffer rather than few candidates.
    for (int i = 0; i < s_cand_n && size - w >= margin; ++i) {
      const OverlayCandidate &c = s_cand[i];
      if (only_at && c.entry != p) continue;
      const Live l = live_of(c.start, c.length, c.range_count);
      // The comma depends on records written, not on i, because the address filter may have
      // skipped earlier candidates.
      const char *sep = n++ ? "," : "";
      if (only_at)
        w += std::snprintf(buf + w, static_cast<size_t>(size - w),
                           "%s{\"index\":%d,\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                           "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,\"device_touch\":%d}",
                           sep, i, c.entry, c.state, c.range_count, c.crc, l.crc, l.crc == c.crc ? 1 : 0, c.val_gen,
                           l.gen, c.dll, c.diff_passes, c.device_touch);
      else
        w += std::snprintf(buf + w, static_cast<size_t>(size - w),
                           "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                           "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                           sep, c.entry, c.state, c.range_count, c.crc, l.crc, l.crc == c.crc ? 1 : 0, c.val_gen, l.gen,
                           c.dll, c.diff_passes);
    }
  }
  return put(buf, size, w, "]");
}

// The region a lazy load would try for p: back over dirty pages to the first clean one.
u32 recovered_region(u32 p) {
  u32 page = p >> 12;
  const u32 floor_page = g_overlay_region_floor >> 12;
  // The walk never goes below this page: page 0 for addresses in the first 64 KiB, otherwise the
  // region floor, or page 16 (0x10000) when p lies under that floor.
  const u32 lower = p <= 0xFFFFu ? 0 : (page >= floor_page ? floor_page : 16);
  // The bitmap is consulted only for pages below 512, the first 2 MiB. With p 0x123456, pages
  // 0x122 and 0x121 dirty and 0x120 clean, the result is 0x121000. The page holding p is accepted
  // without testing its own bit.
  while (page > lower && page - 1 < 512 && ((dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31)) & 1u))
    --page;
  return page << 12;
}

const char *last_component(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int overlay_loader_dump_candidates(char *buf, int size) { return dump_candidates(false, 0, buf, size); }
int overlay_loader_dump_candidates_at(u32 pc, char *buf, int size) { return dump_candidates(true, pc, buf, size); }

int overlay_loader_dump_lazy_at(u32 pc, char *buf, int size) {
  // The opening text takes 44 characters; with the closing "]}" and the terminator that makes 47,
  // so 64 bytes hold an empty result.
  if (!buf || size < 64) return 0;
  const u32 p = pc & 0x1FFFFFFFu;
  int w = std::snprintf(buf, static_cast<size_t>(size), "{\"recovered_region\":\"0x%08X\",\"entries\":[", recovered_region(p));
  int n = 0;
  if (s_lazy) {
    // A chain visits each record at most once; a longer walk means damaged links.
    int steps = 0;
    for (i32 r = s_lazy_entry_head[overlay_entry_hash(p)]; r >= 0 && r < s_lazy_count && steps++ < s_lazy_count &&
                                                           size - w >= 320;
         r = s_lazy[r].next_in_entry) {
      const OverlayLazyManifest &m = s_lazy[r];
      // The chain belongs to a hash bucket, so records for other entry addresses can turn up in
      // it.
      if ((m.entry.entry & 0x1FFFFFFFu) != p) continue;
      const OverlayCacheFile &f = s_cache_idx[m.file];
      const Live l = live_of(m.entry.start, m.entry.length, m.entry.range_count);
      // A file name is a cache listing's own; it holds no quote or backslash (the name grammar).
      w += std::snprintf(buf + w, static_cast<size_t>(size - w),
                         "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
                         "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":1}",
                         n++ ? "," : "", r, m.file, f.region, last_component(f.path), f.funcs, f.indexed,
                         loaded_path_known(f.path) ? 1 : 0, m.entry.crc, l.crc, l.crc == m.entry.crc ? 1 : 0);
    }
  }
  return put(buf, size, w, "]}");
}
