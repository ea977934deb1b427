// A new user's first start of a setup build in a real window under Xvfb (Mesa): nothing but the
// program and its project beside it, so the launcher opens in its first-run state (BIOS optional,
// disc required). Real X input (xdotool) picks a boot ROM as BIOS and a disc image through the
// built-in picker and presses Generate & rebuild; the real generator stand-in generates and a real
// CMake/Ninja rebuild makes the product while the progress modal shows; the launcher then hands
// over to the built product. The run happens in a child process because the hand-over replaces
// that process with the product. Each step is saved as a PNG in a folder of the run (its path is
// printed) and checked by pixel probes where its key texts were drawn.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/user_settings.h"
#include "disc/disc_fixture.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "launcher/launcher_test_support.h"
#include "keyboard_focus_lock.h"
#include "launcher/ui/home/window_probe.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"

extern char **environ;

namespace fs = std::filesystem;
using startup_test::TempDir;

namespace {

const char kGenerate[] = "Generate & rebuild\xE2\x80\xA6";
const char kPleaseWait[] = "Please wait \xE2\x80\x94 %s is working. Do not close this window.";

using namespace window_probe;

// The driver, run in the child: one step at a time, each waiting for what it needs in the frame
// just drawn. Everything the parent checks is written to the log at once, as the hand-over
// replaces the process without returning.
struct Driver : WindowDriver {
  fs::path artefacts, bios, disc;
  FILE *log = nullptr;
  bool saw_fraction = false, later_shot = false;
  std::string status_seen;
  int status_frames = 0;

  void note(const std::string &line) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  }
  void shot(LauncherPlatformWindow *w, const char *name, const std::vector<Seen> &frame,
            std::initializer_list<const char *> keys) {
    const std::string path = (artefacts / name).string();
    launcher_capture_png(path.c_str(), w->pixel_width, w->pixel_height);
    note("shot " + path);
    for (const char *k : keys) {
      if (const Seen *s = seen(frame, k))
        note("probe " + std::to_string(int(s->pos.x)) + " " + std::to_string(int(s->pos.y)) + " " +
             std::to_string(int(s->size.x)) + " " + std::to_string(int(s->size.y)) + " " + path + "|" + k);
      else
        note(std::string("missing ") + name + ": label not drawn: " + k);
    }
  }
  // True when `label` is inside the window; otherwise scrolls the wizard down now and then.
  bool in_view(LauncherPlatformWindow *w, const std::vector<Seen> &frame, const char *label) {
    if (seen(frame, label)->pos.y + 40 <= float(w->height)) return true;
    if (settle % 8 == 0)
      run({"xdotool", "mousemove", "--window", window_id, std::to_string(w->width / 2), std::to_string(w->height / 2),
           "click", "--repeat", "4", "5"});
    return false;
  }
  void next(const char *what) {
    note("step " + std::to_string(step + 1) + " at frame " + std::to_string(frames) + " (" +
         std::to_string(ms_since_start()) + " ms): " + what);
    ++step;
    settle = 0;
  }

  void on_frame(LauncherPlatformWindow *w, LauncherModel *m) {
    const std::vector<Seen> frame = take_frame();
    if (const std::string why = gave_up(m); !why.empty()) {
      note(why);
      shot(w, "99_gave_up.png", frame, {});
      m->result = 2;
      return;
    }
    if (m->job_fraction > 0 && m->job_fraction < 1 && !saw_fraction) {
      saw_fraction = true;
      note("fraction seen");
    }
    switch (step) {
      case 0:
        if (!steady(frame, "Setup required")) return;
        note(std::string("first run: wizard ") + std::to_string(m->wizard_open) + " setup_mode " +
             std::to_string(m->setup_mode) + " needs_generate " + std::to_string(m->setup_needs_generate) +
             " bios_ok " + std::to_string(m->bios_ok) + " image " + (m->rom_set ? "set" : "none") + " can_finish " +
             std::to_string(launcher_model_can_finish_setup(m)));
        shot(w, "01_first_run.png", frame,
             {"Setup required", "1. PlayStation BIOS (optional)", "Browse BIOS##setup", "Needed"});
        click(*seen(frame, "Browse BIOS##setup"));
        return next("browse BIOS");
      case 1:
      case 4:
        if (!steady(frame, "Use selected file")) return;
        type_path(step == 1 ? bios : disc);
        return next("typed path");
      case 2:
      case 5:
        if (std::string(g_rom_picker.selected) != (step == 2 ? bios : disc).string()) return;
        if (!steady(frame, "Use selected file")) return;
        shot(w, step == 2 ? "02_bios_picker.png" : "03_disc_picker.png", frame, {"Use selected file"});
        click(*seen(frame, "Use selected file"));
        return next("use selected file");
      case 3:
        if (g_rom_picker.open || std::string(m->settings.bios_path) != bios.string()) return;
        if (!steady(frame, "Browse Disc##setup")) return;
        click(*seen(frame, "Browse Disc##setup"));
        return next("browse disc");
      case 6:
        // The disc picked is checked while the window goes on: its verdict comes a few frames later.
        if (g_rom_picker.open || !m->rom_set || m->disc_verdict.checking || !steady(frame, kGenerate) ||
            !in_view(w, frame, kGenerate))
          return;
        shot(w, "04_ready_to_generate.png", frame, {kGenerate, "Disc verified"});
        click(*seen(frame, kGenerate), 20, 10);
        return next("generate & rebuild");
      case 7:
        // A click that the window did not take is given again.
        if (!m->job_busy) {
          if (m->result == 0 && ++settle % 40 == 0 && seen(frame, kGenerate)) click(*seen(frame, kGenerate), 20, 10);
          if (m->result == 0) return;
          return next("the job ended before its progress was seen");
        }
        if (!steady(frame, kPleaseWait)) return;
        shot(w, "05_progress.png", frame, {kPleaseWait});
        note(std::string("progress: title '") + m->job_title + "' status '" + m->job_status + "'");
        return next("progress shown");
      case 8:
        // Once the bar is well along and its text has stayed put for a few frames (the modal
        // sizes itself to the text a frame later).
        if (status_seen != m->job_status) {
          status_seen = m->job_status;
          status_frames = 0;
        }
        if (m->job_fraction > 0.3f && m->job_fraction < 1 && ++status_frames == 4 && !later_shot) {
          later_shot = true;
          shot(w, "06_progress_later.png", frame, {kPleaseWait});
          note(std::string("progress later: ") + std::to_string(m->job_fraction) + " '" + m->job_status + "'");
        }
        if (m->job_busy || m->result == 0) return;
        shot(w, "07_built.png", frame, {});
        note("job ended: result " + std::to_string(m->result) + " error '" + m->job_error + "' relaunch '" +
             m->relaunch_exe_path + "'");
        return next("built");
      default:
        return;
    }
  }
};

std::string read_all(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The child: the launcher hand-off as the program's start-up runs it, the setup build's project
// beside the executable. Returns only when the hand-over did not happen.
int child_run(Driver &d, const fs::path &root, const fs::path &program) {
  // The setup build finds its project through the documented variable (a test executable is
  // not in the project folder); nothing lies beside the program itself.
  setenv("CASTAVEL_PROJECT_ROOT", root.c_str(), 1);
  unsetenv("VANTREL_NO_FORWARD");
  const int status = run_handoff_driven_by(d, (program / "Castavel-setup").string(), (root / "game.toml").string());
  d.note("hand-off returned " + std::to_string(status));
  return 20;
}

TEST(SetupWindow, FirstStartPicksBiosAndDiscGeneratesAndRebuildsThenHandsOverToTheBuiltProduct) {
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  for (const char *tool : {"xdotool", "python3", "cmake", "ninja", "cc"})
    if (!tool_present(tool)) GTEST_SKIP() << tool << " is not installed";

  // The program alone in its folder; its project (the game's description, the generator stand-in
  // and the product's sources) as a setup package unpacks it: no BIOS, no disc, no build and no
  // settings anywhere.
  TempDir user;
  const fs::path root = fs::canonical(user.path());
  TempDir program_dir;
  const fs::path program = fs::canonical(program_dir.path());
  write(program / "Castavel-setup", "");
  const fs::path game_ran = root / "game_ran.txt";
  // The product stand-in records how it was started: that is the hand-over the test looks for.
  launcher_test_setup_project(
      root, "#include <stdio.h>\nint main(int argc, char **argv) {\n  FILE *f = fopen(\"" + game_ran.string() +
                "\", \"w\");\n  for (int i = 0; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n  fclose(f);\n"
                "  printf(\"castavel: built product running\\n\");\n  return 0;\n}\n");
  // The user's dumps live elsewhere.
  TempDir dumps_dir;
  const fs::path dumps = fs::canonical(dumps_dir.path());
  Driver d;
  d.bios = dumps / "boot.rom";
  d.disc = dumps / "Castavel.cue";
  startup_test::write_bytes(d.bios, std::vector<std::uint8_t>(512 * 1024));
  startup_test::write_bytes(dumps / "Castavel.bin", disc_test::make_data_track_raw(32));
  write(d.disc, "FILE \"Castavel.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // Screenshots go to a folder of this run: runs side by side never overwrite each other's.
  d.artefacts = fs::path(launcher_test_dir());
  std::printf("screenshots: %s\n", d.artefacts.c_str());
  const fs::path log_path = d.artefacts / "steps.log", out_path = d.artefacts / "output.log";

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    d.log = std::fopen(log_path.c_str(), "w");
    // The program's own lines (and the product's after the hand-over) go to one file.
    if (!d.log || !std::freopen(out_path.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(21);
    if (chdir(root.c_str()) != 0) _exit(22);
    _exit(child_run(d, root, program));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  const std::string steps = read_all(log_path), out = read_all(out_path);
  const std::string report = "steps:\n" + steps + "output:\n" + out;
  ASSERT_NE(done, 0) << "the run did not end\n" << report;
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;

  // The first-run state: the wizard of a setup build, BIOS optional and satisfied by OpenBIOS, no
  // image, nothing to finish until the product is generated.
  EXPECT_NE(steps.find("first run: wizard 1 setup_mode 1 needs_generate 1 bios_ok 1 image none can_finish 0"),
            std::string::npos)
      << report;
  EXPECT_NE(steps.find("step 9 "), std::string::npos) << "every step was reached\n" << report;
  EXPECT_NE(steps.find("fraction seen"), std::string::npos) << report;
  const fs::path product = root / "build-release" / "Castavel";
  EXPECT_NE(steps.find("job ended: result 3 error '' relaunch '" + product.string() + "'"), std::string::npos)
      << report;
  EXPECT_EQ(steps.find("missing "), std::string::npos) << report;

  // The hand-over: the launcher asks for the relaunch, the setup host records the choices and
  // replaces itself with the freshly built product, started with its launcher.
  const size_t relaunch = out.find("vantrel: relaunch after generate/rebuild\n");
  const size_t relaunching = out.find("vantrel-codegen: relaunching " + product.string());
  const size_t running = out.find("castavel: built product running\n");
  EXPECT_NE(relaunch, std::string::npos) << report;
  EXPECT_NE(relaunching, std::string::npos) << report;
  EXPECT_NE(running, std::string::npos) << report;
  EXPECT_LT(relaunch, relaunching) << report;
  EXPECT_LT(relaunching, running) << report;
  EXPECT_EQ(read_all(game_ran), product.string() + "\n--launcher\n");
  EXPECT_TRUE(fs::exists(root / "generated" / "psx_bios_registry.cpp"));
  std::string line;
  std::ifstream bios_cfg(root / "build-release" / "bios.cfg");
  std::getline(bios_cfg, line);
  EXPECT_EQ(line, d.bios.string());
  std::ifstream disc_cfg(root / "build-release" / "disc.cfg");
  std::getline(disc_cfg, line);
  EXPECT_EQ(line, d.disc.string());

  // A screenshot per step, each step's key texts on it.
  int shots = 0;
  std::istringstream in(steps);
  while (std::getline(in, line)) {
    if (line.rfind("shot ", 0) == 0) {
      ++shots;
      EXPECT_TRUE(fs::file_size(line.substr(5)) > 1000) << line;
    }
    int x = 0, y = 0, w = 0, h = 0;
    char rest[1024] = "";
    if (std::sscanf(line.c_str(), "probe %d %d %d %d %1023[^\n]", &x, &y, &w, &h, rest) == 5) {
      const std::string r = rest;
      const std::string png = r.substr(0, r.find('|'));
      EXPECT_GT(ink_pixels(png, x, y, w, h), 6) << line;
    }
  }
  EXPECT_GE(shots, 6) << report;
  for (const char *png : {"01_first_run.png", "02_bios_picker.png", "03_disc_picker.png", "04_ready_to_generate.png",
                          "05_progress.png", "07_built.png"})
    EXPECT_TRUE(fs::exists(d.artefacts / png)) << png;
}

}  // namespace
