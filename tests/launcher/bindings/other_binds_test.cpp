// The other consoles' bind stores: their files and round trips.
#include <gtest/gtest.h>

#include <SDL.h>

#include "launcher/bindings/other_binds.h"
#include "launcher/launcher_test_support.h"

TEST(N64Binds, FileLinesAndRoundTrip) {
  const std::string path = launcher_test_dir() + "/input.cfg";
  launcher_test_write(path, "# c\npad.Z.0=axis+:5\nkb.START.2=key:40\nkb.START.0=joy:3\nkb.A.0=key:4\n");
  oui_n64_binds_init(path.c_str());
  int kind, code;
  // After the path come the device (0 keyboard, 1 pad), the button and the slot. The line
  // pad.Z.0=axis+:5 therefore reads back as kind 3, a positive axis, with code 5.
  oui_n64_binds_get(path.c_str(), 1, 2, 0, &kind, &code);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(code, 5);
  oui_n64_binds_get(path.c_str(), 1, 2, 1, &kind, &code);  // the primary line cleared the alternate
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(code, -1);
  // The joy:3 line does not reach START's first slot, which reads 40, SDL's scancode for Return.
  oui_n64_binds_get(path.c_str(), 0, 3, 0, &kind, &code);
  EXPECT_EQ(code, 40);
  oui_n64_binds_set(path.c_str(), 0, 0, 0, 0, -1);  // cleared: no line, so the default comes back
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("# Cobbleton input bindings - managed by the launcher's\n", 0), 0u);
  // B was not in the file that was loaded; saving writes its default as well, 29 being SDL's
  // scancode for Z.
  EXPECT_NE(text.find("\nkb.B.0=key:29\n"), std::string::npos);
  EXPECT_EQ(text.find("kb.A.0"), std::string::npos);
  // Loading again shows what a cleared bind turns into: A reads 27 (X), neither empty nor the 4
  // the file first held.
  oui_n64_binds_init(path.c_str());
  oui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &code);
  EXPECT_EQ(code, 27);
  char label[32];
  // Kind 3 with code 4 is SDL's left trigger axis, shown as LT. An empty bind shows a dash.
  oui_n64_binds_label(3, 4, label);
  EXPECT_STREQ(label, "LT");
  oui_n64_binds_label(0, -1, label);
  EXPECT_STREQ(label, "\xE2\x80\x94");
}

TEST(NesBinds, NewFileSectionsAndCameraUpgrade) {
  const std::string dir = launcher_test_dir();
  const std::string fresh = dir + "/fresh.ini";
  oui_nes_binds_init(fresh.c_str());
  const std::string text = launcher_test_read(fresh);
  EXPECT_EQ(text.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
  EXPECT_NE(text.find("[zapper]\n"), std::string::npos);
  EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);

  const std::string old = dir + "/old.ini";
  // The section name must match exactly, so up = W under [Player1] is ignored, but key names and
  // values ignore case: UP = z gives 29. Players count from 0 in the calls, so player 0 is
  // [player1].
  launcher_test_write(old, "[Player1]\nup = W\n[player1]\nUP = z\nstart = Enter\n[zapper]\nmouse = no\n");
  oui_nes_binds_init(old.c_str());
  EXPECT_EQ(oui_nes_binds_get(old.c_str(), 0, 0), 29);
  EXPECT_EQ(oui_nes_binds_get(old.c_str(), 0, 6), 40);
  // Both start at 5, a value the store would not give, so an output left unwritten shows. The file
  // turns the mouse off and says nothing of the crosshair, which defaults to 1.
  int mouse = 5, crosshair = 5;
  oui_nes_zapper_get(old.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);
  // A file without a camera section gains one with the default keys when it is loaded.
  EXPECT_NE(launcher_test_read(old).find("[camera]\nlook_up = Keypad 8\n"), std::string::npos);
  oui_nes_binds_set(old.c_str(), 1, 4, int(SDL_SCANCODE_J));
  // Loading again makes the next two checks read the saved file rather than the values in memory.
  oui_nes_binds_init(old.c_str());
  EXPECT_EQ(oui_nes_binds_get(old.c_str(), 1, 4), int(SDL_SCANCODE_J));
  EXPECT_EQ(oui_nes_camera_bind_get(old.c_str(), 11), 98);
}

TEST(GenesisBinds, PadValuesAndSectionAppend) {
  const std::string path = launcher_test_dir() + "/settings.ini";
  launcher_test_write(path, "[video]\nscale = 2\n[input.p1]\npad.Up = axis:1:-\npad.Down = dpad\nkey.A = 4\n\n[audio]\nv = 1\n");
  oui_genesis_binds_init(path.c_str());
  int kind, code, dir;
  oui_genesis_binds_get_pad(path.c_str(), 0, 0, &kind, &code, &dir);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(dir, -1);
  // "dpad" is not a pad value the store can read, so the bind becomes empty (kind 0), and the save
  // below writes it as none.
  oui_genesis_binds_get_pad(path.c_str(), 0, 1, &kind, &code, &dir);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(oui_genesis_binds_get_key(path.c_str(), 0, 4), 4);
  oui_genesis_binds_set_key(path.c_str(), 0, 4, 5);
  std::string text = launcher_test_read(path);
  // Lines already in the section keep their place with their values renewed. Binds the section
  // lacked follow them, starting with key.Up at its default 82.
  EXPECT_EQ(text.rfind("[video]\nscale = 2\n[input.p1]\npad.Up = axis:1:-\npad.Down = none\nkey.A = 5\nkey.Up = 82\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n\n[audio]\nv = 1\n"), std::string::npos);
  // Player 2 has no section yet, so one is added at the end of the file after a blank line. The
  // direction 7 is written as a plus sign, as any positive number would suggest.
  oui_genesis_binds_set_pad(path.c_str(), 1, 0, 2, 3, 7);
  text = launcher_test_read(path);
  EXPECT_NE(text.find("v = 1\n\n[input.p2]\nkey.Up = 12\n"), std::string::npos);
  EXPECT_NE(text.find("pad.Up = axis:3:+\n"), std::string::npos);
}

TEST(GbBinds, FlatLinesRoundTrip) {
  const std::string path = launcher_test_dir() + "/runtime_prefs.ini";
  // The carriage return and the indent test the reader; the save then writes plain line feeds and
  // no spaces around the equals sign.
  launcher_test_write(path, "volume=3\r\n  keyboard.a.0 = key:4\n");
  oui_gb_binds_init(path.c_str());
  EXPECT_EQ(oui_gb_binds_get(path.c_str(), 4), 4);
  oui_gb_binds_set(path.c_str(), 5, 0);
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("volume=3\nkeyboard.a.0=key:4\nkeyboard.up.0=key:82\n", 0), 0u) << text;
  EXPECT_NE(text.find("keyboard.b.0=none\n"), std::string::npos);
  oui_gb_binds_init(path.c_str());
  // A cleared key is saved as none and so stays cleared after loading, unlike the N64 store, where
  // the missing line brings the default back.
  EXPECT_EQ(oui_gb_binds_get(path.c_str(), 5), 0);
  EXPECT_EQ(oui_gb_binds_get(path.c_str(), 8), 0);
}
