#pragma once
// A game whose memory cards live in folders of their own (card-one/, card-two/), as a player who
// keeps card 1 on a network or USB folder has: the test product started from a folder of its own,
// the settings beside it naming each card's file, its reports in a folder apart and the launcher
// off. Tests hold or slow card 1's folder with the folder seam.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "host/startup/startup_test_support.h"

namespace card_folders {

namespace fs = std::filesystem;

inline fs::path product() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
inline fs::path guest_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "tests" / "guest" / name; }

// Why the game cannot run here: empty when it can.
inline std::string unavailable(const char *rom) {
  if (fs::exists(product()) && fs::exists(guest_rom(rom))) return {};
  return "test product or guest ROMs not built (run through ctest, which sets PSX_BINARY_DIR)";
}

struct Game {
  startup_test::TempDir t;
  fs::path c1 = t / "card-one", c2 = t / "card-two", dumps = t / "dumps", work = t / "run";
  fs::path card1 = c1 / "card1.mcd", card2 = c2 / "card2.mcd";

  // rom runs; the settings name card 1 alone or both cards; with blank_cards their files are
  // blank cards before the start, otherwise the start finds none.
  Game(const char *rom, bool both_cards, bool blank_cards) {
    for (const fs::path &d : {c1, c2, dumps, work}) fs::create_directories(d);
    fs::create_symlink(product(), t / "game");
    fs::copy_file(guest_rom(rom), t / "rom.bin");
    std::string settings = "[memcard]\ncard1 = \"" + card1.string() + "\"\n";
    if (both_cards) settings += "card2 = \"" + card2.string() + "\"\n";
    startup_test::write_file(t / "settings.toml", settings);
    if (!blank_cards) return;
    std::vector<std::uint8_t> blank(MEMCARD_IMAGE_BYTES);
    memcard_format_image(blank.data());
    startup_test::write_bytes(card1, blank);
    if (both_cards) startup_test::write_bytes(card2, blank);
  }

  // The run's options, with env (the seam's) and timeout_ms, which only bounds a hang.
  startup_test::RunOptions options(std::vector<std::string> env, int timeout_ms) const {
    startup_test::RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME"};
    o.env = std::move(env);
    o.env.insert(o.env.end(), {"PSX_DEBUG_DUMP_DIR=" + dumps.string(), "HOME=" + t.path().string()});
    o.timeout_ms = timeout_ms;
    return o;
  }

  std::vector<std::string> args() const {
    return {(t / "game").string(), "--headless", "--renderer", "software", "--bios", (t / "rom.bin").string()};
  }
};

}  // namespace card_folders
