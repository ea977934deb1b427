#include <gtest/gtest.h>

#include <string>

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

TEST(JsonEscape, EscapesControlQuotesAndBackslashes) {
  char out[1024];
  json_escape_string(out, "a\tb");
  EXPECT_STREQ(out, "a\\u0009b");
  json_escape_string(out, "q\"\\");
  EXPECT_STREQ(out, "q\\\"\\\\");
  json_escape_string(out, nullptr);
  EXPECT_STREQ(out, "");
  json_escape_string(out, "\xC3\xA9");
  EXPECT_STREQ(out, "\xC3\xA9") << "bytes from 128 up pass unchanged";
}

TEST(JsonEscape, StopsBeforeACharacterThatWouldNotFit) {
  char out[1024];
  const std::string plain(2000, 'x');
  json_escape_string(out, plain.c_str());
  EXPECT_EQ(std::string(out), std::string(1023, 'x'));
  // 1,020 plain characters leave room for three more, not for a six-character escape.
  const std::string tail = std::string(1020, 'y') + "\x01" + "z";
  json_escape_string(out, tail.c_str());
  EXPECT_EQ(std::string(out), std::string(1020, 'y'));
}

}  // namespace
