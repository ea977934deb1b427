// Version order and constraints, canonical integers, hex byte texts and the name rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/manifest/mod_values.h"

using namespace VantrelV4;

namespace {

// Reduces a comparison result to -1, 0 or 1, so the order tests depend on its sign and not on its
// size.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(ModSemver, ParsesCoreAndPrerelease) {
  struct Case {
    const char *text;
    bool valid;
    long long major, minor, patch;
    const char *pre;
  };
  // Leading zeros are read as plain numbers, and a hyphen with nothing after it gives an empty
  // pre-release. 9223372036854775807 is the largest signed 64-bit value, so the row one above it
  // must be refused instead of wrapping. A hyphen may stand inside a pre-release, but an empty
  // part between dots may not, as in "rc..1".
  const Case cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"1.2.3-beta.1", true, 1, 2, 3, "beta.1"},
      {"01.2.3", true, 1, 2, 3, ""},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"1.2.3-rc-1.x", true, 1, 2, 3, "rc-1.x"},
      {"9223372036854775807.0.0", true, 9223372036854775807LL, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.x", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"v1.2.3", false, 0, 0, 0, ""},
      {"1.2.3+build", false, 0, 0, 0, ""},
      {"1. 2.3", false, 0, 0, 0, ""},
      {"+1.2.3", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"9223372036854775808.0.0", false, 0, 0, 0, ""},
      // A version names a folder: nothing that could step out of it is accepted.
      {"1.0.0-x/../../t", false, 0, 0, 0, ""},
      {"1.0.0-a\\b", false, 0, 0, 0, ""},
      {"1.0.0-a+b", false, 0, 0, 0, ""},
      {"1.0.0-a b", false, 0, 0, 0, ""},
      {"1.0.0-..", false, 0, 0, 0, ""},
      {"1.0.0-rc..1", false, 0, 0, 0, ""},
      {"1.0.0-rc.1.2", true, 1, 0, 0, "rc.1.2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedSemver v = parse_semver(c.text);
    EXPECT_EQ(v.valid, c.valid);
    // For a refused text only the flag is checked; the zeros in those rows are fillers.
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.prerelease, c.pre);
  }
}

TEST(ModSemver, OrdersVersions) {
  struct Case {
    const char *a;
    const char *b;
    int order;
  };
  // Core numbers compare by value, so 1.10.0 is above 1.9.0, while in "rc.10" against "rc.9" the
  // byte '1' sorts before '9' and gives -1. A text that is a prefix of the other sorts first, as
  // "rc" does before "rc.1".
  const Case cases[] = {
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-rc.10", "1.0.0-rc.9", -1},  // pre-releases compare as bytes
      {"1.0.0-rc", "1.0.0-rc.1", -1},
      {"01.2.3", "1.2.3", 0},
      {"1.2.3-", "1.2.3", 0},
      {"2.0.0", "10.0.0", -1},
      {"1.2", "1.2.0", -1},  // invalid: whole texts by bytes
      {"1.2.3", "1.2.3", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(sign(compare_semver(c.a, c.b)), c.order);
    // Swapping the sides must flip the sign, which catches an order that is not antisymmetric;
    // equal pairs stay 0.
    EXPECT_EQ(sign(compare_semver(c.b, c.a)), -c.order);
  }
}

TEST(ModSemver, Constraints) {
  struct Case {
    const char *version;
    const char *constraint;
    bool holds;
  };
  // The caret keeps the major number and sets a lower bound, also for major 0: 0.3.0 holds against
  // ^0.2.0. There is no "=" operator, and a bare version is matched as text, so "01.2.3" fails
  // "1.2.3" although compare_semver calls them equal. In the last row the rest begins with a
  // blank, which sorts below '1', so 1.3.0 counts as greater.
  const Case cases[] = {
      {"1.10.0", ">=1.2.0", true},   {"1.1.0", ">=1.2.0", false},  {"1.2.0", "<=1.2.0", true},
      {"1.2.1", "<=1.2.0", false},   {"1.2.1", ">1.2.0", true},    {"1.2.0", ">1.2.0", false},
      {"1.1.9", "<1.2.0", true},     {"1.9.9", "^1.2.0", true},    {"1.2.0", "^1.2.0", true},
      {"2.0.0", "^1.2.0", false},    {"1.1.0", "^1.2.0", false},   {"0.3.0", "^0.2.0", true},
      {"1.0.0", "=1.0.0", false},    {"1.0.0", "*", true},         {"0.0.1-x", "", true},
      {"1.2.3", "1.2.3", true},      {"01.2.3", "1.2.3", false},   {"1.2.3", "^1.x", false},
      {"1.3.0", ">= 1.2.0", true},  // the blank makes rest invalid: byte order decides
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.version) + " against " + c.constraint);
    EXPECT_EQ(version_satisfies(c.version, c.constraint), c.holds);
  }
}

TEST(ModValues, CanonicalIntegers) {
  struct Case {
    const char *text;
    bool ok;
    long long value;
  };
  // Each value has one accepted spelling: no plus sign, leading zero, negative zero or surrounding
  // blank. The minimum is written as -9223372036854775807LL - 1 because its positive digits do not
  // fit in a long long literal.
  const Case cases[] = {
      {"-5", true, -5},
      {"0", true, 0},
      {"9223372036854775807", true, 9223372036854775807LL},
      {"-9223372036854775808", true, -9223372036854775807LL - 1},
      {"", false, 0},
      {"+5", false, 0},
      {"05", false, 0},
      {"-0", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1e3", false, 0},
      {"9223372036854775808", false, 0},
      {"-", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // 42 is no row's expected value, so a call that reports success without storing a number fails
    // the check below.
    std::int64_t out = 42;
    EXPECT_EQ(parse_canonical_int64(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
}

TEST(ModValues, HexBytes) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(parse_hex_bytes("DE_AD be ef", out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  // The vector still holds four bytes from the call above; expecting exactly three shows that the
  // result replaces them and is not appended.
  ASSERT_TRUE(parse_hex_bytes("00 11_22\t\r\n", out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x11, 0x22}));
  EXPECT_FALSE(parse_hex_bytes("abc", out));
  EXPECT_FALSE(parse_hex_bytes("0g", out));
  EXPECT_FALSE(parse_hex_bytes("0x12", out));
  // Separators alone are a valid text of zero bytes, unlike "abc", which leaves half a byte.
  ASSERT_TRUE(parse_hex_bytes(" _ ", out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(hex_bytes({0x0a, 0xff}), "0aff");
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(fingerprint_text("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModValues, Identifiers) {
  EXPECT_TRUE(valid_id("a.b"));
  EXPECT_TRUE(valid_id("my-mod_2"));
  EXPECT_TRUE(valid_id(std::string(96, 'a')));
  // Dots may stand only inside an id, and 97 characters is one past the longest accepted length.
  for (const std::string &bad :
       std::vector<std::string>{".ab", "ab.", "Ab", "", "a/b", "a b", std::string(97, 'a')})
    EXPECT_FALSE(valid_id(bad)) << bad;
  EXPECT_TRUE(valid_sha256(std::string(64, 'a')));
  EXPECT_FALSE(valid_sha256(std::string(64, 'A')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "g"));
}

TEST(ModValues, SafeArchiveNames) {
  for (const char *good : {"a", "a/b.bin", "a/../b", "dir/sub/file.txt", "a//b"})
    EXPECT_TRUE(safe_archive_name(good)) << good;
  // The rule looks at where the path ends up: "a/../b" stays inside and passes above, while
  // "a/../../x" climbs out. Names that end on a folder, such as "a/" or "a/./b/..", are refused
  // too. The length 3 is passed for "a\0b" because a plain C string would stop at the zero byte
  // and become the good name "a".
  const std::string bad[] = {"",        "..",      "a/..",          "a/",
                             "../x",    "a/../../x", "/etc/x",      "\\x",
                             "C:x",     "a/./b/..", ".",             std::string(513, 'a'),
                             "a\nb",    std::string("a\0b", 3), "a\x7f"};
  for (const std::string &name : bad) EXPECT_FALSE(safe_archive_name(name)) << name;
  EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
}

TEST(ModValues, WebAddresses) {
  EXPECT_TRUE(valid_web_address("https://example.org"));
  EXPECT_TRUE(valid_web_address("http://x"));
  EXPECT_FALSE(valid_web_address("ftp://example.org"));
  EXPECT_FALSE(valid_web_address("javascript:alert(1)"));
  // The scheme is matched by case, so capitals are refused.
  EXPECT_FALSE(valid_web_address("HTTPS://x"));
}

}  // namespace
