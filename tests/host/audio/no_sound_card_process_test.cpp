// The program started on a machine without a sound card, through the ALSA library as SDL reaches
// it there: the player is told once, in the program's words, that sound is off and why, and none
// of the library's own complaints ("ALSA lib confmisc.c:…") reach the terminal.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/present/window_program.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

namespace {

bool sdl_has_alsa_driver() {
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
    if (std::strcmp(SDL_GetAudioDriver(i), "alsa") == 0) return true;
  return false;
}

// Every line of `text` that begins with `start`.
std::vector<std::string> lines_beginning(const std::string &text, const std::string &start) {
  std::vector<std::string> found;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    if (text.compare(p, start.size(), start) == 0) found.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  return found;
}

}  // namespace

TEST(NoSoundCard, TheProgramSaysSoundIsOffAndTheAlsaLibraryPrintsNothing) {
  if (!fs::exists(test_rom("checksum_exit.rom")) || demo_program().empty())
    GTEST_SKIP() << "the test product or the demo is not built (they need the guest programs' cross compiler)";
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  if (!sdl_has_alsa_driver()) GTEST_SKIP() << "this SDL has no ALSA driver";
  // The library's configuration of a machine whose default device is a card that is not there,
  // whatever cards this machine has: alone, and after the system's own configuration, whose
  // device enumeration guesses at cards and has the library silence its own complaints about
  // them. SDL is given no sound server to try first.
  TempDir conf;
  const fs::path no_card = conf / "no_card.conf";
  startup_test::write_file(no_card,
                           "pcm.!default {\n  type hw\n  card psx_no_such_card\n}\n"
                           "ctl.!default {\n  type hw\n  card psx_no_such_card\n}\n");
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");

  struct Run {
    const char *name;
    fs::path program;
    std::vector<std::string> args;
  };
  const std::vector<Run> programs = {
      {"a game", test_product(), {"--bios", test_rom("checksum_exit.rom").string()}},
      {"the demo", demo_program(), {"--bios", demo_rom()}},
  };
  for (const std::string &config : {no_card.string(), "/usr/share/alsa/alsa.conf:" + no_card.string()}) {
    ScopedEnv config_path("ALSA_CONFIG_PATH", config);
    for (const Run &c : programs) {
      SCOPED_TRACE(std::string(c.name) + " with ALSA_CONFIG_PATH=" + config);
      const std::string title = unique_title("no-card");
      std::vector<std::string> args = {"--no-launcher", "--renderer", "software", "--window-title", title};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Program p(c.program, args);
      // The audio opens before the first frame; the game may end on its own first.
      wait_until([&] { return !p.running() || p.err().find("vantrel: sound is off") != std::string::npos; }, 120000);
      EXPECT_EQ(p.terminate(), 0) << p.both();
      const std::string err = p.err();
      EXPECT_EQ(lines_beginning(err, "ALSA lib"), std::vector<std::string>()) << p.both();
      EXPECT_EQ(lines_beginning(p.out(), "ALSA lib"), std::vector<std::string>()) << p.both();
      const std::vector<std::string> off =
          lines_beginning(err, "vantrel: sound is off: no audio device could be opened (");
      ASSERT_EQ(off.size(), 1u) << p.both();
      // What the library said of the missing card stays, in the program's own line.
      EXPECT_NE(off[0].find("; the ALSA library: Cannot get card index for psx_no_such_card)"), std::string::npos)
          << off[0];
    }
  }
}
