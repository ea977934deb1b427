// The program started as a user starts it: a fresh folder holding only what the user brought,
// a link to the executable (so that its own folder holds no settings), and the arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_bytes;
using startup_test::write_file;

namespace {

// A user's folder with the program linked in as "./game".
class UserFolder {
 public:
  explicit UserFolder(const fs::path &program) {
    if (!program.empty() && fs::exists(program)) fs::create_symlink(program, dir.path() / "game");
  }
  bool ready() const { return fs::exists(dir.path() / "game"); }
  RunResult run(std::vector<std::string> args, const RunOptions &o = {}) const {
    args.insert(args.begin(), (dir.path() / "game").string());
    RunOptions opts = o;
    opts.unset.insert(opts.unset.end(), {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"});
    opts.env.push_back("PSX_DEBUG_DUMP_DIR=" + dir.path().string());  // the reports stay in the user's folder
    return startup_test::run_program(args, dir.path(), opts);
  }
  fs::path operator/(const std::string &name) const { return dir.path() / name; }

  TempDir dir;
};

fs::path setup_program() { return fs::path(startup_test::binary_dir()) / "psx-runtime"; }
fs::path product_program() {
  return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
}
fs::path exit_rom() { return fs::path(startup_test::binary_dir()) / "testproduct" / "checksum_exit.rom"; }

#define REQUIRE_PROGRAM(folder)                                                                 \
  do {                                                                                          \
    if (!(folder).ready()) GTEST_SKIP() << "program not built (run through ctest, which sets " \
                                           "PSX_BINARY_DIR)";                                   \
  } while (0)

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A little PS-X EXE: header, then a payload of body bytes loaded at 0x80010000.
std::vector<std::uint8_t> make_exe(std::uint32_t body) {
  std::vector<std::uint8_t> b(2048 + body, 0);
  const char magic[] = "PS-X EXE";
  std::copy(magic, magic + 8, b.begin());
  auto put = [&b](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0x10, 0x80010000u);
  put(0x18, 0x80010000u);
  put(0x1C, body);
  put(0x30, 0x801FFF00u);
  return b;
}

}  // namespace

TEST(StartupProcess, SetupBuildWithoutBiosExplainsTheSetupHost) {
  UserFolder u(setup_program());
  REQUIRE_PROGRAM(u);
  const RunResult r = u.run({"--headless"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: main() entered\n")) << both(r);
  EXPECT_TRUE(has(r.err, "Setup host \xe2\x80\x94 finish Generate & rebuild: This executable is the first-run setup "
                         "host (no game/BIOS code linked)."))
      << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: no BIOS selected; exiting.\n")) << both(r);
}

TEST(StartupProcess, HelpPrintsTheOptionTableAndEndsWithZero) {
  UserFolder u(setup_program());
  REQUIRE_PROGRAM(u);
  for (const char *flag : {"--help", "-h"}) {
    const RunResult r = u.run({"--headless", flag});
    EXPECT_EQ(r.status, 0) << both(r);
    // The table names the program the user started, here its link "game".
    EXPECT_EQ(r.out.rfind("Usage: game [options] [BIOS]\n", 0), 0u) << both(r);
    for (const char *option : {"--bios", "--game", "--disc", "--memcard-dir", "--debug-port", "--renderer", "--window-title",
                               "--launcher", "--no-launcher", "--headless", "--netplay", "--net-slot", "--net-input-player",
                               "--net-delay", "--net-bind", "--net-peer", "--net-session-id"})
      EXPECT_TRUE(has(r.out, std::string("  ") + option + " ")) << option;
    EXPECT_FALSE(has(r.err, "BIOS")) << "help is not the BIOS picker: " << both(r);
  }
}

// A misspelt option or value ends the product's start with the option named and the command
// line's error status, before any BIOS is read or machine built; --help names the product.
TEST(StartupProcess, TheProductRefusesUnknownOptionsAndValues) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  const struct {
    std::vector<std::string> args;
    const char *named;
  } cases[] = {
      {{"--rendrer", "opengl"}, "vantrel: unknown option: --rendrer\n"},
      {{"--renderer", "sofware"}, "vantrel: unknown value for --renderer: sofware (software, opengl or vulkan)\n"},
      {{"--bios", "rom.bin", "--no-launchr"}, "vantrel: unknown option: --no-launchr\n"},
      {{"--bios", "rom.bin", "--disc"}, "vantrel: --disc needs a value\n"},
      // A value left out: the option after it is not taken for the value.
      {{"--memcard-dir", "--bios", "rom.bin"}, "vantrel: --memcard-dir needs a value (--bios is the next option)\n"},
      {{"--bios", "--headless"}, "vantrel: --bios needs a value (--headless is the next option)\n"},
      {{"--disc", "--renderer", "software"}, "vantrel: --disc needs a value (--renderer is the next option)\n"},
      {{"--window-title", "--no-launcher"}, "vantrel: --window-title needs a value (--no-launcher is the next option)\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--headless", "--bios", "rom.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = u.run(args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what << "\n" << both(r);
    EXPECT_TRUE(has(r.err, c.named)) << what << "\n" << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: the command line was refused; game --help lists the options\n")) << both(r);
    EXPECT_FALSE(has(r.out, "vantrel runtime: executing from PC=")) << what << "\n" << both(r);
    for (const char *option : {"--bios", "--headless", "--renderer", "--no-launcher"})
      EXPECT_FALSE(fs::exists(u / option)) << what << ": a file or folder named " << option << " was made";
  }
  const RunResult help = u.run({"--help"});
  EXPECT_EQ(help.status, 0) << both(help);
  EXPECT_EQ(help.out.rfind("Usage: game [options] [BIOS]\n", 0), 0u) << both(help);
}

TEST(StartupProcess, SetupBuildRejectsAnyBiosAsMismatch) {
  UserFolder u(setup_program());
  REQUIRE_PROGRAM(u);
  write_bytes(u / "x.bin", std::vector<std::uint8_t>(524288, 0));
  const RunResult r = u.run({"--headless", "--bios", "x.bin"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 75660AAC) is not an image this build was "
                         "compiled from.\n\nThis build accepts: (this build ships its own BIOS)\n\nThe compiled-in "
                         "code would execute against mismatched data and crash.\n"))
      << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: no BIOS selected; exiting.")) << both(r);
}

// A BIOS named on the command line that is not there is named, with the reason, instead of the
// first-run notice that asks for one; so is one that is a folder.
TEST(StartupProcess, MissingBiosOnTheCommandLineIsNamed) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::create_directory(u / "bios_folder");
  struct Case {
    std::string arg;
    std::string message;
  } cases[] = {
      {"/nonexistent/SCPH1001.BIN", "BIOS not found: the BIOS \"/nonexistent/SCPH1001.BIN\" does not exist.\n"},
      {"bios_folder", "BIOS Unreadable: the BIOS \"" + (u / "bios_folder").string() +
                          "\" can't be read: it is a folder, not a file."},
  };
  for (const Case &c : cases) {
    const RunResult r = u.run({"--headless", "--bios", c.arg});
    EXPECT_EQ(r.status, 1) << both(r);
    EXPECT_TRUE(has(r.err, c.message)) << both(r);
    EXPECT_FALSE(has(r.err, "Step 1 of 2")) << both(r);
  }
}

TEST(StartupProcess, FirstRunNoticeNamesTheOptionHeadlessOrNot) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  RunOptions headless;
  headless.env = {"PSX_HEADLESS=1"};
  const RunResult h = u.run({}, headless);
  EXPECT_EQ(h.status, 1) << both(h);
  EXPECT_TRUE(has(h.err, "Step 1 of 2 \xe2\x80\x94 PlayStation BIOS")) << both(h);
  EXPECT_TRUE(has(h.err, "vantrel: headless \xe2\x80\x94 cannot prompt for '")) << both(h);
  EXPECT_TRUE(has(h.err, "Supply it on the command line:  --bios <path>")) << both(h);

  // PSX_HEADLESS=0 is not headless: the no-picker line instead.
  RunOptions zero;
  zero.env = {"PSX_HEADLESS=0", "PSX_NO_LAUNCHER=1"};
  const RunResult z = u.run({}, zero);
  EXPECT_EQ(z.status, 1) << both(z);
  EXPECT_TRUE(has(z.err, "vantrel: no graphical file picker on this platform")) << both(z);
  EXPECT_FALSE(has(z.err, "headless \xe2\x80\x94 cannot prompt")) << both(z);
  EXPECT_TRUE(has(z.err, "vantrel: no BIOS selected; exiting.")) << both(z);
}

// A raw image cut mid-sector is opened several times in a run (identity, start-up checks, the
// drive); the user is told about the cut once.
TEST(StartupProcess, PartialSectorWarningIsPrintedOnce) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  std::vector<std::uint8_t> image(2352 * 20 + 100, 0);
  for (std::size_t s = 0; s < 20; ++s)
    for (int i = 1; i <= 10; ++i) image[s * 2352 + i] = 0xFF;  // the sync pattern of a raw sector
  write_bytes(u / "cut.bin", image);
  const RunResult r = u.run({"--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "cut.bin"});
  const std::string warning = "vantrel: the disc image \"" + (u / "cut.bin").string() + "\" is 47140 bytes, not a "
                              "whole number of 2,352-byte sectors; the last 100 bytes (a partial sector) are ignored.\n";
  const std::size_t first = r.err.find(warning);
  ASSERT_NE(first, std::string::npos) << both(r);
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << both(r);
}

// Relative paths typed on the command line name files from the folder the user typed them in,
// not from the executable's folder.
TEST(StartupProcess, RelativeCommandLinePathsAreFromTheWorkingDirectory) {
  const fs::path program = product_program();
  if (!fs::exists(program)) GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  TempDir t;
  fs::create_directories(t / "install");
  fs::create_symlink(program, t / "install" / "game");
  write_file(t / "mine" / "game.toml",
             "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
             "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  const RunResult r = startup_test::run_program(
      {(t / "install" / "game").string(), "--headless", "--game", "mine/game.toml", "--memcard-dir", "cards"}, t.path(), o);
  EXPECT_TRUE(has(r.out, "vantrel: loaded game config " + (t / "mine" / "game.toml").string() + " (Spin, SPIN-1)\n"))
      << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: CLI writable-state directory = " + (t / "cards").string() + "\n")) << both(r);
  EXPECT_TRUE(fs::is_directory(t / "cards"));
  EXPECT_FALSE(fs::exists(t / "install" / "cards"));
}

namespace {

// The program copied into t/install, which is then made read-only, with writable folders beside
// it (work, home, state, bios). The options run it as an ordinary user with t/home as home.
RunOptions read_only_install(const TempDir &t, const fs::path &program) {
  fs::permissions(t.path(), fs::perms::all);
  for (const char *d : {"install", "work", "home", "state", "bios"}) {
    fs::create_directories(t / d);
    fs::permissions(t / d, fs::perms::all);
  }
  fs::copy_file(program, t / "install" / program.filename());
  fs::permissions(t / "install", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  RunOptions o;
  // Permissions do not bind the superuser: the program runs as an ordinary user then.
  if (::geteuid() == 0) o.uid = 65534;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME"};
  o.env = {"HOME=" + (t / "home").string()};
  return o;
}

}  // namespace

// Installed where the user cannot write, the program still starts, names the folder its debug
// output goes to (the user's state folder) and leaves the install folder as it was.
TEST(StartupProcess, ReadOnlyInstallSendsDebugOutputToTheStateFolder) {
  const fs::path program = product_program();
  if (!fs::exists(program)) GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  TempDir t;
  const RunOptions o = read_only_install(t, program);
  const std::string name = program.filename().string();
  struct Case {
    const char *xdg;
    fs::path folder;
  } cases[] = {{nullptr, t / "home" / ".local" / "state" / name}, {"XDG_STATE_HOME=", t / "state" / name}};
  std::string xdg = "XDG_STATE_HOME=" + (t / "state").string();
  for (const Case &c : cases) {
    RunOptions run = o;
    if (c.xdg) run.env.push_back(xdg);
    const RunResult r = startup_test::run_program({(t / "install" / name).string(), "--headless"}, t / "work", run);
    EXPECT_EQ(r.status, 1) << both(r);  // no BIOS: it stops after its start-up lines
    EXPECT_TRUE(has(r.out, "vantrel: debug output folder = " + c.folder.string() + "\n")) << both(r);
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
  }
  std::vector<std::string> installed;
  for (const auto &e : fs::directory_iterator(t / "install")) installed.push_back(e.path().filename().string());
  EXPECT_EQ(installed, std::vector<std::string>{name});
  fs::permissions(t / "install", fs::perms::all);

  // A folder the user can write to keeps the debug output beside the executable.
  const RunResult w = startup_test::run_program({(t / "install" / name).string(), "--headless"}, t / "work", o);
  EXPECT_TRUE(has(w.out, "vantrel: debug output folder = " + (t / "install").string() + "\n")) << both(w);
}

// The exit and crash reports of a run started from a read-only install go to the state folder
// as the rest of the debug output does: nothing lands in the install folder or in the folder the
// program was started from.
TEST(StartupProcess, ReadOnlyInstallSendsExitReportsToTheStateFolder) {
  const fs::path program = product_program();
  if (!fs::exists(program)) GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  TempDir t;
  const RunOptions o = read_only_install(t, program);
  const std::string name = program.filename().string();
  fs::copy_file(exit_rom(), t / "bios" / "rom.bin");
  fs::permissions(t / "bios" / "rom.bin", fs::perms::all);
  // The guest program ends at PC 0: the run writes its exit trace and, on the way out, the
  // last-run report.
  const RunResult r = startup_test::run_program(
      {(t / "install" / name).string(), "--headless", "--renderer", "software", "--bios", (t / "bios" / "rom.bin").string(),
       "--memcard-dir", (t / "home" / "cards").string()},
      t / "work", o);
  const fs::path state = t / "home" / ".local" / "state" / name;
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << both(r);
  EXPECT_TRUE(fs::is_regular_file(state / "psx_cps_exit_trace.json")) << both(r);
  EXPECT_TRUE(fs::is_regular_file(state / "psx_last_run_report.json")) << both(r);
  std::vector<std::string> installed, work;
  for (const auto &e : fs::directory_iterator(t / "install")) installed.push_back(e.path().filename().string());
  for (const auto &e : fs::directory_iterator(t / "work")) work.push_back(e.path().filename().string());
  EXPECT_EQ(installed, std::vector<std::string>{name});
  EXPECT_EQ(work, std::vector<std::string>{});
  fs::permissions(t / "install", fs::perms::all);
}

TEST(StartupProcess, GuestRunEndsAtPcZeroWithExitTrace) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  const RunResult r = u.run({"--headless", "--renderer", "software", "--bios", "rom.bin"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: loading BIOS from " + (u / "rom.bin").string() + "\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: headless frontend enabled\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: executing from PC=0xBFC00000\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << both(r);
  const std::string trace = startup_test::read_file(u / "psx_cps_exit_trace.json");
  EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",\n", 0), 0u) << trace;
  EXPECT_TRUE(has(trace, "\"tail\": [\n  ],\n  \"stack\": [\n")) << trace;
  ASSERT_GE(trace.size(), 6u);
  EXPECT_EQ(trace.substr(trace.size() - 6), "  ]\n}\n") << trace;
  EXPECT_TRUE(has(trace, "\"addr\":")) << trace;
}

TEST(StartupProcess, TerminateSignalEndsTheRunInOrder) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  PSX_REQUIRE_GUEST_PROGRAMS();
  // checksum.rom spins for ever once its work is done.
  fs::copy_file(psx_guest_path("checksum.rom"), u / "spin.bin");
  RunOptions o;
  o.term_after_out = "vantrel runtime: executing from PC=";
  const RunResult r = u.run({"--headless", "--bios", "spin.bin", "--memcard-dir", (u / "cards").string()}, o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed")) << both(r);
  EXPECT_TRUE(fs::exists(u / "psx_cps_exit_trace.json"));
  for (const char *card : {"card1.mcd", "card2.mcd"}) {
    ASSERT_TRUE(fs::exists(u / "cards" / card)) << card;
    EXPECT_EQ(fs::file_size(u / "cards" / card), 131072u) << card;
  }
}

namespace {

// A game project: game.toml with an EXE, game options and a disc built by the disc tests' tools.
struct GameProject {
  explicit GameProject(const UserFolder &u, const std::string &runtime = "") {
    fs::create_directories(u / ".git");
    write_bytes(u / "GAME.EXE", make_exe(0x1000));
    write_file(u / "game.toml", "[game]\nname = \"Castavel\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
                                "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\n" +
                                    runtime);
    write_file(u / "game_options.toml",
               "[[option]]\nname = \"result\"\naddr = \"0x8000F000\"\nsize = 2\n"
               "[[option]]\nname = \"flag\"\naddr = \"0x8000F010\"\nsize = 1\n");
    write_bytes(u / "game.bin", disc_test::make_data_track_raw(64));
  }
};

}  // namespace

TEST(StartupProcess, GameDescriptionDiscAndGameOptions) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  GameProject g(u, "disc_speed = \"2x\"\n");
  const std::string cards = (u / "saves").string();
  const RunResult r = u.run({"--headless", "--game", "game.toml", "--bios", "rom.bin", "--disc", "game.bin",
                             "--memcard-dir", cards});
  EXPECT_EQ(r.status, 0) << both(r);
  // The disc carries another game's ID: warned about, then run anyway.
  EXPECT_TRUE(has(r.err, "Disc Image Warning: ")) << both(r);
  EXPECT_TRUE(has(r.err, "This may be the wrong game or a corrupt image. The runtime will try to run it anyway."))
      << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: game options persistence armed (2 field(s)) -> " + cards + "/SLUS-00001.options\n"))
      << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: text image guard armed (0x80010000..0x80011000, local EXE)\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: disc speed divisor=2 (applied post-BIOS, instant budget 32/frame)\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << both(r);
  // The exit hook saved the options from guest memory: the checksum program's result word.
  const std::uint32_t result = PSX_GUEST_AVAILABLE ? psx_guest_checksum_expected() : 0;
  const std::string values = startup_test::read_file(fs::path(cards) / "SLUS-00001.options");
  EXPECT_EQ(values, "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nresult=" +
                        std::to_string(result & 0xFFFF) + "\nflag=0\n");
}

TEST(StartupProcess, DiscThatDoesNotOpenEndsTheStart) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  GameProject g(u);
  // A good image remembered in disc.cfg is not tried once --disc names one.
  write_file(u / "disc.cfg", (u / "game.bin").string() + "\n");
  const RunResult r = u.run({"--headless", "--game", "game.toml", "--bios", "rom.bin", "--disc", "missing.cue"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "Disc Image Not Found: ")) << both(r);
  EXPECT_TRUE(has(r.err, "Selected path:\n" + (u / "missing.cue").string())) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: no disc image selected; exiting.\n")) << both(r);
}

// A CHD whose hunk map fails its own checksum cannot be read by anyone (chdman refuses it
// too): the start says the image is damaged and why, never merely that it has no ISO header.
// chdman 0.251 writes such a map for a short disc (32 sectors); a map with one byte changed is
// the same fault on any chdman.
TEST(StartupProcess, DamagedChdIsNamedAsDamaged) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  if (!disc_test::chdman_available()) GTEST_SKIP() << "chdman (package mame-tools) is not installed";
  fs::copy_file(exit_rom(), u / "rom.bin");
  GameProject g(u);
  write_bytes(u / "short.bin", disc_test::make_data_track_raw(32));
  write_file(u / "short.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  ASSERT_TRUE(disc_test::make_chd(u / "short.cue", u / "short.chd", "cdlz"));
  const disc_test::TwoTrackDisc two = disc_test::make_two_track_disc(u.dir.path(), "two", 203, 301);
  ASSERT_TRUE(disc_test::make_chd(two.cue, u / "two.chd", "cdlz"));
  std::string chd = startup_test::read_file(u / "two.chd");
  // The map's header sits at the offset the file header gives (big-endian, bytes 40-47); its
  // CRC is bytes 10-11 of that header.
  std::uint64_t map = 0;
  for (int i = 40; i < 48; ++i) map = (map << 8) | static_cast<std::uint8_t>(chd[i]);
  ASSERT_LT(map + 12, chd.size());
  chd[map + 10] = static_cast<char>(chd[map + 10] ^ 0x5A);
  write_file(u / "flipped.chd", chd);
  const bool short_is_sound = disc_test::run_program({"chdman", "verify", "-i", (u / "short.chd").string()}) == 0;
  for (const char *disc : {"flipped.chd", "short.chd"}) {
    SCOPED_TRACE(disc);
    const RunResult r = u.run({"--headless", "--game", "game.toml", "--bios", "rom.bin", "--disc", disc});
    if (std::string(disc) == "short.chd" && short_is_sound) {
      // A chdman that writes this map soundly gives a disc that starts.
      EXPECT_FALSE(has(r.err, "Disc Image Unusable")) << both(r);
      continue;
    }
    EXPECT_EQ(r.status, 1) << both(r);
    EXPECT_TRUE(has(r.err, std::string("Disc Image Unusable: Could not open or decode the CHD disc image. \"") + disc +
                               "\" is damaged: its hunk map does not match its checksum")) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: no disc image selected; exiting.\n")) << both(r);
  }
}

// A disc whose track file holds less than one sector has nothing to read: however the user
// reaches it (the file itself, a cue sheet naming it, a cue sheet naming itself or another cue
// sheet), the start refuses it as unusable with the file's size, and never crashes.
TEST(StartupProcess, DiscWithoutAWholeSectorIsRefusedAsUnusable) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  write_bytes(u / "tiny.bin", std::vector<std::uint8_t>(100, 7));
  write_bytes(u / "paired.bin", std::vector<std::uint8_t>(2000, 7));
  write_file(u / "paired.cue", "FILE \"paired.bin\" BINARY\n" + track);
  write_file(u / "self.cue", "FILE \"self.cue\" BINARY\n" + track);
  write_file(u / "ping.cue", "FILE \"pong.cue\" BINARY\n" + track);
  write_file(u / "pong.cue", "FILE \"ping.cue\" BINARY\n" + track);
  write_bytes(u / "data.bin", disc_test::make_data_track_raw(32));
  write_bytes(u / "two (Track 2).bin", std::vector<std::uint8_t>(100, 7));
  write_file(u / "two.cue", "FILE \"data.bin\" BINARY\n" + track + "FILE \"two (Track 2).bin\" BINARY\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const struct {
    const char *disc;
    std::string said;
  } cases[] = {
      {"tiny.bin", "\"tiny.bin\" can't be read: it holds less than one sector (100 bytes; a sector is 2,048 bytes)."},
      {"paired.bin", "\"paired.bin\" can't be read: it holds less than one sector (2000 bytes;"},
      {"paired.cue", "\"paired.bin\" can't be read: it holds less than one sector (2000 bytes;"},
      {"self.cue", "\"self.cue\" can't be read: it holds less than one sector ("},
      {"ping.cue", "\"pong.cue\" can't be read: it holds less than one sector ("},
      {"two.cue", "\"two (Track 2).bin\" can't be read: it holds less than one sector (100 bytes;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.disc);
    const RunResult r = u.run({"--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", c.disc});
    EXPECT_EQ(r.status, 1) << both(r);
    EXPECT_TRUE(has(r.err, "Disc Image Unusable: The disc image " + c.said)) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: no disc image selected; exiting.\n")) << both(r);
  }
}

namespace {

// Marks on standard error every open of a file whose path ends in $COUNT_OPENS_OF, however the
// program opens it (a descriptor or a stream).
const char *const kCountOpensSource = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char *path) {
  const char *want = getenv("COUNT_OPENS_OF");
  if (!want || !path) return;
  size_t n = strlen(path), w = strlen(want);
  if (n >= w && strcmp(path + n - w, want) == 0) write(2, "[counted open]\n", 15);
}
#define WITH_MODE(name, ...)                                                                  \
  int name(__VA_ARGS__, int flags, ...) {                                                     \
    mode_t mode = 0;                                                                          \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                      \
      va_list ap;                                                                             \
      va_start(ap, flags);                                                                    \
      mode = va_arg(ap, mode_t);                                                              \
      va_end(ap);                                                                             \
    }
WITH_MODE(open, const char *path)
  note(path);
  return ((int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}
WITH_MODE(open64, const char *path)
  note(path);
  return ((int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64"))(path, flags, mode);
}
WITH_MODE(openat, int dir, const char *path)
  note(path);
  return ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode);
}
WITH_MODE(openat64, int dir, const char *path)
  note(path);
  return ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat64"))(dir, path, flags, mode);
}
FILE *fopen(const char *path, const char *how) {
  note(path);
  return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen"))(path, how);
}
FILE *fopen64(const char *path, const char *how) {
  note(path);
  return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64"))(path, how);
}
)";

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

// The way from the disc the user names to the disc in the drive reads its cue sheet once: the
// start's check, the identification, the drive and the text image guard take one opening of the
// disc, so none of them can see another sheet than the one that was checked. A chosen track file
// reads the sheet that owns it once too.
TEST(StartupProcess, TheStartReadsTheDiscsCueSheetOnce) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  const fs::path preload = startup_test::build_preload(u.dir.path(), "count_opens", kCountOpensSource);
  ASSERT_FALSE(preload.empty()) << "gcc could not build the preload library";
  disc_test::make_two_track_disc(u.dir.path(), "counted", 32, 150 + 20);
  // A game description whose executable is only on the disc, so that the text image guard looks
  // for it there.
  fs::create_directories(u / ".git");
  write_file(u / "game.toml", "[game]\nname = \"Castavel\"\nid = \"SLUS-90731\"\nexe = \"SLUS_907.31\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                              "[recompiler]\nseeds = \"seeds.txt\"\n");
  for (const char *disc : {"counted.cue", "counted.bin"}) {
    SCOPED_TRACE(disc);
    RunOptions o;
    o.env = {"LD_PRELOAD=" + preload.string(), "COUNT_OPENS_OF=/counted.cue"};
    const RunResult r =
        u.run({"--headless", "--renderer", "software", "--game", "game.toml", "--bios", "rom.bin", "--disc", disc}, o);
    EXPECT_EQ(r.status, 0) << both(r);
    EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed")) << both(r);
    EXPECT_EQ(count_of(r.err, "[counted open]\n"), 1u) << both(r);
  }
}

TEST(StartupProcess, NoDiscSourceHeadlessPrintsStepTwo) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  GameProject g(u);
  const RunResult r = u.run({"--headless", "--game", "game.toml", "--bios", "rom.bin"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "Castavel \xe2\x80\x94 game disc image needed: Step 2 of 2")) << both(r);
  EXPECT_TRUE(has(r.err, "select your Castavel (SLUS-00001) disc image")) << both(r);
  EXPECT_TRUE(has(r.err, "Supply it on the command line:  --disc <path>")) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: no disc image selected; exiting.")) << both(r);
}

TEST(StartupProcess, BrokenSettingsFileIsSetAsideAndTheRunGoesOn) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  write_file(u / "settings.toml", "[video\n");
  const RunResult r = u.run({"--headless", "--bios", "rom.bin"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml has a TOML syntax error")) << both(r);
  EXPECT_TRUE(fs::exists(u / "settings.toml.bad"));
  EXPECT_FALSE(fs::exists(u / "settings.toml"));
}

// A settings.toml that cannot be read at all is named with the reason, not called a syntax error,
// and the start neither blocks on it nor reads it whole.
TEST(StartupProcess, UnreadableSettingsFileIsNamedWithItsReason) {
  struct Case {
    const char *what;
    const char *reason;
  } cases[] = {{"fifo", "it is a pipe (FIFO)"}, {"folder", "it is a folder"}, {"huge", "larger than"}};
  for (const Case &c : cases) {
    UserFolder u(product_program());
    REQUIRE_PROGRAM(u);
    fs::copy_file(exit_rom(), u / "rom.bin");
    const fs::path settings = u / "settings.toml";
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    }
    if (std::string(c.what) == "folder") fs::create_directory(settings);
    if (std::string(c.what) == "huge") {
      write_file(settings, "[video]\n");
      fs::resize_file(settings, 10ull << 30);  // sparse
    }
    RunOptions o;
    o.timeout_ms = 60000;  // only bounds a start that blocks on the file
    const RunResult r = u.run({"--headless", "--bios", "rom.bin"}, o);
    EXPECT_EQ(r.status, 0) << c.what << ": " << both(r);
    EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml could not be read (")) << c.what << ": " << both(r);
    EXPECT_TRUE(has(r.err, c.reason)) << c.what << ": " << both(r);
    EXPECT_FALSE(has(r.err, "syntax error")) << c.what << ": " << both(r);
  }
}

// With the overlay cache on, a start that ends early (here: no disc for a game that needs one) ends
// with its own message and status, not an abort from a writer thread left running.
TEST(StartupProcess, OverlayCacheStartEndingEarlyKeepsItsMessageAndStatus) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  fs::create_directories(u / ".git");
  write_bytes(u / "GAME.EXE", make_exe(16));
  write_file(u / "game.toml", "[game]\nname = \"Castavel\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
                              "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = true\n");
  const RunResult r = u.run({"--headless", "--bios", "rom.bin"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: no disc image selected; exiting.\n")) << both(r);
  EXPECT_FALSE(has(r.err, "terminate called")) << both(r);
  EXPECT_FALSE(has(r.err, "FATAL")) << both(r);
}

TEST(StartupProcess, BiosFromSettingsCountsAsChosen) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  fs::copy_file(exit_rom(), u / "rom.bin");
  write_file(u / "settings.toml", "[bios]\npath = \"" + (u / "rom.bin").string() + "\"\n");
  const RunResult r = u.run({"--headless"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed, PC=0x00000000")) << both(r);
}

namespace {

// The small game.toml README.md shows: its first indented block that begins with [game].
std::string readme_game_toml() {
  const std::string readme = startup_test::read_file(fs::path(PSX_TEST_SOURCE_DIR) / "README.md");
  std::string block;
  size_t at = readme.find("\n    [game]\n");
  if (at == std::string::npos) return block;
  for (++at; at < readme.size() && readme.compare(at, 4, "    ") == 0;) {
    const size_t end = readme.find('\n', at);
    block += readme.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  return block;
}

}  // namespace

// The README's example, beside the program as the README has it, is taken and the game runs
// (started with a BIOS and a disc, as the README starts a product).
TEST(StartupProcess, TheReadmesExampleGameTomlStartsTheGame) {
  UserFolder u(product_program());
  REQUIRE_PROGRAM(u);
  const std::string example = readme_game_toml();
  ASSERT_TRUE(has(example, "[game]\n")) << "no example game.toml in README.md";
  write_file(u / "game.toml", example);
  fs::copy_file(exit_rom(), u / "rom.bin");
  write_bytes(u / "game.bin", disc_test::make_data_track_raw(64));
  const RunResult r = u.run({"--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "game.bin"});
  EXPECT_EQ(r.status, 0) << example << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: loaded game config " + (u / "game.toml").string() + " (")) << example << both(r);
  EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << example << both(r);
}

// A game.toml the user did not name with --game is named, when it is refused, with where it was
// found, not as a --game; one found in a folder above the program is named before it is used.
TEST(StartupProcess, AGameTomlNotNamedOnTheCommandLineIsNamedWithWhereItWasFound) {
  const fs::path program = product_program();
  if (!fs::exists(program)) GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  const std::string bad = "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\n";
  const std::string good =
      "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
      "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n";
  const std::string above_notice = "vantrel: no --game was given and no game.toml is beside the program: using ";
  struct Case {
    const char *what;
    const char *toml;      // where the file is, in the test's folder; the program is install/game
    const std::string *text;
    bool named;            // given with --game
    int status;
    const char *said;      // on standard error, after "vantrel: " and the file's path; empty: none
    bool notice;           // the file is named as found above the program before it is used
  };
  const Case cases[] = {
      {"refused beside the program", "install/game.toml", &bad, false, 1,
       " (the game.toml beside the program; no --game was given): ", false},
      {"refused above the program", "game.toml", &bad, false, 1,
       " (found in a folder above the program, as none is beside it; no --game was given): ", true},
      {"taken above the program", "game.toml", &good, false, 0, "", true},
      {"refused as named with --game", "mine.toml", &bad, true, 1, ": ", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    fs::create_directories(t / "install");
    fs::create_symlink(program, t / "install" / "game");
    fs::copy_file(exit_rom(), t / "rom.bin");
    write_bytes(t / "game.bin", disc_test::make_data_track_raw(64));
    const fs::path toml = t / c.toml;
    write_file(toml, *c.text);
    std::vector<std::string> args = {(t / "install" / "game").string(), "--headless", "--renderer", "software",
                                     "--bios", "rom.bin", "--disc", "game.bin"};
    if (c.named) args.insert(args.end(), {"--game", toml.string()});
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
    o.env = {"PSX_DEBUG_DUMP_DIR=" + t.path().string()};
    const RunResult r = startup_test::run_program(args, t.path(), o);
    EXPECT_EQ(r.status, c.status) << both(r);
    if (*c.said) {
      const std::string failed = std::string("vantrel: failed to load ") + (c.named ? "--game " : "") + toml.string() +
                                 c.said + toml.string() + ": [game] missing 'exe' or 'rom' field\n";
      EXPECT_TRUE(has(r.err, failed)) << failed << "\n" << both(r);
    } else {
      EXPECT_TRUE(has(r.out, "vantrel: loaded game config " + toml.string() + " (Spin, SPIN-1)\n")) << both(r);
    }
    EXPECT_EQ(has(r.err, "vantrel: failed to load --game "), c.named && c.status != 0) << both(r);
    EXPECT_EQ(has(r.err, above_notice + toml.string() + ", found in a folder above it\n"), c.notice) << both(r);
  }
}
