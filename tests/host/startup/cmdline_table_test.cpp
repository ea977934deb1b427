// The command-line table: option names, multi-word path values, bare arguments and the
// environment switches read at entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_test_support.h"

namespace {

using startup_test::TempDir;

// What one command line produced: opt after both passes over it, and err, the exact text those
// passes wrote to their stream.
struct Parsed {
  StartupOptions opt;
  std::string err;
};

// Runs the words as main would receive them. The program name goes in before the pointers are
// taken, because inserting can move the strings, and words must outlive argv, which only points
// into it.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "psx-runtime");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  Parsed p;
  std::FILE *err = std::tmpfile();
  parse_command_line(static_cast<int>(argv.size()), argv.data(), &p.opt, err);
  // Works on the same options and stream as the parser, after it, so err holds the messages of
  // both in order.
  settle_disc_words(&p.opt, err);
  // The stream stands at its end after the writing. Without going back the loop would read
  // nothing, and C requires a reposition between writing and reading one stream.
  std::rewind(err);
  char buf[1024];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) p.err.append(buf, n);
  std::fclose(err);
  return p;
}

// Every case runs in a folder holding "my big disc.cue" and a folder "a b".
class CommandLine : public ::testing::Test {
 protected:
  // Path values are looked up relative to the current folder, which belongs to the whole process,
  // so the old one is kept for TearDown.
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    startup_test::write_file(dir_.path() / "my big disc.cue", "FILE \"x.bin\" BINARY\n");
    std::filesystem::create_directories(dir_.path() / "a b");
  }
  // Runs before dir_ is destroyed, so the process no longer stands in the temporary folder by
  // then.
  void TearDown() override { std::filesystem::current_path(saved_); }

 private:
  TempDir dir_;
  std::filesystem::path saved_;
};

}  // namespace

TEST_F(CommandLine, BiosValueAndBareArguments) {
  // chosen tells a BIOS the user named from the default path, and err is compared whole, so an
  // extra message fails a case too.
  struct Case {
    std::vector<std::string> words;
    std::string bios;
    bool chosen;
    std::string err;
  } cases[] = {
      {{}, "bios/SCPH1001.BIN", false, ""},
      // A value-taking option standing last has nothing to take: refused.
      {{"--bios"}, "bios/SCPH1001.BIN", false, "vantrel: --bios needs a value\n"},
      {{"one.bin"}, "one.bin", true, ""},
      {{"one.bin", "two.bin"},
       "one.bin",
       true,
       "vantrel: ignoring unexpected positional argument after BIOS selection: two.bin\n"},
      {{"--bios", "x.bin", "y.bin"},
       "x.bin",
       true,
       "vantrel: ignoring unexpected positional argument after BIOS selection: y.bin\n"},
      // --debug-port consumes its number, which never becomes a BIOS path.
      {{"--debug-port", "4370"}, "bios/SCPH1001.BIN", false, ""},
      // Every unknown option is named, so that the user mends them all at once.
      {{"--unknown", "--also-unknown"},
       "bios/SCPH1001.BIN",
       false,
       "vantrel: unknown option: --unknown\nvantrel: unknown option: --also-unknown\n"},
  };
  for (const Case &c : cases) {
    const Parsed p = parse(c.words);
    EXPECT_EQ(p.opt.bios_path, c.bios) << ::testing::PrintToString(c.words);
    EXPECT_EQ(p.opt.bios_chosen, c.chosen) << ::testing::PrintToString(c.words);
    EXPECT_EQ(p.err, c.err) << ::testing::PrintToString(c.words);
  }
}

TEST_F(CommandLine, PathValuesSpanWordsNamingAnExistingPath) {
  {
    // Neither "my" nor "my big" exists, but the three words joined do, so all three form the
    // value. --headless is still read as an option and turns the launcher off as well.
    const Parsed p = parse({"--disc", "my", "big", "disc.cue", "--headless"});
    ASSERT_TRUE(p.opt.disc_path.has_value());
    EXPECT_EQ(*p.opt.disc_path, "my big disc.cue");
    EXPECT_TRUE(p.opt.headless);
    EXPECT_TRUE(p.opt.no_launcher);
  }
  {
    // "a b" exists, "a b c" does not: c is parsed again, as a bare argument (the BIOS).
    const Parsed p = parse({"--disc", "a", "b", "c"});
    EXPECT_EQ(*p.opt.disc_path, "a b");
    EXPECT_EQ(p.opt.bios_path, "c");
    EXPECT_TRUE(p.opt.bios_chosen);
  }
  {
    // Nothing named: the first word alone; the second is a bare argument.
    const Parsed p = parse({"--disc", "nothing", "here"});
    EXPECT_EQ(*p.opt.disc_path, "nothing");
    EXPECT_EQ(p.opt.bios_path, "here");
  }
  {
    // The run never crosses a word beginning with "--".
    const Parsed p = parse({"--memcard-dir", "a", "--game", "b"});
    EXPECT_EQ(*p.opt.memcard_dir, "a");
    EXPECT_EQ(*p.opt.game_path, "b");
  }
}

TEST_F(CommandLine, RendererTitleLauncherAndNetplayOptions) {
  EXPECT_EQ(parse({"--renderer", "software"}).opt.renderer, 0);
  EXPECT_EQ(parse({"--renderer", "opengl"}).opt.renderer, 1);
  EXPECT_EQ(parse({"--renderer", "vulkan"}).opt.renderer, 2);
  // An unknown name leaves the renderer at -1 rather than at one of the valid numbers 0 to 2, and
  // the error lists the names accepted.
  const Parsed metal = parse({"--renderer", "metal"});
  EXPECT_EQ(metal.opt.renderer, -1);
  EXPECT_EQ(metal.opt.error, "unknown value for --renderer: metal (software, opengl or vulkan)");
  // A title is not a path, so it takes a single word and needs quoting to hold a space.
  EXPECT_EQ(*parse({"--window-title", "My", "Game"}).opt.window_title, "My");

  // --launcher outranks --headless, and also the true passed as second argument, which without it
  // means no launcher.
  const Parsed both = parse({"--headless", "--launcher"});
  EXPECT_TRUE(both.opt.headless);
  EXPECT_TRUE(both.opt.force_launcher);
  EXPECT_TRUE(launcher_wanted(both.opt, true));

  // No --netplay here: the --net- options switch netplay on by themselves. The bind address of 100
  // characters is cut to 63 and still ends in a terminator.
  const Parsed np = parse({"--net-slot", "1", "--net-delay", "5", "--net-bind", std::string(100, 'b'),
                           "--net-peer", "10.0.0.2:7777", "--net-session-id", "42", "--net-input-player", "3"});
  EXPECT_EQ(np.opt.netplay.enabled, 1);
  EXPECT_EQ(np.opt.netplay.slot, 1);
  EXPECT_EQ(np.opt.netplay.input_delay, 5);
  EXPECT_EQ(std::string(np.opt.netplay.bind_addr), std::string(63, 'b'));
  EXPECT_STREQ(np.opt.netplay.peer_addr, "10.0.0.2:7777");
  EXPECT_EQ(np.opt.netplay.session_id, 42u);
  EXPECT_EQ(np.opt.netplay.input_player, 3);
  EXPECT_EQ(parse({"--netplay"}).opt.netplay.enabled, 1);
  EXPECT_EQ(parse({}).opt.netplay.enabled, 0);
}

// The first fault is the one the run ends with; a clean line leaves no error.
TEST_F(CommandLine, UnknownOptionsAndValuesAreKeptAsTheRunsError) {
  // error is the bare message, without the "vantrel: " prefix and newline seen on the stream. In
  // the second case both sofware and --bogus are wrong, and only the first is kept. A word that is
  // itself an option is not taken as a value.
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--rendrer", "opengl"}, "unknown option: --rendrer"},
      {{"--renderer", "sofware", "--bogus"}, "unknown value for --renderer: sofware (software, opengl or vulkan)"},
      {{"-x"}, "unknown option: -x"},
      {{"--headless", "--net-peer"}, "--net-peer needs a value"},
      {{"--memcard-dir", "--bios", "rom.bin"}, "--memcard-dir needs a value (--bios is the next option)"},
      {{"--net-delay", "--headless"}, "--net-delay needs a value (--headless is the next option)"},
      {{"--headless", "--renderer", "opengl", "bios.bin"}, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(parse(c.words).opt.error, c.error) << ::testing::PrintToString(c.words);
}

TEST(StartupEnvironment, HeadlessSwitchAndNumbers) {
  // A null value stands for the variable being unset. "00" counts as off like "0", while "yes"
  // counts as on, so the switch is not simply read as a number.
  struct Case {
    const char *value;
    bool headless;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"1", true}, {"yes", true}};
  for (const Case &c : cases) {
    if (c.value) setenv("PSX_HEADLESS", c.value, 1);
    else unsetenv("PSX_HEADLESS");
    // Fresh options for each value, so that a true from one case cannot carry into the next.
    StartupOptions opt;
    apply_headless_env(&opt);
    EXPECT_EQ(opt.headless, c.headless) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(opt.no_launcher, c.headless);
  }
  unsetenv("PSX_HEADLESS");

  // The prefix picks the base: 0x10 is hexadecimal, 16, and 010 is octal, 8. An empty value counts
  // as unset and gives the default 7, not 0.
  setenv("PSX_TEST_U32", "0x10", 1);
  EXPECT_EQ(env_u32_or_default("PSX_TEST_U32", 7), 16u);
  setenv("PSX_TEST_U32", "010", 1);
  EXPECT_EQ(env_u32_or_default("PSX_TEST_U32", 7), 8u);
  setenv("PSX_TEST_U32", "", 1);
  EXPECT_EQ(env_u32_or_default("PSX_TEST_U32", 7), 7u);
  unsetenv("PSX_TEST_U32");
  EXPECT_EQ(env_u32_or_default("PSX_TEST_U32", 7), 7u);
}

TEST(StartupEnvironment, NoLauncherVariableCountsWhenPresentWithAnyValue) {
  StartupOptions opt;
  // Cleared first, since the environment the tests run in may already hold it.
  unsetenv("PSX_NO_LAUNCHER");
  EXPECT_TRUE(launcher_wanted(opt, false));
  EXPECT_FALSE(launcher_wanted(opt, true));
  // Unlike PSX_HEADLESS, "0" does not mean off here: being set is enough. force_launcher then wins
  // while the variable is still set and the second argument is true.
  setenv("PSX_NO_LAUNCHER", "0", 1);
  EXPECT_FALSE(launcher_wanted(opt, false));
  opt.force_launcher = true;
  EXPECT_TRUE(launcher_wanted(opt, true));
  unsetenv("PSX_NO_LAUNCHER");
}

TEST(StartupText, TrimUppercaseAndSystemId) {
  EXPECT_EQ(trim_copy(" \t keyboard \n"), "keyboard");
  EXPECT_EQ(trim_copy("   "), "");
  EXPECT_EQ(uppercase_ascii("slus-007.31"), "SLUS-007.31");
  // The argument is compared with a fixed "psx", ignoring case, over its whole length: a longer or
  // shorter word fails, and null is simply no match.
  EXPECT_TRUE(lps_streq_ci("PSX"));
  EXPECT_TRUE(lps_streq_ci("pSx"));
  EXPECT_FALSE(lps_streq_ci("psx1"));
  EXPECT_FALSE(lps_streq_ci("ps"));
  EXPECT_FALSE(lps_streq_ci(nullptr));
}
