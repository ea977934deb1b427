// A memory card's write held by its folder after the write has begun, and the program stopped
// meanwhile: the stop ends the program within its deadline with the write unfinished, and the
// card's folder is left with the old card and no temporary file of that write, whichever step
// (the contents, their flush, the file's naming) the folder held.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "devices/memcard.h"
#include "folder_seam.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

namespace late_temporary_test {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

fs::path product() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
fs::path guest_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "tests" / "guest" / name; }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator(dir))
    if (psx_atomic_is_temporary_name(e.path().filename().c_str())) found.push_back(e.path().filename().string());
  return found;
}

}  // namespace late_temporary_test

using namespace late_temporary_test;

// Card 1's folder takes every call but the held kind: the card's write gets as far as that step
// and waits there for good; SIGTERM ends the run (status 3, card 1 named as not confirmed
// written), and nothing of the write is left in the folder afterwards.
TEST(LateTemporaryProcess, AWriteHeldPastItsStartLeavesNoTemporaryWhenTheProgramStops) {
  if (!fs::exists(product()) || !fs::exists(guest_rom("card_save_both_loop.rom")))
    GTEST_SKIP() << "test product or guest ROMs not built (run through ctest, which sets PSX_BINARY_DIR)";
  for (const char *held : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(held);
    TempDir t;
    const fs::path c1 = t / "card-one", c2 = t / "card-two", dumps = t / "dumps", work = t / "run";
    for (const fs::path &d : {c1, c2, dumps, work}) fs::create_directories(d);
    fs::create_symlink(product(), t / "game");
    fs::copy_file(guest_rom("card_save_both_loop.rom"), t / "rom.bin");
    std::vector<std::uint8_t> blank(MEMCARD_IMAGE_BYTES);
    memcard_format_image(blank.data());
    const fs::path card1 = c1 / "card1.mcd", card2 = c2 / "card2.mcd";
    startup_test::write_bytes(card1, blank);
    startup_test::write_bytes(card2, blank);
    startup_test::write_file(t / "settings.toml", "[memcard]\ncard1 = \"" + card1.string() + "\"\ncard2 = \"" +
                                                      card2.string() + "\"\n");

    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the seam did not compile";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME"};
    o.env = seam.env({c1}, 0, "", held);
    o.env.insert(o.env.end(), {"PSX_DEBUG_DUMP_DIR=" + dumps.string(), "HOME=" + t.path().string()});
    o.timeout_ms = 120000;
    // Armed once the game has saved to both cards (the start reads them), the stop asked for once
    // a call of the card's write is held.
    bool armed = false;
    o.term_when = [&] {
      if (!armed) {
        if (!has(read_file(work / ".stderr.txt"), "tty: port 2: card save 1 ok")) return false;
        seam.arm();
        armed = true;
      }
      return seam.held();
    };
    const RunResult r = startup_test::run_program({(t / "game").string(), "--headless", "--renderer", "software",
                                                   "--bios", (t / "rom.bin").string()},
                                                  work, o);
    seam.release("go");
    ASSERT_TRUE(seam.held()) << "no " << held << " was asked of card 1's folder\n" << both(r);
    ASSERT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was not confirmed written to " + card1.string())) << both(r);
    const std::vector<std::string> left = temporaries(c1);
    EXPECT_TRUE(left.empty()) << "left in card 1's folder: " << left.front() << " ("
                              << fs::file_size(c1 / left.front()) << " bytes)\n"
                              << both(r);
    EXPECT_EQ(fs::file_size(card1), MEMCARD_IMAGE_BYTES);
  }
}
