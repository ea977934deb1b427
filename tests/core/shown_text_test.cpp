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
      // A backslash is doubled: a name that really holds "\x1b" differs from one holding ESC.
      {"sub\\track.bin", "sub\\\\track.bin"},
      {"real\\x1b.bin", "real\\\\x1b.bin"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\xe2\\x80\\xa8sep\\xe2\\x80\\xa9para"},
      {"rlo\xe2\x80\xae" "exe.bin \xe2\x81\xa6iso\xe2\x81\xa9 \xe2\x80\x8f",
       "rlo\\xe2\\x80\\xaeexe.bin \\xe2\\x81\\xa6iso\\xe2\\x81\\xa9 \\xe2\\x80\\x8f"},
      {"zwj \xe2\x80\x8d kept \xe2\x80\xa6", "zwj \xe2\x80\x8d kept \xe2\x80\xa6"},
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

// Each character that breaks the line or reorders the text around it, alone and inside a name: its
// bytes are shown escaped.
TEST(ShownText, EveryLineBreakingAndReorderingMarkIsEscaped) {
  const struct {
    unsigned code;
    const char *what;
  } marks[] = {
      {0x061C, "ARABIC LETTER MARK"},
      {0x200E, "LEFT-TO-RIGHT MARK"},
      {0x200F, "RIGHT-TO-LEFT MARK"},
      {0x2028, "LINE SEPARATOR"},
      {0x2029, "PARAGRAPH SEPARATOR"},
      {0x202A, "LEFT-TO-RIGHT EMBEDDING"},
      {0x202B, "RIGHT-TO-LEFT EMBEDDING"},
      {0x202C, "POP DIRECTIONAL FORMATTING"},
      {0x202D, "LEFT-TO-RIGHT OVERRIDE"},
      {0x202E, "RIGHT-TO-LEFT OVERRIDE"},
      {0x2066, "LEFT-TO-RIGHT ISOLATE"},
      {0x2067, "RIGHT-TO-LEFT ISOLATE"},
      {0x2068, "FIRST STRONG ISOLATE"},
      {0x2069, "POP DIRECTIONAL ISOLATE"},
  };
  auto utf8 = [](unsigned code) {
    std::string out;
    if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
    return out;
  };
  auto escaped = [](const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    return out;
  };
  for (const auto &m : marks) {
    SCOPED_TRACE(m.what);
    const std::string mark = utf8(m.code);
    EXPECT_EQ(psx_shown_text(mark), escaped(mark));
    EXPECT_EQ(psx_shown_text("a" + mark + "b"), "a" + escaped(mark) + "b");
  }
  // The code points beside them, outside the list, are kept as they are.
  for (const unsigned kept : {0x061Bu, 0x061Du, 0x200Du, 0x202Fu, 0x2065u, 0x206Au}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(psx_shown_text(utf8(kept)), utf8(kept));
  }
}

// What is shown is one line that reads back to the very bytes it was made from.
TEST(ShownText, ShownTextReadsBackToItsBytes) {
  const std::string names[] = {
      "plain.bin",
      "q\\b\"x\x1b[31m\n\r\xff\xe2\x80\xa8 \xe6\x97\xa5.mcd",
      "\\x1b is not ESC \\\\ \\",
      std::string("nul\0\x7f\xc2\x9b\xed\xa0\x80", 10),
  };
  for (const std::string &name : names) {
    const std::string shown = psx_shown_text(name);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(psx_unshown_text(shown), name) << shown;
  }
  EXPECT_EQ(psx_unshown_text("lone \\ and \\xZZ end\\"), "lone \\ and \\xZZ end\\");
}

// A text of several lines keeps its line breaks; everything else in each line is shown as above.
TEST(ShownText, LinesKeepTheirBreaks) {
  EXPECT_EQ(psx_shown_lines("one\x1b[2J\nt\rwo\xc2\x9b\n\n"), "one\\x1b[2J\nt\\x0dwo\\xc2\\x9b\n\n");
  EXPECT_EQ(psx_shown_lines(""), "");
}

// A message fitted into a short record keeps its reason (the first paragraph) whole: long quoted
// names are shortened to their ends first, then what follows the reason is cut; the cuts are
// marked "…" and never fall inside a character.
TEST(ShownText, AFittedMessageKeepsItsReasonWhole) {
  const std::string a50(50, 'a');
  const struct {
    std::string in;
    size_t size;
    std::string fitted;
  } cases[] = {
      {"Short enough.", 14, "Short enough."},
      {"The disc image \"" + a50 + ".bin\" can't be read: x.", 80,
       "The disc image \"\xE2\x80\xA6" + std::string(33, 'a') + ".bin\" can't be read: x."},
      // Names shortened to their usual length still leave the reason too long: shorter still.
      {"The disc image \"" + a50 + ".bin\" can't be read: x.", 60,
       "The disc image \"\xE2\x80\xA6" + std::string(9, 'a') + ".bin\" can't be read: x."},
      {"Why \"n.bin\" fails.\n\nThen more text follows here and on.", 40,
       "Why \"n.bin\" fails.\n\nThen more text f\xE2\x80\xA6"},
      // Too little room after the reason to say anything more.
      {"Why \"n.bin\" fails.\n\nThen more text follows here and on.", 30, "Why \"n.bin\" fails."},
      // A reason that no shortening makes fit is cut between characters: "日本語のテキストです".
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7"
       "\xE3\x81\x99",
       12, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6"},
  };
  for (const auto &c : cases) EXPECT_EQ(psx_fit_shown_message(c.in, c.size), c.fitted) << c.in << " in " << c.size;
}

namespace {

std::string times(const char *text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

}  // namespace

// A shortened name keeps its end from the first whole character on, wherever the kept length
// would have started it: one, two or three bytes into a character of two, three or four bytes,
// at the usual length (80 bytes of room) and at the shortest (60).
TEST(ShownText, AShortenedNameBeginsWithAWholeCharacter) {
  const char *const kName = "\xE5\x90\x8D", *const kE = "\xC3\xA9", *const kPad = "\xF0\x9F\x8E\xAE";  // 名 é 🎮
  const struct {
    std::string name;
    std::string usual, shortest;  // the name as it is shown at each length, after the mark
  } cases[] = {
      {times(kName, 21) + "x.bin", times(kName, 10) + "x.bin", times(kName, 2) + "x.bin"},
      {times(kName, 20) + "xy.bin", times(kName, 10) + "xy.bin", times(kName, 2) + "xy.bin"},
      {times(kE, 30) + "xy.bin", times(kE, 15) + "xy.bin", times(kE, 3) + "xy.bin"},
      {times(kPad, 10) + "wxyz.bin", times(kPad, 7) + "wxyz.bin", times(kPad, 1) + "wxyz.bin"},
  };
  const auto message = [](const std::string &name) { return "The disc image \"" + name + "\" can't be read: x."; };
  for (const auto &c : cases) {
    const std::string in = message(c.name);
    EXPECT_EQ(psx_fit_shown_message(in, 80), message("\xE2\x80\xA6" + c.usual)) << c.name;
    EXPECT_EQ(psx_fit_shown_message(in, 60), message("\xE2\x80\xA6" + c.shortest)) << c.name;
  }
}

// Whatever the record's size, the message fits it and every character in it is whole, for names
// whose shortening would start or cut them anywhere inside a character.
TEST(ShownText, AFittedMessageOfAnySizeHoldsOnlyWholeCharacters) {
  for (const std::string &name : {times("\xE5\x90\x8D", 20), times("\xE5\x90\x8D", 21) + "x",
                                  times("\xE5\x90\x8D", 20) + "xy", times("\xC3\xA9", 30) + "x",
                                  times("\xF0\x9F\x8E\xAE", 10) + "wxy"}) {
    const std::string message = "The disc image \"" + name + ".bin\" can't be read: it is a folder, not a file.\n\n"
                                "The cue sheet \"" + name + ".cue\" does not resolve to a usable BINARY payload.";
    for (size_t size = 1; size <= message.size() + 1; ++size) {
      const std::string fitted = psx_fit_shown_message(message, size);
      EXPECT_LT(fitted.size(), size);
      std::string one_line = fitted;
      for (char &ch : one_line) ch = ch == '\n' ? ' ' : ch;
      EXPECT_EQ(psx_shown_text(one_line), one_line) << size << ": " << fitted;
    }
  }
}
