// Memory card 1 kept in a folder of its own (a network or USB folder) that stops answering before
// the game starts. The start never waits on that folder on its own thread: a card to create is
// written in the background while the game already saves to it, and a card that must be read first
// is read off the start's thread with a line saying what the start waits for. Either way a stop
// signal ends the program within the stop's bound, with words that say what became of the card.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "folder_seam.h"
#include "host/startup/card_folders_game.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

namespace card_folder_held_start_test {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Case {
  const char *name;
  bool card_there;  // card1.mcd exists before the start
  // File names the held folder still answers for (the folder itself, the card, the claim): the
  // start can see that the card is missing, and only the card's creation is held.
  const char *answered;
  // Seen on stderr before the stop signal is sent.
  const char *before_stop;
  int status;
  // Said on stderr by the stop.
  const char *stop_words;
  // When set, the held calls fail (EIO, as a broken disk does) once this is on stderr, and the stop
  // signal waits for before_stop after that.
  const char *fail_after = nullptr;
  const char *said_on_failure = nullptr;
};

TEST(CardFolderHeldStart, TheStartNeverWaitsOnTheCardFolderOnItsThreadAndAStopEndsIt) {
  const std::string why = card_folders::unavailable("card_save_loop.rom");
  if (!why.empty()) GTEST_SKIP() << why;
  const Case cases[] = {
      // The game saves to the new card three times while its file is still being created.
      {"card missing: its creation held", false, "card-one card1.mcd .vantrel-state.lock", "tty: card save 3 ok",
       kExitSavesNotWritten, "vantrel: memory card 1 was not confirmed written to "},
      {"card present: its read held", true, "", "vantrel: waiting for memory card 1: the folder has not answered for 2 s",
       0, "vantrel: the game did not start: memory card 1 was not read before the stop"},
      // The creation then fails: the game, which has saved to the card meanwhile, keeps it and goes
      // on saving to it, and the stop says its saves are lost.
      {"card missing: its creation fails after the game saved to it", false, "card-one card1.mcd .vantrel-state.lock",
       "tty: card save 6 ok", kExitSavesNotWritten, "vantrel: memory card 1 was NOT written to ", "tty: card save 3 ok",
       "vantrel: memory card 1 NOT created: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const card_folders::Game g("card_save_loop.rom", false, c.card_there);
    const fs::path &c1 = g.c1, &work = g.work;

    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the seam did not compile";
    seam.arm();
    // Only bounds a start that waits on the folder for good.
    RunOptions o = g.options(seam.env({c1}, 0, c.answered), 60000);
    bool failed = false;
    o.term_when = [&] {
      const std::string err = read_file(work / ".stderr.txt");
      if (c.fail_after && !failed) {
        if (!has(err, c.fail_after)) return false;
        seam.release("fail");
        failed = true;
        return false;
      }
      if (!has(err, c.before_stop)) return false;
      return !c.said_on_failure || has(err, c.said_on_failure);
    };
    const RunResult r = startup_test::run_program(g.args(), work, o);
    const std::vector<std::string> on_main = seam.calls_on_main_thread();
    seam.release("go");
    for (const std::string &call : on_main) ADD_FAILURE() << "held on the start's thread: " << call;
    EXPECT_TRUE(seam.held()) << "card 1's folder was never asked for anything\n" << both(r);
    if (!r.unmet.empty()) {
      ADD_FAILURE() << both(r);
      continue;
    }
    EXPECT_LT(r.ms_after_term, startup_test::kStopBoundMs) << both(r);
    EXPECT_EQ(r.status, c.status) << both(r);
    EXPECT_TRUE(has(r.err, c.stop_words)) << both(r);
  }
}

}  // namespace card_folder_held_start_test
