// Per-page bookkeeping of code in guest RAM: run-time-written code pages, text pages changed
// from the reference image, overlay pages and their write generations.
#include "core/code_coherency.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

namespace {

constexpr u32 kRamEnd = 0x200000u;
constexpr u32 kLastRamOff = kRamEnd - 1;
constexpr u32 kPageSize = 1u << PSX_RAM_PAGE_SHIFT;
// CPU stores only make the kernel's area dirty code; game code reaches RAM through DMA, the
// interpreter, data shards and mods, which mark it themselves.
constexpr u32 kKernelAreaLast = 0xFFFFu;
// The kernel area is pages 0-15: the low half of bitmap word 0.
constexpr u32 kKernelPagesWord0 = 0xFFFFu;
// One bit per RAM word: 1,024 words per page, 128 bytes of bitmap.
constexpr u32 kExecBitmapBytesPerPage = 128;
// A single-address native check compares at most this much text.
constexpr u32 kNativeCheckSpan = 256;
// The BIOS shell window some builds send to the interpreter as a whole.
constexpr u32 kShellWinLo = 0x30000u;
constexpr u32 kShellWinHi = 0x5AFFFu;
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr int kAotBlockMax = 64;

inline bool page_test(const u32 *bm, u32 page) { return (bm[page >> 5] >> (page & 31)) & 1u; }
inline void page_set(u32 *bm, u32 page) { bm[page >> 5] |= 1u << (page & 31); }
inline void page_clear(u32 *bm, u32 page) { bm[page >> 5] &= ~(1u << (page & 31)); }

struct AotBlockRange {
  u32 first;
  u32 last;
};

}  // namespace

u32 g_dirty_ram_code_gen = 1;
u32 g_text_diverged_pages;
u64 g_text_native_blocked;
u64 g_text_exact_mismatches;
u32 g_code_coherency_store_watch[PSX_RAM_PAGE_WORDS] = {kKernelPagesWord0};

static u32 dirty_ram_bitmap[PSX_RAM_PAGE_WORDS];
static u32 text_modified_bitmap[PSX_RAM_PAGE_WORDS];
static u32 text_diverged_bitmap[PSX_RAM_PAGE_WORDS];
static u32 overlay_watch_bitmap[PSX_RAM_PAGE_WORDS];
static u32 overlay_page_gen[PSX_RAM_PAGE_COUNT];

// The reference copy of the game executable's text (the caller's buffer).
static u8 *text_ref_image;
static u32 text_ref_lo;
static u32 text_ref_hi;
static PsxTextMismatch s_last_mismatch;


static AotBlockRange s_aot_block[kAotBlockMax];
static int s_aot_block_n = -1;

static int s_force_interp = -1;
static int s_shellwin_interp = -1;

static bool force_interp() { return psx_env_flag("PSX_FORCE_INTERP", &s_force_interp, PsxEnvRule::Default); }
static bool shellwin_interp() {
  return psx_env_flag("PSX_SHELLWIN_INTERP", &s_shellwin_interp, PsxEnvRule::Default);
}

// Pages covered by [addr, addr + len); false for an empty range or one that starts above RAM.
// A range running past the end of RAM (or wrapping) ends at the last page.
static bool page_range(u32 addr, u32 len, u32 *first, u32 *last) {
  if (len == 0 || addr > kLastRamOff) return false;
  *first = addr >> PSX_RAM_PAGE_SHIFT;
  const u32 end = addr + len - 1;
  *last = (end < addr || end > kLastRamOff) ? PSX_RAM_PAGE_COUNT - 1 : end >> PSX_RAM_PAGE_SHIFT;
  return true;
}

// A text page leaves the watch once it is marked modified: the mark stays until the guard is
// reset, so later stores there have nothing left to record.
static void rebuild_store_watch() {
  std::memcpy(g_code_coherency_store_watch, overlay_watch_bitmap, sizeof overlay_watch_bitmap);
  g_code_coherency_store_watch[0] |= kKernelPagesWord0;
  if (text_ref_image)
    for (u32 p = text_ref_lo >> PSX_RAM_PAGE_SHIFT; p <= (text_ref_hi - 1) >> PSX_RAM_PAGE_SHIFT; ++p)
      if (!page_test(text_modified_bitmap, p)) page_set(g_code_coherency_store_watch, p);
}

static void mark_text_modified(u32 page) {
  page_set(text_modified_bitmap, page);
  if (page > (kKernelAreaLast >> PSX_RAM_PAGE_SHIFT) && !page_test(overlay_watch_bitmap, page))
    page_clear(g_code_coherency_store_watch, page);
}

static bool in_text_image(u32 r) { return text_ref_image && r >= text_ref_lo && r < text_ref_hi; }

// ---------------------------------------------------------------------------------------------
// Store hook

static bool text_store_differs(u32 r, u32 value, u32 width) {
  if (!text_ref_image || r < text_ref_lo || r + width > text_ref_hi) return false;
  const u8 *ref = text_ref_image + (r - text_ref_lo);
  for (u32 i = 0; i < width; ++i)
    if (ref[i] != u8(value >> (8 * i))) return true;
  return false;
}

// Whether the bytes [r, r + width) lie in a word that the interpreter ran or a dispatch entered.
static bool store_hits_marked_word(u32 r, u32 width) {
  const u32 last = (r + (width ? width : 1) - 1) >> 2;
  for (u32 w = r >> 2; w <= last && w < (PSX_RAM_SIZE >> 2); ++w) {
    const u8 bit = static_cast<u8>(1u << (w & 7));
    if ((g_dirty_ram_exec_pc_bitmap[w >> 3] | g_dirty_ram_dispatch_pc_bitmap[w >> 3]) & bit) return true;
  }
  return false;
}

void code_coherency_store_slow(u32 r, u32 value, u32 width) {
  const u32 page = r >> PSX_RAM_PAGE_SHIFT;
  if (r <= kKernelAreaLast) {
    if (!page_test(dirty_ram_bitmap, page)) {
      page_set(dirty_ram_bitmap, page);
      ++g_dirty_ram_code_gen;
    }
    psx_kernel_bless_store_check(r);
  }
  if (!page_test(text_modified_bitmap, page) && text_store_differs(r, value, width)) mark_text_modified(page);
  // The executed-word marks describe the code as it was: a write over a word that ran or was
  // entered makes the page's marks stale. Code that keeps its variables beside it in the page
  // writes words that never ran; those writes leave the code's marks (and its entries) alone.
  if (page_test(g_dirty_ram_exec_page_bitmap, page) && store_hits_marked_word(r, width)) {
    std::memset(g_dirty_ram_exec_pc_bitmap + page * kExecBitmapBytesPerPage, 0, kExecBitmapBytesPerPage);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + page * kExecBitmapBytesPerPage, 0, kExecBitmapBytesPerPage);
    page_clear(g_dirty_ram_exec_page_bitmap, page);
  }
  if (page_test(overlay_watch_bitmap, page)) {
    ++overlay_page_gen[page];
    g_psx_overlay_hooks.overlay_loader_note_code_write();
    g_psx_overlay_hooks.overlay_loader_active_write_check(r, width);
  }
}

void dirty_ram_reset_for_boot() {
  std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
  std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
  std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  g_text_diverged_pages = 0;
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  rebuild_store_watch();
  ++g_dirty_ram_code_gen;
}

// ---------------------------------------------------------------------------------------------
// Dirty-RAM pages

void dirty_ram_mark_executable_range(u32 addr, u32 len) {
  u32 first, last;
  if (!page_range(addr, len, &first, &last)) return;
  psx_kernel_bless_note_range(addr, len);
  for (u32 p = first; p <= last; ++p) page_set(dirty_ram_bitmap, p);
  ++g_dirty_ram_code_gen;
}

// Region rules that send RAM code to the interpreter whatever the dirty bits say.
static bool always_interpreted(u32 addr) {
  if (addr > kKernelAreaLast && force_interp()) return true;
  if (addr >= kShellWinLo && addr <= kShellWinHi && shellwin_interp()) return true;
  if (addr >= g_overlay_region_floor) return true;
  return addr > kKernelAreaLast && addr < g_text_image_lo;
}

int dirty_ram_is_dirty(u32 addr) {
  if (addr > kLastRamOff) return 0;
  if (always_interpreted(addr)) return 1;
  return page_test(dirty_ram_bitmap, addr >> PSX_RAM_PAGE_SHIFT) ? 1 : 0;
}

void dirty_ram_clear_image_baseline() {
  if (g_overlay_region_floor <= 0x10000u) return;
  const u32 lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
  const u32 hi = g_overlay_region_floor < kRamEnd ? g_overlay_region_floor : kRamEnd;
  if (lo >= hi) return;
  for (u32 p = lo >> PSX_RAM_PAGE_SHIFT; p <= (hi - 1) >> PSX_RAM_PAGE_SHIFT; ++p) page_clear(dirty_ram_bitmap, p);
}

u32 dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
u32 dirty_ram_get_bitmap_word(u32 i) { return i < PSX_RAM_PAGE_WORDS ? dirty_ram_bitmap[i] : 0; }
u32 dirty_ram_get_bitmap_word_count() { return PSX_RAM_PAGE_WORDS; }

void dirty_ram_set_bitmap_words(const u32 *words, u32 n) {
  if (n > PSX_RAM_PAGE_WORDS) n = PSX_RAM_PAGE_WORDS;
  if (words && n) std::memcpy(dirty_ram_bitmap, words, n * sizeof(u32));
  ++g_dirty_ram_code_gen;
}

// ---------------------------------------------------------------------------------------------
// Text image guard

static void clear_text_guard_marks() {
  std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
  std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
  g_text_diverged_pages = 0;
  rebuild_store_watch();
}

void dirty_ram_register_text_image(u32 ram_off, u8 *bytes, u32 size) {
  if (size == 0 || ram_off > kLastRamOff || !bytes) return;
  text_ref_image = bytes;
  text_ref_lo = ram_off;
  text_ref_hi = ram_off + (size < kRamEnd - ram_off ? size : kRamEnd - ram_off);
  clear_text_guard_marks();
  g_text_native_blocked = 0;
  g_text_exact_mismatches = 0;
  s_last_mismatch = PsxTextMismatch{};
}

int dirty_ram_text_image_registered() { return text_ref_image ? 1 : 0; }

static bool text_matches_reference(u32 r, u32 len) {
  return std::memcmp(memory_get_ram_ptr() + r, text_ref_image + (r - text_ref_lo), len) == 0;
}

int dirty_ram_text_native_ok(u32 addr) {
  if (in_text_image(addr)) {
    const u32 page = addr >> PSX_RAM_PAGE_SHIFT;
    if (page_test(text_diverged_bitmap, page)) {
      ++g_text_native_blocked;
      return 0;
    }
    if (page_test(text_modified_bitmap, page) || dirty_ram_is_dirty(addr)) {
      const u32 span = text_ref_hi - addr < kNativeCheckSpan ? text_ref_hi - addr : kNativeCheckSpan;
      if (!text_matches_reference(addr, span)) {
        page_set(text_diverged_bitmap, page);
        ++g_text_diverged_pages;
        ++g_text_native_blocked;
        return 0;
      }
    }
    return 1;
  }
  if (addr > kLastRamOff) return 1;
  if (always_interpreted(addr)) return 0;
  return page_test(dirty_ram_bitmap, addr >> PSX_RAM_PAGE_SHIFT) ? 0 : 1;
}

// Items are separated by spaces, tabs or commas; an item is a number or "first-last".
static u32 aot_block_number(const char *s, std::size_t n) {
  char buf[64];
  if (n >= sizeof buf) n = sizeof buf - 1;
  std::memcpy(buf, s, n);
  buf[n] = '\0';
  return u32(std::strtoul(buf, nullptr, 0)) & kPhysMask;
}

static void aot_block_parse(const char *v) {
  s_aot_block_n = 0;
  const char *p = v;
  while (*p && s_aot_block_n < kAotBlockMax) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (!*p) break;
    const char *item = p;
    while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
    const std::size_t len = std::size_t(p - item);
    const char *dash = static_cast<const char *>(std::memchr(item, '-', len));
    AotBlockRange r;
    if (dash) {
      r.first = aot_block_number(item, std::size_t(dash - item));
      r.last = aot_block_number(dash + 1, len - std::size_t(dash - item) - 1);
      if (r.last < r.first) continue;
    } else {
      r.first = r.last = aot_block_number(item, len);
    }
    s_aot_block[s_aot_block_n++] = r;
  }
}

static void aot_block_load() {
  if (s_aot_block_n >= 0) return;
  const char *v = psx_env_get("PSX_AOT_BLOCK");
  s_aot_block_n = 0;
  if (!v || !*v) return;
  aot_block_parse(v);
  std::fprintf(stderr, "vantrel: PSX_AOT_BLOCK armed with %d range%s\n", s_aot_block_n,
               s_aot_block_n == 1 ? "" : "s");
}

static bool aot_blocked(u32 e) {
  for (int i = 0; i < s_aot_block_n; ++i)
    if (s_aot_block[i].first <= e && e <= s_aot_block[i].last) return true;
  return false;
}

static void note_exact_mismatch(u32 s, u32 len) {
  const u8 *live = memory_get_ram_ptr() + s;
  const u8 *ref = text_ref_image + (s - text_ref_lo);
  u32 i = 0;
  while (i < len && live[i] == ref[i]) ++i;
  ++g_text_exact_mismatches;
  s_last_mismatch = PsxTextMismatch{s, len, s + i, live[i], ref[i]};
}

// True when the range may run: no page of it was written with other values or is dirty, or the
// bytes still equal the reference.
static bool text_range_ok(u32 s, u32 len) {
  for (u32 p = s >> PSX_RAM_PAGE_SHIFT; p <= (s + len - 1) >> PSX_RAM_PAGE_SHIFT; ++p) {
    if (!page_test(text_modified_bitmap, p) && !dirty_ram_is_dirty(p * kPageSize)) continue;
    if (text_matches_reference(s, len)) return true;
    note_exact_mismatch(s, len);
    return false;
  }
  return true;
}

int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange *ranges, u32 n, u32 entry) {
  if (!text_ref_image || !ranges || n == 0) return 0;
  const u32 e = entry ? entry & kPhysMask : ranges[0].start & kPhysMask;
  aot_block_load();
  if (aot_blocked(e)) {
    ++g_text_native_blocked;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 s = ranges[i].start & kPhysMask;
    const u32 len = ranges[i].length;
    if (len == 0 || s < text_ref_lo || s >= text_ref_hi || len > text_ref_hi - s || !text_range_ok(s, len)) {
      ++g_text_native_blocked;
      return 0;
    }
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges(const PsxCodeRange *ranges, u32 n) {
  return dirty_ram_text_native_ok_ranges_from(ranges, n, 0);
}

void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len) {
  if (!text_ref_image || !src || len == 0) return;
  const u64 end = u64(addr) + len;
  if (end <= text_ref_lo || addr >= text_ref_hi) return;
  const u32 lo = addr > text_ref_lo ? addr : text_ref_lo;
  const u32 hi = end < text_ref_hi ? u32(end) : text_ref_hi;
  u8 *ref = text_ref_image + (lo - text_ref_lo);
  const u8 *from = src + (lo - addr);
  if (std::memcmp(ref, from, hi - lo) == 0) return;
  std::memmove(ref, from, hi - lo);
  for (u32 p = lo >> PSX_RAM_PAGE_SHIFT; p <= (hi - 1) >> PSX_RAM_PAGE_SHIFT; ++p)
    page_clear(text_diverged_bitmap, p);
}

u64 dirty_ram_text_native_blocked() { return g_text_native_blocked; }
u32 dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < PSX_RAM_PAGE_WORDS ? text_modified_bitmap[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < PSX_RAM_PAGE_WORDS ? text_diverged_bitmap[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(u64 *out_count, PsxTextMismatch *out_last) {
  if (out_count) *out_count = g_text_exact_mismatches;
  if (out_last) *out_last = s_last_mismatch;
}

void dirty_ram_text_guard_resync_after_restore() { clear_text_guard_marks(); }

// ---------------------------------------------------------------------------------------------
// Overlay watch

void overlay_watch_set_range(u32 addr, u32 len) {
  u32 first, last;
  if (!page_range(addr, len, &first, &last)) return;
  for (u32 p = first; p <= last; ++p) page_set(overlay_watch_bitmap, p);
  rebuild_store_watch();
}

void overlay_watch_clear_range(u32 addr, u32 len) {
  u32 first, last;
  if (!page_range(addr, len, &first, &last)) return;
  for (u32 p = first; p <= last; ++p) page_clear(overlay_watch_bitmap, p);
  rebuild_store_watch();
}

u32 overlay_watch_pagegen_sum(u32 addr, u32 len) {
  u32 first, last;
  if (!page_range(addr, len, &first, &last)) return 0;
  u32 sum = 0;
  for (u32 p = first; p <= last; ++p) sum += overlay_page_gen[p];
  return sum;
}

void overlay_watch_invalidate_after_ram_restore() {
  for (u32 &g : overlay_page_gen) ++g;
  g_psx_overlay_hooks.overlay_loader_note_code_write();
  clear_text_guard_marks();
  psx_kernel_bless_resync_after_restore();
  g_psx_overlay_hooks.overlay_loader_resync_validation_after_restore();
}
