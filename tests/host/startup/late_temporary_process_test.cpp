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
#include "host/startup/card_folders_game.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

namespace late_temporary_test {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;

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
  const std::string why = card_folders::unavailable("card_save_both_loop.rom");
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char *held : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(held);
    const card_folders::Game g("card_save_both_loop.rom", true, true);
    const fs::path &c1 = g.c1, &work = g.work, &card1 = g.card1;

    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the seam did not compile";
    RunOptions o = g.options(seam.env({c1}, 0, "", held), 120000);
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
    const RunResult r = startup_test::run_program(g.args(), work, o);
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
