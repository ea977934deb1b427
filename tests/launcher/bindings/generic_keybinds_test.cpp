// The generic keyboard bind table and its keybinds.ini form.
#include <gtest/gtest.h>

#include <SDL.h>

#include "launcher/bindings/generic_keybinds.h"
#include "launcher/launcher_test_support.h"

TEST(GenericKeybinds, FileMasksAndResets) {
  const std::string dir = launcher_test_dir();
  const std::string given = dir + "/some/other.ini";
  // The bind table is shared by the whole process and keeps its contents between calls, so both
  // players are put back to their defaults before anything is checked.
  orlixui_keybinds_reset_player(1);
  orlixui_keybinds_reset_player(2);
  // The file is keybinds.ini in the given path's folder; a folder that does not exist is not created.
  orlixui_keybinds_init(given.c_str());
  EXPECT_EQ(std::string(orlixui_keybinds_path()), dir + "/some/keybinds.ini");
  orlixui_keybinds_init((dir + "/x.ini").c_str());
  const std::string path = dir + "/keybinds.ini";
  const std::string text = launcher_test_read(path);
  // rfind with position 0 can match only at the very start, so this checks how the file begins.
  EXPECT_EQ(text.rfind("# Controller Keybinds\n", 0), 0u);
  EXPECT_NE(text.find("# Player 2 is unbound by default \xE2\x80\x94 fill in keys"), std::string::npos);
  EXPECT_NE(text.find("\n\n[player1]\na       = X\nb       = Z\n"), std::string::npos);
  EXPECT_NE(text.find("[player2]\na       = None\n"), std::string::npos);

  // The second section's name matches exactly, so its lines count. A list such as "Return, Z" is
  // not taken as a key and leaves b at 0, while esc is accepted for Escape.
  launcher_test_write(path, "[Player1]\na = Q\n[player1]\nb = Return, Z\nx = esc\nl = Comma\n");
  orlixui_keybinds_init(path.c_str());
  EXPECT_EQ(orlixui_keybinds_get_button(1, 0), int(SDL_SCANCODE_X));  // [Player1] selects nobody
  EXPECT_EQ(orlixui_keybinds_get_button(1, 1), 0);
  EXPECT_EQ(orlixui_keybinds_get_button(1, 2), int(SDL_SCANCODE_ESCAPE));
  EXPECT_EQ(orlixui_keybinds_get_button(1, 4), int(SDL_SCANCODE_COMMA));

  uint8_t keys[SDL_NUM_SCANCODES] = {};
  // Drops what the file loaded, so the masks below come from the default keys.
  orlixui_keybinds_reset_player(1);
  keys[SDL_SCANCODE_X] = 1;
  EXPECT_EQ(orlixui_keybinds_read_player(keys, 1), 8);
  keys[SDL_SCANCODE_X] = 0;
  // Each held key adds its own bit: X alone gave 8, Return and Up together give 128 + 256 = 384.
  keys[SDL_SCANCODE_RETURN] = keys[SDL_SCANCODE_UP] = 1;
  EXPECT_EQ(orlixui_keybinds_read_player(keys, 1), 384);
  EXPECT_EQ(orlixui_keybinds_read_player(nullptr, 1), 0);

  orlixui_keybinds_set_button(1, 14, int(SDL_SCANCODE_K));
  orlixui_keybinds_set_button(2, 0, int(SDL_SCANCODE_K));
  // Index 16 is outside the table: it reads back as 0 after the write, and its name is a question
  // mark.
  orlixui_keybinds_set_button(1, 16, int(SDL_SCANCODE_K));
  EXPECT_EQ(orlixui_keybinds_get_button(1, 16), 0);
  orlixui_keybinds_reset_player(1);
  EXPECT_EQ(orlixui_keybinds_get_button(1, 14), 0);
  orlixui_keybinds_reset_player(2);
  EXPECT_EQ(orlixui_keybinds_get_button(2, 0), 0);
  EXPECT_STREQ(orlixui_keybinds_button_name(16), "?");
}
