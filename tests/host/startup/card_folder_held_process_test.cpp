// The two memory cards in folders of their own, as a player who keeps card 1 on a network or USB
// folder does, and card 1's folder stops answering while the game saves to both: card 2's saves
// still reach its file, and the stop names card 1 alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "folder_seam.h"
#include "host/startup/card_folders_game.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

namespace card_folder_held_test {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The number of the guest's last save to port 2 it was told went through; 0 for none.
std::uint32_t last_port2_save_ok(const std::string &err) {
  std::istringstream lines(err);
  std::uint32_t last = 0;
  for (std::string line; std::getline(lines, line);) {
    unsigned n = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "tty: port 2: card save %u ok%n", &n, &end) == 1 && end == int(line.size())) last = n;
  }
  return last;
}


// Card 1's folder holds every call once the game runs (the seam is armed once the game has saved
// to both cards: the start reads them on the game's thread). The game saves to card 1 and then to card 2, again and
// again: card 1's write is held in its folder, card 2's later saves reach card2.mcd meanwhile, and
// SIGTERM ends the run with status 3, card 1 named as not written in the words and the record,
// card 2 not named and its file holding the game's last save.
TEST(CardFolderHeldProcess, AHungCardOneFolderDoesNotHoldCardTwo) {
  const std::string why = card_folders::unavailable("card_save_both_loop.rom");
  if (!why.empty()) GTEST_SKIP() << why;
  const card_folders::Game g("card_save_both_loop.rom", true, true);
  const fs::path &c1 = g.c1, &dumps = g.dumps, &work = g.work, &card1 = g.card1, &card2 = g.card2;

  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "the seam did not compile";
  RunOptions o = g.options(seam.env({c1}), 120000);
  // Polled by the runner: arms the seam once the game has saved to both cards, and asks for the
  // stop once card 2's file has a save made after card 1's write was held (or, when it never gets
  // one, after a while, which only bounds the run).
  bool armed = false;
  std::uint32_t card2_at_hold = 0, card2_while_held = 0;
  auto held_since = std::chrono::steady_clock::time_point{};
  o.term_when = [&] {
    if (!armed) {
      if (!has(read_file(work / ".stderr.txt"), "tty: port 2: card save 1 ok")) return false;
      seam.arm();
      armed = true;
    }
    if (held_since == std::chrono::steady_clock::time_point{}) {
      if (!seam.held()) return false;
      held_since = std::chrono::steady_clock::now();
      card2_at_hold = startup_test::card_save_counter(card2);
    }
    card2_while_held = std::max(card2_while_held, startup_test::card_save_counter(card2));
    return card2_while_held > card2_at_hold ||
           std::chrono::steady_clock::now() - held_since > std::chrono::seconds(45);
  };
  const RunResult r = startup_test::run_program(g.args(), work, o);
  seam.release("go");
  ASSERT_TRUE(seam.held()) << "card 1's folder was never asked for anything\n" << both(r);
  ASSERT_TRUE(r.unmet.empty()) << both(r);
  EXPECT_GT(card2_while_held, card2_at_hold) << "card 2's file got no save while card 1's folder was held\n"
                                             << both(r);
  for (const std::string &call : seam.calls()) EXPECT_FALSE(has(call, " main ")) << call;

  EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
  const std::string record = read_file(dumps / "psx_unsaved_cards.txt");
  EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was not confirmed written to " + card1.string())) << both(r);
  EXPECT_TRUE(has(record, "memory card 1 was not confirmed written to " + card1.string())) << record;
  EXPECT_FALSE(has(r.err, "memory card 2 was")) << both(r);
  EXPECT_FALSE(has(record, "memory card 2")) << record;
  // The file holds the last save the game was told of, or the one after it when the stop came
  // between the card taking that save and the game printing its line.
  const std::uint32_t told = last_port2_save_ok(r.err), in_file = startup_test::card_save_counter(card2);
  EXPECT_GT(told, 0u) << both(r);
  EXPECT_TRUE(in_file == told || in_file == told + 1)
      << "card 2's file holds save " << in_file << ", the game was told of save " << told << "\n" << both(r);
}

}  // namespace card_folder_held_test
