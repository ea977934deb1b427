/*
 * Checks how translation tables are read: TOML files are written under a temporary translations
 * folder, the loader runs, and its stderr line and the module's global tables are compared with
 * what should be left. The loader's state is shared by the tests, so the fixture points it at a
 * folder that does not exist after each one; captured records and the capture flag are handled by
 * the tests that use them. The summary line is compared word for word, so rewording it or counting
 * differently breaks these tests.
 */
#include <cstdlib>

#include "config/text_xlate.h"
#include "config/text_xlate_state.h"
#include "config_test_util.h"

using namespace config_test;

namespace {

class Xlate : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PSX_LANG");
    ::unsetenv("PSX_XLATE_CAPTURE");
  }
  void TearDown() override {
    ::unsetenv("PSX_LANG");
    // Leave the module pointing at nothing for the next test.
    testing::internal::CaptureStderr();
    text_xlate_init((dir.path() / "gone").c_str(), "en");
    testing::internal::GetCapturedStderr();
  }
  fs::path tables() const { return dir.path() / "translations"; }

  // Runs init and returns what it printed.
  std::string init(const char *lang) {
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), lang);
    return testing::internal::GetCapturedStderr();
  }
  std::string set_language(const char *lang) {
    testing::internal::CaptureStderr();
    text_xlate_set_language(lang);
    return testing::internal::GetCapturedStderr();
  }
  // The expected line in the loader's exact wording. Separators have no count in it, so tests
  // check them through g_msg_seps.
  std::string summary(int entries, int glyphs, int vram, int inplace, int files, const char *lang, bool apply) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "[xlate] loaded %d entries + %d glyph-labels + %d vram-patches + %d msg-inplace from %d file(s) in %s "
                  "(lang=%s apply=%s)\n",
                  entries, glyphs, vram, inplace, files, tables().c_str(), lang, apply ? "on" : "off");
    return buf;
  }
  // The table is keyed by the hash of the source bytes; null means that the entry was dropped.
  static const text_xlate::TableEntry *entry_for(std::vector<std::uint8_t> src) {
    auto it = text_xlate::g_table.find(text_xlate::text_hash(src.data(), src.size()));
    return it == text_xlate::g_table.end() ? nullptr : &it->second;
  }

  TempDir dir;
};

}  // namespace

TEST_F(Xlate, HashUsesItsOwnBasis) {
  // Empty input gives back the basis unchanged, even from a null pointer. Below, the byte is XORed
  // in before the multiplication, the order of FNV-1a.
  EXPECT_EQ(text_xlate::text_hash(nullptr, 0), 0x14650FB0739D0383ull);
  const std::uint8_t a = 'a';
  EXPECT_EQ(text_xlate::text_hash(&a, 1), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
}

TEST_F(Xlate, NoFolderPrintsNothing) {
  EXPECT_EQ(init("en"), "");
  EXPECT_FALSE(text_xlate::g_apply_armed);
  EXPECT_TRUE(text_xlate::g_table.empty());
}

TEST_F(Xlate, SameSourceInTwoFilesCountsTwiceKeepsOne) {
  write_file(tables() / "a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n");
  write_file(tables() / "b.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"B\"\nterm = \"FFFF\"\n");
  write_file(tables() / "notes.txt", "[[entry]]\nsrc_hex = \"01\"\nen = \"x\"\n");
  write_file(tables() / "sub" / "c.toml", "[[entry]]\nsrc_hex = \"02\"\nen = \"x\"\n");
  write_file(tables() / "broken.toml", "[[entry]\n");
  // Both good files are counted with their entry, though one record remains under the shared
  // source. The .txt file, the subfolder and the file that does not parse add nothing.
  EXPECT_EQ(init("en"), summary(2, 0, 0, 0, 2, "en", true));
  EXPECT_EQ(text_xlate::g_table.size(), 1u);
  EXPECT_TRUE(text_xlate::g_apply_armed);
}

TEST_F(Xlate, LanguageSelection) {
  write_file(tables() / "t.toml",
             "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nfr = \"Af\"\n[[entry]]\nsrc_hex = \"8342\"\nen = \"B\"\n");
  ::setenv("PSX_LANG", "fr", 1);
  EXPECT_EQ(init("de"), summary(2, 0, 0, 0, 1, "fr", true));
  EXPECT_EQ(text_xlate::g_lang, "fr");
  EXPECT_EQ(entry_for({0x83, 0x41})->text, "Af");
  EXPECT_EQ(entry_for({0x83, 0x42})->text, "B");  // only English: used for fr
  EXPECT_EQ(set_language("de"), "");              // PSX_LANG still wins: no change, no reload
  EXPECT_EQ(text_xlate::g_lang, "fr");

  ::unsetenv("PSX_LANG");
  // A real change of language reloads the tables and prints the summary again; asking for the same
  // language twice does nothing.
  EXPECT_EQ(set_language("de"), summary(2, 0, 0, 0, 1, "de", true));
  EXPECT_EQ(set_language("de"), "");
  EXPECT_EQ(entry_for({0x83, 0x41})->text, "A");
}

TEST_F(Xlate, SourceTextModeReadsEntriesOnly) {
  write_file(tables() / "t.toml",
             "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n"
             "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"0102\"\nen = \"L\"\n"
             "[[msg_sep]]\naddr = 0x80010000\n");
  text_xlate::CapRec rec;
  const std::uint8_t src[] = {0x83, 0x41};
  text_xlate::g_inv[text_xlate::text_hash(src, 2)] = rec;
  // With jp the entries are still read, so the record planted above can be marked as having a
  // translation, but nothing is applied and the address tables stay empty.
  EXPECT_EQ(init("jp"), summary(1, 0, 0, 0, 1, "jp", false));
  EXPECT_FALSE(text_xlate::g_apply_armed);
  EXPECT_TRUE(text_xlate::g_glyph_labels.empty());
  EXPECT_TRUE(text_xlate::g_msg_seps.empty());
  EXPECT_TRUE(text_xlate::g_inv[text_xlate::text_hash(src, 2)].xl);

  EXPECT_EQ(set_language("en"), summary(1, 1, 0, 0, 1, "en", true));
  EXPECT_EQ(text_xlate::g_msg_seps.size(), 1u);
  EXPECT_EQ(text_xlate::g_msg_sep_pending, 1);
  // Init keeps captured records, so this one would reach the next test.
  text_xlate::g_inv.clear();
}

TEST_F(Xlate, HexDecoding) {
  write_file(tables() / "t.toml",
             "[[entry]]\nsrc_hex = \"83 41\"\nen = \"dropped\"\n"
             "[[entry]]\nsrc_hex = \"0x8341\"\nen = \"dropped\"\n"
             "[[entry]]\nsrc_hex = \"834\"\nen = \"one byte\"\n"
             "[[entry]]\nsrc_hex = \"\"\nen = \"empty\"\n"
             "[[entry]]\nsrc_hex = \"01\"\nen = \"\"\n"
             "[[entry]]\nsrc_hex = \"02\"\nde = \"other language only\"\n");
  // One of six is kept. A blank or a 0x prefix makes the hex invalid, an odd last digit is left
  // out (834 gives the byte 83), and an empty source, an empty text or a text in another language
  // alone drops the entry.
  EXPECT_EQ(init("en"), summary(1, 0, 0, 0, 1, "en", true));
  ASSERT_NE(entry_for({0x83}), nullptr);
  EXPECT_EQ(entry_for({0x83})->text, "one byte");
  EXPECT_EQ(entry_for({0x83})->term, text_xlate::Term::nul);
}

TEST_F(Xlate, InPlaceEntriesGlyphLabelsAndSeparators) {
  write_file(tables() / "t.toml",
             "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nram_addr = 0x80012340\nterm = \"none\"\n"
             "[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"01020304\"\nen = \"no width\"\n"
             "[[glyph_label]]\naddr = 0x80020010\nsrc_hex = \"01020304\"\nen = \"too narrow\"\nwidth = 2\n"
             "[[glyph_label]]\naddr = 0\nsrc_hex = \"01\"\nen = \"no address\"\n"
             "[[msg_sep]]\naddr = 0\n[[msg_sep]]\naddr = 0x80030000\n"
             "entry_inline = 1\n");
  // The entry counts twice, as an entry and as an in-place message. Of the labels, width 2 is too
  // small for four source bytes and address 0 is refused; without a width the label gets 4, its
  // source length.
  EXPECT_EQ(init("en"), summary(1, 1, 0, 1, 1, "en", true));
  ASSERT_EQ(text_xlate::g_msg_inplace.size(), 1u);
  EXPECT_EQ(text_xlate::g_msg_inplace[0].ram_addr, 0x80012340u);
  EXPECT_EQ(text_xlate::g_msg_inplace[0].term, text_xlate::Term::none);
  ASSERT_EQ(text_xlate::g_glyph_labels.size(), 1u);
  EXPECT_EQ(text_xlate::g_glyph_labels[0].width, 4u);
  EXPECT_EQ(text_xlate::g_glyph_pending, 1);
  ASSERT_EQ(text_xlate::g_msg_seps.size(), 1u);
  EXPECT_EQ(text_xlate::g_msg_seps[0].addr, 0x80030000u);
}

TEST_F(Xlate, VramPatches) {
  // Builds a one-line patch with w source pixels and dst_pixels replacement pixels; unequal counts
  // make a broken one.
  auto patch = [](int x, int w, int dst_pixels) {
    std::string src, dst;
    for (int i = 0; i < w; ++i) src += "0080";
    for (int i = 0; i < dst_pixels; ++i) dst += "ff7f";
    return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = 0\nw = " + std::to_string(w) + "\nh = 1\nsrc_hex = \"" +
           src + "\"\nen_hex = \"" + dst + "\"\n";
  };
  write_file(tables() / "t.toml", patch(1000, 24, 24) + patch(1000, 25, 25) + patch(0, 4, 3) +
                                      "[[vram_patch]]\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n");
  // 1000 + 24 = 1024 just reaches the right edge of VRAM and is kept; 1000 + 25 passes it. Three
  // replacement pixels for four, or no x at all, also drop the patch.
  EXPECT_EQ(init("en"), summary(0, 0, 1, 0, 1, "en", true));
  ASSERT_EQ(text_xlate::g_vram_patches.size(), 1u);
  // Hex pixels are low byte first: 00 80 is 0x8000.
  EXPECT_EQ(text_xlate::g_vram_patches[0].src[0], 0x8000);
  EXPECT_EQ(text_xlate::g_vram_patches[0].dst[0], 0x7FFF);
  EXPECT_EQ(text_xlate::g_vram_patch_n, 1);
}

TEST_F(Xlate, MalformedTablesAreSkipped) {
  write_file(tables() / "t.toml",
             "entry = [1, \"x\", {src_hex = \"8341\", en = \"A\"}]\n"
             "glyph_label = 5\n"
             "vram_patch = [{src_hex = 3}]\n");
  // Refusing 50,000 nested arrays must not exhaust the stack of a recursive parser.
  write_file(tables() / "deep.toml", "x = " + std::string(50000, '[') + "\n");
  // The mixed array still yields its one table; the number, the string and the entries of the
  // wrong type are passed over, and deep.toml is not counted as loaded.
  EXPECT_EQ(init("en"), summary(1, 0, 0, 0, 1, "en", true));
}

TEST_F(Xlate, CaptureSwitch) {
  // The flag is global and the fixture does not reset it, so the test starts from a known value
  // and ends with it off.
  text_xlate::g_capture_on = false;
  ::setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  EXPECT_TRUE(text_xlate::g_capture_on);
  ::setenv("PSX_XLATE_CAPTURE", "yes", 1);
  init("en");
  EXPECT_TRUE(text_xlate::g_capture_on);
  ::setenv("PSX_XLATE_CAPTURE", "0", 1);
  init("en");
  EXPECT_FALSE(text_xlate::g_capture_on);
}
