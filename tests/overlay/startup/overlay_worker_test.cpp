// The overlay start-up worker's choices: the capture file, settings files only from the project
// root and the executable's folder, safe game ids, and compile commands run as argument vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../overlay_objects.h"
#include "overlay/provider/code_provider.h"
#include "overlay/startup/overlay_worker.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder tree, base/proj/bin, so a file can be put in a parent folder, the
// project root or the executable's folder. The environment belongs to the whole process, so both
// path variables are cleared before and after each test; one left set would change the paths a
// later test gets.
class OverlayWorker : public ::testing::Test {
 protected:
  test_files::TempDir temp{"ow"};
  // The initialiser reads temp, so temp has to be declared first; project and exe stay empty until
  // SetUp.
  fs::path base = temp.path(), project, exe;
  void SetUp() override {
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
    ASSERT_FALSE(base.empty());
    project = base / "proj";
    exe = project / "bin";
    fs::create_directories(exe);
  }
  void TearDown() override {
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
  }
};

TEST_F(OverlayWorker, CapturePathChoices) {
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "G"), exe / "overlay_captures.json");
  // A relative value is taken from the project root, not from the executable's folder that holds
  // the default file.
  setenv("PSX_OVERLAY_CAPTURES", "caps/c.json", 1);
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "G"), project / "caps/c.json");
  unsetenv("PSX_OVERLAY_CAPTURES");
  setenv("PSX_OVERLAY_CAPTURE_ROOT", (base / "root").c_str(), 1);
  // Each of the six dots and slashes becomes an underscore, so the id stays one folder name below
  // the root.
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "../../etc"), base / "root" / "______etc" / "overlay_captures.json");
  EXPECT_TRUE(fs::is_directory(base / "root" / "______etc"));
}

TEST_F(OverlayWorker, SettingsFilesComeFromTheProjectRootAndTheExecutableFolderOnly) {
  // A parent folder's file is never read.
  std::ofstream(base / ".vantrel.env") << "PSX_OVERLAY_CAPTURES=/tmp/elsewhere.json\n";
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "G"), exe / "overlay_captures.json");
  std::ofstream(project / ".env") << "PSX_OVERLAY_CAPTURES = from-env.json\n";
  // With both files in the project root, .vantrel.env wins over .env. The line without an equals
  // sign is skipped, and blanks and single quotes around the value are dropped. The temporary
  // stream closes at the end of the statement, so the text is written before the next call reads
  // it.
  std::ofstream(project / ".vantrel.env") << "# PSX_OVERLAY_CAPTURES=x\nnot a setting\n  PSX_OVERLAY_CAPTURES =  'sub/q.json'  \n";
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "G"), project / "sub/q.json");
  fs::remove(project / ".vantrel.env");
  fs::remove(project / ".env");
  std::ofstream(exe / ".vantrel.env") << "PSX_OVERLAY_CAPTURES=here.json\n";
  // The relative path now starts from the executable's folder, where the setting was found.
  EXPECT_EQ(resolve_overlay_capture_path(project, exe, "G"), exe / "here.json");
}

TEST_F(OverlayWorker, GameIdsAreReducedToSafeCharacters) {
  EXPECT_EQ(overlay_safe_game_id("SLUS-012_34"), "SLUS-012_34");
  EXPECT_EQ(overlay_safe_game_id("../x/y\\z"), "___x_y_z");
  EXPECT_EQ(overlay_safe_game_id(""), "UNKNOWN");
  EXPECT_EQ(overlay_safe_game_id(std::string(70, 'a')).size(), 63u);
}

TEST_F(OverlayWorker, CompileCommandWithShellMetacharactersRunsAsLiteralArguments) {
  const fs::path out = base / "args.txt";
  const fs::path pwned = base / "pwned";
  // printf prints every argument on its own line; a shell would have run the touch instead.
  const std::string text = "printf '%s\\n' a;touch " + pwned.string() + " '$(id)' \"b c\" `x` | > " + out.string();
  const auto argv = autocompile_split_command(text);
  ASSERT_EQ(argv.size(), 10u);
  EXPECT_EQ(argv[1], "%s\\n");
  EXPECT_EQ(argv[2], "a;touch");
  EXPECT_EQ(argv[5], "b c");
  // Run it with its output redirected by the test itself, not by the command text.
  std::vector<std::string> run = {"sh", "-c", "exec \"$@\" > \"$0\"", out.string()};
  // The shell gets out as $0 and the split words as "$@", which it passes on without parsing them
  // again.
  run.insert(run.end(), argv.begin(), argv.end());
  ASSERT_EQ(autocompile_run_argv(run, base.c_str()), 0);
  EXPECT_FALSE(fs::exists(pwned));
  std::ifstream f(out);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // printf repeats its format for each argument left, so the eight words after the format give
  // eight lines.
  EXPECT_EQ(all, "a;touch\n" + pwned.string() + "\n$(id)\nb c\n`x`\n|\n>\n" + out.string() + "\n");
}

TEST_F(OverlayWorker, BackEndResolution) {
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_EQ(overlay_backend_resolve("auto-no-gcc", 1), OVERLAY_BACKEND_TCC);
  EXPECT_EQ(overlay_backend_resolve("auto", 1), OVERLAY_BACKEND_GCC);
  setenv("PSX_OVERLAY_BACKEND", "tcc", 1);
  EXPECT_EQ(overlay_backend_resolve("gcc", 1), OVERLAY_BACKEND_TCC);
  // Names are matched by case: TCC is not recognised, so the argument decides.
  setenv("PSX_OVERLAY_BACKEND", "TCC", 1);
  EXPECT_EQ(overlay_backend_resolve("gcc", 1), OVERLAY_BACKEND_GCC);
  setenv("PSX_OVERLAY_BACKEND", "auto", 1);
  EXPECT_EQ(overlay_backend_resolve("gcc", 0), OVERLAY_BACKEND_TCC);
  unsetenv("PSX_OVERLAY_BACKEND");
  char buf[2048];
  ASSERT_GT(autocompile_status_json(buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"state\":\"idle\""), std::string::npos);
  EXPECT_NE(std::string(buf).find("\"retry_ms\":0"), std::string::npos);
}

}  // namespace
