#pragma once
// Code-coherency bookkeeping over guest RAM in 4 KiB pages: which pages hold code written at
// run time, which text pages were changed, and write generations of watched overlay pages.
// Addresses are RAM offsets (guest address & 0x1FFFFFFF; RAM when below 0x200000).
#include "core/cpu_context.h"
#include "core/overlay_state.h"

constexpr u32 PSX_RAM_PAGE_SHIFT = 12;
constexpr u32 PSX_RAM_PAGE_COUNT = 512;
constexpr u32 PSX_RAM_PAGE_WORDS = PSX_RAM_PAGE_COUNT / 32;

// Grows whenever the dirty-RAM bitmap may have gained pages.
extern u32 g_dirty_ram_code_gen;

// Text image guard counters: pages marked diverged, native entries refused, and exact-range
// comparisons that found a difference.
extern u32 g_text_diverged_pages;
extern u64 g_text_native_blocked;
extern u64 g_text_exact_mismatches;

// Pages on which a store has more to do than write its bytes: the kernel area, the registered
// text image and the watched overlay pages. Together with the interpreter's executed-page
// bitmap it lets the store hook finish with one combined bit test on every other page.
extern u32 g_code_coherency_store_watch[PSX_RAM_PAGE_WORDS];

// The part of the store hook that runs on watched or executed pages.
void code_coherency_store_slow(u32 ram_off, u32 value, u32 width);

// Runs inside every bus store to RAM, before the bytes change: offset, value, width in bytes.
inline void code_coherency_store_hook(u32 ram_off, u32 value, u32 width) {
  const u32 page = ram_off >> PSX_RAM_PAGE_SHIFT;
  const u32 word = page >> 5;
  if (__builtin_expect(
          (((g_code_coherency_store_watch[word] | g_dirty_ram_exec_page_bitmap[word]) >> (page & 31)) & 1u) == 0, 1))
    return;
  code_coherency_store_slow(ram_off, value, width);
}

// Clears every bitmap and page generation at boot and advances the code generation.
void dirty_ram_reset_for_boot();

// Dirty-RAM pages: code written at run time, to be interpreted.
void dirty_ram_mark_executable_range(u32 addr, u32 len);
// 1 when code at this RAM offset must be interpreted.
int dirty_ram_is_dirty(u32 addr);
// Pages the boot process wrote into the game's own image count as clean once the game runs.
void dirty_ram_clear_image_baseline();
u32 dirty_ram_get_bitmap();
u32 dirty_ram_get_bitmap_word(u32 i);
u32 dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const u32 *words, u32 n);

// The game executable's text as loaded. The guard keeps the buffer (it must stay valid for the
// run), compares stores with it and takes blessed bytes into it.
void dirty_ram_register_text_image(u32 ram_off, u8 *bytes, u32 size);
int dirty_ram_text_image_registered();

// Native-entry checks offered to translated code: 1 when translated code may run.
struct PsxCodeRange {
  u32 start;
  u32 length;
};
int dirty_ram_text_native_ok(u32 addr);
int dirty_ram_text_native_ok_ranges(const PsxCodeRange *ranges, u32 n);
// entry 0 means the first range's start.
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange *ranges, u32 n, u32 entry);

// Makes freshly written bytes the new reference, so the writer's own change refuses nothing.
void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len);

// Statistics for the debug server.
struct PsxTextMismatch {
  u32 range_start;
  u32 range_len;
  u32 addr;
  u32 live_byte;
  u32 ref_byte;
};
u64 dirty_ram_text_native_blocked();
u32 dirty_ram_text_diverged_pages();
u32 dirty_ram_text_modified_bitmap_word(u32 i);
u32 dirty_ram_text_diverged_bitmap_word(u32 i);
// Either out-parameter may be null.
void dirty_ram_text_exact_mismatch_stats(u64 *out_count, PsxTextMismatch *out_last);
void dirty_ram_text_guard_resync_after_restore();

// Overlay watch: pages holding overlay code and a write generation per page.
void overlay_watch_set_range(u32 addr, u32 len);
void overlay_watch_clear_range(u32 addr, u32 len);
// Wrapping sum of the page generations over the range's pages.
u32 overlay_watch_pagegen_sum(u32 addr, u32 len);
// Guest RAM was replaced by a state load.
void overlay_watch_invalidate_after_ram_restore();
