/*
 * Builds PS-X EXE images from a set of header fields, parses them from a file or a buffer, and
 * checks both the verdict and the exact message. The verdict is in the returned object's valid
 * flag, while err is an out parameter that may also hold a warning for an accepted image, so the
 * two have to be read separately. The last step is the static analysis bound, which works on an
 * already parsed executable and may shorten it.
 */
#include "config/ps1_exe.h"

#include "config_test_util.h"

using namespace config_test;
using Vantrel::PS1Executable;
using Vantrel::PS1ExeParser;

TEST(Ps1Exe, FileOfMinimumSizeBoundary) {
  TempDir dir;
  // One byte short of the minimum, which is the 2048-byte header plus 4 bytes of payload. The
  // image from default ExeFields below has exactly 2052.
  std::vector<std::uint8_t> small(2051, 0);
  write_bytes(dir.path() / "small.exe", small);
  std::string err;
  EXPECT_FALSE(PS1ExeParser::parse_file(dir.path() / "small.exe", err).valid);
  EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");

  write_bytes(dir.path() / "ok.exe", make_exe(ExeFields{}));
  // Cleared so that the text checked next can only come from the next call.
  err.clear();
  const PS1Executable exe = PS1ExeParser::parse_file(dir.path() / "ok.exe", err);
  EXPECT_TRUE(exe.valid) << err;
  EXPECT_EQ(exe.payload.size(), 4u);
  EXPECT_EQ(err, "");

  err.clear();
  EXPECT_FALSE(PS1ExeParser::parse_file(dir.path() / "missing.exe", err).valid);
  // rfind with position 0 is a starts-with test; whatever follows the prefix is left open.
  EXPECT_EQ(err.rfind("Failed to open file: ", 0), 0u);
}

// Promotion has to come before the KSEG0 check, since an unpromoted load address of 0x00010000
// would be refused. It sets the segment only: 0x00010000 becomes 0x80010000. The value 0x00200000
// is the first one past 2 MiB.
TEST(Ps1Exe, PhysicalAddressesArePromotedToKseg0) {
  ExeFields f;
  f.pc0 = 0x00010000;
  f.t_addr = 0x00010000;
  f.s_addr = 0x001FFF00;
  f.gp0 = 0x00200000;  // beyond RAM: stays
  std::string err;
  const PS1Executable exe = PS1ExeParser::parse_buffer(make_exe(f), err);
  ASSERT_TRUE(exe.valid) << err;
  EXPECT_EQ(exe.header.pc0, 0x80010000u);
  EXPECT_EQ(exe.header.t_addr, 0x80010000u);
  EXPECT_EQ(exe.header.s_addr, 0x801FFF00u);
  EXPECT_EQ(exe.header.gp0, 0x00200000u);
}

TEST(Ps1Exe, HeaderRules) {
  struct Case {
    const char *name;
    ExeFields f;
    // Payload length handed to make_exe. With -1 it follows t_size, as the whole-RAM case needs in
    // order to pass; any other number sets the length apart from the header.
    long payload;
    std::string error;  // empty: valid
  };
  // Returns a changed copy of the default fields, so each table entry shows only what differs from
  // a valid image.
  auto with = [](auto fn) {
    ExeFields f;
    fn(f);
    return f;
  };
  const Case cases[] = {
      {"bad magic", with([](ExeFields &f) { f.magic = "PS-Y"; }), -1,
       "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y'"},
      {"zero load address stays zero", with([](ExeFields &f) { f.t_addr = 0; }), -1,
       "Invalid load address 0x00000000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
      {"KSEG1 load address", with([](ExeFields &f) { f.t_addr = 0xA0010000; }), -1,
       "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
      {"zero size", with([](ExeFields &f) { f.t_size = 0; }), 4, "Invalid file size: 0 bytes"},
      {"whole RAM passes",
       with([](ExeFields &f) {
         // 0x80000000 + 0x200000 ends exactly at 0x80200000, which is still allowed because the
         // end is exclusive.
         f.t_addr = 0x80000000;
         f.pc0 = 0x80000000;
         f.t_size = 0x200000;
       }),
       -1, ""},
      {"one byte over 2 MiB",
       with([](ExeFields &f) {
         // The 4-byte payload does not match this size either, so the expected text also fixes
         // that the 2 MiB check runs before the length check.
         f.t_addr = 0x80000000;
         f.t_size = 0x200001;
       }),
       4, "Suspicious file size: 2097153 bytes (> 2MB). PS1 only has 2MB RAM"},
      {"end beyond RAM",
       with([](ExeFields &f) {
         // The size alone is fine at 1 MiB; the sum 0x80200800 is 0x800 bytes past the end of RAM.
         f.t_addr = 0x80100800;
         f.t_size = 0x100000;
       }),
       4, "Load region overflows RAM: 0x80100800-0x80200800 (beyond 0x80200000)"},
      {"entry outside KSEG0", with([](ExeFields &f) { f.pc0 = 0xBFC00000; }), -1,
       "Invalid entry point 0xBFC00000. Must be in KSEG0"},
      {"one byte too long", ExeFields{}, 5,
       "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053"},
  };
  for (const Case &c : cases) {
    std::string err;
    const PS1Executable exe = PS1ExeParser::parse_buffer(make_exe(c.f, c.payload), err);
    EXPECT_EQ(exe.valid, c.error.empty()) << c.name << ": " << err;
    if (!c.error.empty()) {
      EXPECT_EQ(err, c.error) << c.name;
      // A refused image must not hand out a partial payload.
      EXPECT_TRUE(exe.payload.empty()) << c.name;
    }
  }
}

// A non-empty err does not mean failure, so callers must go by valid. The range is half open: 4
// bytes from 0x80010000 end at 0x80010004.
TEST(Ps1Exe, EntryOutsideLoadedRangeIsAWarningOnly) {
  ExeFields f;
  f.pc0 = 0x80020000;
  std::string err;
  const PS1Executable exe = PS1ExeParser::parse_buffer(make_exe(f), err);
  EXPECT_TRUE(exe.valid);
  EXPECT_EQ(err,
            "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010004). This may indicate "
            "overlay-based loading.");
}

TEST(Ps1Exe, BssRules) {
  // The payload covers 0x80010000 to 0x80010100 and the BSS starts 0x80 bytes into it, which
  // passes as long as the bytes from there on are zero.
  ExeFields f;
  f.t_size = 0x100;
  f.b_addr = 0x80010080;
  f.b_size = 0x10;
  std::vector<std::uint8_t> image = make_exe(f);
  std::string err;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(image, err).valid) << err;

  // A non-zero byte past the BSS end but inside the payload still fails: the BIOS clears from
  // the BSS start onwards.
  image[2048 + 0xF0] = 1;
  err.clear();
  EXPECT_FALSE(PS1ExeParser::parse_buffer(image, err).valid);
  EXPECT_EQ(err,
            "BSS section [0x80010080, 0x80010090) overlaps non-zero code/data [0x80010000, 0x80010100)");

  f.b_addr = 0x80010100;  // exactly at the text end: payload not examined
  image = make_exe(f);
  image[2048 + 0xF0] = 1;
  err.clear();
  EXPECT_TRUE(PS1ExeParser::parse_buffer(image, err).valid) << err;

  // This BSS would end at 0x8000F010, well before the code, and is refused all the same: the start
  // address decides, not an overlap.
  f.b_addr = 0x8000F000;
  err.clear();
  EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe(f), err).valid);
  EXPECT_EQ(err, "BSS section [0x8000F000, 0x8000F010) begins before code [0x80010000, 0x80010100)");

  f.b_size = 0;  // no BSS: address irrelevant
  err.clear();
  EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(f), err).valid) << err;
}

TEST(Ps1Exe, StaticAnalysisBound) {
  ExeFields f;
  // 6144 is 0x1800, one and a half 4 KiB pages, so the page-rounded size is 8192.
  f.t_size = 6144;
  std::string err;
  const PS1Executable base = PS1ExeParser::parse_buffer(make_exe(f), err);
  ASSERT_TRUE(base.valid) << err;

  struct Case {
    std::uint32_t text_size;
    bool ok;
    std::uint32_t t_size_after;
    std::string error;
  };
  // 8192 is accepted as the rounded size and changes nothing, while 4096 really cuts the image.
  // 5120 is a multiple of 4 but not of 4096, and 4098 is not even a multiple of 4. A size of
  // 0x200000 from 0x80010000 would end at 0x80210000, and the RAM check answers before the one
  // against the EXE size.
  const Case cases[] = {
      {8192, true, 6144, ""},
      {12288, false, 6144,
       "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded reservation"},
      {4096, true, 4096, ""},
      {5120, false, 6144, "truncated game.text_size 0x1400 must be 4 KiB page-aligned"},
      {0, false, 6144, "game.text_size must be nonzero"},
      {4098, false, 6144, "game.text_size 0x1002 is not instruction-aligned"},
      {0x200000, false, 6144, "game.text_size 0x200000 extends past PS1 RAM"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, because the call shortens header and payload in place. After a
    // refusal both must still be 6144.
    PS1Executable exe = base;
    std::string e;
    EXPECT_EQ(Vantrel::apply_static_analysis_bound(exe, c.text_size, e), c.ok) << c.text_size;
    EXPECT_EQ(exe.header.t_size, c.t_size_after) << c.text_size;
    EXPECT_EQ(exe.payload.size(), c.t_size_after) << c.text_size;
    EXPECT_EQ(e, c.error) << c.text_size;
  }

  ExeFields late = f;
  // The entry lies below the file's end at 0x80011800 but past the cut at 0x80011000.
  late.pc0 = 0x80011400;  // inside the file, beyond a 4 KiB cut
  PS1Executable exe = PS1ExeParser::parse_buffer(make_exe(late), err);
  std::string e;
  EXPECT_FALSE(Vantrel::apply_static_analysis_bound(exe, 4096, e));
  EXPECT_EQ(e, "game.text_size 0x1000 excludes entry_pc 0x80011400");
}

TEST(Ps1Exe, OversizedFileIsJudgedFromItsHeader) {
  TempDir dir;
  ExeFields f;
  // The file is 2048 + 0x300000 = 3147776 bytes. Although the payload is over 2 MiB, the message
  // speaks of a mismatch, since the size check looks at the header's 4 bytes.
  write_bytes(dir.path() / "big.exe", make_exe(f, 0x300000));
  std::string err;
  EXPECT_FALSE(PS1ExeParser::parse_file(dir.path() / "big.exe", err).valid);
  EXPECT_EQ(err, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 3147776");
}
