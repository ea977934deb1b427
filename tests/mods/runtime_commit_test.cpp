// Committing choices at start: resolution against the real disc, the stock-range check of
// overlays, and derived discs built by the real xdelta3 under an output size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "config/config_test_util.h"
#include "core/atomic_file.h"
#include "host/startup/startup_test_support.h"
#include "core/sha256.h"
#include "disc/disc_opening.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "folder_seam.h"
#include "full_folder.h"
#include "mods_fixture.h"

using namespace mods_test;
using config_test::TempDir;
using config_test::write_file;
namespace fs = std::filesystem;

namespace {

std::string sha(const std::string &bytes) {
  u8 d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return hex_bytes(ModBytes(d, d + 32));
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

int run(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeCommit, BeforeInitialisationCommitDoesNothing) {
  state().initialized = false;
  std::string error = "x";
  EXPECT_TRUE(mod_runtime_commit("/nonexistent.bin", &error));
  EXPECT_EQ(mod_runtime_effective_disc_path(), "");
}

TEST(RuntimeCommit, OverlayStockRangeIsCheckedAgainstTheDisc) {
  TempDir dir;
  const std::string disc = random_bytes(20 * 2048, 1);
  const fs::path disc_path = dir.path() / "game.iso";
  write_file(disc_path, disc);
  const std::string payload = "PATCHED!";
  const std::uint64_t offset = 16 * 2048 + 10;
  const fs::path pkg = dir.path() / "mods" / "packages" / "tr" / "1.0.0";
  write_file(pkg / "p.bin", payload);
  auto manifest = [&](const std::string &expected) {
    return "format_version = 5\nid = \"tr\"\nversion = \"1.0.0\"\nname = \"T\"\n"
           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + sha(disc) + "\"\n"
           "[[feature]]\nid = \"text\"\nname = \"Text\"\ndefault_enabled = true\n"
           "[[overlay]]\nfeature = \"text\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
           "\nfile = \"p.bin\"\nsha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" + expected + "\"\n";
  };
  write_file(pkg / "manifest.toml", manifest(sha(disc.substr(offset, payload.size()))));
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize((dir.path() / "mods").string(), "G", 0x80010000, "", &error)) << error;
  ASSERT_TRUE(mod_runtime_commit(disc_path.string(), &error)) << error;
  ASSERT_EQ(state().plan.overlays.size(), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "mods" / "state.toml"));

  // The same disc replaced under the same name is fingerprinted again: the package no longer
  // targets it.
  std::string other = disc;
  other[0] ^= 1;
  write_file(disc_path, other);
  fs::last_write_time(disc_path, fs::last_write_time(disc_path) + std::chrono::seconds(5));
  EXPECT_FALSE(mod_runtime_commit(disc_path.string(), &error));
  EXPECT_EQ(error, "package does not target this game/image: tr (disc " + disc_path.string() + ")");
  EXPECT_EQ(state().plan.overlays.size(), 1u) << "a failed commit keeps the plan in force";

  write_file(disc_path, disc);
  write_file(pkg / "manifest.toml", manifest(std::string(64, '0')));
  ASSERT_TRUE(mod_runtime_initialize((dir.path() / "mods").string(), "G", 0x80010000, "", &error)) << error;
  EXPECT_FALSE(mod_runtime_commit(disc_path.string(), &error));
  EXPECT_EQ(error, "tr/text: stock overlay range checksum failed");
}

struct DerivedDiscFixture {
  TempDir dir;
  std::string source = random_bytes(64 * 2352, 2);
  std::string target;
  fs::path disc_path, mods;
  DerivedDiscFixture() {
    target = source.substr(0, 30000) + "a derived disc" + source.substr(30000) + random_bytes(5000, 3);
    disc_path = dir.path() / "game.bin";
    mods = dir.path() / "mods";
    write_file(disc_path, source);
    write_file(dir.path() / "target.bin", target);
    const fs::path pkg = mods / "packages" / "dd" / "1.0.0";
    fs::create_directories(pkg);
    EXPECT_EQ(run({"xdelta3", "-e", "-f", "-s", disc_path.string(), (dir.path() / "target.bin").string(),
                   (pkg / "d.vcdiff").string()}),
              0);
    write_file(pkg / "manifest.toml",
               "format_version = 5\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                   sha(config_test::read_file(pkg / "d.vcdiff")) + "\"\noutput_size = " +
                   std::to_string(target.size()) + "\noutput_sha256 = \"" + sha(target) + "\"\n");
    write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
  }
  // What each commit says first: a derived disc is made from the disc's content, so the disc is
  // fingerprinted.
  std::string fingerprinting() const {
    return "vantrel: fingerprinting the disc for the mods that need it (reads the whole image): " + disc_path.string() +
           "\n";
  }
  bool commit(std::string &out, std::string &error) {
    if (!mod_runtime_initialize(mods.string(), "G", 0x80010000, "", &error)) return false;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(disc_path.string(), &error);
    out = testing::internal::GetCapturedStdout();
    return ok;
  }
};

TEST(RuntimeCommit, DerivedDiscIsBuiltByXdelta3AndReused) {
  DerivedDiscFixture f;
  setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
  std::string out, error;
  ASSERT_TRUE(f.commit(out, error)) << error;
  const fs::path built = mod_runtime_effective_disc_path();
  EXPECT_EQ(built, f.mods / "cache" / (state().plan.fingerprint + ".bin"));
  EXPECT_EQ(config_test::read_file(built), f.target);
  EXPECT_EQ(out, f.fingerprinting() + "vantrel: building derived disc for dd...\nvantrel: cached derived disc " +
                     built.string() + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.mods / "cache"), fs::directory_iterator()), 1);

  ASSERT_TRUE(f.commit(out, error)) << error;
  EXPECT_EQ(out, f.fingerprinting()) << "reused without running the decoder";

  // A cached image of the right size but other contents is rebuilt, not mounted.
  std::string damaged = f.target;
  damaged[7] ^= 0x40;
  write_file(built, damaged);
  ASSERT_TRUE(f.commit(out, error)) << error;
  EXPECT_NE(out.find("building derived disc"), std::string::npos);
  EXPECT_EQ(config_test::read_file(built), f.target);
  unsetenv("VANTREL_XDELTA3");
}

// Builds killed at random moments (the decoder with them) leave no cached image or a whole one,
// and the next start of the program removes what they were writing.
TEST(RuntimeCommit, KilledBuildsLeaveOldOrNewImageAndNoTemporaryAfterTheNextStart) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  if (startup_test::binary_dir().empty() || !fs::exists(program)) GTEST_SKIP() << "test product not built";
  DerivedDiscFixture f;
  setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
  std::mt19937 rng(0xD15C);
  int whole = 0;
  for (int k = 0; k < 50; ++k) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);  // the decoder it starts dies with it
      // What the commits say is of no interest. Not captured: the capture's file would stay
      // behind, as the child is killed.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
      for (;;) {
        std::error_code ec;
        fs::remove_all(f.mods / "cache", ec);  // every commit builds the image again
        std::string error;
        if (mod_runtime_initialize(f.mods.string(), "G", 0x80010000, "", &error))
          mod_runtime_commit(f.disc_path.string(), &error);
      }
    }
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 30000));
    kill(-pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(f.mods / "cache", ec)) {
      if (e.path().extension() != ".bin") continue;
      EXPECT_EQ(config_test::read_file(e.path()), f.target) << "kill " << k;
      ++whole;
    }
  }
  unsetenv("VANTREL_XDELTA3");
  const auto temporaries = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(f.dir.path(), ec))
      n += psx_atomic_is_temporary_name(e.path().filename().c_str()) ? 1 : 0;
    return n;
  };
  std::printf("[ 50 killed builds: %d whole images seen, %d temporary files left ]\n", whole, temporaries());
  // The next start: the program linked in beside its mods folder.
  fs::create_symlink(program, f.dir.path() / "game");
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE"};
  const startup_test::RunResult r =
      startup_test::run_program({(f.dir.path() / "game").string(), "--headless"}, f.dir.path(), o);
  EXPECT_EQ(temporaries(), 0) << startup_test::both(r);
}

TEST(RuntimeCommit, DecoderFailuresLeaveNoFiles) {
  DerivedDiscFixture f;
  // A decoder that writes far more than the declared output is stopped by the size limit.
  const fs::path greedy = f.dir.path() / "greedy";
  write_file(greedy, "#!/bin/sh\nexec head -c 50000000 /dev/zero > \"$7\"\n");
  chmod(greedy.c_str(), 0755);
  const fs::path failing = f.dir.path() / "failing";
  write_file(failing, "#!/bin/sh\nexit 1\n");
  chmod(failing.c_str(), 0755);
  for (const fs::path &decoder : {greedy, failing}) {
    SCOPED_TRACE(decoder.string());
    setenv("VANTREL_XDELTA3", decoder.c_str(), 1);
    std::string out, error;
    EXPECT_FALSE(f.commit(out, error));
    EXPECT_EQ(error, "trusted xdelta3 decoder failed");
    EXPECT_FALSE(fs::exists(f.mods / "cache"));
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  }
  setenv("VANTREL_XDELTA3", "", 1);
  std::string out, error;
  EXPECT_FALSE(f.commit(out, error));
  EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (f.dir.path() / "xdelta3").string());
  unsetenv("VANTREL_XDELTA3");
}

// A derived disc whose cache folder is full or read-only: Play does not start, and its message
// names the system's reason (the decoder's own line on standard error is no place the player
// looks); what the folder held is kept and no part of an image is left there.
TEST(RuntimeCommit, DerivedDiscThatCannotBeWrittenSaysWhy) {
  using test_files::FullFolder;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full cache folder" : "read-only cache folder");
    DerivedDiscFixture f;
    FullFolder cache(f.mods / "cache");
    if (!cache.ready(failure)) {
      skipped += cache.why() + "\n";
      continue;
    }
    write_file(cache.path() / "kept.txt", "the player's own file");
    ASSERT_TRUE(cache.fail(failure));
    setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
    std::string out, error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.commit(out, error));
    testing::internal::GetCapturedStderr();
    unsetenv("VANTREL_XDELTA3");
    EXPECT_NE(error.find(cache.cause(failure)), std::string::npos) << error;
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_EQ(config_test::read_file(cache.path() / "kept.txt"), "the player's own file");
    for (const auto &e : fs::directory_iterator(cache.path()))
      EXPECT_TRUE(e.path().filename() == "kept.txt" || e.path().filename() == ".filler") << e.path();
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// A decoder stand-in that leaves a mark when it is started at all.
fs::path marking_decoder(const fs::path &dir, const std::string &then) {
  const fs::path decoder = dir / "marking";
  write_file(decoder, "#!/bin/sh\ntouch \"" + (dir / "decoder-ran").string() + "\"\n" + then + "\n");
  chmod(decoder.c_str(), 0755);
  return decoder;
}

TEST(RuntimeCommit, DeclaredOutputSizeIsBoundedBeforeTheDecoderStarts) {
  // A patch of a few hundred bytes may declare any output size: the size becomes the decoder's
  // file-size limit, so an absurd one would let a small package fill the disk at every start.
  DerivedDiscFixture f;
  const std::string manifest = config_test::read_file(f.mods / "packages" / "dd" / "1.0.0" / "manifest.toml");
  const std::string declared = "output_size = " + std::to_string(f.target.size());
  struct Case {
    const char *name;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"400 MiB from a small disc", 400ull << 20},
      {"far beyond any CD", 1ull << 40},
      {"largest signed size", 9223372036854775807ull},
  };
  setenv("VANTREL_XDELTA3", marking_decoder(f.dir.path(), "exit 1").c_str(), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = manifest;
    text.replace(text.find(declared), declared.size(), "output_size = " + std::to_string(c.size));
    write_file(f.mods / "packages" / "dd" / "1.0.0" / "manifest.toml", text);
    std::string out, error;
    EXPECT_FALSE(f.commit(out, error));
    EXPECT_EQ(error.rfind("dd: derived disc output size is larger than allowed", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(f.dir.path() / "decoder-ran"));
    EXPECT_FALSE(fs::exists(f.mods / "cache")) << "a refused build leaves nothing behind";
    EXPECT_EQ(out, f.fingerprinting());
  }
  unsetenv("VANTREL_XDELTA3");
}

// The decoder is stopped at its limit however far it got: on a loaded machine it may be stopped
// before it ran a line. Whatever it started is gone when the build returns, and a decoder left to
// run would end only after a minute, far past the bound on the wait.
TEST(RuntimeCommit, DecoderThatNeverEndsIsStoppedAtTheTimeLimit) {
  DerivedDiscFixture f;
  const fs::path pid_file = f.dir.path() / "decoder-pid";
  const fs::path decoder = f.dir.path() / "endless";
  write_file(decoder, "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nexec sleep 60\n");
  chmod(decoder.c_str(), 0755);
  setenv("VANTREL_XDELTA3", decoder.c_str(), 1);
  derived_disc_set_decoder_time_limit(std::chrono::milliseconds(300));
  std::string out, error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.commit(out, error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the decoder was left to run";
  derived_disc_set_decoder_time_limit(std::chrono::milliseconds(0));
  EXPECT_EQ(error, "trusted xdelta3 decoder failed: no result within the time limit");
  // The shell execs sleep, so the process it named is the one that would go on sleeping.
  const std::string pid = config_test::read_file(pid_file);
  if (!pid.empty()) {
    EXPECT_TRUE(::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) << "decoder " << pid << " still runs";
  }
  EXPECT_FALSE(fs::exists(f.mods / "cache")) << "a failed build leaves nothing behind";
  unsetenv("VANTREL_XDELTA3");
}

TEST(RuntimeCommit, CacheKeepsOnlyTheImageOfTheCommittedPlan) {
  DerivedDiscFixture f;
  // An unrelated package changes the plan's fingerprint, and so the derived image's name.
  const fs::path other = f.mods / "packages" / "other" / "1.0.0";
  write_file(other / "manifest.toml",
             "format_version = 5\nid = \"other\"\nversion = \"1.0.0\"\nname = \"O\"\n[[target]]\ngame_id = \"*\"\n"
             "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"00\"\nreplace = \"01\"\n");
  setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
  write_file(f.mods / "cache" / "notes.txt", "the user's own file");
  auto images = [&] {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(f.mods / "cache"))
      if (e.path().extension() == ".bin") found.push_back(e.path());
    return found;
  };
  std::string out, error;
  ASSERT_TRUE(f.commit(out, error)) << error;
  for (int toggle = 0; toggle < 5; ++toggle) {
    SCOPED_TRACE(toggle);
    ASSERT_TRUE(state().manager.set_enabled("other", toggle % 2 == 0, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(f.disc_path.string(), &error)) << error;
    EXPECT_EQ(images(), std::vector<fs::path>{fs::path(mod_runtime_effective_disc_path())});
  }
  ASSERT_TRUE(state().manager.set_enabled("dd", false, &error)) << error;
  ASSERT_TRUE(mod_runtime_commit(f.disc_path.string(), &error)) << error;
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  // The prune runs on its job: the bound only ends a hang.
  EXPECT_TRUE(derived_disc_prune_wait_ms(60000));
  EXPECT_TRUE(images().empty());
  EXPECT_TRUE(fs::exists(f.mods / "cache" / "notes.txt")) << "only derived images are pruned";
  unsetenv("VANTREL_XDELTA3");
}

// The file a fingerprint and a derived disc are made from is the data track's file as the drive
// mounts the disc, whatever the sheet's byte-order mark, line ends or letter case; a sheet the
// drive cannot mount gives its own reason.
TEST(RuntimeCommit, TheDiscsDataFileIsTheOneTheDriveMounts) {
  TempDir dir;
  write_file(dir.path() / "My Game (Track 1).bin", random_bytes(4 * 2352, 5));
  write_file(dir.path() / "My Game (Track 2).bin", random_bytes(2 * 2352, 6));
  const std::string audio_first = "FILE \"My Game (Track 2).bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                  "FILE \"My Game (Track 1).bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n";
  const struct {
    const char *what, *text, *data_file;
  } cases[] = {
      {"lower-case FILE", "REM x\n  file \"My Game (Track 1).bin\" BINARY\n", "My Game (Track 1).bin"},
      {"byte-order mark and CR LF",
       "\xEF\xBB\xBF" "FILE \"My Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
       "My Game (Track 1).bin"},
      {"a name in another case", "FILE \"MY GAME (TRACK 1).BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       "My Game (Track 1).bin"},
      {"the data track after an audio track", audio_first.c_str(), "My Game (Track 1).bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.path() / "a.cue", c.text);
    std::string error;
    EXPECT_EQ(disc_data_file(open_disc(dir.path() / "a.cue"), &error), dir.path() / c.data_file) << error;
  }
  write_file(dir.path() / "b.cue", "REM nothing\n");
  std::string error;
  EXPECT_TRUE(disc_data_file(open_disc(dir.path() / "b.cue"), &error).empty());
  EXPECT_EQ(error, "The cue sheet \"b.cue\" names no FILE.");
}

TEST(RuntimeCommit, UserRangeOfARawImageSkipsSectorHeaders) {
  TempDir dir;
  const std::string raw = random_bytes(4 * 2352, 9);
  write_file(dir.path() / "r.bin", raw);
  std::string digest, error;
  const DiscOpening disc = open_disc(dir.path() / "r.bin");
  ASSERT_TRUE(sha256_disc_range(disc, ModPatchTarget::disc_user, 2048 - 4, 8, digest, &error));
  EXPECT_EQ(digest, sha(raw.substr(24 + 2044, 4) + raw.substr(2352 + 24, 4)));
  EXPECT_FALSE(sha256_disc_range(disc, ModPatchTarget::disc_raw, 4 * 2352 - 2, 4, digest, &error));
  EXPECT_EQ(error, "overlay expected range exceeds stock image");
}

// The stock bytes are those the drive reads at the overlay's sectors: a cue sheet's PREGAP moves
// the data file's sectors back (its first sectors are silence no file holds), and a raw range over
// a cooked image takes the file's bytes as they lie.
TEST(RuntimeCommit, StockRangeFollowsTheDiscsLayout) {
  TempDir dir;
  const std::string raw = random_bytes(4 * 2352, 10), cooked = random_bytes(4 * 2048, 11);
  write_file(dir.path() / "r.bin", raw);
  write_file(dir.path() / "c.iso", cooked);
  write_file(dir.path() / "gap.cue", "FILE \"r.bin\" BINARY\n  TRACK 01 MODE2/2352\n    PREGAP 00:00:02\n"
                                     "    INDEX 01 00:00:00\n");
  const struct {
    const char *disc;
    ModPatchTarget target;
    std::uint64_t offset, length;
    std::string bytes;  // "" = refused as past the image
  } cases[] = {
      {"gap.cue", ModPatchTarget::disc_user, 2 * 2048 + 10, 6, raw.substr(24 + 10, 6)},
      {"gap.cue", ModPatchTarget::disc_user, 2048 - 2, 4, std::string(4, '\0')},
      {"gap.cue", ModPatchTarget::disc_raw, 2 * 2352 - 1, 3, std::string(1, '\0') + raw.substr(0, 2)},
      {"gap.cue", ModPatchTarget::disc_raw, 6 * 2352 - 1, 2, ""},
      {"c.iso", ModPatchTarget::disc_user, 2048 - 1, 2, cooked.substr(2047, 2)},
      {"c.iso", ModPatchTarget::disc_raw, 2352 - 1, 2, cooked.substr(2351, 2)},
      {"c.iso", ModPatchTarget::disc_raw, 3 * 2352 + 1200, 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.disc) + " at " + std::to_string(c.offset));
    std::string digest, error;
    const bool ok = sha256_disc_range(open_disc(dir.path() / c.disc), c.target, c.offset, c.length, digest, &error);
    if (c.bytes.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "overlay expected range exceeds stock image");
    } else {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(digest, sha(c.bytes));
    }
  }
}

}  // namespace

// Play in the launcher builds the derived disc on a job while the window is drawn: the build tells
// its step and the bytes done of the whole, and a Cancel ends the decoder at once and leaves
// nothing of the build behind (no temporary image, no cache folder it made).
TEST(RuntimeCommit, CancelledBuildEndsItsDecoderAndLeavesNoTemporaryFile) {
  DerivedDiscFixture f;
  const fs::path pid_file = f.dir.path() / "decoder-pid";
  const fs::path decoder = f.dir.path() / "stuck";
  // Writes part of the image, then never ends: the build is under way until cancelled.
  write_file(decoder, "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nhead -c 100000 /dev/zero > \"$7\"\n"
                      "exec sleep 600\n");
  chmod(decoder.c_str(), 0755);
  setenv("VANTREL_XDELTA3", decoder.c_str(), 1);
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(f.mods.string(), "G", 0x80010000, "", &error)) << error;
  testing::internal::CaptureStdout();
  ASSERT_EQ(mod_runtime_commit_begin(f.disc_path.string(), &error), 2) << error;
  DerivedDiscProgress p;
  // Bounds only a hang: the decoder's first bytes come as soon as the machine runs it.
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(p.step == DerivedDiscStep::decoding && p.done == 100000) && std::chrono::steady_clock::now() < hang) {
    ASSERT_EQ(mod_runtime_commit_poll(&p, &error), 2) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(p.step, DerivedDiscStep::decoding);
  EXPECT_EQ(p.done, 100000u) << "the bytes written are the build's progress";
  EXPECT_EQ(p.total, f.target.size());
  mod_runtime_commit_cancel();
  int r = 2;
  while (r == 2 && std::chrono::steady_clock::now() < hang) {
    r = mod_runtime_commit_poll(&p, &error);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0) << "a cancelled build is no commit";
  EXPECT_EQ(error, "the derived disc was not built: cancelled");
  const std::string pid = config_test::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) << "decoder " << pid << " still runs";
  EXPECT_FALSE(fs::exists(f.mods / "cache")) << "the cancelled build left its files";
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  unsetenv("VANTREL_XDELTA3");
}

// Play's commit reads the disc for its fingerprint on its job, told as its first step with the
// bytes read of the whole, then builds the derived disc and commits as the start does. A Cancel
// while the disc is read ends the commit with its own words and changes nothing, whether the job
// had read the disc by then or not, and the next Play commits.
TEST(RuntimeCommit, PlaysCommitFingerprintsTheDiscOnItsJobAndACancelThereEndsIt) {
  DerivedDiscFixture f;
  setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(f.mods.string(), "G", 0x80010000, "", &error)) << error;
  testing::internal::CaptureStdout();
  ASSERT_EQ(mod_runtime_commit_begin(f.disc_path.string(), &error), 2) << error;
  mod_runtime_commit_cancel();
  DerivedDiscProgress p;
  EXPECT_EQ(mod_runtime_commit_poll(&p, &error), 0) << "a cancelled commit is no commit";
  EXPECT_EQ(p.step, DerivedDiscStep::fingerprinting);
  EXPECT_TRUE(p.cancelled);
  EXPECT_EQ(error, "the disc was not fingerprinted: cancelled");
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  EXPECT_FALSE(fs::exists(f.mods / "cache"));

  ASSERT_EQ(mod_runtime_commit_begin(f.disc_path.string(), &error), 2) << error;
  std::vector<DerivedDiscStep> steps;
  DerivedDiscProgress read;  // the last word of the disc's reading
  int r = 2;
  // Bounds only a hang.
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (r == 2 && std::chrono::steady_clock::now() < hang) {
    r = mod_runtime_commit_poll(&p, &error);
    if (steps.empty() || steps.back() != p.step) steps.push_back(p.step);
    if (p.step == DerivedDiscStep::fingerprinting) read = p;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 1) << error;
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), DerivedDiscStep::fingerprinting);
  EXPECT_EQ(read.total, f.source.size());
  EXPECT_EQ(read.done, f.source.size()) << "the whole disc was read before the build";
  EXPECT_EQ(config_test::read_file(mod_runtime_effective_disc_path()), f.target);
  unsetenv("VANTREL_XDELTA3");
}

// "The folder has not answered" is said only when nothing moves: not while the decoder works on a
// busy machine or disk with its output unchanged for seconds (it reads the source, it computes),
// and always when it waits on something for more than a second with nothing read, written or run.
TEST(RuntimeCommit, TheFolderIsSaidSilentOnlyWhenTheDecoderDoesNothing) {
  struct Row {
    const char *name;
    const char *wait;  // what the stand-in decoder does before it writes the image
    bool told;
  };
  const Row rows[] = {
      {"a decoder that computes for two seconds first", "while [ \"$SECONDS\" -lt 3 ]; do :; done", false},
      {"a decoder that reads its source for two seconds first",
       "while [ \"$SECONDS\" -lt 3 ]; do cat \"$5\" > /dev/null; done", false},
      {"a decoder held for two seconds with nothing read, written or run", "sleep 3", true},
  };
  const std::string said = "vantrel: building the derived disc: the folder has not answered for 1 s\n";
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    DerivedDiscFixture f;
    const fs::path decoder = f.dir.path() / "decoder";
    write_file(decoder, std::string("#!/bin/bash\n") + row.wait + "\nhead -c 100000000 \"" + (f.dir.path() / "target.bin").string() +
                            "\" > \"$7\"\n");
    chmod(decoder.c_str(), 0755);
    setenv("VANTREL_XDELTA3", decoder.c_str(), 1);
    std::string out, error;
    testing::internal::CaptureStderr();
    const bool ok = f.commit(out, error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << error << "\n" << err;
    EXPECT_EQ(err.find(said) != std::string::npos, row.told) << err;
  }
  unsetenv("VANTREL_XDELTA3");
}

// The derived disc's progress on folders that crawl (each call on them answered after a while, as
// on a slow stick or network share) counts the bytes as they reach the image, and the folder is
// never called silent while calls answer; on folders that hold every call, nothing is counted and
// the silence is said. The decoder is a wrapper that leaves the work to a program it starts, as
// an installed decoder may be: that program reads the whole source in pieces of 4 KiB, sets the
// image's size, fills it in pieces of 4 KiB through a descriptor of its own, then leaves a mark
// outside the folders and waits to be cancelled.
TEST(RuntimeCommit, TheDerivedDiscsProgressCountsWhatReachesACrawlingFolderAndSilenceOnlyWhenNothingAnswers) {
  constexpr int kPieces = 24;
  const struct {
    const char *name;
    long slow_ms;  // 0: every call held
  } rows[] = {{"folders that answer each call after 50 ms", 50}, {"folders that hold every call", 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    DerivedDiscFixture f;
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    const fs::path away = f.dir.path() / "away";
    fs::create_directories(away);
    const fs::path mark = away / "all-written", decoder = away / "decoder";
    write_file(decoder, "#!/bin/sh\npython3 -c '\nimport os, sys, time\nsource = os.open(sys.argv[1], os.O_RDONLY)\n"
                        "while os.read(source, 4096):\n    pass\nfd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT)\n"
                        "os.ftruncate(fd, " + std::to_string(kPieces * 4096) + ")\nfor _ in range(" +
                            std::to_string(kPieces) + "):\n    os.write(fd, bytes(4096))\n"
                            "open(sys.argv[3], \"w\").write(str(os.getpid()))\ntime.sleep(600)\n' \"$5\" \"$7\" \"" + mark.string() +
                            "\"\n");
    chmod(decoder.c_str(), 0755);
    setenv("VANTREL_XDELTA3", decoder.c_str(), 1);
    fs::create_directories(f.mods / "cache");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(f.mods.string(), "G", 0x80010000, "", &error)) << error;
    testing::internal::CaptureStdout();
    // Only the decoder and what it starts meet the seam: it is armed for the programs this
    // process starts, on the disc's folder and the cache folder.
    seam.arm();
    seam.set_for_next_program({f.disc_path.parent_path(), f.mods / "cache"}, row.slow_ms, "decoder all-written");
    ASSERT_EQ(mod_runtime_commit_begin(f.disc_path.string(), &error), 2) << error;
    DerivedDiscProgress p;
    std::uint64_t most = 0;
    long long silent_while_answering = 0;
    bool told_silent = false;
    // Bounds only a hang.
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      ASSERT_EQ(mod_runtime_commit_poll(&p, &error), 2) << error;
      const bool all_written = fs::exists(mark);
      if (p.step == DerivedDiscStep::decoding) {
        most = std::max<std::uint64_t>(most, p.done);
        if (p.quiet_ms > 0 && row.slow_ms > 0 && !all_written) silent_while_answering = p.quiet_ms;
        // Held: silence counts once the decoder's first call is held.
        told_silent = told_silent || (p.quiet_ms > 0 && (row.slow_ms > 0 || seam.held()));
      }
      const bool seen = row.slow_ms > 0 ? all_written && most == kPieces * 4096u : told_silent;
      if (seen || std::chrono::steady_clock::now() >= hang) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::internal::GetCapturedStdout();
    if (row.slow_ms == 0) {
      EXPECT_TRUE(seam.held()) << "the decoder never reached the folders";
      EXPECT_TRUE(told_silent) << "folders that answer nothing were never called silent";
      EXPECT_EQ(most, 0u) << "bytes were counted that never reached the image";
    } else {
      EXPECT_TRUE(fs::exists(mark)) << "the decoder never wrote the image";
      EXPECT_EQ(most, kPieces * 4096u) << "the progress did not count the bytes that reached the image";
      EXPECT_EQ(silent_while_answering, 0) << "the folders were called silent while their calls answered";
    }
    mod_runtime_commit_cancel();
    seam.release("go");
    folder_seam::FolderSeam::unset();
    int r = 2;
    while (r == 2 && std::chrono::steady_clock::now() < hang) {
      r = mod_runtime_commit_poll(&p, &error);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(error, "the derived disc was not built: cancelled");
    // The Cancel ended the program the decoder left the work to, as it ends the decoder.
    const std::string worker = config_test::read_file(mark);
    if (!worker.empty()) {
      const pid_t pid = static_cast<pid_t>(std::stoi(worker));
      // Killed, it lingers until the system's reaper takes it: bounds only that.
      const auto gone = [pid] {
        const std::string stat = config_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
      };
      const auto reaped = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!gone() && std::chrono::steady_clock::now() < reaped)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(gone()) << "the decoder's program " << pid << " still runs";
      ::kill(pid, SIGKILL);
    }
  }
  unsetenv("VANTREL_XDELTA3");
}

// The child of the test below, under a seam that holds the first removal in its folders once it
// is armed. The derived disc is built; the package is turned off and the commit prunes the cache
// (held at its removal of that image); the package is turned on again and the commit builds while
// the prune is held. The seam is let go once the build has ended or has been silent a while.
TEST(RuntimeCommit, PruneHeldByItsFolderChild) {
  const char *ctl = std::getenv("FOLDER_SEAM_CTL");
  if (!std::getenv("PSX_PRUNE_ORDER_CHILD") || !ctl) GTEST_SKIP() << "runs inside RuntimeCommit.APruneHeldByItsFolder...";
  DerivedDiscFixture f;
  setenv("VANTREL_XDELTA3", "/usr/bin/xdelta3", 1);
  std::string out, error;
  ASSERT_TRUE(f.commit(out, error)) << error;
  const fs::path built = mod_runtime_effective_disc_path();
  ASSERT_FALSE(built.empty());
  write_file(fs::path(ctl) / "armed", "");
  ASSERT_TRUE(state().manager.set_enabled("dd", false, &error)) << error;
  // Held here while the prune is made on the committing thread.
  ASSERT_TRUE(mod_runtime_commit(f.disc_path.string(), &error)) << error;
  std::printf("commit without the image returned\n");
  std::fflush(stdout);
  ASSERT_TRUE(state().manager.set_enabled("dd", true, &error)) << error;
  ASSERT_EQ(mod_runtime_commit_begin(f.disc_path.string(), &error), 2) << error;
  DerivedDiscProgress p;
  int r = 2;
  bool released = false;
  while (r == 2) {
    r = mod_runtime_commit_poll(&p, &error);
    const bool building_silent = p.step != DerivedDiscStep::fingerprinting && p.quiet_ms > 0;
    if (!released && (r != 2 || building_silent)) {
      write_file(fs::path(ctl) / "release", "go");
      released = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!released) write_file(fs::path(ctl) / "release", "go");
  ASSERT_EQ(r, 1) << error;
  EXPECT_TRUE(derived_disc_prune_wait_ms(60000));
  EXPECT_EQ(mod_runtime_effective_disc_path(), built.string());
  EXPECT_TRUE(fs::exists(built) && config_test::read_file(built) == f.target)
      << "the prune removed the image built after it";
  unsetenv("VANTREL_XDELTA3");
}

// A cache folder that holds the prune of a commit that mounts no derived image holds neither that
// commit nor the image the next commit builds: that build waits for the prune, which could
// otherwise remove the image once it is let go.
TEST(RuntimeCommit, APruneHeldByItsFolderHoldsNotTheCommitNorRemovesTheNextImage) {
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "the test seam did not build";
  TempDir root;
  startup_test::RunOptions o = folder_seam::child_test_options(seam.env({root.path()}, 0, "", "unlink"));
  o.env.push_back("PSX_PRUNE_ORDER_CHILD=1");
  o.env.push_back("TMPDIR=" + root.path().string());
  o.timeout_ms = 120000;
  const startup_test::RunResult r = startup_test::run_program(
      {folder_seam::test_program(), "--gtest_filter=RuntimeCommit.PruneHeldByItsFolderChild"}, seam.ctl.path(), o);
  const std::string both = startup_test::both(r);
  EXPECT_NE(both.find("commit without the image returned"), std::string::npos)
      << "the commit was held by its prune\n" << both;
  EXPECT_EQ(r.status, 0) << both;
  EXPECT_NE(both.find("[  PASSED  ] 1 test"), std::string::npos) << both;
  EXPECT_TRUE(seam.held()) << "the prune never reached the folder";
  seam.release("go");
}
