// Text translation at run time: the dispatch hook's redirect to a translated copy, the periodic
// in-place passes, VRAM patches after uploads, capture of untranslated text and the debug report.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/text_xlate.h"
#include "config/text_xlate_state.h"
#include "config/text_xlate_vram.h"
#include "config_test_util.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

using namespace config_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kText = 0x80010000u;
constexpr std::uint32_t kSp = 0x801FFF00u;
// Where the hook is expected to put its copy: 0x801FFF00 - 0x900 = 0x801FF600, already a multiple
// of 8, so the mask changes nothing for this stack pointer.
constexpr std::uint32_t kCopy = (kSp - 0x900) & ~7u;
// Shift-JIS hiragana "a i u e": four kana pairs.
const Bytes kKana = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6};

std::string hex(const Bytes &b) {
  std::string s;
  char t[3];
  for (std::uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
  }
  return s;
}

// Fixture for tests that call the hook with a register set and then look at guest RAM, VRAM or the
// report. RAM and the translation tables are global, so they are blanked between tests.
class XlateRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PSX_LANG");
    // Zeroed RAM is part of the test data: the zero after a poked text ends it, and the zero
    // before it marks the address as the start of a text.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    ctx = PsxCpuContext{};
    ctx.gpr[29] = kSp;
  }
  void TearDown() override {
    testing::internal::CaptureStderr();
    text_xlate_init((dir.path() / "gone").c_str(), "en");
    testing::internal::GetCapturedStderr();
    // Captured records outlive a reload of the tables, so they are cleared by hand, under their
    // mutex.
    std::lock_guard<std::mutex> lock(text_xlate::g_mtx);
    text_xlate::g_inv.clear();
    text_xlate::g_capture_on = false;
  }
  std::string load(const std::string &toml) {
    write_file(dir.path() / "translations" / "t.toml", toml);
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), "en");
    return testing::internal::GetCapturedStderr();
  }
  // The mask turns a guest address into an offset in 2 MiB, 0x80012000 into 0x12000. The length is
  // not checked, so address plus size must stay inside RAM.
  void poke(std::uint32_t addr, const Bytes &b) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), b.data(), b.size());
  }
  Bytes peek(std::uint32_t addr, std::size_t n) {
    const std::uint8_t *p = memory_get_ram_ptr() + (addr & 0x1FFFFF);
    return Bytes(p, p + n);
  }
  // Runs the hook until the every-512th-call passes have run once more.
  void run_passes() {
    // 512 calls in a row cross one multiple of 512 wherever the hook's counter stood before. The
    // idle registers are zero, so these calls bring no text of their own and leave ctx alone.
    PsxCpuContext idle{};
    for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&idle, 0);
  }
  std::string report(const char *sub) {
    std::vector<char> buf(1 << 20);
    // The returned length can be larger than the buffer, as the last test shows, so 1 MiB has to
    // hold the longest report asked for here.
    const int n = text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
    return std::string(buf.data(), static_cast<std::size_t>(n));
  }

  TempDir dir;
  PsxCpuContext ctx{};
};

TEST_F(XlateRuntime, KnownRecordIsRedirectedToATranslatedCopyBelowTheStack) {
  load("[[entry]]\nsrc_hex = \"" + hex(kKana) + "\"\nen = \"Ab\"\n");
  Bytes rec = kKana;
  // The record ends in FF FF although the entry names no term: the copy takes the ending found in
  // RAM.
  rec.push_back(0xFF);
  rec.push_back(0xFF);
  poke(kText, rec);
  ctx.gpr[5] = kText;
  text_xlate_on_dispatch(&ctx, 0x80040000u);
  EXPECT_EQ(ctx.gpr[5], kCopy);
  // Shift-JIS full-width A is 82 60 and b is 82 82, high byte first, followed by the ending of the
  // source record.
  EXPECT_EQ(peek(kCopy, 6), Bytes({0x82, 0x60, 0x82, 0x82, 0xFF, 0xFF}));
  EXPECT_NE(report("stats").find("\"hits\":1,"), std::string::npos) << report("stats");

  // The copy itself is never translated again.
  ctx.gpr[4] = kCopy;
  text_xlate_on_dispatch(&ctx, 0x80040000u);
  EXPECT_EQ(ctx.gpr[4], kCopy);
}

TEST_F(XlateRuntime, ZeroEndedRecordsNeedCleanBytesAndACopyThatFits) {
  Bytes with_control = kKana;
  // Gives 82 A0 82 A2 01 82 A4 82 A6. This text has its own entry below, so it is refused for the
  // control byte and not for want of a translation.
  with_control.insert(with_control.begin() + 4, 0x01);
  // 300 letters become 600 bytes at two bytes a letter, over the limit of 512.
  std::string long_text(300, 'x');
  load("[[entry]]\nsrc_hex = \"" + hex(kKana) + "\"\nen = \"Ab\"\n" + "[[entry]]\nsrc_hex = \"" + hex(with_control) +
       "\"\nen = \"Ab\"\n" + "[[entry]]\nsrc_hex = \"82a082a282a482a882aa\"\nen = \"" + long_text + "\"\n");
  const struct {
    const char *name;
    Bytes record;
    std::uint32_t sp;
    bool redirected;
  } cases[] = {
      {"clean, zero-ended", kKana, kSp, true},
      {"control byte 0x01", with_control, kSp, false},
      {"copy over 512 bytes", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA8, 0x82, 0xAA}, kSp, false},
      {"stack pointer below 0x80001000", kKana, 0x80000FFFu, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy left by the case before, which would otherwise still be at the same
    // address.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    poke(kText, c.record);
    ctx.gpr[6] = kText;
    ctx.gpr[29] = c.sp;
    text_xlate_on_dispatch(&ctx, 0);
    EXPECT_EQ(ctx.gpr[6], c.redirected ? kCopy : kText);
    if (c.redirected) {
      EXPECT_EQ(peek(kCopy, 5), Bytes({0x82, 0x60, 0x82, 0x82, 0x00}));
    }
  }
}

TEST_F(XlateRuntime, InPlaceMessagesAndGlyphLabelsAreWrittenOnceTheirSourceAppears) {
  const Bytes six = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
  load("[[entry]]\nsrc_hex = \"" + hex(six) + "\"\nen = \"A\"\nram_addr = 0x80012000\nterm = \"ffff\"\n" +
       "[[entry]]\nsrc_hex = \"" + hex(six) + "00\"\nen = \"A\"\nram_addr = 0x80012100\nterm = \"none\"\n" +
       "[[glyph_label]]\naddr = 0x80013000\nsrc_hex = \"0102030405\"\nen = \"XYZ\"\nwidth = 5\n" +
       "[[msg_sep]]\naddr = 0x80014000\n");
  run_passes();
  EXPECT_NE(report("stats").find("\"glyph_pending\":1,"), std::string::npos) << "source not there yet";
  poke(0x80012000u, six);
  poke(0x80012100u, six);
  poke(0x80012106u, {0x00});
  poke(0x80013000u, {1, 2, 3, 4, 5, 0x77});
  poke(0x80014000u, {0x40, 0x81});
  run_passes();
  // In-place text is stored low byte first, so A is 60 82. The source had three characters; the
  // two left over become full-width spaces (40 81), and FF FF goes after the six bytes.
  EXPECT_EQ(peek(0x80012000u, 8), Bytes({0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
  // With term none just the letter is written, without padding or ending, so the bytes after it
  // keep the old text.
  EXPECT_EQ(peek(0x80012100u, 7), Bytes({0x60, 0x82, 0x82, 0xA2, 0x82, 0xA4, 0x00}));
  // Width 5: two characters, padded to four bytes; the fifth byte and beyond are untouched.
  EXPECT_EQ(peek(0x80013000u, 6), Bytes({0x77, 0x82, 0x78, 0x82, 5, 0x77}));
  EXPECT_EQ(peek(0x80014000u, 2), Bytes({0xFF, 0xFF}));
  const std::string stats = report("stats");
  EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"msg_inplace_patched\":2,\"msg_inplace_pending\":0}"), std::string::npos) << stats;
}

// A character outside the Basic Multilingual Plane is one character of the game's text, shown as
// one full-width space, not one for each of its four bytes.
TEST_F(XlateRuntime, ACharacterOfFourBytesIsOneCharacterOfTheMessage) {
  const Bytes six = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
  load("[[entry]]\nsrc_hex = \"" + hex(six) + "\"\nen = \"\U0001F600A\"\nram_addr = 0x80012000\nterm = \"ffff\"\n");
  poke(0x80012000u, six);
  run_passes();
  // Three characters for six source bytes: the space for the emoji, A, and one space of padding.
  // Counted by UTF-8 bytes, four spaces would already overrun the message and push the A out.
  EXPECT_EQ(peek(0x80012000u, 8), Bytes({0x40, 0x81, 0x60, 0x82, 0x40, 0x81, 0xFF, 0xFF}));
}

TEST_F(XlateRuntime, TableRangesOutsideGuestRamAreDroppedWithAMessage) {
  // 0x807FFFFE + 4 passes 0x80800000. 0xFFFFFFFE + 4 wraps to 2, which a plain comparison with the
  // end of RAM would accept. 0x100000004 cut to 32 bits is 4 and would look like a good width. The
  // last label is valid and has to survive its neighbours.
  const std::string err = load(
      "[[glyph_label]]\naddr = 0x807FFFFE\nsrc_hex = \"01\"\nen = \"A\"\nwidth = 4\n"         // crosses 8 MiB
      "[[glyph_label]]\naddr = 0xFFFFFFFE\nsrc_hex = \"01\"\nen = \"A\"\nwidth = 4\n"         // wraps 32 bits
      "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"01\"\nen = \"A\"\nwidth = 0x100000004\n"  // 33-bit width
      "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nram_addr = 0x1F800000\n"
      "[[msg_sep]]\naddr = 0x807FFFFF\n"
      "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"01\"\nen = \"A\"\nwidth = 4\n");
  EXPECT_NE(err.find("[xlate] dropped glyph-label at 0x807ffffe (4 bytes): not inside guest RAM\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[xlate] dropped msg-inplace at 0x1f800000"), std::string::npos) << err;
  EXPECT_NE(err.find("[xlate] dropped msg-sep at 0x807fffff"), std::string::npos) << err;
  // The oversized width shares its address with the valid label, so the count of one is what shows
  // that it was dropped.
  ASSERT_EQ(text_xlate::g_glyph_labels.size(), 1u);
  EXPECT_EQ(text_xlate::g_glyph_labels[0].addr, 0x80010000u);
  EXPECT_TRUE(text_xlate::g_msg_inplace.empty());
  EXPECT_TRUE(text_xlate::g_msg_seps.empty());
}

TEST_F(XlateRuntime, VramPatchNeedsAWholeCoveringUploadAndItsSourcePixels) {
  gpu_init();
  load("[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 1\nsrc_hex = \"11112222\"\nen_hex = \"aaaabbbb\"\n");
  gr_vram_write(16, 8, 0x1111);
  gr_vram_write(17, 8, 0x2222);
  // Columns 17 to 24 leave out column 16 of the patch.
  text_xlate_vram_upload(17, 8, 8, 8);  // covers only part of the patch
  EXPECT_EQ(gr_vram_read(16, 8), 0x1111);
  gr_vram_write(17, 8, 0x2223);
  text_xlate_vram_upload(0, 0, 64, 64);  // covers it, but the pixels differ
  EXPECT_EQ(gr_vram_read(16, 8), 0x1111);
  gr_vram_write(17, 8, 0x2222);
  text_xlate_vram_upload(16, 8, 2, 1);
  EXPECT_EQ(gr_vram_read(16, 8), 0xAAAA);
  EXPECT_EQ(gr_vram_read(17, 8), 0xBBBB);
  EXPECT_NE(report("vpatch").find("{\"x\":16,\"y\":8,\"w\":2,\"h\":1,\"applied\":1}"), std::string::npos);
  // SetUp clears RAM but not VRAM, so the two pixels are put back here.
  gr_vram_write(16, 8, 0);
  gr_vram_write(17, 8, 0);
}

TEST_F(XlateRuntime, CaptureRecordsJapaneseTextUpToItsLimit) {
  ::setenv("PSX_XLATE_CAPTURE", "1", 1);
  // The capture switch is read during init, so the variable can be unset right after the load. The
  // table holds another text, which is why the captured one is reported with xl false.
  load("[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n");
  ::unsetenv("PSX_XLATE_CAPTURE");
  poke(kText, kKana);
  ctx.gpr[4] = kText;
  ctx.gpr[31] = 0x80050010u;
  text_xlate_on_dispatch(&ctx, 0x80050000u);
  text_xlate_on_dispatch(&ctx, 0x80050000u);
  // Not the start of a text: the byte before it is not a terminator.
  poke(kText + 0x100, {0x41, 0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
  ctx.gpr[4] = kText + 0x101;
  text_xlate_on_dispatch(&ctx, 0x80050000u);
  const std::string todo = report("todo");
  EXPECT_NE(todo.find("\"addr\":\"80010000\",\"pc\":\"80050000\",\"ra\":\"80050010\",\"len\":8,\"count\":2,"
                      "\"term\":\"nul\",\"xl\":false,\"hex\":\"82a082a282a482a6\"}"),
            std::string::npos)
      << todo;
  EXPECT_NE(report("stats").find("\"distinct_captured\":1,"), std::string::npos);

  // The store holds at most 60,000 records; known ones keep counting.
  {
    std::lock_guard<std::mutex> lock(text_xlate::g_mtx);
    // The loop runs on the size, so the record captured above is one of the 60,000. The inner
    // block releases the mutex, which is locked again at the end of the test.
    for (std::uint64_t k = 1; text_xlate::g_inv.size() < 60000; ++k) text_xlate::g_inv[k] = text_xlate::CapRec{};
  }
  poke(kText + 0x200, {0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x00});
  ctx.gpr[4] = kText + 0x200;
  text_xlate_on_dispatch(&ctx, 0);
  ctx.gpr[4] = kText;
  text_xlate_on_dispatch(&ctx, 0);
  std::lock_guard<std::mutex> lock(text_xlate::g_mtx);
  EXPECT_EQ(text_xlate::g_inv.size(), 60000u);
  const std::uint64_t h = text_xlate::text_hash(kKana.data(), kKana.size());
  // Two calls before the store was full and one after.
  EXPECT_EQ(text_xlate::g_inv[h].count, 3u);
}

TEST_F(XlateRuntime, ReportEscapesTableText) {
  load("[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"01\"\nen = \"say \\\"hi\\\"\\\\\"\nwidth = 8\n");
  EXPECT_EQ(report("glyph"), "[{\"addr\":\"80010000\",\"width\":8,\"patched\":false,\"en\":\"say \\\"hi\\\"\\\\\"}]");
  char tiny[8];
  const int n = text_xlate_debug_json("stats", tiny, sizeof tiny);
  // A short buffer gets a cut text of seven characters and the ending zero. The return value still
  // tells that more room was needed.
  EXPECT_GT(n, 8);
  EXPECT_EQ(std::strlen(tiny), 7u);
}

}  // namespace
