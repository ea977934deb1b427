// Object names, the .ranges grammar and its validity rules, and the delay-slot rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../mips_asm.h"
#include "core/memory.h"
#include "overlay/cache/overlay_manifest.h"
#include "overlay/cache/overlay_posix.h"
#include "overlay/overlay_loader.h"

using namespace mips;

namespace {

// A name is eight hex digits, an underscore and eight more before .so, 20 characters in all, or 29
// with a third group of eight. The digits may be in either case, the extension may not.
TEST(OverlayCacheNames, ObjectNameForms) {
  struct Case {
    const char *name;
    int ok;
    u32 region, crc;
  } cases[] = {
      {"0001A000_1234ABCD.so", 1, 0x0001A000u, 0x1234ABCDu},
      {"0001a000_1234abcd_00000000.so", 1, 0x0001A000u, 0x1234ABCDu},
      {"0001A000-1234ABCD.so", 0, 0, 0},
      {"0001A000_1234ABCDE.so", 0, 0, 0},  // 21 characters
      {"0001A000_1234ABCD.SO", 0, 0, 0},
      {"0001A000_1234ABCD_0000000.so", 0, 0, 0},
      {"0001A00G_1234ABCD.so", 0, 0, 0},
      {"0001A000_1234ABCD.ranges", 0, 0, 0},
  };
  for (const Case &c : cases) {
    u32 r = 0, k = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &r, &k), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r, c.region) << c.name;
      EXPECT_EQ(k, c.crc) << c.name;
    }
  }
}

// Owns the array the parser returns; a null arr means the text was refused. Do not copy a Parsed,
// since both copies would free the same array.
struct Parsed {
  OverlayManifestEntry *arr = nullptr;
  int count = 0, has_pid = 0, prov = 0;
  u64 pid = 0;
  explicit Parsed(const std::string &t) {
    arr = parse_manifest_text(t.data(), t.size(), &count, &pid, &has_pid, &prov);
  }
  ~Parsed() { std::free(arr); }
};

// The text also holds what the reader tolerates: CRLF, leading spaces, trailing blanks and a plain
// line without #. Each R belongs to the F above it, so the second entry gets two ranges.
TEST(OverlayManifest, AcceptedManifestKeepsEntriesInKseg0FormAndRangesAsWritten) {
  Parsed p(
      "# vantrel overlay provenance hosted-v1\r\n"
      "P 1122334455667788\n"
      "  F 800A1000 DEADBEEF\n"
      "R 800A1000 100\n"
      "F 000A2000 1\t\n"
      "R 800A2000 10\n"
      "R 800A3000 8 \n"
      "comment\n");
  ASSERT_NE(p.arr, nullptr);
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.prov, 1);
  EXPECT_EQ(p.has_pid, 1);
  EXPECT_EQ(p.pid, 0x1122334455667788ull);
  EXPECT_EQ(p.arr[0].entry, 0x800A1000u);
  EXPECT_EQ(p.arr[0].crc, 0xDEADBEEFu);
  // Written as 000A2000; in KSEG0 form it falls inside its first range, 0x800A2000 to 0x800A200F.
  EXPECT_EQ(p.arr[1].entry, 0x800A2000u);
  EXPECT_EQ(p.arr[1].range_count, 2);
  EXPECT_EQ(p.arr[1].start[1], 0x800A3000u);
  EXPECT_EQ(p.arr[1].length[1], 8u);
}

// n counts the # but not the newline: line_of(128) is # and 127 x's.
std::string line_of(size_t n) {
  std::string s = "#";
  s.resize(n, 'x');
  return s + "\n";
}

// One bad line or entry refuses the whole text, not just that entry. In the last row 0x801FFFF0
// plus 0x20 bytes ends at 0x80200010, past the 2 MiB of RAM.
TEST(OverlayManifest, RejectionTable) {
  std::string seventeen = "F 800A1000 1\n";
  // i % 10 keeps each address at eight digits; the starts run from 800A1000 to 800A1900, then
  // repeat.
  for (int i = 0; i < 17; ++i) seventeen += "R " + std::to_string(800) + "A1" + std::to_string(i % 10) + "00 4\n";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"no F at all", "R 800A1000 4\n"},
      {"F without R", "F 800A1000 1\n"},
      {"R of length 0", "F 800A1000 1\nR 800A1000 0\n"},
      {"17 R lines", seventeen},
      {"entry outside its ranges", "F 800A1000 1\nR 800A2000 10\n"},
      {"same entry twice", "F 800A1000 1\nR 800A1000 10\nF 800A1000 2\nR 800A1000 10\n"},
      {"same entry in two segments", "F 800A1000 1\nR 800A1000 10\nF 000A1000 2\nR 800A1000 10\n"},
      {"129-character comment", "F 800A1000 1\nR 800A1000 10\n" + line_of(129)},
      {"second P", "P 1\nP 2\nF 800A1000 1\nR 800A1000 10\n"},
      {"P with 0x prefix", "P 0x12\nF 800A1000 1\nR 800A1000 10\n"},
      {"trailing text", "F 800A1000 1 z\nR 800A1000 10\n"},
      {"nine digits", "F 800A10000 1\nR 800A1000 10\n"},
      {"byte above 0x7F", "F 800A1000 1\nR 800A1000 10\n# caf\xc3\xa9\n"},
      {"last F in KUSEG form of range", "F 800A1000 1\nR 000A1000 100\n"},
      {"range past RAM", "F 801FFFF0 1\nR 801FFFF0 20\n"},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.arr, nullptr) << c.what;
  }
}

TEST(OverlayManifest, LineLengthAndProvenanceEdges) {
  {
    Parsed p("F 800A1000 1\nR 800A1000 10\n" + line_of(128));
    EXPECT_NE(p.arr, nullptr) << "exactly 128 characters is accepted";
  }
  {
    Parsed p("# vantrel overlay provenance hosted-v1x\nF 800A1000 1\nR 800A1000 10\n");
    // An inexact header costs the provenance, not the manifest.
    ASSERT_NE(p.arr, nullptr);
    EXPECT_EQ(p.prov, -1) << "a header one character longer than the exact form";
  }
  {
    Parsed p(
        "# vantrel overlay provenance orphan-v1\n# vantrel overlay provenance orphan-v1\nF 800A1000 1\nR 800A1000 "
        "10\n");
    ASSERT_NE(p.arr, nullptr);
    EXPECT_EQ(p.prov, -1) << "two headers";
  }
  {
    // A KUSEG range that is not the last F parses, but that entry cannot be registered.
    Parsed p("F 800A1000 1\nR 000A1000 100\nF 800A2000 1\nR 800A2000 10\n");
    ASSERT_NE(p.arr, nullptr);
    // The entry is 0x800A1000 but its range still starts at 0x000A1000, so the range does not
    // contain it.
    EXPECT_EQ(man_structurally_valid(&p.arr[0]), 0);
    EXPECT_EQ(man_structurally_valid(&p.arr[1]), 1);
  }
}

// Places instruction words in emulated RAM and asks ranges_delay_slots_hashed about byte ranges
// over them: 1 passes, 0 fails.
class DelaySlotRule : public ::testing::Test {
 protected:
  u8 *ram = nullptr;
  void SetUp() override {
    ram = memory_get_ram_ptr();
    // Clears 0xA0000 to 0xA3FFF, where the test's code goes; a zero word is a MIPS nop.
    std::memset(ram + 0xA0000, 0, 0x4000);
  }
  void put(u32 addr, std::initializer_list<u32> words) {
    // Gives a word-aligned RAM offset: 0x800A1008 becomes 0xA1008.
    u32 off = addr & 0x1FFFFC;
    for (u32 w : words) {
      std::memcpy(ram + off, &w, 4);
      off += 4;
    }
  }
  int rule(std::initializer_list<std::pair<u32, u32>> ranges) {
    // Callers may pass at most 16 ranges, the size of these arrays.
    u32 s[16], l[16];
    int n = 0;
    for (auto r : ranges) {
      s[n] = r.first;
      l[n++] = r.second;
    }
    return ranges_delay_slots_hashed(ram, s, l, n);
  }
};

TEST_F(DelaySlotRule, BranchesNeedTheirSlotInsideTheRanges) {
  put(0x800A0000u, {addiu(2, 0, 1), jr(31), nop()});
  EXPECT_EQ(rule({{0x800A0000u, 12}}), 1);
  // A range ending in a JAL leaves its slot outside.
  put(0x800A1000u, {addiu(2, 0, 1), jal(0x800A2000u)});
  // The jal is at 0x800A1004, so its slot at 0x800A1008 is the first byte past the range.
  EXPECT_EQ(rule({{0x800A1000u, 8}}), 0);
  // ... unless another range begins right after it.
  put(0x800A1008u, {nop()});
  EXPECT_EQ(rule({{0x800A1000u, 8}, {0x800A1008u, 4}}), 1);
  // A branch in a delay slot, a branch-likely word, a coprocessor branch.
  put(0x800A2000u, {jr(31), beq(0, 0, 4)});
  // The jr's slot is inside, but it holds a beq whose own slot, 0x800A2008, is not.
  EXPECT_EQ(rule({{0x800A2000u, 8}}), 0);
  put(0x800A3000u, {nop(), i_type(0x14, 0, 0, 2), nop()});
  // The slot at +8 is covered here, so the branch-likely word itself is what fails.
  EXPECT_EQ(rule({{0x800A3000u, 12}}), 0);
  put(0x800A3100u, {(0x12u << 26) | (8u << 21), nop()});
  EXPECT_EQ(rule({{0x800A3100u, 8}}), 0);
  // An unknown REGIMM form fails too.
  put(0x800A3200u, {i_type(1, 2, 5, 2), nop()});
  EXPECT_EQ(rule({{0x800A3200u, 8}}), 0);
}

}  // namespace
