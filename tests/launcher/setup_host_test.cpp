// The setup host: the progress protocol with fake tools, its argument vectors, project
// discovery that never climbs into parent folders, forwarding, and one run of the real
// generator stand-in (generate, then a real CMake and Ninja rebuild of a small project).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_ui_hooks.h"
#include "launcher/setup/setup_host.h"
#include "tests/full_folder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own. The process id in the name keeps test programs
// running at the same time apart, and remove_all clears what an earlier process with the same id
// left behind. canonical comes last because it needs an existing path. It resolves symbolic links,
// so the result can be compared as text with what a script's pwd prints and with paths the setup
// host reports.
fs::path fresh_dir(const std::string &name) {
  fs::path d = fs::temp_directory_path() / ("psx_setup_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return fs::canonical(d);
}

// Creates the parent folders first, so callers can name nested files in a project that lacks them.
// The temporary stream is destroyed at the end of its statement, which closes and flushes the file
// before its mode changes or a script in it is run. With exec set, the owner's permissions are
// added to the existing ones, not put in their place.
void write(const fs::path &p, const std::string &text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Records progress calls in the order they arrive. The callback is static, so it fits a plain
// function pointer, and the Progress to fill travels in the user pointer, which must outlive the
// run. A null text is stored as "(null)" because a std::string cannot be built from a null
// pointer.
struct Progress {
  std::vector<std::pair<std::string, float>> calls;
  static void cb(void *user, const char *text, float f) {
    static_cast<Progress *>(user)->calls.emplace_back(text ? text : "(null)", f);
  }
};

// Unsets the variables it set when the scope ends, also when a failed ASSERT returns early, so
// that one test's project root does not leak into the next. It does not bring back a value the
// variable had before.
struct EnvGuard {
  std::vector<std::string> names;
  void set(const char *n, const std::string &v) {
    setenv(n, v.c_str(), 1);
    names.emplace_back(n);
  }
  ~EnvGuard() {
    for (const std::string &n : names) unsetenv(n.c_str());
  }
};

}  // namespace

// The raw strings hand the backslashes to the parser unchanged, so the first case checks that \"
// is unescaped and does not end the value. setup_json_pct answers -1 both for a member that is
// absent and for one that is not a number. Since 0 is a possible fraction, it could not mark "no
// fraction".
TEST(SetupHostProtocol, JsonMembersAndPct) {
  std::string v;
  EXPECT_TRUE(setup_json_text(R"({"event": "phase","message":"a \"quoted\" word"})", "message", &v));
  EXPECT_EQ(v, "a \"quoted\" word");
  EXPECT_TRUE(setup_json_text(R"({"event": "log"})", "event", &v));
  EXPECT_EQ(v, "log");
  EXPECT_FLOAT_EQ(setup_json_pct(R"({"event":"phase","phase":"compile","pct":0.5})"), 0.5f);
  EXPECT_FLOAT_EQ(setup_json_pct(R"({"pct": 0.25})"), 0.25f);
  EXPECT_FLOAT_EQ(setup_json_pct(R"({"pct":"x"})"), -1.0f);
  EXPECT_FLOAT_EQ(setup_json_pct(R"({"event":"phase"})"), -1.0f);
}

TEST(SetupHostProtocol, FakeToolsExitCodesAndOddOutput) {
  const fs::path d = fresh_dir("proto");
  // One row holds a shell script, the expected return value, the exact error text and the exact
  // progress calls. A line with a phase and pct 0.5 arrives as ("compile", 0.5), and one with only
  // a message as ("Linking", -1). Plain text lines make no progress call. Exit 3 has a fixed disc
  // message that wins over the tool's own error text, which still reaches the callback. A tool
  // killed by a signal is reported as exit 1.
  struct Case {
    const char *name;
    std::string script;
    int ok;
    const char *error;
    std::vector<std::pair<std::string, float>> progress;
  } cases[] = {
      {"phase", "echo '{\"event\":\"phase\",\"phase\":\"compile\",\"pct\":0.5}'\n"
                "echo '{\"event\":\"phase\",\"message\":\"Linking\"}'\nexit 0\n",
       1, "", {{"compile", 0.5f}, {"Linking", -1.0f}}},
      {"plain error", "echo starting\necho 'xx rror'\necho trailing\nexit 2\n", 0,
       "vantrel rebuild failed (exit 2): xx rror", {}},
      {"wrong dump", "echo '{\"event\":\"error\",\"message\":\"anything\"}'\nexit 3\n", 0,
       "Disc verification failed (wrong dump).", {{"anything", -1.0f}}},
      {"silent", "exit 4\n", 0, "vantrel rebuild failed (exit 4).", {}},
      {"last line", "echo just text\nexit 5\n", 0, "vantrel rebuild failed (exit 5): just text", {}},
      {"killed", "kill -9 $$\n", 0, "vantrel rebuild failed (exit 1).", {}},
  };
  for (const Case &c : cases) {
    const fs::path s = d / "tool.sh";
    // The same tool.sh is overwritten for each case. It is handed to sh as an argument, so it
    // needs no execute permission.
    write(s, c.script);
    Progress p;
    char err[512] = "";
    const int ok = run_cli_posix({"sh", s.string()}, Progress::cb, &p, err, sizeof err, "vantrel rebuild");
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_STREQ(err, c.error) << c.name;
    EXPECT_EQ(p.calls, c.progress) << c.name;
  }
  char err[256] = "";
  // A program that cannot be started also returns 0, here with no callback at all. Only the start
  // of the message is compared: rfind with position 0 matches nowhere but at the beginning.
  EXPECT_EQ(run_cli_posix({"/no/such/tool"}, nullptr, nullptr, err, sizeof err, "vantrel generate"), 0);
  EXPECT_EQ(std::string(err).rfind("Failed to spawn vantrel generate: ", 0), 0u) << err;
  fs::remove_all(d);
}


// Puts a complete, already generated and built project two levels above the current folder, so
// that only its place can keep it from being found. The fake product creates the marker file when
// run, which shows whether anything from the parent folder was started. Without a project the
// config still enters setup mode but gets no prepare callback.
TEST(SetupHost, ApplyFindsNoProjectAboveTheExecutableOrTheCurrentFolder) {
  const fs::path top = fresh_dir("attacker");
  launcher_test_setup_project(top);
  write(top / "generated" / "psx_bios_registry.cpp", "// generated\n");
  const fs::path marker = top / "ran";
  write(top / "build-release" / "Castavel", "#!/bin/sh\ntouch '" + marker.string() + "'\n", true);
  const fs::path deep = top / "sub" / "deeper";
  fs::create_directories(deep);
  const fs::path cwd = fs::current_path();
  fs::current_path(deep);
  unsetenv("CASTAVEL_PROJECT_ROOT");
  setup_host_reset();
  char arg0[] = "setup";
  char *argv[] = {arg0, nullptr};
  vantrel_codegen_host_forward_if_built(&kCodegenConfig, 1, argv);  // must return
  OrlixLauncherCConfig cfg{};
  vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
  // The current folder is process-wide, so it is put back before the checks and before the tree it
  // points into is deleted.
  fs::current_path(cwd);
  EXPECT_EQ(setup_host_paths().root, "");
  EXPECT_EQ(cfg.setup_mode, 1);
  EXPECT_EQ(cfg.prepare_with_progress, nullptr);
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(top);
}

// Forwarding replaces the calling process, so each case runs in a forked child. The fake product
// writes its arguments one a line and then its working folder, which proves that "x y.cue" stays
// one argument and that the product runs in the project root. --launcher is appended when absent
// and not doubled when present. VANTREL_NO_FORWARD set to "0" still forwards, while "1" does not.
TEST(SetupHost, ForwardKeepsArgumentsAndAddsLauncherOnce) {
  const fs::path root = launcher_test_setup_project(fresh_dir("forward"));
  write(root / "generated" / "psx_bios_registry.cpp", "// generated\n");
  const fs::path args = root / "args.txt";
  write(root / "build-release" / "Castavel",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\npwd >> '" + args.string() + "'\n",
        true);
  struct Case {
    std::vector<std::string> in;
    const char *no_forward;
    std::string want;
  } cases[] = {
      {{"--disc", "x y.cue"}, nullptr, "--disc\nx y.cue\n--launcher\n" + root.string() + "\n"},
      {{"--launcher"}, "0", "--launcher\n" + root.string() + "\n"},
      {{"--headless"}, "1", ""},
  };
  for (const Case &c : cases) {
    // Without this, a case that does not forward would read the file left by the case before it.
    fs::remove(args);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("CASTAVEL_PROJECT_ROOT", root.c_str(), 1);
      if (c.no_forward) setenv("VANTREL_NO_FORWARD", c.no_forward, 1);
      std::vector<char *> av = {const_cast<char *>("setup")};
      for (const std::string &a : c.in) av.push_back(const_cast<char *>(a.c_str()));
      av.push_back(nullptr);
      // The count leaves out the closing null pointer: for the first case av holds setup, --disc,
      // x y.cue and null, so size 4 gives an argc of 3.
      vantrel_codegen_host_forward_if_built(&kCodegenConfig, int(av.size() - 1), av.data());
      // _exit ends the child without running the test program's exit handlers or flushing the
      // stdio buffers it copied from the parent. Status 42 tells the parent that the forward call
      // returned.
      _exit(42);  // not forwarded
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::ifstream in(args);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.want) << (c.no_forward ? c.no_forward : "unset");
    if (c.want.empty()) {
      EXPECT_EQ(WEXITSTATUS(st), 42);
    }
  }
  fs::remove_all(root);
}

TEST(SetupHost, ArgumentVectorsAndRoster) {
  const fs::path root = launcher_test_setup_project(fresh_dir("argv"));
  // The discs list under [other] comes first and must be ignored in favour of the one under
  // [game]. That list spans two lines with a comment between its entries. A relative entry is
  // joined to the project root, while an absolute one is kept as written.
  write(root / "game.toml",
        "# game\n[other]\ndiscs = [\"no.cue\"]\n[game]\nname = \"Castavel\"\n"
        "discs = [\"discs/one.cue\", # first\n  \"/abs/two.cue\"]\n");
  EnvGuard env;
  env.set("CASTAVEL_PROJECT_ROOT", root.string());
  setup_host_reset();
  OrlixLauncherCConfig cfg{};
  vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
  // This is a reference to the setup host's own paths, not a copy, and the python and cli entries
  // below are read through it.
  const SetupHostPaths &p = setup_host_paths();
  ASSERT_TRUE(p.ready);
  EXPECT_EQ(cfg.setup_needs_generate, 1);
  EXPECT_EQ(cfg.open_setup_wizard, 1);
  EXPECT_STREQ(cfg.prepare_label, "Generate & rebuild\xe2\x80\xa6");
  ASSERT_EQ(cfg.disc_count, 2);
  EXPECT_EQ(std::string(cfg.discs[0].path), (root / "discs/one.cue").string());
  EXPECT_STREQ(cfg.discs[1].path, "/abs/two.cue");
  const std::string toml = (root / "game.toml").string(), build = (root / "build-release").string();
  EXPECT_EQ(setup_generate_argv("/d.cue"),
            (std::vector<std::string>{p.python, p.cli, "generate", "--project-root", root.string(), "--config", toml,
                                      "--disc", "/d.cue", "--json-progress"}));
  // The two rebuild vectors differ by their arguments. With a disc and false, the vector has
  // --disc, --no-pgo and --prune-after. With an empty disc and true, the --disc pair is left out
  // entirely instead of passing an empty value, and --force-pgo and --pgo-video take the place of
  // the other options.
  EXPECT_EQ(setup_rebuild_argv("/d.cue", false),
            (std::vector<std::string>{p.python, p.cli, "rebuild", "--project-root", root.string(), "--config", toml,
                                      "--build-dir", build, "--target", "psx-runtime", "--exe-basename", "Castavel",
                                      "--disc", "/d.cue", "--no-pgo", "--prune-after", "build-intermediates",
                                      "--json-progress"}));
  EXPECT_EQ(setup_rebuild_argv("", true),
            (std::vector<std::string>{p.python, p.cli, "rebuild", "--project-root", root.string(), "--config", toml,
                                      "--build-dir", build, "--target", "psx-runtime", "--exe-basename", "Castavel",
                                      "--force-pgo", "--pgo-video", "--json-progress"}));
  // The build folder's executable-name file may only name a file in that folder.
  write(root / "build-release" / "vantrel_exe_name-psx-runtime.txt", "../../evil\n");
  // Applying again picks up the changed name file without a reset in between. The name that climbs
  // out of the folder is refused and the product falls back to Castavel.
  vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
  // The product is looked for in the build folder's product/ folder, where it is built.
  EXPECT_EQ(setup_host_paths().product_exe, build + "/product/Castavel");
  // The spaces and the line end after the name must be trimmed, or the product path would name a
  // file that does not exist.
  write(root / "build-release" / "vantrel_exe_name-psx-runtime.txt", "Castavel-x64  \n");
  vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
  EXPECT_EQ(setup_host_paths().product_exe, build + "/product/Castavel-x64");
  fs::remove_all(root);
}

// Drives the whole first run through the launcher model: apply fills the config, the model opens
// its wizard from it, a BIOS and a disc are chosen, and a background job generates and rebuilds
// while this thread polls. The sources count as missing before the job and as present after it.
TEST(SetupHostEndToEnd, RealStandInGeneratesAndRebuildsThenTheLauncherAsksToRelaunch) {
  const fs::path root = launcher_test_setup_project(fresh_dir("e2e"));
  const fs::path media = root / "media";
  write(media / "boot.rom", std::string(524288, '\0'));
  write(media / "Castavel.cue", "FILE \"Castavel.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  EnvGuard env;
  env.set("CASTAVEL_PROJECT_ROOT", root.string());
  setup_host_reset();
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.players = 2;
  vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
  ASSERT_TRUE(setup_host_paths().ready);
  ASSERT_EQ(cfg.setup_needs_generate, 1);
  ASSERT_EQ(vantrel_codegen_host_sources_missing(&kCodegenConfig), 1);

  lm_set_sidecar_exe_dir(root.c_str());
  OrlixLauncherCSettings settings{};
  std::unique_ptr<LauncherModel> m(new LauncherModel);
  launcher_model_init(m.get(), &settings, &cfg, nullptr);
  EXPECT_TRUE(m->wizard_open);
  EXPECT_TRUE(m->setup_needs_generate);
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  launcher_model_set_bios_path(m.get(), (media / "boot.rom").c_str());
  launcher_model_start_prepare_disc(m.get(), (media / "Castavel.cue").c_str());
  ASSERT_TRUE(m->job_busy);
  bool saw_fraction = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  // The poll on this thread brings the job's state into the model, so the loop must keep calling
  // it. The 240 s limit stops a stuck build from hanging the test run.
  while ((m->job_busy || m->result == 0) && std::chrono::steady_clock::now() < deadline) {
    launcher_model_poll_prepare_disc(m.get());
    if (m->job_fraction > 0 && m->job_fraction < 1) saw_fraction = true;
    // A job that has ended without a result will not get one by waiting, so the loop leaves at
    // once and the check on result below prints job_error.
    if (!m->job_busy && m->result == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The jobs are joined before the sidecar folder is reset and the project deleted, so that no
  // worker still uses either.
  launcher_jobs_join();
  lm_set_sidecar_exe_dir(nullptr);
  ASSERT_EQ(m->result, 3) << m->job_error;
  EXPECT_TRUE(saw_fraction);
  const fs::path product = root / "build-release" / "Castavel";
  EXPECT_EQ(std::string(m->relaunch_exe_path), product.string());
  EXPECT_TRUE(fs::exists(product));
  EXPECT_TRUE(fs::exists(root / "generated" / "psx_bios_registry.cpp"));
  EXPECT_EQ(vantrel_codegen_host_sources_missing(&kCodegenConfig), 0);
  // The choices are recorded in the project root and beside the product.
  std::ifstream bios_cfg(root / "build-release" / "bios.cfg");
  std::string line;
  // getline drops the line end, so the comparison is with the bare path.
  std::getline(bios_cfg, line);
  EXPECT_EQ(line, (media / "boot.rom").string());
  std::ifstream disc_cfg(root / "disc.cfg");
  std::getline(disc_cfg, line);
  EXPECT_EQ(line, (media / "Castavel.cue").string());
  fs::remove_all(root);
}

// The relaunch call does not return: it either exits or gives way to the new build, so each case
// runs in a forked child. With no stored path it must exit with status 1 and say so. With one, the
// product must run with --launcher in the project root, and the status seen is 0.
TEST(SetupHost, RelaunchRecordsTheChoicesAndStartsTheNewBuildWithLauncher) {
  const fs::path root = launcher_test_setup_project(fresh_dir("relaunch"));
  const fs::path args = root / "relaunch_args.txt";
  const fs::path product = root / "build-release" / "Castavel";
  write(product, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\npwd >> '" +
                     args.string() + "'\n",
        true);
  write(root / "bios" / "boot.rom", std::string(16, 'b'));
  struct Case {
    bool stored;
    int status;
    std::string want_args;
  } cases[] = {{false, 1, ""}, {true, 0, "--launcher\n" + root.string() + "\n"}};
  for (const Case &c : cases) {
    fs::remove(args);
    const fs::path err = root / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      // Sends the child's standard error to a file, because the parent checks the messages after
      // the child is gone.
      std::freopen(err.c_str(), "w", stderr);
      setenv("CASTAVEL_PROJECT_ROOT", root.c_str(), 1);
      setup_host_reset();
      OrlixLauncherCConfig cfg{};
      vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
      host_persist_setup(nullptr, nullptr, (root / "bios" / "boot.rom").c_str());
      launcher_c_set_relaunch_exe_for_test(c.stored ? product.c_str() : "");
      vantrel_codegen_host_relaunch_or_exit(&kCodegenConfig, "/discs/game.cue");
      _exit(99);  // never reached
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // WEXITSTATUS has a meaning only for a process that exited by itself, so a child ended by a
    // signal stops the test here. The args file is read right after the wait, so the new build
    // must have finished by then.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    std::ifstream in(args);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.want_args);
    std::ifstream e(err);
    const std::string err_text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    if (!c.stored) {
      EXPECT_NE(err_text.find("vantrel-codegen: relaunch requested but no path\n"), std::string::npos) << err_text;
    } else {
      EXPECT_NE(err_text.find("vantrel-codegen: relaunching " + product.string()), std::string::npos) << err_text;
      // The two choices are checked in different folders, the disc beside the product and the BIOS
      // in the project root. The disc path is recorded as given, although the test creates no such
      // file.
      std::ifstream disc(root / "build-release" / "disc.cfg"), bios(root / "bios.cfg");
      std::string line;
      std::getline(disc, line);
      EXPECT_EQ(line, "/discs/game.cue");
      std::getline(bios, line);
      EXPECT_EQ(line, (root / "bios" / "boot.rom").string());
    }
  }
  fs::remove_all(root);
}

// The remembered BIOS choice is read before generating; a FIFO (or a folder, or a huge file) in
// its place must neither block the setup nor be taken for a path.
TEST(SetupHost, RememberedBiosChoiceThatIsNoFileIsSkippedWithoutBlocking) {
  const fs::path root = launcher_test_setup_project(fresh_dir("fifo_bios"));
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait forever.
  // The work therefore runs in a child that can be killed.
  ASSERT_EQ(::mkfifo((root / "bios.cfg").c_str(), 0600), 0);
  const fs::path err = root / "stderr.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE *e = std::freopen(err.c_str(), "w", stderr);
    (void)e;
    setenv("CASTAVEL_PROJECT_ROOT", root.c_str(), 1);
    setup_host_reset();
    OrlixLauncherCConfig cfg{};
    vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
    char out[512] = {}, why[512] = {};
    // The result is ignored on purpose, as the disc does not exist. The test looks only at whether
    // the call returns and at what it prints.
    host_prepare_generate((root / "missing.cue").c_str(), out, sizeof out, why, sizeof why, nullptr, nullptr);
    // _exit does not flush stdio, so the messages are pushed out first.
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  // waitpid is asked before the clock is looked at, so a child that ends close to the limit is
  // still noticed. A value of 0 means it is still running.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    // Ends and reaps the blocked child, so that no process outlives the test and its error file
    // can be read.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_NE(done, 0) << "the setup blocked on the FIFO named bios.cfg";
  std::ifstream e(err);
  const std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  // Standard error must name bios.cfg, so the user learns which file was passed over, but must not
  // show it after "bios=", which would mean that the FIFO itself was taken as the BIOS path.
  EXPECT_NE(text.find((root / "bios.cfg").string()), std::string::npos) << text;
  EXPECT_EQ(text.find("bios=" + (root / "bios.cfg").string()), std::string::npos) << text;
  fs::remove_all(root);
}

// The first-run set-up keeps the BIOS and disc choices in its own choice files too: where the
// project's folder is full or read-only, each file keeps its bytes, standard error names the file
// and the system's reason, and the launcher's notice says the choices were not saved and why.
TEST(SetupHost, ChoiceFilesThatCannotBeWrittenAreSaidWithTheirCause) {
  using test_files::FullFolder;
  // Collects the reasons for the cases this machine cannot set up. The skip is declared only after
  // the loop, so one impossible case does not keep the other from running.
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full project folder" : "read-only project folder");
    const fs::path top = fresh_dir(failure == FullFolder::kFull ? "full_choices" : "closed_choices");
    {
      // The project lives in an inner scope, so its destructor runs before remove_all deletes the
      // folder around it.
      FullFolder project(top / "project", "4m");
      if (!project.ready(failure)) {
        skipped += project.why() + "\n";
        continue;
      }
      const fs::path root = launcher_test_setup_project(project.path());
      // The old choice has to be written before project.fail, after which the folder takes no more
      // writes. The new BIOS file lies outside the project, where the failure does not touch it.
      write(root / "bios.cfg", "/old/bios.bin\n");
      write(top / "bios" / "boot.rom", std::string(16, 'b'));
      fs::create_directories(top / "exe");
      EnvGuard env;
      env.set("CASTAVEL_PROJECT_ROOT", root.string());
      setup_host_reset();
      OrlixLauncherCConfig cfg{};
      vantrel_codegen_host_apply(&cfg, &kCodegenConfig);
      ASSERT_NE(cfg.persist_setup, nullptr);
      ASSERT_TRUE(project.fail(failure));
      // The launcher's own copies go beside its program, a folder with room.
      lm_set_sidecar_exe_dir((top / "exe").c_str());
      OrlixLauncherCSettings settings{};
      std::unique_ptr<LauncherModel> m(new LauncherModel);
      launcher_model_init(m.get(), &settings, &cfg, nullptr);
      // Captures standard error only around the one call that saves the choice, so messages from
      // the set-up above cannot satisfy the checks.
      testing::internal::CaptureStderr();
      launcher_model_set_bios_path(m.get(), (top / "bios" / "boot.rom").c_str());
      const std::string err = testing::internal::GetCapturedStderr();
      launcher_jobs_join();
      lm_set_sidecar_exe_dir(nullptr);
      std::ifstream kept(root / "bios.cfg");
      // The old line must survive byte for byte. A save that emptied the file before writing the
      // new text would fail here.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "/old/bios.bin\n");
      const std::string said = "vantrel-codegen: bios.cfg not saved: ";
      const size_t at = err.find(said);
      ASSERT_NE(at, std::string::npos) << err;
      // Cuts the message at its line end, so the cause must stand on the same line as the file's
      // name and not just somewhere in the output.
      EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(project.cause(failure)), std::string::npos) << err;
      const std::string notice = m->notice;
      // The user's notice must begin with its fixed sentence and carry the same system cause in
      // parentheses as standard error does.
      EXPECT_EQ(notice.rfind("Your BIOS and disc choices were not saved: ", 0), 0u) << notice;
      EXPECT_NE(notice.find("(" + project.cause(failure) + ")"), std::string::npos) << notice;
    }
    fs::remove_all(top);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}
