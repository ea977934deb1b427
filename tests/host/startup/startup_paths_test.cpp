// Runtime paths, remembered choices, BIOS file-name tokens and the disc-path helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "core/shown_text.h"
#include "core/stop_deadline.h"
#include "devices/memcard.h"
#include "host/startup/startup_bios.h"
#include "tests/bounded_child.h"
#include "tests/fuzz_mutate.h"
#include "tests/scoped_env.h"
#include "host/startup/startup_disc.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_paths.h"
#include "host/startup/startup_test_support.h"
#include "host/startup/host_paths.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using startup_test::write_file;

TEST(StartupPaths, ExecutableFolderPrefersAppImage) {
  setenv("APPIMAGE", "/opt/apps/Game.AppImage", 1);
  EXPECT_EQ(exe_dir_from_argv("/usr/bin/psx-runtime"), fs::path("/opt/apps"));
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(exe_dir_from_argv("/usr/bin/psx-runtime"), fs::path("/usr/bin"));
  unsetenv("APPIMAGE");
  // Without a path (or with a bare name found on the PATH) the running executable's folder is
  // used, never the current folder.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(exe_dir_from_argv(nullptr), self);
  EXPECT_EQ(exe_dir_from_argv("psx-runtime"), self);
  EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), self / "bios.cfg");
  // A relative path is taken from the current folder, and a link is not followed.
  EXPECT_EQ(exe_dir_from_argv("./bin/psx-runtime"), (fs::current_path() / "bin").lexically_normal());
  EXPECT_EQ(sidecar_cfg_path("/srv/game/run", "bios.cfg"), fs::path("/srv/game/bios.cfg"));
}

TEST(StartupPaths, PrintedPathsBesideTheExecutableAreNormal) {
  char buf[4096];
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char *argv0;
    std::string want;
  } cases[] = {
      {"./game", cwd + "/keybinds.ini"},
      {".//bin/./game", cwd + "/bin/keybinds.ini"},
      {"/srv//game/./run", "/srv/game/keybinds.ini"},
      {"/./run", "/keybinds.ini"},
      {"/srv/x/../run", "/srv/x/../keybinds.ini"},  // ".." is kept: a link need not have that parent
  };
  for (const Case &c : cases) EXPECT_EQ(host_path_beside_exe(c.argv0, "keybinds.ini", buf, int(sizeof buf)), c.want) << c.argv0;
}

TEST(StartupPaths, UpwardSearchAndRuntimeFiles) {
  TempDir t;
  const fs::path bin = t.path() / "a" / "b" / "bin";
  fs::create_directories(bin);
  write_file(bin / "psx-runtime", "");
  write_file(t.path() / "a" / "game.toml", "");
  const std::string argv0 = (bin / "psx-runtime").string();

  // Starting from a file starts at its folder.
  EXPECT_EQ(find_upward(bin / "psx-runtime", "game.toml"), t.path() / "a");
  EXPECT_EQ(find_upward(bin, "no-such-file"), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), t.path() / "a" / "game.toml");
  EXPECT_EQ(resolve_existing_runtime_path("", argv0.c_str()), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path(nullptr, argv0.c_str()), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path((t.path() / "missing").c_str(), argv0.c_str()), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path((t.path() / "a" / "game.toml").c_str(), argv0.c_str()),
            t.path() / "a" / "game.toml");
}

TEST(StartupPaths, RememberedChoiceFiles) {
  TempDir t;
  const std::string argv0 = (t.path() / "psx-runtime").string();
  EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path());
  write_cached_path(argv0.c_str(), "bios.cfg", "/x/SCPH1001.BIN");
  EXPECT_EQ(startup_test::read_file(t.path() / "bios.cfg"), "/x/SCPH1001.BIN\n");
  EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("/x/SCPH1001.BIN"));

  write_file(t.path() / "bios.cfg", "C:/bios/scph1001.bin\r\nsecond line\n");
  EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("C:/bios/scph1001.bin"));
  write_file(t.path() / "disc.cfg", "  spaced name.cue  \n");
  EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), fs::path("  spaced name.cue  "));
  write_cached_path(argv0.c_str(), "disc.cfg", fs::path());
  EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), fs::path());
  // A folder that cannot be written: nothing happens.
  write_cached_path("/proc/psx-runtime", "bios.cfg", "/x");
}

// A remembered BIOS or disc reads back as the very path that was chosen, whatever its bytes; a path
// holding a line break, which the one-path-a-line file cannot hold, is refused by name and the
// file keeps the choice it had.
TEST(StartupPaths, RememberedChoiceReadsBackOrIsRefusedByName) {
  TempDir t;
  const std::string argv0 = (t.path() / "psx-runtime").string();
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {"bad\xff" "byte.cue", true},  {"quote\"d.cue", true},   {"back\\slash\\x1b.cue", true},
      {"esc\x1b[31m.cue", true},    {"sep\xe2\x80\xa8.cue", true}, {"new\nline.cue", false},
      {"trailing.cue\r", false},     {"cr\rin.cue", false},
  };
  for (const char *file : {"disc.cfg", "bios.cfg"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(file) + " " + psx_shown_text(c.name));
      ASSERT_TRUE(write_cached_path(argv0.c_str(), file, "/old/choice.cue"));
      const fs::path chosen = t.path() / c.name;
      testing::internal::CaptureStderr();
      const bool written = write_cached_path(argv0.c_str(), file, chosen);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(written, c.kept) << err;
      EXPECT_EQ(read_cached_path(argv0.c_str(), file), c.kept ? chosen : fs::path("/old/choice.cue"));
      if (c.kept) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_EQ(err, "vantrel: " + std::string(std::strcmp(file, "bios.cfg") == 0 ? "The BIOS" : "The disc image") +
                         " \"" + psx_shown_text(chosen.string()) + "\" cannot be remembered: its name holds a line "
                         "break, which " + file + " cannot hold. Rename it, then choose it again.\n");
    }
  }
}

// The record of the cards the last run could not save reads back to the very messages, paths
// included, whatever they hold, each line its own clause of the sentence; a record an earlier build
// wrote (messages as they were, one a line) still reads so. Either is taken once.
TEST(StartupPaths, UnsavedCardsRecordReadsBackAndOldRecordsReadAsBefore) {
  TempDir t;
  ScopedEnv dumps("PSX_DEBUG_DUMP_DIR", t.path().string());
  const fs::path record = t.path() / "psx_unsaved_cards.txt";
  const std::string odd = "/c/q\"\\b\\x1b\x1b[31m\nred\r\xff\xe2\x80\xa8/card1.mcd";
  write_file(record, "# psx_unsaved_cards 2: one card a line, as shown text\n"
                     "memory card 1 was NOT written to " + psx_shown_text(odd) + " (full)\n"
                     "memory card 2 was NOT written to /c/card2.mcd (full)\n");
  EXPECT_EQ(shutdown_take_unsaved_cards_notice(),
            "When the game last ended, memory card 1 was NOT written to " + odd +
                " (full); memory card 2 was NOT written to /c/card2.mcd (full).");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(shutdown_take_unsaved_cards_notice(), "");
  write_file(record, "memory card 1 was NOT written to /c/a\\x41\\b.mcd (full)\nmemory card 2 was NOT written\n");
  EXPECT_EQ(shutdown_take_unsaved_cards_notice(),
            "When the game last ended, memory card 1 was NOT written to /c/a\\x41\\b.mcd (full); memory card 2 was "
            "NOT written.");
}

// A card the last stop could not confirm as written: the next start looks at the card file for the
// image the stop waited for. A file holding it was written, and nothing is said of it; a file that
// lacks it (another image, no file, a check of an unknown form) has the run's saves called lost,
// as the record's check says; other lines are said as they stand.
TEST(StartupPaths, UnsavedCardsNoticeLooksAtTheCardTheStopWasNotSureOf) {
  TempDir t;
  ScopedEnv dumps("PSX_DEBUG_DUMP_DIR", t.path().string());
  const fs::path card = t.path() / "card\t1.mcd";
  std::vector<unsigned char> waited(MEMCARD_IMAGE_BYTES), other(MEMCARD_IMAGE_BYTES);
  memcard_format_image(waited.data());
  memcard_format_image(other.data());
  waited[64 * 128] = 7;
  const std::string unsure = "memory card 1 was not confirmed written to " + card.string() + " (slow)";
  const std::string lost = "memory card 1 was NOT written to " + card.string() + " (slow): lost";
  const std::string options = "the game options were NOT written to /o (full)";
  const std::string check_form = "# psx_unsaved_cards check 1: digest, card, line, line if not written\n";
  const std::string check = memcard_image_digest(waited.data()) + "\t" + psx_shown_text(card.string()) + "\t" +
                            psx_shown_text(unsure) + "\t" + psx_shown_text(lost) + "\n";
  struct Case {
    const char *what;
    const std::vector<unsigned char> *on_card;  // null: no card file
    std::string check_text;
    std::string notice;
  };
  const Case cases[] = {
      {"the card holds the image", &waited, check_form + check, "When the game last ended, " + options + "."},
      {"the card holds another image", &other, check_form + check,
       "When the game last ended, " + lost + "; " + options + "."},
      {"no card file", nullptr, check_form + check, "When the game last ended, " + lost + "; " + options + "."},
      {"no check beside the record", &waited, "", "When the game last ended, " + unsure + "; " + options + "."},
      {"a check of an unknown form", &waited, "# psx_unsaved_cards check 9\n" + check,
       "When the game last ended, " + unsure + "; " + options + "."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(card);
    if (c.on_card) startup_test::write_bytes(card, *c.on_card);
    write_file(t.path() / "psx_unsaved_cards.txt", "# psx_unsaved_cards 2: one card a line, as shown text\n" +
                                                       psx_shown_text(unsure) + "\n" + options + "\n");
    if (!c.check_text.empty()) write_file(t.path() / "psx_unsaved_cards.check", c.check_text);
    EXPECT_EQ(shutdown_take_unsaved_cards_notice(), c.notice);
    EXPECT_FALSE(fs::exists(t.path() / "psx_unsaved_cards.txt"));
    EXPECT_FALSE(fs::exists(t.path() / "psx_unsaved_cards.check"));
  }
  // Every card written after all: nothing at all is said.
  startup_test::write_bytes(card, waited);
  write_file(t.path() / "psx_unsaved_cards.txt",
             "# psx_unsaved_cards 2: one card a line, as shown text\n" + psx_shown_text(unsure) + "\n");
  write_file(t.path() / "psx_unsaved_cards.check", check_form + check);
  EXPECT_EQ(shutdown_take_unsaved_cards_notice(), "");
}

// A remembered choice is one path: a FIFO, a folder or a huge one-line file in its place is no
// choice, read at once and with no large allocation.
TEST(StartupPaths, RememberedChoiceRefusesWhatIsNotAPathFile) {
  TempDir t;
  const std::string argv0 = (t.path() / "psx-runtime").string();
  ASSERT_EQ(mkfifo((t.path() / "bios.cfg").c_str(), 0600), 0);
  fs::create_directories(t.path() / "disc.cfg");
  {
    std::ofstream big(t.path() / "rom.cfg", std::ios::binary);
    big << "/x";
  }
  fs::resize_file(t.path() / "rom.cfg", 1ull << 30);  // sparse: a 1 GiB line without an end
  for (const char *name : {"bios.cfg", "disc.cfg", "rom.cfg"}) {
    const int code = bounded_child::run_capped(
        [&] {
          return bounded_child::run_within([&] { return read_cached_path(argv0.c_str(), name).empty() ? 0 : 1; }, 20000);
        },
        64ull << 20);
    EXPECT_EQ(code, 0) << name << " (-2: blocked, 1: read as a path, 99/134: allocation failed)";
  }
}

// Bounded random corpus over the remembered-choice reader from committed seed files: whatever the
// bytes, the choice is empty or exactly the file's first line without its line end.
TEST(StartupPaths, FuzzRememberedChoiceFiles) {
  const auto seed = [](const char *name) {
    return startup_test::read_file(fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "host" / "fuzz_corpus" / "choice" / name);
  };
  const std::string seeds[] = {seed("bios.cfg"), seed("disc.cfg")};
  ASSERT_FALSE(seeds[0].empty());
  ASSERT_FALSE(seeds[1].empty());
  TempDir t;
  const std::string argv0 = (t.path() / "psx-runtime").string();
  std::mt19937 rng(0xC40);
  FuzzBudget budget("StartupPaths.FuzzRememberedChoiceFiles");
  for (int i = 0; i < 2000 && budget.round(i); ++i) {
    const std::string bytes = fuzz_damage(seeds[i % 2], rng, "\r\n\0 ", 4, 6);
    write_file(t.path() / "disc.cfg", bytes);
    std::string line = bytes.substr(0, bytes.find('\n'));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_EQ(read_cached_path(argv0.c_str(), "disc.cfg").string(), line) << i;
  }
}

TEST(StartupBios, ModelTokensAndSearchNearAPath) {
  struct Case {
    const char *name, *token;
  } cases[] = {{"SCPH1001.BIN", "SCPH1001"}, {"scph-1001.bin", "1001"}, {"bios/scph5501.rom", "SCPH5501"},
               {"a-b-c.bin", "C"}, {"noext", "NOEXT"}};
  for (const Case &c : cases) EXPECT_EQ(VantrelV4::bios_model_token(c.name), c.token) << c.name;

  TempDir t;
  write_file(t.path() / "scph-1001.rom", "x");
  write_file(t.path() / "notes-1001.txt", "x");
  // SCPH-1001.BIN does not exist; scph-1001.rom in the same folder has the same token.
  EXPECT_EQ(VantrelV4::resolve_bios_rom(t.path() / "SCPH-1001.BIN"), t.path() / "scph-1001.rom");
  // SCPH1001 and 1001 are different tokens.
  EXPECT_EQ(VantrelV4::resolve_bios_rom(t.path() / "SCPH1001.BIN"), t.path() / "SCPH1001.BIN");

  // An existing folder: its parent, then parent/bios, is searched for its name's token.
  fs::create_directories(t.path() / "dump" / "SCPH7001");
  write_file(t.path() / "dump" / "bios" / "scph7001.bin", "x");
  EXPECT_EQ(VantrelV4::resolve_bios_rom(t.path() / "dump" / "SCPH7001"), t.path() / "dump" / "bios" / "scph7001.bin");
  fs::create_directories(t.path() / "lonely");
  EXPECT_EQ(VantrelV4::resolve_bios_rom(t.path() / "lonely"), t.path() / "lonely");
}

TEST(StartupBios, EmptyRegistryAcceptsNoImage) {
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  TempDir t;
  startup_test::write_bytes(t.path() / "x.bin", std::vector<std::uint8_t>(524288, 0));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_bios_for_launch(t.path() / "x.bin"));
  EXPECT_FALSE(validate_bios_for_launch(t.path() / "missing.bin"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 75660AAC) is not an image this build was "
                     "compiled from.\n\nThis build accepts: (this build ships its own BIOS)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("can't be read: it does not exist."), std::string::npos) << err;
  EXPECT_EQ(err.find("That BIOS (0 bytes"), std::string::npos) << err;
}

// Anything but a regular file of a BIOS image's size is refused before it is read: a folder once
// aborted with bad_alloc, a FIFO blocked start-up in open(), and a disc image given by mistake was
// read whole into memory.
TEST(StartupBios, NonImageFilesAreRefusedBeforeReading) {
  TempDir t;
  fs::create_directories(t.path() / "dir");
  ASSERT_EQ(mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(t.path() / "disc.bin", std::ios::binary);
    big.seekp(700ll * 1024 * 1024);  // sparse: the test costs no disk space
    big.put('\0');
  }
  startup_test::write_bytes(t.path() / "empty.bin", {});
  struct Case {
    const char *name;
    const char *expect;
  } cases[] = {
      {"dir", "can't be read: it is a folder, not a file."},
      {"fifo", "can't be read: it is a pipe (FIFO), not a regular file."},
      {"disc.bin", "That BIOS (734003201 bytes) is not an image this build was compiled from: a BIOS image is a "
                   "file of 524288 bytes."},
      {"empty.bin", "That BIOS (0 bytes) is not an image"},
      {"/dev/zero", "can't be read: it is a device, not a regular file."},
  };
  for (const Case &c : cases) {
    const fs::path p = c.name[0] == '/' ? fs::path(c.name) : t.path() / c.name;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(p)) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.name << ": " << err;
  }
}

TEST(StartupBios, RetailImageIsAdoptedOnlyWithItsChecksum) {
  TempDir t;
  write_file(t.path() / "psx-runtime", "");
  // Right size, wrong CRC-32: never adopted.
  startup_test::write_bytes(t.path() / "bios" / "SCPH1001.BIN", std::vector<std::uint8_t>(524288, 0));
  EXPECT_EQ(discover_retail_bios_near((t.path() / "psx-runtime").c_str()), fs::path());
}

TEST(StartupDisc, StemKeysSerialsAndNetplayExpectations) {
  EXPECT_EQ(disc_stem_key("/d/Game Disc 1.cue"), "GAME DISC 1");
  EXPECT_EQ(disc_stem_key("/d/noext"), "");

  g_disc_serials.clear();
  EXPECT_EQ(expected_serial_for_disc("/d/any.cue", "SLUS-00001"), "SLUS-00001");
  g_disc_serials["DISC1"] = "SLUS-00001";
  g_disc_serials["DISC2"] = "SLUS-00002";
  EXPECT_EQ(expected_serial_for_disc("/d/disc2.bin", "FALLBACK"), "SLUS-00002");
  EXPECT_EQ(expected_serial_for_disc("/d/other.bin", "FALLBACK"), "");
  g_disc_serials.clear();

  g_netplay_disc_expect.toc_fingerprint = "global";
  g_disc_netplay_fps["DISC2"] = "disc2fp";
  EXPECT_EQ(netplay_expect_for_disc("/d/Disc2.cue").toc_fingerprint, "disc2fp");
  EXPECT_EQ(netplay_expect_for_disc("/d/disc3.cue").toc_fingerprint, "global");
  g_disc_netplay_fps.clear();
  g_netplay_disc_expect = VantrelV4::NetplayDiscExpect{};
}

TEST(StartupDisc, CueSheetStaysACueSheet) {
  TempDir t;
  write_file(t.path() / "Game.CUE", "FILE \"Game.bin\" BINARY\n");
  write_file(t.path() / "Game.bin", "");
  EXPECT_EQ(normalize_disc_path_for_launch(t.path() / "Game.CUE"), t.path() / "Game.CUE");
}

// The exit's verdict ends the process at once when a write of the stop is still under way on its
// thread; with nothing lost it must end with the status the program was ending with, never turn
// a failed start (status 1, say) into success.
TEST(ShutdownVerdict, AWriteLeftRunningKeepsTheStatusTheProgramWasEndingWith) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const int status : {0, 1, 2}) {
    EXPECT_EXIT(
        {
          shutdown_install_exit_verdict();
          // A write the stop started that never ends (a folder that hangs).
          psx_stop_job_start([] {
            for (;;) ::pause();
          });
          std::exit(status);
        },
        testing::ExitedWithCode(status), "")
        << status;
  }
}
