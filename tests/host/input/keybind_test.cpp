// Keyboard bindings: the written file, parsing, fall-backs and the stick bytes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>

#include <vector>

#include "host/input/keybinds.h"
#include "host/host_test_support.h"
#include "tests/temp_dir.h"

namespace {

// Blank lines are kept, so an index is the line's position in the file, counted from 0. A final
// newline adds no extra entry.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < text.size()) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    out.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

}  // namespace

TEST(KeybindFile, MissingFileIsWrittenWithHeader) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/keybinds.ini";
  // An earlier test may have changed the shared bindings of player 1, and the lines checked below
  // are the default ones.
  psx_keybinds_reset_player(1);
  psx_keybinds_init_path(path.c_str());
  const std::vector<std::string> l = lines(host_test_read(path));
  ASSERT_GT(l.size(), 20u);
  EXPECT_EQ(l[0], "# Vantrel Keyboard Keybinds (keyboard -> DualShock).");
  EXPECT_EQ(l[4], "# Use SDL key names, or \"None\" to leave an input unbound.");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[size_t(i)][0], '#') << i;
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l[6], "[player1]");
  EXPECT_EQ(l[7], "up        = Up");
  EXPECT_EQ(l[11], "triangle  = A");
  // File order differs from the button numbers: cross is button 4 in the calls of the next test,
  // but it is written after triangle, six lines below "up".
  EXPECT_EQ(l[13], "cross     = X");
  EXPECT_EQ(l[21], "start     = Return");
  EXPECT_EQ(l[22], "select    = Right Shift");
  EXPECT_EQ(l[27], "rs_up     = None");
}

TEST(KeybindFile, ParsingAliasesAndFallbacks) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/keybinds.ini";
  std::string p2;
  // Builds a section that unbinds all 24 inputs by name, to trigger the fall-back for player 2.
  for (int i = 0; i < 24; ++i) p2 += std::string(psx_keybinds_button_name(i)) + " = None\n";
  host_test_write(path,
                  "[player1]\n"
                  "cross = X, Mouse1\n"
                  "circle = None\n"
                  "ls_up = Up, W\n"
                  "start = enter\n"
                  "[player2]\n" +
                      p2 +
                      "[player6]\ncross = Q\n"
                      "[Player3]\ncross = Q\n");
  psx_keybinds_init_path(path.c_str());
  EXPECT_EQ(psx_keybinds_get_button(1, 4), int(SDL_SCANCODE_X));
  // The second item of a list is the alternate. Mouse1 is stored as 513 and Mouse3, further down,
  // as 515, so mouse button n is 512 + n.
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
  // "None" clears the input, and 0 stands for unbound in both the primary and the alternate.
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);
  // "enter" is accepted as another name for Return, whose SDL scancode is 40.
  EXPECT_EQ(psx_keybinds_get_button(1, 14), 40);
  // A player whose primaries are all unbound gets the defaults back.
  EXPECT_EQ(psx_keybinds_get_button(2, 4), int(SDL_SCANCODE_X));
  EXPECT_EQ(psx_keybinds_get_button(2, 0), int(SDL_SCANCODE_UP));
  // "player6" and "Player3" select nothing.
  EXPECT_EQ(psx_keybinds_get_button(3, 4), int(SDL_SCANCODE_X));

  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_W] = 1;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  // W is only the alternate of ls_up, so this shows that either key of a pair moves the stick.
  psx_keybinds_sticks(keys, 1, sticks);
  EXPECT_EQ(sticks[1], 0x00);
  keys[SDL_SCANCODE_DOWN] = 1;  // ls_down wins over ls_up
  psx_keybinds_sticks(keys, 1, sticks);
  EXPECT_EQ(sticks[1], 0xFF);
  keys[SDL_SCANCODE_X] = 1;
  // W is also R1 by default.
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000 & ~0x0040 & ~0x0800);
  // A player number without a pad word gives -1, which no word from 0 to 0xFFFF can equal.
  EXPECT_EQ(psx_keybinds_pad_word(keys, 6), -1);
  EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));
  psx_keybinds_reset_player(1);
  psx_keybinds_reset_player(2);
}

TEST(KeybindFile, SaveRoundTripsAlternates) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/keybinds.ini";
  psx_keybinds_init_path(path.c_str());
  psx_keybinds_set_button_alt(1, 4, 515);
  psx_keybinds_save();
  EXPECT_NE(host_test_read(path).find("cross     = X, Mouse3\n"), std::string::npos);
  // The alternate is cleared in memory only. Getting 515 back after the reload therefore proves
  // that it came from the saved file.
  psx_keybinds_set_button_alt(1, 4, 0);
  psx_keybinds_init_path(path.c_str());
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 515);
  psx_keybinds_reset_player(1);
}

TEST(KeybindFile, PathIsBesideTheExecutable) {
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  // An empty file is enough, since only the path of the executable is used: its last part is
  // replaced by keybinds.ini.
  host_test_write(exe, "");
  psx_keybinds_init(exe.c_str());
  EXPECT_EQ(std::string(psx_keybinds_path()), dir + "/keybinds.ini");
  EXPECT_FALSE(host_test_read(dir + "/keybinds.ini").empty());
}

// The line that names the file read shows its path as shown text: a folder whose name holds ESC
// and a byte that is not UTF-8 reaches the terminal as \x1b and \xff, never as the bytes.
TEST(KeybindFile, TheLoadedLineShowsItsPathEscaped) {
  const test_files::TempDir folder("psx_keybinds");
  const std::string base = folder.path().string();
  // The "[" ends the hex escape of ESC, so the name holds the byte 0x1b followed by the plain text
  // "[2J", which the expected line shows unchanged.
  const std::string dir = base + "/binds\x1b[2J\xff";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/keybinds.ini";
  psx_keybinds_init_path(path.c_str());  // writes the file: the next start reads it
  // Text of the first call still waiting in the stdio buffer would otherwise be flushed into the
  // capture and break the exact comparison.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  psx_keybinds_init_path(path.c_str());
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Keybinds] Loaded " + base + "/binds\\x1b[2J\\xff/keybinds.ini\n");
  psx_keybinds_reset_player(1);
}
