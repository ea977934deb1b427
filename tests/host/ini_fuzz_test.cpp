// Bounded random corpora over the INI readers (input.ini, keybinds.ini, config.ini) and the BIOS
// file check. Success is finishing without a crash; the sanitizer run checks more.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fuzz_mutate.h"
#include "host/input/hotkeys.h"
#include "host/input/input_ini.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_test_support.h"
#include "launcher/bindings/psx_keybind_store.h"
#include "launcher/bindings/psx_pad_store.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using startup_test::read_file;
using startup_test::write_file;

namespace {

// Files set aside as unusable would pile up over a run.
void remove_set_aside(const fs::path &dir) {
  // The paths are collected first because deleting entries during the walk leaves it unspecified
  // what the iterator still returns.
  std::vector<fs::path> bad;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".bad") != std::string::npos) bad.push_back(e.path());
  for (const fs::path &p : bad) fs::remove(p);
}

// Applies 1 to 24 random edits to a copy of a seed. Starting from mostly valid text lets the
// damage reach the code behind the section and key checks, which pure noise would seldom pass.
std::string mutate(std::mt19937 &rng, std::string text, const char *alphabet) {
  const size_t letters = std::char_traits<char>::length(alphabet);
  const int edits = 1 + static_cast<int>(rng() % 24);
  for (int e = 0; e < edits; ++e) {
    // Earlier erasures can leave the text empty, and a modulo by zero is undefined, so position 0
    // is used then; the insert cases still work there.
    const size_t pos = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 5) {
      case 0: if (!text.empty()) text[pos] = alphabet[rng() % letters]; break;
      case 1: text.insert(pos, 1, static_cast<char>(rng() & 0xFF)); break;
      // The count may run past the end; erase() stops at the last character.
      case 2: if (!text.empty()) text.erase(pos, 1 + rng() % 8); break;
      // Up to 699 copies of one letter make names, values or lines far longer than usual.
      case 3: text.insert(pos, std::string(rng() % 700, alphabet[rng() % letters])); break;
      // The added 1 keeps the modulus above zero for empty text and permits a start at the very
      // end, which copies nothing. Copied slices produce repeated keys and headers.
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
  // Made of the readers' punctuation and pieces of their key names, so that a replaced letter
  // often changes the structure and not just a value.
  const char alphabet[] = "[]=,;#+-_ \t\r\nKeyMapCtrlShiftAltF12upxyrightx+leftx-button";
  std::mt19937 rng(fuzz_seed(0x1A1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FuzzBudget budget("IniFuzz.InputKeybindAndKeymapReaders");
  // The run ends after 300 rounds or as soon as the budget refuses one, whichever comes first.
  for (int i = 0; i < 300 && budget.round(i); ++i) {
    write_file(t.path() / "input.ini", mutate(rng, input_seed, alphabet));
    controller_load_input_ini((t.path() / "input.ini").c_str());
    write_file(t.path() / "config.ini", mutate(rng, keymap_seed, alphabet));
    host_keymap_load((t.path() / "config.ini").c_str());
    char label[64];
    // Labels are built after every load so that the formatting code also meets whatever bindings
    // the damaged file left. The text itself is not checked.
    for (int a = 0; a < 8; ++a) host_keymap_label(a, label, sizeof label);
    write_file(t.path() / "keybinds.ini", mutate(rng, keybind_seed, alphabet));
    psx_keybinds_init_path((t.path() / "keybinds.ini").c_str());
    remove_set_aside(t.path());
  }
  // Ends the capture begun before the loop and drops the text; googletest permits one active
  // capture per stream, so a later test could not start its own otherwise.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The other tests of this executable expect the built-in maps.
  controller_load_input_ini(nullptr);
  host_keymap_load(nullptr);
  // The bindings are process-wide, so every player number from 1 to 8 is put back.
  for (int player = 1; player <= 8; ++player) psx_keybinds_reset_player(player);
}

TEST(IniFuzz, BiosCheckOnRandomFiles) {
  TempDir t;
  std::mt19937 rng(fuzz_seed(0xB105));
  testing::internal::CaptureStderr();
  FuzzBudget budget("IniFuzz.BiosCheckOnRandomFiles");
  for (int i = 0; i < 40 && budget.round(i); ++i) {
    // The sizes surround 524288 bytes (512 * 1024) with one byte less and one more, and add an
    // empty file, a single byte and a random length below 4096.
    const size_t sizes[] = {0, 1, 524287, 524288, 524289, static_cast<size_t>(rng() % 4096)};
    std::string bytes(sizes[rng() % 6], '\0');
    // The cast keeps the low byte of each draw, so every byte value can occur, zero included.
    for (char &c : bytes) c = static_cast<char>(rng());
    write_file(t.path() / "b.bin", bytes);
    EXPECT_FALSE(validate_bios_for_launch(t.path() / "b.bin"));  // the test build has no backends
  }
  testing::internal::GetCapturedStderr();
}

// The committed seed files of one reader: tests/host/fuzz_corpus/<kind>/.
std::vector<std::string> corpus(const char *kind) {
  std::vector<std::string> seeds;
  const fs::path dir = fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "host" / "fuzz_corpus" / kind;
  for (const auto &e : fs::directory_iterator(dir)) seeds.push_back(read_file(e.path()));
  // Directory order is unspecified. Sorting by content gives each round the same seed text on
  // every machine, without which a failing round could not be repeated.
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

// The launcher's gamepad and keyboard stores read and rewrite the same files as the game: every
// damaged file is read, healed and written back, and what was written reads again.
TEST(IniFuzz, LauncherPadAndKeyboardStores) {
  TempDir t;
  const std::vector<std::string> input_seeds = corpus("input_ini"), key_seeds = corpus("keybinds_ini");
  // An empty list would make the modulus in the loop zero, so the test stops here, before any
  // capture has begun.
  ASSERT_FALSE(input_seeds.empty());
  ASSERT_FALSE(key_seeds.empty());
  const char alphabet[] = "[]=,;#.- \t\r\nmappinggamepadsupdownleftx+righty-dpupnonedeadzoneplayer1Mouse";
  const fs::path input = t / "input.ini", keys = t / "keybinds.ini";
  std::mt19937 rng(fuzz_seed(0x41A));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FuzzBudget budget("IniFuzz.LauncherPadAndKeyboardStores");
  for (int i = 0; i < 300 && budget.round(i); ++i) {
    // The rounds take the seed files in turn: with three files, round 4 uses index 1.
    write_file(input, mutate(rng, input_seeds[i % input_seeds.size()], alphabet));
    InputIniData d;
    // The result is ignored because a damaged file may rightly be refused. Only the load after the
    // store's rename has to succeed.
    input_ini_load(input.c_str(), &d, nullptr);
    oui_psx_pad_binds_init(input.c_str());
    char text[64];
    oui_psx_pad_binds_label(input.c_str(), "", 3, text, sizeof text);
    oui_psx_pad_binds_rename(input.c_str(), "03000000de280000ff11000001000000", "Pad");
    EXPECT_TRUE(input_ini_load(input.c_str(), &d, nullptr)) << "what the store wrote reads back";
    write_file(keys, mutate(rng, key_seeds[i % key_seeds.size()], alphabet));
    oui_psx_binds_init(keys.c_str());
    oui_psx_binds_set(keys.c_str(), 0, 1, 40);
    remove_set_aside(t.path());
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

}  // namespace
