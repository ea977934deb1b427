// Outside text shown to the user: control bytes, C1 controls and bytes that are not UTF-8 are
// escaped; letters of any script are kept as they are.
#include <gtest/gtest.h>

#include "core/shown_text.h"

TEST(ShownText, EscapesWhatATerminalWouldActOnAndKeepsLetters) {
  const struct {
    const char *in, *shown;
  } cases[] = {
      {"Game (USA) [v1.1].bin", "Game (USA) [v1.1].bin"},
      {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae.bin", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae.bin"},
      {"sub\\track.bin", "sub\\track.bin"},
      {"\x01\x1b[31mred.bin", "\\x01\\x1b[31mred.bin"},
      {"tab\there\nline\r\x7f", "tab\\x09here\\x0aline\\x0d\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},               // U+009B, the one-byte escape sequence start
      {"lone\x9b" "31m \xff", "lone\\x9b31m \\xff"},            // not UTF-8
      {"over\xc0\xaf \xed\xa0\x80", "over\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
      {"cut\xe6\x97", "cut\\xe6\\x97"},
  };
  for (const auto &c : cases) EXPECT_EQ(psx_shown_text(c.in), c.shown) << c.in;
  EXPECT_EQ(psx_shown_text(std::string("nul\0byte", 8)), "nul\\x00byte");
}

// A text of several lines keeps its line breaks; everything else in each line is shown as above.
TEST(ShownText, LinesKeepTheirBreaks) {
  EXPECT_EQ(psx_shown_lines("one\x1b[2J\nt\rwo\xc2\x9b\n\n"), "one\\x1b[2J\nt\\x0dwo\\xc2\\x9b\n\n");
  EXPECT_EQ(psx_shown_lines(""), "");
}
