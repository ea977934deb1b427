// Bounded random corpora over the INI readers (input.ini, keybinds.ini, config.ini) and the BIOS
// file check. Success is finishing without a crash; the sanitizer run checks more.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/input/hotkeys.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using startup_test::write_file;

namespace {

std::string mutate(std::mt19937 &rng, std::string text, const char *alphabet) {
  const size_t letters = std::char_traits<char>::length(alphabet);
  const int edits = 1 + static_cast<int>(rng() % 24);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 5) {
      case 0: if (!text.empty()) text[pos] = alphabet[rng() % letters]; break;
      case 1: text.insert(pos, 1, static_cast<char>(rng() & 0xFF)); break;
      case 2: if (!text.empty()) text.erase(pos, 1 + rng() % 8); break;
      case 3: text.insert(pos, std::string(rng() % 700, alphabet[rng() % letters])); break;
      default: text.insert(pos, text.substr(rng() % (text.size() + 1), rng() % 40)); break;
    }
  }
  return text;
}

TEST(IniFuzz, InputKeybindAndKeymapReaders) {
  TempDir t;
  const std::string input_seed = controller_default_input_ini();
  const std::string keymap_seed = "[KeyMap]\nScreenshot = F12, Ctrl+S\nPause = P\n; note\n[Other]\nx = y\n";
  const std::string keybind_seed = "[Keyboard]\nup = Up\ndown = Down\ncross = X\n# c\n";
  const char alphabet[] = "[]=,;#+-_ \t\r\nKeyMapCtrlShiftAltF12upxyrightx+leftx-button";
  std::mt19937 rng(0x1A1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) {
    write_file(t.path() / "input.ini", mutate(rng, input_seed, alphabet));
    controller_load_input_ini((t.path() / "input.ini").c_str());
    write_file(t.path() / "config.ini", mutate(rng, keymap_seed, alphabet));
    host_keymap_load((t.path() / "config.ini").c_str());
    char label[64];
    for (int a = 0; a < 8; ++a) host_keymap_label(a, label, sizeof label);
    write_file(t.path() / "keybinds.ini", mutate(rng, keybind_seed, alphabet));
    psx_keybinds_init_path((t.path() / "keybinds.ini").c_str());
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The other tests of this executable expect the built-in maps.
  controller_load_input_ini(nullptr);
  host_keymap_load(nullptr);
  for (int player = 1; player <= 8; ++player) psx_keybinds_reset_player(player);
}

TEST(IniFuzz, BiosCheckOnRandomFiles) {
  TempDir t;
  std::mt19937 rng(0xB105);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    const size_t sizes[] = {0, 1, 524287, 524288, 524289, static_cast<size_t>(rng() % 4096)};
    std::string bytes(sizes[rng() % 6], '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    write_file(t.path() / "b.bin", bytes);
    EXPECT_FALSE(validate_bios_for_launch(t.path() / "b.bin"));  // the test build has no backends
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
