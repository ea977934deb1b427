// Native pickers with fake zenity and kdialog programs on the PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fatal.h"
#include "launcher/window/pickers.h"

namespace fs = std::filesystem;

namespace {

struct FakeDesktop {
  fs::path dir;
  std::string old_path;
  std::string warned;
  static FakeDesktop *current;
  FakeDesktop() {
    dir = fs::temp_directory_path() / ("psx_pickers_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
    current = this;
    launcher_picker_warning_hook = [](const char *, const char *text) { current->warned = text; };
  }
  ~FakeDesktop() {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
    fs::remove_all(dir);
  }
  // A fake dialog that records its arguments one a line and prints `answer`.
  void program(const char *name, const std::string &answer, int status = 0) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (dir / name).string()
                     << ".args'\nprintf '%s\\n' '" << answer << "'\nexit " << status << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string args(const char *name) {
    std::ifstream in(dir / (std::string(name) + ".args"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};
FakeDesktop *FakeDesktop::current = nullptr;

const char *const kDisc[] = {"*.cue", "*.chd"};

}  // namespace

TEST(LauncherPickers, ProgramChoiceFollowsTheDesktop) {
  FakeDesktop d;
  char out[256];
  EXPECT_FALSE(launcher_native_file_picker_available());
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, "Disc", out, sizeof out), -1);

  d.program("zenity", "/games/a.cue");
  setenv("XDG_SESSION_DESKTOP", "KDE", 1);  // KDE preferred but only zenity present
  EXPECT_EQ(launcher_try_pick_file("Pick", kDisc, 2, "PlayStation disc", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/a.cue");
  EXPECT_EQ(d.args("zenity"), "--file-selection\n--title=Pick\n--file-filter=PlayStation disc | *.cue *.chd\n");

  d.program("kdialog", "/games/k.cue");
  setenv("XDG_SESSION_DESKTOP", "", 1);
  setenv("XDG_CURRENT_DESKTOP", "plasma:KDE", 1);
  EXPECT_EQ(launcher_try_pick_file(nullptr, kDisc, 2, "Disc", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/k.cue");
  EXPECT_EQ(d.args("kdialog"), "--getopenfilename\n.\n*.cue *.chd | Disc\n--title\nSelect file\n");

  // GNOME with both: zenity; a zenity that cannot start falls back to kdialog.
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  EXPECT_TRUE(launcher_pick_folder(nullptr, out, sizeof out));
  EXPECT_EQ(d.args("zenity"), "--file-selection\n--directory\n--title=Select folder\n");
  std::ofstream(d.dir / "zenity") << "#!/no/such/interpreter\n";
  EXPECT_TRUE(launcher_pick_folder("F", out, sizeof out));
  EXPECT_STREQ(out, "/games/k.cue");
  EXPECT_EQ(d.args("kdialog"), "--getexistingdirectory\n.\n--title\nF\n");
}

TEST(LauncherPickers, FilterCheckCancelAndSaveVectors) {
  FakeDesktop d;
  char out[256];
  d.program("zenity", "/games/DISC.CUE");
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out), 1);
  d.program("zenity", "/games/disc.bin");
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(d.warned.find("That file type is not allowed for this picker."), std::string::npos);
  d.program("zenity", "/games.d/noextension");
  EXPECT_FALSE(launcher_pick_file("T", kDisc, 2, nullptr, out, sizeof out));
  const char *const any[] = {"*.cue", "*"};
  EXPECT_TRUE(launcher_pick_file("T", any, 2, nullptr, out, sizeof out));

  d.program("zenity", "", 1);  // cancelled
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out), 0);
  d.program("zenity", "/save/here.mcd");
  EXPECT_TRUE(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out));
  EXPECT_EQ(d.args("zenity"),
            "--file-selection\n--save\n--confirm-overwrite\n--title=Save file\n--file-filter=*\n"
            "--file-filter=All files | *\n");
  EXPECT_FALSE(launcher_pick_rom(nullptr, 0));
  // A title that looks like shell syntax is one argument, never run.
  d.program("zenity", "/x.cue");
  EXPECT_TRUE(launcher_pick_file("$(touch /tmp/psx_picker_pwned); `id`", kDisc, 2, "Disc", out, sizeof out));
  EXPECT_FALSE(fs::exists("/tmp/psx_picker_pwned"));
  EXPECT_EQ(d.args("zenity").substr(0, 60), "--file-selection\n--title=$(touch /tmp/psx_picker_pwned); `id");
}

// A picked path longer than the launcher keeps is refused as too long, never cut to a shorter
// path (which would name another file, or fail the file type check for the wrong reason).
TEST(LauncherPickers, APathLongerThanTheBufferIsRefusedAsTooLong) {
  FakeDesktop d;
  char out[64];
  const std::string fits = "/games/" + std::string(63 - 7 - 4, 'a') + ".cue";  // 63 bytes and the end
  const std::string longer = "/games/" + std::string(80, 'b') + ".cue";
  d.program("zenity", fits);
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), fits);
  d.program("zenity", longer);
  d.warned.clear();
  EXPECT_EQ(launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(d.warned.find("path is too long"), std::string::npos) << d.warned;
  EXPECT_EQ(d.warned.find("file type"), std::string::npos) << d.warned;
  EXPECT_FALSE(launcher_pick_folder("F", out, sizeof out));
}

// Ctrl+C or a service manager's TERM while the native picker is open ends the dialog's process
// and comes back with nothing chosen, so that the launcher and the program can end. The picker
// runs in a child process of its own, with the program's signal handling.
TEST(LauncherPickers, AStopSignalEndsTheOpenDialogAndNothingIsChosen) {
  using Clock = std::chrono::steady_clock;
  FakeDesktop d;
  const fs::path pid_file = d.dir / "zenity.pid";
  {
    // The fake desktop's PATH holds only the fake dialogs: the tools it runs are named in full.
    std::ofstream(d.dir / "zenity") << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\n/bin/mv '"
                                    << pid_file.string() << ".tmp' '" << pid_file.string()
                                    << "'\nexec /bin/sleep 600\n";
  }
  fs::permissions(d.dir / "zenity", fs::perms::owner_all);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    psx_crash_trace_install_handlers();
    char out[256];
    const int r = launcher_try_pick_file("T", kDisc, 2, nullptr, out, sizeof out);
    _exit(r == 0 && out[0] == '\0' ? 0 : 3);
  }
  pid_t dialog = 0;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(30) && dialog == 0) {
    std::ifstream in(pid_file);
    in >> dialog;
    if (dialog == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(dialog, 0) << "the picker never started its dialog";
  kill(child, SIGTERM);
  int st = 0;
  pid_t done = 0;
  start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(30) && (done = waitpid(child, &st, WNOHANG)) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &st, 0);
    kill(dialog, SIGKILL);
  }
  ASSERT_EQ(done, child) << "the picker was still waiting for its dialog 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // The dialog's process was ended and reaped by the picker.
  EXPECT_EQ(kill(dialog, 0), -1);
}
