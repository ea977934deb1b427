#include <gtest/gtest.h>

#include <string>

#include "core/json_text.h"
#include "debug/debug_server.h"

namespace {

struct IntCase {
  const char *line;
  const char *key;
  int expected;
};

TEST(JsonGetInt, ReadsNumbersWithBaseDetection) {
  const IntCase cases[] = {
      {"{\"id\":\"0x10\"}", "id", 16},       {"{\"id\":010}", "id", 8},          {"{\"id\":+5}", "id", -7},
      {"{\"id\":12}", "id", 12},             {"{\"id\" : -3}", "id", -3},        {"{\"x\":1}", "id", -7},
      {"{\"id\":\"abc\"}", "id", -7},        {"{\"id\":0xFFFFFFFF}", "id", -1},  {"{\"cmd\":\"count\",\"count\":5}", "count", -7},
  };
  for (const IntCase &c : cases) EXPECT_EQ(json_get_int(c.line, c.key, -7), c.expected) << c.line;
}

struct StrCase {
  const char *line;
  const char *expected;  // null = absent
};

TEST(JsonGetStr, CopiesQuotedAndRewritesBareDecimal) {
  const StrCase cases[] = {
      {"{\"addr\":2147483648}", "0x80000000"},
      {"{\"addr\":\"2147483648\"}", "2147483648"},
      {"{\"addr\":}", ""},
      {"{\"other\":1}", nullptr},
      {"{\"addr\":0x10}", "0x10"},
      {"{\"addr\":true,\"b\":1}", "true"},
      {"{\"addr\":-5}", "-5"},
      // Escapes are decoded: a quote inside the string no longer ends it, "\\" is one backslash
      // and \u escapes become UTF-8 (surrogate pairs included).
      {"{\"addr\":\"a\\\"b\"}", "a\"b"},
      {R"({"addr":"a\\b"})", "a\\b"},
      {R"({"addr":"\u00e9\/\t"})", "\xC3\xA9/\t"},
      {R"({"addr":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"addr":"\u20AC"})", "\xE2\x82\xAC"},
      // Malformed escapes, lone surrogates and an escaped NUL give no value at all.
      {R"({"addr":"a\q"})", nullptr},
      {R"({"addr":"\u12"})", nullptr},
      {R"({"addr":"\ud83d"})", nullptr},
      {R"({"addr":"\ude00"})", nullptr},
      {R"({"addr":"x\u0000y"})", nullptr},
      {R"({"addr":"x\)", nullptr},
  };
  for (const StrCase &c : cases) {
    char buf[32] = "untouched";
    const char *r = json_get_str(c.line, "addr", buf, sizeof buf);
    if (!c.expected) {
      EXPECT_EQ(r, nullptr) << c.line;
      EXPECT_STREQ(buf, "untouched");
    } else {
      ASSERT_NE(r, nullptr) << c.line;
      EXPECT_STREQ(buf, c.expected) << c.line;
    }
  }
}

TEST(JsonGetStr, CutsAtCapacity) {
  char buf[8];
  ASSERT_NE(json_get_str("{\"path\":\"abcdefghijkl\"}", "path", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "abcdefg");
}

// Every reply escapes through the one JSON writer, and the debug reader decodes what it writes:
// a byte that is not UTF-8 stands as its own escape (not as U+FFFD, which lost the name), a
// backslash stays a backslash, and the line separators that break line-based readers are escaped.
TEST(JsonEscape, NamesReadBackAsWritten) {
  struct Case {
    const char *text;
    const char *escaped;
  } cases[] = {
      {"a\tb", "a\\u0009b"},
      {"q\"\\", "q\\\"\\\\"},
      {"C:\\q\\b\"x", "C:\\\\q\\\\b\\\"x"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3\xBF", "\xC3\xBF"},  // the letter U+00FF
      {"\xFF", "\\uDCFF"},        // the byte 0xFF
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"\x1B[31m\x7F\n", "\\u001B[31m\\u007F\\u000A"},
      {"\xC3(\xED\xA0\x80", "\\uDCC3(\\uDCED\\uDCA0\\uDC80"},  // a cut sequence, a surrogate
  };
  for (const Case &c : cases) {
    EXPECT_EQ(json_escaped(c.text), c.escaped) << c.text;
    const std::string reply = std::string("{\"path\":\"") + c.escaped + "\"}";
    char back[64];
    ASSERT_NE(json_get_str(reply.c_str(), "path", back, sizeof back), nullptr) << reply;
    EXPECT_STREQ(back, c.text) << reply;
  }
  EXPECT_EQ(json_escaped(nullptr), "");
  // Whole, however long: a path of a thousand bytes and more is not cut.
  const std::string plain(3000, 'x');
  EXPECT_EQ(json_escaped(plain.c_str()), plain);
}

// The bounded form (the run report's fixed fields) stops before a character or escape that would
// not fit, never inside one.
TEST(JsonEscape, BoundedFormStopsBeforeWhatWouldNotFit) {
  char out[16];
  EXPECT_EQ(psx_json_escape_into(out, sizeof out, std::string(40, 'x')), 15u);
  EXPECT_EQ(std::string(out), std::string(15, 'x'));
  EXPECT_EQ(psx_json_escape_into(out, sizeof out, std::string(12, 'y') + "\x01z"), 12u);
  EXPECT_EQ(std::string(out), std::string(12, 'y'));
  EXPECT_EQ(psx_json_escape_into(out, sizeof out, std::string(14, 'y') + "\xC3\xA9"), 14u);
  EXPECT_EQ(psx_json_escape_into(out, sizeof out, std::string(13, 'y') + "\xC3\xA9"), 15u);
}

}  // namespace
