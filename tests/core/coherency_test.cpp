// Code-coherency bookkeeping: dirty-code pages, the text image guard, executed-word bitmaps and
// overlay-watch generations, driven through the bus where stores are involved.
#include "core/code_coherency.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "coherency_support.h"
#include "core/memory.h"
#include "core/overlay_state.h"

namespace {

// The game text image used by most tests: pages 0x40-0x42, below the overlay floor.
constexpr u32 kTextLo = 0x40000u;
constexpr u32 kTextSize = 0x3000u;
constexpr u32 kTextHi = kTextLo + kTextSize;
constexpr u32 kKseg0 = 0x80000000u;

u8 g_text[kTextSize];

std::vector<u32> dirty_pages() {
  std::vector<u32> pages;
  for (u32 p = 0; p < PSX_RAM_PAGE_COUNT; ++p)
    if ((dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1u) pages.push_back(p);
  return pages;
}

bool page_bit(u32 (*word)(u32), u32 page) { return (word(page / 32) >> (page % 32)) & 1u; }

class Coherency : public testing::Test {
 protected:
  void SetUp() override {
    memory_init(coherency_rom_path().c_str());
    memory_set_sr_ptr(&sr_);
    saved_floor_ = g_overlay_region_floor;
    saved_text_lo_ = g_text_image_lo;
    g_overlay_region_floor = 0x98000u;
    g_text_image_lo = 0x10000u;
    for (u32 i = 0; i < kTextSize; ++i) g_text[i] = u8(i * 13 + 1);
    std::memcpy(memory_get_ram_ptr() + kTextLo, g_text, kTextSize);
    dirty_ram_register_text_image(kTextLo, g_text, kTextSize);
  }
  void TearDown() override {
    g_overlay_region_floor = saved_floor_;
    g_text_image_lo = saved_text_lo_;
    memory_set_sr_ptr(nullptr);
  }

  // Changes a RAM byte without any bus hook (as DMA or a state load would).
  static void poke(u32 off, u8 v) { memory_get_ram_ptr()[off] = v; }
  static u8 ref(u32 off) { return g_text[off - kTextLo]; }

  u32 sr_ = 0;
  u32 saved_floor_ = 0;
  u32 saved_text_lo_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Dirty-RAM pages

TEST_F(Coherency, MarkExecutableRangeFollowsThePageRule) {
  struct Case {
    u32 addr, len;
    std::vector<u32> pages;
  };
  const Case cases[] = {
      {0x1FF000u, 0x2000u, {511}},        // runs past the end of RAM
      {0x1FFFFCu, 0xFFFFFFFFu, {511}},    // wraps
      {0xFFFu, 2, {0, 1}},                // straddles a page boundary
      {0x1000u, 0x1000u, {1}},            // exactly one page
      {0x5000u, 0, {}},                   // empty
      {0x200000u, 4, {}},                 // above RAM
      {0x80010000u, 4, {}},               // a guest address is not a RAM offset
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << "+" << c.len);
    dirty_ram_reset_for_boot();
    const u32 gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(c.addr, c.len);
    EXPECT_EQ(dirty_pages(), c.pages);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + (c.pages.empty() ? 0 : 1));
  }
}

TEST_F(Coherency, OnlyKernelAreaStoresDirtyPages) {
  const u32 gen = g_dirty_ram_code_gen;
  psx_write_word(kKseg0 + 0x8000u, 1);
  EXPECT_EQ(dirty_pages(), std::vector<u32>{8});
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_half(kKseg0 + 0x8FFEu, 1);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_byte(0xA000FFFFu, 1);
  psx_write_word(kKseg0 + 0x10000u, 1);
  EXPECT_EQ(dirty_pages(), (std::vector<u32>{8, 15}));
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
}

TEST_F(Coherency, IsDirtyAndNativeOkOutsideTheImage) {
  g_text_image_lo = 0x20000u;
  dirty_ram_mark_executable_range(0x3000u, 4);
  struct Case {
    u32 addr;
    int dirty;
  };
  const Case cases[] = {
      {0x200000u, 0}, {0x1FFFFFu, 1}, {0x98000u, 1}, {0x97FFCu, 0}, {0x1FFFFu, 1},
      {0x10000u, 1},  {0xFFFFu, 0},   {0x3004u, 1},  {0x4000u, 0},  {0x20000u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty);
    // Outside the text image, native code may run exactly where nothing must be interpreted.
    EXPECT_EQ(dirty_ram_text_native_ok(c.addr), c.addr > 0x1FFFFFu ? 1 : 1 - c.dirty);
  }
  EXPECT_EQ(dirty_ram_text_native_ok(0xBFC00000u), 1);
}

TEST_F(Coherency, ImageBaselineClearLeavesTheGeneration) {
  struct Case {
    u32 text_lo, floor;
    u32 first_cleared, last_cleared;  // last < first: nothing cleared
  };
  const Case cases[] = {
      {0x20000u, 0x98000u, 0x20, 0x97},
      {0x8000u, 0x98000u, 0x10, 0x97},    // the kernel area is never part of the image
      {0x20000u, 0x300000u, 0x20, 511},   // floor beyond RAM
      {0x20000u, 0x10000u, 1, 0},         // floor at the kernel area: nothing
      {0xA0000u, 0x98000u, 1, 0},         // empty range
  };
  const std::vector<u32> all(16, 0xFFFFFFFFu);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.text_lo << " " << c.floor);
    g_text_image_lo = c.text_lo;
    g_overlay_region_floor = c.floor;
    dirty_ram_set_bitmap_words(all.data(), 16);
    const u32 gen = g_dirty_ram_code_gen;
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    for (u32 p = 0; p < PSX_RAM_PAGE_COUNT; ++p) {
      const bool cleared = p >= c.first_cleared && p <= c.last_cleared;
      ASSERT_EQ(page_bit(dirty_ram_get_bitmap_word, p), !cleared) << "page " << p;
    }
  }
}

TEST_F(Coherency, BitmapWordsForStateLoads) {
  std::vector<u32> words(20);
  for (u32 i = 0; i < 20; ++i) words[i] = 0x1000u + i;
  u32 gen = g_dirty_ram_code_gen;
  dirty_ram_set_bitmap_words(words.data(), 20);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  EXPECT_EQ(dirty_ram_get_bitmap(), 0x1000u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x100Fu);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);

  gen = g_dirty_ram_code_gen;
  const u32 zero = 0;
  dirty_ram_set_bitmap_words(&zero, 0);
  EXPECT_EQ(dirty_ram_get_bitmap(), 0x1000u);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

// ---------------------------------------------------------------------------------------------
// Store hook: executed pages, overlay watch, boot reset

TEST_F(Coherency, StoreToExecutedPageClearsOnlyThatPage) {
  // Page 0x60 is touched by nothing but the interpreter's executed-page bit.
  const u32 page = 0x60;
  g_dirty_ram_exec_page_bitmap[page / 32] |= 1u << (page % 32);
  for (u32 p : {page - 1, page, page + 1}) {
    g_dirty_ram_exec_pc_bitmap[p * 128] = 0xFF;
    g_dirty_ram_dispatch_pc_bitmap[p * 128 + 127] = 0xFF;
  }
  psx_write_half(kKseg0 + page * 0x1000u + 0x6u, 7);  // over the second word that ran
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page / 32], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 128], 0);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 128 + 127], 0);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(page - 1) * 128], 0xFF);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[(page + 1) * 128 + 127], 0xFF);
  EXPECT_TRUE(dirty_pages().empty());
}

TEST_F(Coherency, StoreToWordsThatNeverRanKeepsThePagesMarks) {
  // Code that keeps its variables in its own page: words 0-7 ran, word 1023 was entered by a
  // dispatch; the rest of the page is data.
  const u32 page = 0x61;
  struct Case {
    const char *what;
    u32 offset, width;
    bool clears;
  } cases[] = {
      {"a word store to data", 0x800, 4, false},
      {"a byte store just past the code", 0x20, 1, false},
      {"a halfword store to data before the entry", 0xFFA, 2, false},
      {"a byte store into the last word that ran", 0x1F, 1, true},
      {"a word store over the entry", 0xFFC, 4, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_dirty_ram_exec_page_bitmap[page / 32] |= 1u << (page % 32);
    g_dirty_ram_exec_pc_bitmap[page * 128] = 0xFF;
    g_dirty_ram_dispatch_pc_bitmap[page * 128 + 127] = 0x80;
    const u32 addr = kKseg0 + page * 0x1000u + c.offset;
    if (c.width == 4) psx_write_word(addr, 7);
    else if (c.width == 2) psx_write_half(addr, 7);
    else psx_write_byte(addr, 7);
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[page / 32] >> (page % 32)) & 1u, c.clears ? 0u : 1u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 128], c.clears ? 0 : 0xFF);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 128 + 127], c.clears ? 0 : 0x80);
  }
}

TEST_F(Coherency, OverlayWatchGenerations) {
  overlay_watch_set_range(0x50000u, 0x2000u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u), 0u);
  psx_write_word(kKseg0 + 0x50000u, 1);
  psx_write_byte(kKseg0 + 0x51FFFu, 1);
  psx_write_byte(kKseg0 + 0x52000u, 1);  // not watched
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u), 2u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x51000u, 1), 1u);

  overlay_watch_clear_range(0x51000u, 0x1000u);
  psx_write_byte(kKseg0 + 0x51000u, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u), 2u);

  // A state load advances every page by one, watched or not.
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u), 4u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x1FF000u, 0x2000u), 1u);  // page 511 only
  psx_write_word(kKseg0 + 0x50004u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u), 5u);  // the watch bits survive

  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0), 0u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x200000u, 4), 0u);
}

TEST_F(Coherency, BootResetClearsEveryBitmapAndGeneration) {
  overlay_watch_set_range(0x50000u, 0x1000u);
  psx_write_word(kKseg0 + 0x50000u, 1);
  psx_write_word(kKseg0 + 0x4000u, 1);
  psx_write_byte(kKseg0 + kTextLo, u8(ref(kTextLo) + 1));
  dirty_ram_text_native_ok(kTextLo);
  g_dirty_ram_exec_page_bitmap[3] = 0x10;
  g_dirty_ram_exec_pc_bitmap[9] = 1;
  g_dirty_ram_dispatch_pc_bitmap[65535] = 1;
  ASSERT_EQ(dirty_ram_text_diverged_pages(), 1u);

  const u32 gen = g_dirty_ram_code_gen;
  dirty_ram_reset_for_boot();
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  EXPECT_TRUE(dirty_pages().empty());
  EXPECT_EQ(overlay_watch_pagegen_sum(0, 0x200000u), 0u);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(i), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(i), 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[i], 0u);
  }
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[9], 0);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[65535], 0);
  // The watch is gone: stores no longer advance the page.
  psx_write_word(kKseg0 + 0x50000u, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 4), 0u);
}

// ---------------------------------------------------------------------------------------------
// Text image guard

TEST_F(Coherency, TextStoresMarkPagesOnlyWhenTheyChangeTheReference) {
  struct Case {
    const char *what;
    void (*store)();
    bool marks;
  };
  const Case cases[] = {
      {"word of the reference value", [] { u32 v; std::memcpy(&v, g_text + 0x10, 4); psx_write_word(kKseg0 + kTextLo + 0x10, v); }, false},
      {"halfword of the reference value", [] { u16 v; std::memcpy(&v, g_text + 0x22, 2); psx_write_half(kKseg0 + kTextLo + 0x22, v); }, false},
      {"byte of another value", [] { psx_write_byte(kKseg0 + kTextLo + 0x31, u8(g_text[0x31] ^ 1)); }, true},
      {"word whose upper byte differs", [] { u32 v; std::memcpy(&v, g_text + 0x40, 4); psx_write_word(kKseg0 + kTextLo + 0x40, v ^ 0x01000000u); }, true},
      {"word straddling the image end", [] { psx_write_word(kKseg0 + kTextHi - 2, 0xDEADBEEFu); }, false},
      {"byte just below the image", [] { psx_write_byte(kKseg0 + kTextLo - 1, 0x55); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dirty_ram_register_text_image(kTextLo, g_text, kTextSize);
    c.store();
    u32 marked = 0;
    for (u32 i = 0; i < 16; ++i) marked |= dirty_ram_text_modified_bitmap_word(i);
    EXPECT_EQ(marked != 0, c.marks);
  }
}

TEST_F(Coherency, ModifiedTextPagesKeepTheirOtherStoreDuties) {
  // Page 0x41 is modified, overlay-watched and holds executed code; page 0x42 only modified.
  psx_write_byte(kKseg0 + kTextLo + 0x1000u, u8(ref(kTextLo + 0x1000u) ^ 1));
  psx_write_byte(kKseg0 + kTextLo + 0x2000u, u8(ref(kTextLo + 0x2000u) ^ 1));
  overlay_watch_set_range(kTextLo + 0x1000u, 4);
  g_dirty_ram_exec_page_bitmap[0x42 / 32] |= 1u << (0x42 % 32);
  g_dirty_ram_exec_pc_bitmap[0x42 * 128] = 2;  // the word the store below overwrites ran
  psx_write_word(kKseg0 + kTextLo + 0x1004u, 0);
  psx_write_word(kKseg0 + kTextLo + 0x2004u, 0);
  EXPECT_EQ(overlay_watch_pagegen_sum(kTextLo + 0x1000u, 4), 1u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x42 * 128], 0);

  // Once the guard is reset, the pages are compared again on every store.
  for (void (*reset)() : {dirty_ram_text_guard_resync_after_restore, overlay_watch_invalidate_after_ram_restore}) {
    reset();
    EXPECT_FALSE(page_bit(dirty_ram_text_modified_bitmap_word, 0x42));
    psx_write_byte(kKseg0 + kTextLo + 0x2008u, u8(ref(kTextLo + 0x2008u) ^ 1));
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x42));
  }
  dirty_ram_register_text_image(kTextLo, g_text, kTextSize);
  psx_write_byte(kKseg0 + kTextLo + 0x2008u, u8(ref(kTextLo + 0x2008u) ^ 2));
  EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x42));
}

TEST_F(Coherency, RegistrationClipsToRamAndResetsTheGuard) {
  psx_write_byte(kKseg0 + kTextLo, u8(ref(kTextLo) ^ 0xFF));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 0);
  ASSERT_EQ(dirty_ram_text_native_blocked(), 1u);

  // Ignored registrations leave the current image and its counters alone.
  dirty_ram_register_text_image(kTextLo, g_text, 0);
  dirty_ram_register_text_image(0x200000u, g_text, kTextSize);
  dirty_ram_register_text_image(kTextLo, nullptr, kTextSize);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 1u);

  // An image that would run past RAM ends at its last byte.
  static u8 tail[0x2000];
  std::memcpy(tail, memory_get_ram_ptr() + 0x1FF000u, 0x1000);
  dirty_ram_register_text_image(0x1FF000u, tail, sizeof tail);
  EXPECT_EQ(dirty_ram_text_image_registered(), 1);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 0u);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 0u);
  const PsxCodeRange last{0x1FFF00u, 0x100u}, past{0x1FFF00u, 0x101u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(&last, 1), 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(&past, 1), 0);
}

TEST_F(Coherency, SingleAddressCheckComparesModifiedPagesAndRemembersDivergence) {
  // A change made behind the bus's back on a clean page is not looked at.
  poke(kTextLo + 0x10, u8(ref(kTextLo + 0x10) ^ 1));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 1);

  // A store of another value on page 0x41; the check looks at 256 bytes from the entry.
  const u32 changed = kTextLo + 0x1100u;
  psx_write_byte(kKseg0 + changed, u8(ref(changed) ^ 0x80));
  EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x41));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000u), 1);  // [0x1000, 0x1100) still matches
  EXPECT_EQ(dirty_ram_text_native_blocked(), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1080u), 0);
  EXPECT_TRUE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x41));
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 1u);

  // Diverged pages refuse without comparing, even once the bytes match again.
  poke(changed, ref(changed));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000u), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

  // A dirty page inside the image is compared too, and near the image end the span is shorter.
  dirty_ram_mark_executable_range(kTextLo + 0x2000u, 4);
  EXPECT_EQ(dirty_ram_text_native_ok(kTextHi - 4), 1);
  poke(kTextHi - 1, u8(ref(kTextHi - 1) ^ 1));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextHi - 4), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 2u);

  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_FALSE(page_bit(dirty_ram_text_modified_bitmap_word, 0x41));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000u), 1);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 3u);  // counters are not reset by the resync
}

TEST_F(Coherency, StateLoadClearsTextMarksButKeepsDirtyAndWatchBitmaps) {
  psx_write_byte(kKseg0 + kTextLo, u8(ref(kTextLo) ^ 1));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 0);
  dirty_ram_mark_executable_range(0x70000u, 4);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 0u);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(2), 0u);
  EXPECT_EQ(dirty_pages(), std::vector<u32>{0x70});
}

TEST_F(Coherency, TextBlessTakesNewBytesIntoTheReference) {
  const u32 at = kTextLo + 0x1100u;
  psx_write_byte(kKseg0 + at, u8(ref(at) ^ 0x80));
  ASSERT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1080u), 0);

  // Blessing the bytes the reference already holds changes nothing, not even the verdict.
  u8 same[0x20];
  std::memcpy(same, g_text + (at - kTextLo - 0x10), sizeof same);
  dirty_ram_text_bless(at - 0x10, same, sizeof same);
  EXPECT_TRUE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x41));

  u8 live[0x20];
  std::memcpy(live, memory_get_ram_ptr() + at - 0x10, sizeof live);
  dirty_ram_text_bless(at - 0x10, live, sizeof live);
  EXPECT_EQ(ref(at), memory_get_ram_ptr()[at]);
  EXPECT_FALSE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x41));
  EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x41));
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1080u), 1);

  // Only the overlap with the image is taken; calls outside it or without bytes do nothing.
  const u8 before = memory_get_ram_ptr()[kTextLo - 1];
  u8 edge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  dirty_ram_text_bless(kTextLo - 4, edge, sizeof edge);
  EXPECT_EQ(g_text[0], 5);
  EXPECT_EQ(g_text[3], 8);
  EXPECT_EQ(memory_get_ram_ptr()[kTextLo - 1], before);
  const u8 first = g_text[0];
  dirty_ram_text_bless(kTextHi, edge, sizeof edge);
  dirty_ram_text_bless(kTextLo - 8, edge, sizeof edge);
  dirty_ram_text_bless(kTextLo, nullptr, 4);
  dirty_ram_text_bless(kTextLo, edge, 0);
  EXPECT_EQ(g_text[0], first);
}

TEST_F(Coherency, RangeCheckComparesWholeRangesOnWrittenPages) {
  const u32 at = kTextLo + 0x1100u;
  psx_write_byte(kKseg0 + at, u8(ref(at) ^ 0x80));
  const u8 live = memory_get_ram_ptr()[at];
  struct Case {
    const char *what;
    std::vector<PsxCodeRange> ranges;
    int ok;
  };
  const std::vector<Case> cases = {
      {"clean page", {{kTextLo, 0x100}}, 1},
      {"written page, equal bytes", {{kTextLo + 0x1000u, 0x100}}, 1},
      {"guest address of an equal range", {{kKseg0 + kTextLo + 0x1000u, 0x100}}, 1},
      {"range over the changed byte", {{kTextLo + 0x1000u, 0x200}}, 0},
      {"second range bad", {{kTextLo, 0x10}, {kTextLo + 0x10F0u, 0x20}}, 0},
      {"one byte past the image", {{kTextHi - 0x100u, 0x101}}, 0},
      {"empty range", {{kTextLo, 0}}, 0},
      {"starts below the image", {{kTextLo - 4, 8}}, 0},
      {"starts at the image end", {{kTextHi, 4}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const u64 blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(c.ranges.data(), u32(c.ranges.size())), c.ok);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + (c.ok ? 0 : 1));
  }
  // Only the two exact comparisons that found the changed byte are recorded.
  u64 count = 0;
  PsxTextMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&count, &last);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(last.range_start, kTextLo + 0x10F0u);
  EXPECT_EQ(last.range_len, 0x20u);
  EXPECT_EQ(last.addr, at);
  EXPECT_EQ(last.live_byte, live);
  EXPECT_EQ(last.ref_byte, ref(at));
  dirty_ram_text_exact_mismatch_stats(nullptr, nullptr);
  // The range check never marks pages diverged.
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000u), 1);

  // Nothing to check is a refusal without counting.
  const u64 blocked = dirty_ram_text_native_blocked();
  const PsxCodeRange r{kTextLo, 4};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&r, 0, kTextLo), 0);
  EXPECT_EQ(dirty_ram_text_native_blocked(), blocked);
}

// ---------------------------------------------------------------------------------------------
// Checks that need a program that has read no switch yet

[[noreturn]] void range_check_without_image() {
  ChildChecks c;
  const PsxCodeRange r{0x40000u, 4};
  c.check(dirty_ram_text_image_registered() == 0, "no image");
  c.check(dirty_ram_text_native_ok_ranges(&r, 1) == 0, "refused");
  c.check(dirty_ram_text_native_blocked() == 0, "not counted");
  c.finish();
}

TEST(CoherencyFresh, RangeCheckWithoutImageRefusesWithoutCounting) {
  FreshProcessDeathTests style;
  EXPECT_EXIT(range_check_without_image(), testing::ExitedWithCode(0), "");
}

// Runs the range check in a child with PSX_AOT_BLOCK set; each entry is checked as a clean
// one-word function inside an image that covers the first 192 KiB of RAM.
struct AotCase {
  const char *value;
  const char *message;
  std::vector<u32> blocked;
  std::vector<u32> allowed;
};

[[noreturn]] void run_aot_case(const AotCase &c) {
  setenv("PSX_AOT_BLOCK", c.value, 1);
  memory_init(coherency_rom_path().c_str());
  static u8 image[0x30000];
  dirty_ram_register_text_image(0, image, sizeof image);
  ChildChecks checks;
  auto entry_ok = [](u32 e) {
    const PsxCodeRange r{e, 4};
    return dirty_ram_text_native_ok_ranges(&r, 1);
  };
  for (u32 e : c.blocked) checks.check(entry_ok(e) == 0, "blocked entry");
  for (u32 e : c.allowed) checks.check(entry_ok(e) == 1, "allowed entry");
  checks.check(dirty_ram_text_native_blocked() == c.blocked.size(), "refusals counted");
  checks.finish();
}

TEST(CoherencyFresh, AotBlockRanges) {
  FreshProcessDeathTests style;
  std::string many;
  for (int i = 1; i <= 70; ++i) many += std::to_string(i) + ",";
  const AotCase cases[] = {
      {"0x80010000-0x80010FFF,0x80020000", "vantrel: PSX_AOT_BLOCK armed with 2 ranges\n",
       {0x10000u, 0x10FFFu, 0x80010800u, 0x20000u}, {0x11000u, 0x20004u, 0x1FFFCu, 0xFFFCu}},
      {" 5\t", "armed with 1 range\n", {5}, {4, 6}},
      {"0x30-0x10", "armed with 0 ranges\n", {}, {0x10u, 0x20u, 0x30u}},
      {"010 junk", "armed with 2 ranges\n", {8, 0}, {10, 9}},  // octal, and text reads as 0
      {many.c_str(), "armed with 64 ranges\n", {1, 64}, {65, 70}},
  };
  for (const AotCase &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EXIT(run_aot_case(c), testing::ExitedWithCode(0), c.message);
  }
}

// A switch read once at boot, and what the coherency queries answer under it.
struct SwitchCase {
  const char *name, *value;
  struct Probe {
    int (*query)(u32);
    u32 addr;
    int want;
    const char *what;
  };
  std::vector<Probe> probes;
};

[[noreturn]] void run_switch_case(const SwitchCase &c) {
  setenv(c.name, c.value, 1);
  memory_init(coherency_rom_path().c_str());
  ChildChecks checks;
  for (const SwitchCase::Probe &p : c.probes) checks.check(p.query(p.addr) == p.want, p.what);
  checks.finish();
}

TEST(CoherencyFresh, ForceInterpAndShellWindowSwitches) {
  FreshProcessDeathTests style;
  const SwitchCase cases[] = {
      {"PSX_SHELLWIN_INTERP", "1",
       {{dirty_ram_is_dirty, 0x5AFFFu, 1, "window end"},
        {dirty_ram_is_dirty, 0x30000u, 1, "window start"},
        {dirty_ram_is_dirty, 0x5B000u, 0, "past the window"},
        {dirty_ram_is_dirty, 0x2FFFCu, 0, "before the window"},
        {dirty_ram_text_native_ok, 0x40000u, 0, "native refused in the window"}}},
      {"PSX_FORCE_INTERP", "yes",
       {{dirty_ram_text_native_ok, 0x10000u, 0, "game RAM refused"},
        {dirty_ram_is_dirty, 0x10000u, 1, "game RAM interpreted"},
        {dirty_ram_is_dirty, 0xFFFFu, 0, "kernel area by its bits"},
        {dirty_ram_text_native_ok, 0x200000u, 1, "above RAM"}}},
  };
  for (const SwitchCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_switch_case(c), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
