// The one reading of UTF-8: which bytes make a character, and that every reader of outside text
// that escapes or refuses what is not one takes the same bytes for a character.
#include <gtest/gtest.h>

#include <string>

#include "config/config_file_write.h"
#include "core/json_text.h"
#include "core/shown_text.h"
#include "core/utf8.h"
#include "debug/debug_server.h"

namespace {

std::string hex(const std::string &bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += std::string(out.empty() ? "" : " ") + kHex[c >> 4] + kHex[c & 15];
  return out;
}

// The shortest and longest sequence of each length, the code points beside the surrogates, and
// every way a sequence can fail to be one: a lead byte of none, an overlong form of each length, a
// surrogate, a code point past U+10FFFF, a byte that does not continue it, and a sequence cut by
// the end of the text (also when more bytes follow in memory).
TEST(Utf8Decode, TakesWellFormedSequencesAndRefusesEveryOther) {
  const struct {
    std::string bytes;
    size_t length;  // the length the decoder is given
    size_t taken;   // 0: no character starts here
    unsigned code;
  } cases[] = {
      {"\xC2\x80", 2, 2, 0x80},
      {"\xDF\xBF", 2, 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 3, 0x800},
      {"\xED\x9F\xBF", 3, 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
      {"\xC3\xA9xyz", 5, 2, 0xE9},
      {"A", 1, 0, 0},
      {"\x80", 1, 0, 0},
      {"\xBF\xBF", 2, 0, 0},
      {"\xFE", 1, 0, 0},
      {"\xFF", 1, 0, 0},
      {"\xC0\xAF", 2, 0, 0},                  // '/' in two bytes
      {"\xC1\xBF", 2, 0, 0},
      {"\xE0\x80\xAF", 3, 0, 0},              // '/' in three bytes
      {"\xE0\x9F\xBF", 3, 0, 0},              // U+07FF in three bytes
      {"\xF0\x80\x80\xAF", 4, 0, 0},          // '/' in four bytes
      {"\xF0\x8F\xBF\xBF", 4, 0, 0},          // U+FFFF in four bytes
      {"\xED\xA0\x80", 3, 0, 0},              // U+D800
      {"\xED\xBF\xBF", 3, 0, 0},              // U+DFFF
      {"\xF4\x90\x80\x80", 4, 0, 0},          // U+110000
      {"\xF5\x80\x80\x80", 4, 0, 0},
      {"\xF7\xBF\xBF\xBF", 4, 0, 0},
      {"\xE6\x41\xA5", 3, 0, 0},
      {"\xC3\xC3\xA9", 3, 0, 0},
      {"\xF0\x9F\x8E", 3, 0, 0},
      {"\xE6\x97\xA5", 2, 0, 0},              // cut by the length given
      {"\xF0\x9F\x8E\xAE", 3, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(hex(c.bytes) + " given " + std::to_string(c.length));
    unsigned code = 0xDEAD;
    EXPECT_EQ(psx_utf8_decode(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.length, &code), c.taken);
    EXPECT_EQ(code, c.taken ? c.code : 0xDEADu) << "the code point is left alone when no character starts";
  }
}

// Each reader that keeps a character as it is and escapes or refuses other bytes: the JSON escape,
// the text shown to the user, the settings writer's quoting and check, and the debug server's
// check of a request's text. What one of them keeps whole, every one keeps.
TEST(Utf8Readers, EveryReaderTakesTheSameBytesForACharacter) {
  const struct {
    const char *name;
    bool (*kept)(const std::string &);
  } readers[] = {
      {"JSON escape", [](const std::string &s) { return psx_json_escaped(s) == s; }},
      {"shown text", [](const std::string &s) { return psx_shown_text(s) == s; }},
      {"TOML quote", [](const std::string &s) { return VantrelV4::toml_quote(s) == "\"" + s + "\""; }},
      {"settings check", [](const std::string &s) { return VantrelV4::config_utf8_valid(s); }},
      {"debug request", [](const std::string &s) {
         return json_str_unusable(("{\"path\":\"" + s + "\"}").c_str(), "path") == nullptr;
       }},
  };
  const struct {
    std::string bytes;
    bool character;
  } cases[] = {
      {"\xC3\xA9", true},         {"\xE0\xA0\x80", true},     {"\xEF\xBF\xBD", true},
      {"\xF0\x90\x80\x80", true}, {"\xF4\x8F\xBF\xBF", true}, {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},    {"\xE0\x9F\xBF", false},    {"\xF0\x80\x80\xAF", false},
      {"\xF0\x8F\xBF\xBF", false}, {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false}, {"\xE6\x97", false},       {"\xFF", false},
  };
  for (const auto &r : readers)
    for (const auto &c : cases) EXPECT_EQ(r.kept("a" + c.bytes + "b"), c.character) << r.name << ": " << hex(c.bytes);
}

}  // namespace
