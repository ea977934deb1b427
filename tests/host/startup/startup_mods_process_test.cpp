// Mods started as a user starts the program: the disc comes from --disc, game.toml, or the
// remembered disc.cfg, and the selected packages must be checked against (and applied to) the
// disc that is really mounted. The guest program reads one sector through the CD-ROM drive and
// prints its bytes on the TTY, so the run's output shows what the game saw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "core/stop_deadline.h"
#include "core/shown_text.h"
#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "guest/programs/disc_probe.h"
#include "host/startup/startup_test_support.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_bytes;
using startup_test::write_file;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string hex(const std::uint8_t *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string sha(const std::vector<std::uint8_t> &bytes) {
  std::uint8_t d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return hex(d, 32);
}

// What the guest prints for the probed bytes of a raw image.
std::string probe_line(const std::vector<std::uint8_t> &raw) {
  const std::size_t at = static_cast<std::size_t>(DISC_PROBE_LBA) * 2352 + 24 + DISC_PROBE_OFFSET;
  char lba[8];
  std::snprintf(lba, sizeof lba, "%02x", DISC_PROBE_LBA);
  return std::string("tty: disc lba ") + lba + ": " + hex(raw.data() + at, DISC_PROBE_BYTES) + "\n";
}

const std::vector<std::uint8_t> kPatch = {'M', 'O', 'D', 'D', 'E', 'D', '!', '!'};

// A folder with the test product linked in as "./game", the probing ROM, two different discs
// A and B, and a mods folder beside the program.
class ModsUser : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<std::uint8_t> disc_a, disc_b;

  void SetUp() override {
    const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
    const fs::path rom = fs::path(startup_test::binary_dir()) / "testproduct" / "disc_probe_exit.rom";
    if (!fs::exists(program) || !fs::exists(rom)) GTEST_SKIP() << "test product not built";
    fs::create_symlink(program, dir / "game");
    fs::copy_file(rom, dir / "rom.bin");
    disc_a = disc_test::make_data_track_raw(40);
    disc_b = disc_test::make_data_track_raw(48);
    // B differs from A in the probed bytes too, so a run shows which disc the guest read.
    disc_b[static_cast<std::size_t>(DISC_PROBE_LBA) * 2352 + 24 + DISC_PROBE_OFFSET] ^= 0x5A;
    write_bytes(dir / "A.bin", disc_a);
    write_bytes(dir / "B.bin", disc_b);
  }

  fs::path package_dir(const std::string &id) const { return dir / "mods" / "packages" / id / "1.0.0"; }

  // An overlay package that replaces the probed bytes on the disc whose SHA-256 is given, and
  // with expected_sha256 only over the stock bytes given.
  void overlay_package(const std::string &disc_sha, const std::vector<std::uint8_t> &stock = {}) {
    write_bytes(package_dir("tr") / "text.bin", kPatch);
    const std::uint64_t offset = static_cast<std::uint64_t>(DISC_PROBE_LBA) * 2048 + DISC_PROBE_OFFSET;
    write_file(package_dir("tr") / "manifest.toml",
               "format_version = 5\nid = \"tr\"\nversion = \"1.0.0\"\nname = \"T\"\n"
               "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha + "\"\n"
               "[[feature]]\nid = \"text\"\nname = \"Text\"\ndefault_enabled = true\n"
               "[[overlay]]\nfeature = \"text\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
               "\nfile = \"text.bin\"\nsha256 = \"" + sha(kPatch) + "\"\n" +
               (stock.empty() ? "" : "expected_sha256 = \"" + sha(stock) + "\"\n"));
  }

  // The stock bytes of disc A that the overlay replaces.
  std::vector<std::uint8_t> stock_bytes() const {
    const auto at = disc_a.begin() + static_cast<std::ptrdiff_t>(DISC_PROBE_LBA) * 2352 + 24 + DISC_PROBE_OFFSET;
    return std::vector<std::uint8_t>(at, at + static_cast<std::ptrdiff_t>(kPatch.size()));
  }

  // A derived-disc package that makes `derived` from `source`, enabled.
  void derived_disc_package(const fs::path &source, const std::vector<std::uint8_t> &derived) {
    write_bytes(dir / "derived.bin", derived);
    derived_disc_package_of_file(source, dir / "derived.bin");
    fs::remove(dir / "derived.bin");
  }

  // The same for a derived image in a file (one too large to hold in memory).
  void derived_disc_package_of_file(const fs::path &source, const fs::path &derived) {
    const fs::path pkg = package_dir("dd");
    fs::create_directories(pkg);
    // Uncompressed (-0): five times faster on an image of CD size, and the patch is as small.
    ASSERT_EQ(disc_test::run_program(
                  {"xdelta3", "-0", "-e", "-f", "-s", source.string(), derived.string(), (pkg / "d.vcdiff").string()}),
              0);
    const std::string patch = startup_test::read_file(pkg / "d.vcdiff");
    std::string derived_sha;
    ASSERT_TRUE(VantrelV4::sha256_file(derived, derived_sha, nullptr));
    enable_derived_disc_package(sha(std::vector<std::uint8_t>(patch.begin(), patch.end())), fs::file_size(derived),
                                derived_sha);
  }

  // The manifest of package "dd" (its patch d.vcdiff, the derived image's size and hash) and the
  // mods state that enables it.
  void enable_derived_disc_package(const std::string &patch_sha, std::uint64_t output_size,
                                   const std::string &output_sha) {
    write_file(package_dir("dd") / "manifest.toml",
               "format_version = 5\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + patch_sha + "\"\noutput_size = " +
                   std::to_string(output_size) + "\noutput_sha256 = \"" + output_sha + "\"\n");
    write_file(dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
  }

  void game_toml(const std::string &disc_line, const fs::path &at = {}) const {
    const fs::path dir = at.empty() ? this->dir.path() : at;
    fs::create_directories(dir / ".git");
    std::vector<std::uint8_t> exe(2048 + 16, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, exe.begin());
    exe[0x12] = 0x01, exe[0x13] = 0x80;  // entry 0x80010000
    exe[0x1A] = 0x01, exe[0x1B] = 0x80;  // loaded at 0x80010000
    exe[0x1C] = 16;
    write_bytes(dir / "GAME.EXE", exe);
    write_file(dir / "game.toml", "[game]\nname = \"Castavel\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n" + disc_line +
                                      "[recompiler]\nseeds = \"seeds.txt\"\n");
  }

  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    args.insert(args.begin(), {(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin"});
    startup_test::RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "VANTREL_XDELTA3"};
    o.env = std::move(env);
    return startup_test::run_program(args, dir.path(), o);
  }
};

std::vector<std::uint8_t> patched(std::vector<std::uint8_t> raw) {
  const std::size_t at = static_cast<std::size_t>(DISC_PROBE_LBA) * 2352 + 24 + DISC_PROBE_OFFSET;
  std::copy(kPatch.begin(), kPatch.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
  return raw;
}

}  // namespace

TEST_F(ModsUser, DiscPackageIsCheckedAgainstTheDiscThatIsMounted) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  overlay_package(sha(disc_a));
  struct Case {
    const char *name;
    std::string game_disc_line;  // "" = no game.toml
    std::string disc_cfg;        // remembered disc, "" = none
    std::string settings_disc;   // [disc] path of settings.toml, "" = none
    std::vector<std::string> args;
    bool applies;
    const char *mounted;
  };
  const Case cases[] = {
      {"game.toml names A, --disc B", "disc = \"A.bin\"\n", "", "", {"--disc", "B.bin"}, false, "B.bin"},
      {"no game.toml, --disc A", "", "", "", {"--disc", "A.bin"}, true, "A.bin"},
      {"game.toml names B, --disc A", "disc = \"B.bin\"\n", "", "", {"--disc", "A.bin"}, true, "A.bin"},
      {"game.toml without a disc, disc.cfg remembers A", "\n", "A.bin", "", {}, true, "A.bin"},
      {"game.toml without a disc, disc.cfg remembers B", "\n", "B.bin", "", {}, false, "B.bin"},
      {"settings name A, --disc B", "", "", "A.bin", {"--disc", "B.bin"}, false, "B.bin"},
      {"settings name A, no other source", "", "", "A.bin", {}, true, "A.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(dir / "game.toml", ec);
    fs::remove(dir / "disc.cfg", ec);
    fs::remove(dir / "mods" / "state.toml", ec);
    fs::remove(dir / "settings.toml", ec);
    if (!c.settings_disc.empty())
      write_file(dir / "settings.toml", "[disc]\npath = \"" + (dir / c.settings_disc).string() + "\"\n");
    if (!c.game_disc_line.empty()) game_toml(c.game_disc_line == "\n" ? "" : c.game_disc_line);
    if (!c.disc_cfg.empty()) write_file(dir / "disc.cfg", (dir / c.disc_cfg).string() + "\n");
    const RunResult r = run(c.args);
    const fs::path mounted = dir / c.mounted;
    if (c.applies) {
      EXPECT_EQ(r.status, 0) << both(r);
      EXPECT_TRUE(has(r.err, probe_line(patched(disc_a)))) << both(r);
    } else {
      EXPECT_EQ(r.status, 1) << both(r);
      EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: package does not target this game/image: tr "
                             "(disc " + mounted.string() + ")\n"))
          << both(r);
      EXPECT_FALSE(has(r.err, "tty: disc lba")) << "the game never started: " << both(r);
    }
  }
  EXPECT_TRUE(startup_test::read_file(dir / "B.bin") == std::string(disc_b.begin(), disc_b.end()));
}

// A disc named on the command line that cannot be used ends the start with the disc's own
// message, the same with an installed mod as without one: the mod is never blamed for it.
TEST_F(ModsUser, AnUnusableDiscIsReportedAsTheDiscNotAsAMod) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  write_file(dir / "gone.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  fs::create_directory(dir / "folder.bin");
  for (const char *disc : {"gone.cue", "folder.bin"}) {
    for (const bool with_mod : {false, true}) {
      SCOPED_TRACE(std::string(disc) + (with_mod ? " with a mod" : " without mods"));
      std::error_code ec;
      fs::remove_all(dir / "mods", ec);
      if (with_mod) overlay_package(sha(disc_a));
      const RunResult r = run({"--disc", disc});
      EXPECT_EQ(r.status, 1) << both(r);
      const size_t unusable = r.err.find("Disc Image Unusable: ");  // it is there, but cannot be used
      EXPECT_NE(unusable, std::string::npos) << both(r);
      EXPECT_NE(r.err.find("vantrel: no disc image selected; exiting.\n", unusable), std::string::npos) << both(r);
      EXPECT_FALSE(has(r.err, "cannot launch with selected mods")) << both(r);
      EXPECT_FALSE(has(r.err, "tty: disc lba")) << "the game never started: " << both(r);
    }
  }
}

TEST_F(ModsUser, PatchesThatCouldNeverTakeEffectAreRefusedBeforeTheStart) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  struct Case {
    const char *name;
    std::string patch;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      // A disc patch for any disc: with nothing mounted it has nothing to patch, and is refused
      // naming the package instead of being reported as active.
      {"disc patch without a disc", "target = \"disc_user\"\noffset = 100\nexpected = \"00\"\nreplace = \"01\"\n", {},
       "package does not target this game/image: k (no disc)"},
      // Without a game description nothing tells where the game's code starts, so the patch
      // could never be applied: the start is refused rather than running the game unmodified.
      {"main-executable patch without an entry address",
       "target = \"main_exe\"\naddress = 0x80010000\nexpected = \"00000000\"\nreplace = \"01000000\"\n",
       {"--disc", "A.bin"},
       "k/legacy: main-executable patches need the game's entry address, which is unknown without a game "
       "description"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package_dir("k") / "manifest.toml",
               "format_version = 5\nid = \"k\"\nversion = \"1.0.0\"\nname = \"K\"\n[[target]]\ngame_id = \"*\"\n"
               "[[patch]]\n" + c.patch);
    write_file(dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"k\"\nenabled = true\n");
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: " + c.message + "\n")) << both(r);
    EXPECT_FALSE(has(r.out, "executing from PC")) << both(r);
  }
}

TEST_F(ModsUser, DerivedDiscIsBuiltFromTheMountedDisc) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  // The package derives B' from B and targets any disc: only the disc really mounted may be
  // its source.
  const std::vector<std::uint8_t> derived = patched(disc_b);
  derived_disc_package(dir / "B.bin", derived);
  game_toml("disc = \"A.bin\"\n");
  const RunResult r = run({"--disc", "B.bin"}, {"VANTREL_XDELTA3=/usr/bin/xdelta3"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: building derived disc for dd...\n")) << both(r);
  EXPECT_TRUE(has(r.out, "vantrel: stock disc remains " + (dir / "B.bin").string() + "; mounting private mod cache "))
      << both(r);
  EXPECT_TRUE(has(r.err, probe_line(derived))) << both(r);
  EXPECT_TRUE(startup_test::read_file(dir / "B.bin") == std::string(disc_b.begin(), disc_b.end()))
      << "the user's disc stays as it was";
}

// Windows editors save a cue sheet with a byte-order mark before its first line and CR LF line
// ends. The mods that read the disc's own bytes (an overlay checked against the stock bytes it
// replaces, a derived disc made from the data track's file) read the disc the drive mounts from
// such a sheet, of one file or of a data file and an audio file, as from the plain sheet.
TEST_F(ModsUser, ModsReadACueSheetWithAByteOrderMarkAsTheDriveMountsIt) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const bool have_xdelta3 = fs::exists("/usr/bin/xdelta3");
  write_bytes(dir / "A (Track 2).bin", disc_test::make_audio_track(150 + 20, 7));
  const std::string one = "FILE \"A.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string two =
      one + "FILE \"A (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
  const std::vector<std::uint8_t> derived = patched(disc_a);
  enum Mod { overlay, derived_disc };
  for (const Mod mod : {overlay, derived_disc}) {
    if (mod == derived_disc && !have_xdelta3) continue;
    for (const std::string *sheet : {&one, &two}) {
      for (const bool mark : {false, true}) {
        for (const bool crlf : {false, true}) {
          SCOPED_TRACE(std::string(mod == overlay ? "overlay" : "derived disc") + (sheet == &one ? ", one FILE" : ", two FILEs") +
                       (mark ? ", byte-order mark" : "") + (crlf ? ", CR LF" : ", LF"));
          std::error_code ec;
          fs::remove_all(dir / "mods", ec);
          if (mod == overlay)
            overlay_package(sha(disc_a), stock_bytes());
          else
            derived_disc_package(dir / "A.bin", derived);
          std::string text = (mark ? "\xEF\xBB\xBF" : "") + *sheet;
          if (crlf)
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
              text.replace(at, 1, "\r\n");
          write_file(dir / "A.cue", text);
          const RunResult r = run({"--disc", "A.cue"}, {"VANTREL_XDELTA3=/usr/bin/xdelta3"});
          EXPECT_EQ(r.status, 0) << both(r);
          EXPECT_FALSE(has(r.err, "cannot launch with selected mods")) << both(r);
          EXPECT_TRUE(has(r.err, probe_line(patched(disc_a)))) << "the mod applied: " << both(r);
          if (mod == derived_disc) {
            EXPECT_TRUE(has(r.out, "vantrel: building derived disc for dd...\n")) << both(r);
          }
        }
      }
    }
  }
  EXPECT_TRUE(startup_test::read_file(dir / "A.bin") == std::string(disc_a.begin(), disc_a.end()))
      << "the user's disc stays as it was";
}

// A CHD whose hunks past the sectors the start's check reads do not decode passes the check and
// starts without mods; a mod that reads the whole disc meets the damage, and the start is refused
// naming the image and its sector as the drive names them, not the package as one made for
// another game.
TEST_F(ModsUser, AModThatCannotReadTheDiscSaysTheDiscIsDamaged) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  write_bytes(dir / "far.chd", disc_test::make_far_bad_hunk_chd());
  RunResult r = run({"--disc", "far.chd"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.err, "tty: disc lba")) << "the game ran: " << both(r);

  overlay_package(sha(disc_a));
  r = run({"--disc", "far.chd"});
  EXPECT_EQ(r.status, 1) << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: Could not open or decode the CHD disc image. "
                         "\"far.chd\" is damaged: its sector " + std::to_string(disc_test::kFarBadChdFirstSector) +
                         " cannot be decoded. Convert the disc again.\n"))
      << both(r);
  EXPECT_FALSE(has(r.err, "does not target")) << both(r);
  EXPECT_FALSE(has(r.err, "tty: disc lba")) << "the game never started: " << both(r);
}

// Names on the user's disk may hold control bytes: ESC, which starts a terminal's escape
// sequences, and U+009B (a C1 control, written in UTF-8), which does the same alone. Every line
// that names the disc or a package folder shows them escaped.
TEST_F(ModsUser, NamesWithControlBytesArePrintedEscaped) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string odd = "\x1b]0;owned\x07\xc2\x9b" "2J";
  const fs::path folder = dir / ("discs" + odd);
  write_bytes(folder / "A.bin", disc_a);
  // A sheet saved with a byte-order mark, as the disc a user names.
  write_file(folder / ("A" + odd + ".cue"),
             "\xEF\xBB\xBF" "FILE \"A.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const fs::path cue = folder / ("A" + odd + ".cue");
  const fs::path skipped = dir / "mods" / "packages" / ("bad" + odd) / "1.0.0" / "manifest.toml";
  // A line break and a backslash in a name too: the line that names it stays one line, and the
  // backslash shows apart from an escaped byte.
  const fs::path misplaced = dir / "mods" / "packages" / ("mis" + odd + "\nnext\\x1b") / "1.0.0" / "manifest.toml";
  struct Case {
    const char *what;
    fs::path manifest;
    std::string text;
    std::string line;  // the line that names the folder, as it must be printed
    bool applies;
  };
  const Case cases[] = {
      {"a package whose manifest cannot be read", skipped, "not = [toml",
       "vantrel: mod package skipped: " + psx_shown_text(skipped.string()) + ": ", true},
      {"a package in a folder its manifest does not name", misplaced,
       "format_version = 5\nid = \"tr2\"\nversion = \"1.0.0\"\nname = \"T\"\n[[target]]\ngame_id = \"*\"\n",
       "vantrel: mods unavailable: package path does not match manifest id/version: " +
           psx_shown_text(misplaced.string()) + "\n",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    overlay_package(sha(disc_a), stock_bytes());
    write_file(c.manifest, c.text);
    const RunResult r = run({"--disc", cue.string()});
    EXPECT_EQ(r.status, 0) << both(r);
    for (const char *control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_FALSE(has(r.out, control)) << psx_shown_text(r.out);
      EXPECT_FALSE(has(r.err, control)) << psx_shown_text(r.err);
    }
    EXPECT_TRUE(has(r.err, c.line)) << c.line << "\n" << psx_shown_text(r.err);
    if (c.applies) {
      EXPECT_TRUE(has(r.out, "vantrel: fingerprinting the disc for the mods that need it (reads the whole image): " +
                                 psx_shown_text(cue.string()) + "\n"))
          << psx_shown_text(r.out);
      EXPECT_TRUE(has(r.err, probe_line(patched(disc_a)))) << "the package applied: " << psx_shown_text(r.err);
    } else {
      EXPECT_TRUE(has(r.err, probe_line(disc_a))) << "the game ran stock: " << psx_shown_text(r.err);
    }
  }
}

// The start's own lines name paths from the user's disk too: the BIOS, the game's config, the
// card folder, the boot state, the decoder a derived disc needs, and the command line's words.
// Whether the start goes on or stops, none of them reaches the terminal with its control bytes.
TEST_F(ModsUser, StartupLinesNamingAPathShowItEscaped) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string odd = "\x1b]0;owned\x07\xc2\x9b" "2J";
  const fs::path folder = dir / ("f" + odd), file = dir / ("file" + odd), config = dir / ("g" + odd + ".toml");
  const fs::path decoder = dir / ("xdelta3" + odd), rom = folder / "rom.bin";
  fs::create_directories(folder);
  fs::copy_file(dir / "rom.bin", rom);
  write_file(file, "");
  // The parser quotes the line it stops at, control byte and all.
  write_file(config, "name = [\x1b[2J\n");
  const auto shown = [](const fs::path &p) { return psx_shown_text(p.string()); };
  struct Case {
    const char *what;
    std::vector<std::string> args, env;
    std::string line;  // as it must be printed
    bool derived_disc_mod = false;
  };
  const Case cases[] = {
      {"a BIOS that is not there", {"--bios", (dir / ("no" + odd)).string()}, {},
       "BIOS not found: the BIOS \"" + shown(dir / ("no" + odd)) + "\" does not exist.\n"},
      {"a BIOS that is a folder", {"--bios", folder.string()}, {},
       "BIOS Unreadable: the BIOS \"" + shown(folder) + "\" can't be read: "},
      {"a BIOS in a folder", {"--bios", rom.string()}, {}, "vantrel runtime: loading BIOS from " + shown(rom) + "\n"},
      {"a word after the BIOS", {"w" + odd}, {},
       "vantrel: ignoring unexpected positional argument after BIOS selection: w" + psx_shown_text(odd) + "\n"},
      {"an unknown option", {"--x" + odd}, {}, "vantrel: unknown option: --x" + psx_shown_text(odd) + "\n"},
      {"a game config that does not parse", {"--game", config.string()}, {},
       "vantrel: failed to load --game " + shown(config) + ": "},
      {"a card folder that cannot be made", {"--memcard-dir", (file / "sub").string()}, {},
       "vantrel: cannot create --memcard-dir " + shown(file / "sub") + ": "},
      {"a card folder", {"--memcard-dir", folder.string()}, {},
       "vantrel: CLI writable-state directory = " + shown(folder) + "\n"},
      {"a boot state capture", {}, {"PSX_BOOT_STATE_CAPTURE=" + (folder / "boot.state").string()},
       "vantrel: boot state capture armed -> " + shown(folder / "boot.state") + "\n"},
      {"a derived disc's decoder that is not there", {"--disc", "A.bin"}, {"VANTREL_XDELTA3=" + decoder.string()},
       "vantrel: cannot launch with selected mods: this mod needs the trusted xdelta3 decoder, but it is missing: " +
           shown(decoder) + "\n",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    if (c.derived_disc_mod) {
      if (!fs::exists("/usr/bin/xdelta3")) continue;
      derived_disc_package(dir / "A.bin", patched(disc_a));
    }
    const RunResult r = run(c.args, c.env);
    for (const char *control : {"\x1b", "\x07", "\xc2\x9b"})
      EXPECT_FALSE(has(r.out + r.err, control)) << psx_shown_text(r.out) << psx_shown_text(r.err);
    EXPECT_TRUE(has(r.out + r.err, c.line)) << c.line << "\n" << psx_shown_text(r.out) << psx_shown_text(r.err);
  }

  // A whole game in such a folder, its settings and game options files broken: the game's config,
  // the BIOS, the cards, the state folder and the parsers' quoted lines all name it.
  SCOPED_TRACE("a game in a folder with control bytes in its name");
  const fs::path game = dir / ("game" + odd);
  fs::create_directories(game);
  fs::create_symlink(fs::read_symlink(dir / "game"), game / "game");
  fs::copy_file(dir / "rom.bin", game / "rom.bin");
  write_bytes(game / "A.bin", disc_a);
  game_toml("disc = \"A.bin\"\n", game);
  write_file(game / "settings.toml", "[renderer\n");
  write_file(game / "game_options.toml", "x = [\x1b[2J\n");
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  const RunResult r = startup_test::run_program(
      {(game / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--game", "game.toml"}, game,
      o);
  EXPECT_EQ(r.status, 0) << psx_shown_text(r.out) << psx_shown_text(r.err);
  for (const char *control : {"\x1b", "\x07", "\xc2\x9b"})
    EXPECT_FALSE(has(r.out + r.err, control)) << psx_shown_text(r.out) << psx_shown_text(r.err);
  for (const std::string &line :
       {"vantrel: loaded game config " + shown(game / "game.toml") + " (", "vantrel runtime: loading BIOS from " +
        shown(game / "rom.bin") + "\n", "The broken file was preserved as:\n" + shown(game / "settings.toml.bad") + "\n",
        std::string("vantrel: game_options.toml ignored: "), "vantrel: card slot=1 path=\"" + shown(game / "card1.mcd") + "\"",
        "writable-state: event=startup slot=-1 root=\"" + shown(game) + "\""})
    EXPECT_TRUE(has(r.out + r.err, line)) << line << "\n" << psx_shown_text(r.out) << psx_shown_text(r.err);
}

namespace {

struct Setting {
  std::string option, value;
};

// A package that turns one built-in mod on, with its settings as option defaults (choice
// options, so that any text can be offered to the plugin as a user's stored value would be).
std::string plugin_manifest(const std::string &id, const std::string &feature, const std::string &plugin,
                            const std::vector<Setting> &settings, const std::string &extra = "") {
  std::string text = "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
                     "game_id = \"*\"\n[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\ndefault_enabled = true\n";
  for (const Setting &s : settings)
    text += "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + s.option + "\"\nlabel = \"" + s.option +
            "\"\ntype = \"choice\"\ndefault = \"" + s.value + "\"\nchoice = [{value = \"" + s.value +
            "\", label = \"v\"}]\n";
  return text + "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n" + extra;
}

}  // namespace

TEST_F(ModsUser, BuiltInModsChangeWhatTheyControl) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string fast = "psx.enhancement.fast-loading", cd = "psx.enhancement.cd-speed";
  const std::string pgxp = "psx.enhancement.pgxp";
  const std::string artwork = (dir / "bezel.png").string();
  write_file(dir / "bezel.png", "png");
  const std::string bezel_resource = "[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\n";
  struct Case {
    const char *name;
    std::string id, feature, plugin;
    std::vector<Setting> settings;
    std::string extra, state;
    std::vector<std::string> out_has, err_has, out_lacks;
  };
  const Case cases[] = {
      {"uncapped loading ignores the multiplier", fast, "fast-loading", "psx.fast-loading",
       {{"uncapped", "true"}, {"multiplier", "8"}}, "", "",
       {"vantrel: mod selected uncapped load acceleration (0 release frames)\n"}, {},
       {"vantrel: mod selected 8x load acceleration"}},
      {"multiplier 16", fast, "fast-loading", "psx.fast-loading", {{"multiplier", "16"}}, "", "",
       {"vantrel: mod selected 16x load acceleration (0 release frames)\n"}, {}, {}},
      {"multiplier 8x takes the default", fast, "fast-loading", "psx.fast-loading", {{"multiplier", "8x"}}, "", "",
       {"vantrel: mod selected 4x load acceleration (0 release frames)\n"}, {}, {}},
      {"multiplier 0 takes the default", fast, "fast-loading", "psx.fast-loading",
       {{"uncapped", "false"}, {"multiplier", "0"}}, "", "",
       {"vantrel: mod selected 4x load acceleration (0 release frames)\n"}, {}, {}},
      {"multiplier 2000 is refused by the host", fast, "fast-loading", "psx.fast-loading",
       {{"multiplier", "2000"}}, "", "", {},
       {"vantrel: mod rejected load acceleration (multiplier 2000, release frames 0)\n"}, {"load acceleration"}},
      // 2^32 + 4 must not wrap round to an accepted 4.
      {"multiplier beyond 32 bits is refused, not wrapped", fast, "fast-loading", "psx.fast-loading",
       {{"multiplier", "4294967300"}}, "", "", {},
       {"vantrel: mod rejected load acceleration (multiplier 4294967295, release frames 0)\n"},
       {"load acceleration"}},
      {"instant drive with the default budget", cd, "cd-speed", "psx.cd-speed", {{"instant", "true"}}, "", "",
       {"vantrel: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)\n"}, {}, {}},
      {"instant budget 8", cd, "cd-speed", "psx.cd-speed", {{"instant", "true"}, {"instant_budget", "8"}}, "", "",
       {"vantrel: disc speed divisor=0 (applied post-BIOS, instant budget 8/frame)\n"}, {}, {}},
      {"divisor 2", cd, "cd-speed", "psx.cd-speed", {{"instant", "false"}, {"multiplier", "2"}}, "", "",
       {"vantrel: disc speed divisor=2 (applied post-BIOS"}, {}, {}},
      {"instant budget 300 is refused by the host", cd, "cd-speed", "psx.cd-speed",
       {{"instant", "true"}, {"instant_budget", "300"}}, "", "", {},
       {"vantrel: mod rejected disc speed (divisor 0, instant budget 300)\n"}, {"disc speed divisor"}},
      {"precise geometry without CPU tracking", pgxp, "pgxp", "psx.pgxp", {{"cpu_mode", "false"}}, "", "",
       {"vantrel: geometry correction on, perspective texturing on (needs [video] supersampling >= 2 to be "
        "visible)\n"},
       {}, {}},
      {"bezel with a picked image", "my.bezel", "bezel", "psx.bezel", {}, bezel_resource,
       "format_version = 2\n[[feature]]\npackage_id = \"my.bezel\"\nid = \"bezel\"\nenabled = true\n"
       "[feature.resources]\nartwork = \"" + artwork + "\"\n",
       {"vantrel: mod selected bezel artwork " + artwork + "\n"}, {}, {}},
      {"bezel without an image", "my.bezel", "bezel", "psx.bezel", {}, bezel_resource, "",
       {"vantrel: bezel artwork enabled with no image selected\n"}, {}, {"mod selected bezel"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    write_file(dir / "mods" / "packages" / c.id / "1.0.0" / "manifest.toml",
               plugin_manifest(c.id, c.feature, c.plugin, c.settings, c.extra));
    if (!c.state.empty()) write_file(dir / "mods" / "state.toml", c.state);
    const RunResult r = run({"--disc", "A.bin"});
    EXPECT_EQ(r.status, 0) << both(r);
    for (const std::string &line : c.out_has) EXPECT_TRUE(has(r.out, line)) << line << "\n" << both(r);
    for (const std::string &line : c.err_has) EXPECT_TRUE(has(r.err, line)) << line << "\n" << both(r);
    for (const std::string &part : c.out_lacks) EXPECT_FALSE(has(r.out, part)) << part << "\n" << both(r);
  }
  // A plan without any of them leaves every setting as configured.
  std::error_code ec;
  fs::remove_all(dir / "mods", ec);
  const RunResult r = run({"--disc", "A.bin"});
  EXPECT_EQ(r.status, 0) << both(r);
  for (const char *part : {"load acceleration", "disc speed divisor", "geometry correction", "bezel artwork"})
    EXPECT_FALSE(has(r.out, part)) << part << "\n" << both(r);
}

// A payload a package names must be a regular file of its own: a FIFO does not block the start, a
// link leaving the package (to another file with the right bytes, or to a device) is not read,
// and the skipped package is named with the reason while the game runs stock.
TEST_F(ModsUser, PayloadThatIsNotAFileOfItsPackageIsRefusedByName) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  write_bytes(dir / "outside.bin", kPatch);
  struct Case {
    const char *what;
    int kind;  // 0 FIFO, 1 link to outside.bin, 2 link to /dev/zero
    const char *reason;
  } cases[] = {
      {"FIFO", 0, "it is a pipe (FIFO)"},
      {"link to a file outside the package", 1, "text.bin is a link to a file outside its package"},
      {"link to /dev/zero", 2, "text.bin is a link to a file outside its package"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    overlay_package(sha(disc_a));
    const fs::path payload = package_dir("tr") / "text.bin";
    fs::remove(payload);
    if (c.kind == 0) {
      ASSERT_EQ(::mkfifo(payload.c_str(), 0600), 0);
    }
    if (c.kind == 1) fs::create_symlink(dir / "outside.bin", payload);
    if (c.kind == 2) fs::create_symlink("/dev/zero", payload);
    const RunResult r = run({"--disc", "A.bin"});
    EXPECT_EQ(r.status, 0) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: mod package skipped: " + (package_dir("tr") / "manifest.toml").string() + ": "))
        << both(r);
    EXPECT_TRUE(has(r.err, c.reason)) << both(r);
    EXPECT_TRUE(has(r.err, probe_line(disc_a))) << "the game ran stock: " << both(r);
  }
}

// A mod author links the folder they work in into packages/: a package folder or a version folder
// that is a link (also a link inside a linked folder) is scanned and applied. What the manifest
// names is still the package's own: a manifest or payload that leads out of the package's resolved
// folder is refused with the package named, nothing of the file outside is printed, and the game
// runs stock.
TEST_F(ModsUser, LinkedPackageFoldersAreAppliedAndLinksOutOfThePackageRefusedByName) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string secret = "root:x:0:0:first line of a file outside the package:/root:/bin/bash";
  write_file(dir / "outside" / "passwd", secret + "\nsecond line\n");
  write_bytes(dir / "outside" / "text.bin", kPatch);
  const fs::path version = package_dir("tr"), package = version.parent_path();
  const fs::path manifest = version / "manifest.toml";
  // Moves a folder of the package to the author's work folder and links it back in its place.
  auto link_elsewhere = [&](const fs::path &folder, const std::string &name) {
    fs::create_directories(dir / "work");
    fs::rename(folder, dir / "work" / name);
    fs::create_symlink(dir / "work" / name, folder);
  };
  struct Case {
    const char *what;
    std::function<void()> make;
    std::string refused;  // "" = the package applies
  };
  const std::string outside = " is a link to a file outside its package";
  const Case cases[] = {
      {"package folder linked from the work folder", [&] { link_elsewhere(package, "tr"); }, ""},
      {"version folder linked from the work folder", [&] { link_elsewhere(version, "v1"); }, ""},
      {"version folder linked inside a linked package folder",
       [&] {
         link_elsewhere(version, "v1");
         link_elsewhere(package, "tr");
       },
       ""},
      {"manifest linked to another file of its folder",
       [&] {
         fs::rename(manifest, version / "real.toml");
         fs::create_symlink("real.toml", manifest);
       },
       ""},
      {"manifest linked to a file that is no manifest",
       [&] {
         fs::remove(manifest);
         fs::create_symlink(dir / "outside" / "passwd", manifest);
       },
       "manifest.toml" + outside},
      {"manifest linked to a manifest elsewhere",
       [&] {
         fs::rename(manifest, dir / "outside" / "manifest.toml");
         fs::create_symlink(dir / "outside" / "manifest.toml", manifest);
       },
       "manifest.toml" + outside},
      {"linked package folder whose manifest leads back out of it",
       [&] {
         fs::rename(manifest, dir / "outside" / "manifest.toml");
         fs::create_symlink("../../../outside/manifest.toml", manifest);
         link_elsewhere(package, "tr");
       },
       "manifest.toml" + outside},
      {"linked version folder whose payload leads out of it",
       [&] {
         fs::remove(version / "text.bin");
         fs::create_symlink(dir / "outside" / "text.bin", version / "text.bin");
         link_elsewhere(version, "v1");
       },
       "text.bin" + outside},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    fs::remove_all(dir / "work", ec);
    fs::remove(dir / "outside" / "manifest.toml", ec);
    overlay_package(sha(disc_a));
    c.make();
    const RunResult r = run({"--disc", "A.bin"});
    EXPECT_EQ(r.status, 0) << both(r);
    EXPECT_FALSE(has(r.err, "symbolic link")) << both(r);
    if (c.refused.empty()) {
      EXPECT_FALSE(has(r.err, "mod package skipped")) << both(r);
      EXPECT_TRUE(has(r.err, probe_line(patched(disc_a)))) << "the package applied: " << both(r);
      continue;
    }
    EXPECT_TRUE(has(r.err, "vantrel: mod package skipped: " + manifest.string() + ": " + c.refused)) << both(r);
    EXPECT_FALSE(has(r.out + r.err, "first line of a file outside")) << both(r);
    EXPECT_TRUE(has(r.err, probe_line(disc_a))) << "the game ran stock: " << both(r);
  }
}

// An entry under packages/ that cannot be resolved (a link to itself, a link to nothing), as a
// package folder or as a version folder, is no folder: it is passed over, and the good package
// beside it is applied.
TEST_F(ModsUser, UnresolvableLinksAmongThePackagesLeaveTheOthersApplied) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const fs::path packages = dir / "mods" / "packages";
  struct Case {
    const char *what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link loop as a version folder",
       [&] {
         fs::create_directories(packages / "other");
         fs::create_symlink("zz", packages / "other" / "zz");
       }},
      {"a link loop as a package folder", [&] { fs::create_symlink("aa", packages / "aa"); }},
      {"a dangling link as a version folder and as a package folder",
       [&] {
         fs::create_directories(packages / "other");
         fs::create_symlink(dir / "nowhere", packages / "other" / "2.0.0");
         fs::create_symlink(dir / "nowhere", packages / "gone");
       }},
      {"a link loop inside the good package beside its version",
       [&] { fs::create_symlink("loop", packages / "tr" / "loop"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    overlay_package(sha(disc_a));
    c.make();
    const RunResult r = run({"--disc", "A.bin"});
    EXPECT_EQ(r.status, 0) << both(r);
    EXPECT_FALSE(has(r.err, "mods unavailable")) << both(r);
    EXPECT_TRUE(has(r.err, probe_line(patched(disc_a)))) << "the package applied: " << both(r);
  }
}

// An install killed while unpacking leaves its staging folder; the next start removes it (it is
// the program's own), and keeps what is not an install's.
TEST_F(ModsUser, KilledInstallsStagingFolderIsRemovedAtTheNextStart) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const fs::path staging = dir / "mods" / ".staging";
  write_file(staging / "install-123456" / "manifest.toml", "half");
  write_file(staging / "install-123456-999999999" / "payload.bin", "half");
  write_file(staging / "notes.txt", "mine");
  const RunResult r = run({"--disc", "A.bin"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_FALSE(fs::exists(staging / "install-123456")) << both(r);
  EXPECT_FALSE(fs::exists(staging / "install-123456-999999999")) << both(r);
  EXPECT_TRUE(fs::exists(staging / "notes.txt"));
  EXPECT_TRUE(has(r.out, "vantrel: removed the staging folder of an install that did not finish: ")) << both(r);
}

// Fingerprinting reads the whole image, so it is done only when a package works on the disc's
// content. The disc here is a sparse image of 1 TiB: hashing it would take far longer than the run
// is given, so a start that still hashed it without need would be killed. With a package that does
// need the fingerprint, a stop signal ends the start during the hash.
TEST_F(ModsUser, DiscIsFingerprintedOnlyWhenAModNeedsIt) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  {
    std::ofstream big(dir / "big.bin", std::ios::binary);
  }
  fs::resize_file(dir / "big.bin", 1ull << 40);
  RunResult r = run({"--disc", "big.bin"});
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_TRUE(has(r.err, "tty: disc lba")) << "the game ran: " << both(r);
  EXPECT_FALSE(has(r.out, "vantrel: fingerprinting the disc")) << both(r);

  overlay_package(sha(disc_a));
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "VANTREL_XDELTA3"};
  o.term_after_out = "vantrel: fingerprinting the disc for the mods that need it";
  r = startup_test::run_program({(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin",
                                 "--disc", "big.bin"},
                                dir.path(), o);
  EXPECT_TRUE(has(r.err, "stopped by a signal while fingerprinting the disc")) << both(r);
  EXPECT_FALSE(has(r.err, "tty: disc lba")) << both(r);
}

// The decoder of a derived disc is the program's child: a program killed outright (kill -9) while
// it decodes takes it along instead of leaving it running on its own.
TEST_F(ModsUser, DecoderDiesWithAProgramKilledWhileItRuns) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const fs::path pkg = package_dir("dd");
  write_bytes(pkg / "d.vcdiff", kPatch);
  enable_derived_disc_package(sha(kPatch), disc_b.size(), sha(disc_b));
  // A stand-in decoder that names itself and then waits far longer than the test.
  const fs::path decoder = dir / "slow-decoder";
  write_file(decoder, "#!/bin/sh\necho $$ > \"" + (dir / "decoder.pid").string() +
                          "\"\necho fake decoder running >&2\nexec sleep 600\n");
  fs::permissions(decoder, fs::perms::owner_all);
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  o.env = {"VANTREL_XDELTA3=" + decoder.string()};
  o.term_after_err = "fake decoder running";
  o.term_signal = SIGKILL;
  const RunResult r = startup_test::run_program(
      {(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "B.bin"},
      dir.path(), o);
  ASSERT_TRUE(fs::exists(dir / "decoder.pid")) << "the decoder never started: " << both(r);
  const pid_t child = static_cast<pid_t>(std::stol(startup_test::read_file(dir / "decoder.pid")));
  const auto running = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";  // a zombie has ended
  };
  // Only bounds the wait for the kernel to end it; on the old code it ran on for ten minutes.
  for (int i = 0; i < 400 && running(); ++i) ::usleep(50 * 1000);
  const bool survived = running();
  if (survived) ::kill(child, SIGKILL);
  EXPECT_FALSE(survived) << "the decoder outlived the program";
}

// The processes that the children of this one have started, still running.
std::vector<std::string> grandchildren() {
  std::vector<std::string> found;
  const auto children = [](const std::string &pid) {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const fs::directory_entry &task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
      std::istringstream list(startup_test::read_file(task.path() / "children"));
      for (std::string id; list >> id;) ids.push_back(id);
    }
    return ids;
  };
  for (const std::string &child : children("self"))
    for (const std::string &id : children(child)) found.push_back(id);
  return found;
}

// A stop while the derived disc of a CD-sized image is being built (the real decoder, seconds of
// work): while the decoder writes, once it is done and its output is being checked, and from an
// interrupt at the terminal, which the decoder gets too. The decoder, the program's child, is
// ended, the partial output removed, and the start ends in order within the stop's grace period,
// saying it was stopped rather than blaming the disc or the decoder.
TEST_F(ModsUser, StopWhileTheDerivedDiscIsBuiltEndsTheRunInOrder) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  // Sparse images of CD size: only the decoder's output takes room on the disk.
  constexpr std::uintmax_t kCdImage = 700ull << 20;
  for (const char *name : {"cd.bin", "derived.bin"}) {
    std::ofstream(dir / name, std::ios::binary).put('\0');
    fs::resize_file(dir / name, kCdImage);
  }
  {
    std::fstream derived(dir / "derived.bin", std::ios::binary | std::ios::in | std::ios::out);
    derived.seekp(kCdImage / 2);
    derived.write("derived", 7);
  }
  derived_disc_package_of_file(dir / "cd.bin", dir / "derived.bin");
  fs::remove(dir / "derived.bin");
  const fs::path cache = dir / "mods" / "cache";
  // The size of the decoder's temporary output; 0 before there is one.
  const auto output_size = [&] {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(cache, ec))
      if (e.path().filename().string().rfind(".vantrel-tmp.", 0) == 0) return e.file_size(ec);
    return std::uintmax_t{0};
  };
  enum When { writing, checking };
  struct Row {
    const char *name;
    When when;
    int signal;
    bool group;
  };
  for (const Row &row : {Row{"SIGTERM while the decoder writes", writing, SIGTERM, false},
                         Row{"SIGTERM while its output is checked", checking, SIGTERM, false},
                         Row{"SIGINT to the process group while the decoder writes", writing, SIGINT, true}}) {
    SCOPED_TRACE(row.name);
    const When when = row.when;
    std::uintmax_t last = 0;
    // Once the stop is sent, the output is watched: an ended decoder writes no more of it.
    std::atomic<bool> stop_sent{false}, run_over{false};
    std::atomic<std::uintmax_t> largest_after_stop{0};
    std::thread watch([&] {
      while (!run_over) {
        if (stop_sent) largest_after_stop = std::max<std::uintmax_t>(largest_after_stop, output_size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    startup_test::RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR"};
    o.env = {"VANTREL_XDELTA3=/usr/bin/xdelta3", "PSX_DEBUG_DUMP_DIR=" + dir.path().string()};
    o.term_when = [&] {
      const std::uintmax_t now = output_size();
      const bool grew = last > 0 && now > last;
      last = now;
      stop_sent = when == checking ? now == kCdImage && grandchildren().empty() : grew;
      return stop_sent.load();
    };
    o.term_signal = row.signal;
    o.term_group = row.group;
    o.timeout_ms = 180000;
    const RunResult r = startup_test::run_program(
        {(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "cd.bin"},
        dir.path(), o);
    run_over = true;
    watch.join();
    const std::string took = "ended " + std::to_string(r.ms_after_term) + " ms after the signal\n";
    ASSERT_TRUE(r.unmet.empty()) << both(r);
    if (when == writing) {
      EXPECT_LT(largest_after_stop, kCdImage) << "the decoder wrote the whole image after the stop\n" << took << both(r);
    }
    EXPECT_NE(r.status, 128 + row.signal) << "the stop was not acted on within its grace period\n" << took << both(r);
    EXPECT_EQ(r.status, 1) << took << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: stopped by a signal while building the "
                           "derived disc\n"))
        << took << both(r);
    EXPECT_FALSE(has(r.out + r.err, "checksum failed")) << both(r);
    EXPECT_FALSE(has(r.out + r.err, "decoder failed")) << both(r);
    EXPECT_FALSE(has(r.err, "tty: disc lba")) << "the game ran: " << both(r);
    EXPECT_TRUE(has(startup_test::read_file(dir / "psx_last_run_report.json"), "\"reason\": \"atexit\""))
        << "no run report of an orderly end\n" << took << both(r);
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(cache, ec))
      ADD_FAILURE() << "left in mods/cache: " << e.path().filename() << " (" << e.file_size(ec) << " bytes)";
    fs::remove_all(cache, ec);
    fs::remove(dir / "psx_last_run_report.json", ec);
  }
}

// Preloaded into the program and its decoder, as a disk under the derived disc's folder would be:
// each write, claim of room, size change, flush and rename of a file in $SLOW_FOLDER takes $SLOW_MS,
// or never returns when that is negative.
constexpr char kSlowFolderSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
static void pause_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
static void slow(const char *path) {
  const char *folder = getenv("SLOW_FOLDER");
  const size_t n = folder ? strlen(folder) : 0;
  if (!path || n == 0 || strncmp(path, folder, n) != 0 || path[n] != '/') return;
  const long ms = atol(getenv("SLOW_MS") ? getenv("SLOW_MS") : "0");
  if (ms < 0)
    for (;;) pause_ms(1000);
  pause_ms(ms);
}
static void slow_fd(int fd) {
  if (fd <= 2) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  slow(path);
}
#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))
ssize_t write(int fd, const void *buf, size_t n) {
  slow_fd(fd);
  return NEXT("write", ssize_t (*)(int, const void *, size_t))(fd, buf, n);
}
ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  slow_fd(fd);
  return NEXT("pwrite", ssize_t (*)(int, const void *, size_t, off_t))(fd, buf, n, at);
}
int posix_fallocate(int fd, off_t at, off_t n) {
  slow_fd(fd);
  return NEXT("posix_fallocate", int (*)(int, off_t, off_t))(fd, at, n);
}
int ftruncate(int fd, off_t n) {
  slow_fd(fd);
  return NEXT("ftruncate", int (*)(int, off_t))(fd, n);
}
int fsync(int fd) {
  slow_fd(fd);
  return NEXT("fsync", int (*)(int))(fd);
}
int fdatasync(int fd) {
  slow_fd(fd);
  return NEXT("fdatasync", int (*)(int))(fd);
}
int rename(const char *from, const char *to) {
  slow(to);
  return NEXT("rename", int (*)(const char *, const char *))(from, to);
}
)";

// The derived disc's folder crawls (every write three seconds) or never answers. The start tells
// the player within about a second that the folder is slow; a crawling folder still yields the
// derived disc and the game runs on it, and a stop while the folder never answers ends the run in
// order within the stop's deadline, naming the disc as not built, whatever the folder does.
TEST_F(ModsUser, DerivedDiscOnASlowOrHungFolderNeverBlocksTheStartWithoutAWord) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  const fs::path preload = startup_test::build_preload(dir.path(), "slow_folder", kSlowFolderSource);
  ASSERT_FALSE(preload.empty()) << "the test seam did not build";
  const std::vector<std::uint8_t> derived = patched(disc_b);
  const fs::path cache = dir / "mods" / "cache";
  // The stop ends within its deadline and two seconds more (its last words, a loaded machine).
  constexpr long long kStopBoundMs = kPsxStopDeadlineSeconds * 1000LL + 2000;
  const char *const slow_notice = "vantrel: building the derived disc: the folder has not answered for ";
  struct Row {
    const char *name;
    long slow_ms;  // negative: never answers
  };
  for (const Row &row : {Row{"a folder whose every write takes 3 s", 3000}, Row{"a folder that never answers", -1}}) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(dir / "mods", ec);
    derived_disc_package(dir / "B.bin", derived);
    fs::create_directories(cache);
    startup_test::RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR"};
    o.env = {"VANTREL_XDELTA3=/usr/bin/xdelta3", "PSX_DEBUG_DUMP_DIR=" + dir.path().string(),
             "LD_PRELOAD=" + preload.string(), "SLOW_FOLDER=" + cache.string(),
             "SLOW_MS=" + std::to_string(row.slow_ms)};
    const bool hung = row.slow_ms < 0;
    if (hung) o.term_after_err = slow_notice;
    o.timeout_ms = 120000;
    const RunResult r = startup_test::run_program(
        {(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "B.bin"},
        dir.path(), o);
    ASSERT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_TRUE(has(r.err, std::string(slow_notice) + "1 s\n")) << "the player was not told\n" << both(r);
    if (!hung) {
      EXPECT_EQ(r.status, 0) << both(r);
      EXPECT_TRUE(has(r.err, probe_line(derived))) << "the game did not run on the derived disc: " << both(r);
      continue;
    }
    const std::string took = "ended " + std::to_string(r.ms_after_term) + " ms after the signal\n";
    EXPECT_GE(r.ms_after_term, 0) << both(r);
    EXPECT_LT(r.ms_after_term, kStopBoundMs) << took << both(r);
    EXPECT_EQ(r.status, 1) << took << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: the derived disc was not built: its folder did not answer\n")) << took << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: stopped by a signal while building the "
                           "derived disc\n"))
        << took << both(r);
    EXPECT_FALSE(has(r.err, "tty: disc lba")) << "the game ran: " << both(r);
    EXPECT_TRUE(has(startup_test::read_file(dir / "psx_last_run_report.json"), "\"reason\": \"atexit\""))
        << "no run report of an orderly end\n" << took << both(r);
    EXPECT_TRUE(grandchildren().empty()) << "the decoder outlived the run";
  }
}

// The programs this one starts get SIGPIPE with its default action, as every program expects to
// start: the program's own handling of a reader that has gone is not theirs. The decoder of a
// derived disc stands for them here: a stand-in that notes the signals it started with ignored
// and blocked.
TEST_F(ModsUser, DecoderStartsWithTheDefaultActionOfSigpipe) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const fs::path pkg = package_dir("dd");
  write_bytes(pkg / "d.vcdiff", kPatch);
  enable_derived_disc_package(sha(kPatch), disc_b.size(), sha(disc_b));
  const fs::path decoder = dir / "probe-decoder", noted = dir / "signals.txt";
  write_file(decoder, "#!/bin/sh\ngrep -E '^Sig(Ign|Blk):' /proc/self/status > \"" + noted.string() + "\"\nexit 1\n");
  fs::permissions(decoder, fs::perms::owner_all);
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  o.env = {"VANTREL_XDELTA3=" + decoder.string()};
  const RunResult r = startup_test::run_program(
      {(dir / "game").string(), "--headless", "--renderer", "software", "--bios", "rom.bin", "--disc", "B.bin"},
      dir.path(), o);
  const std::string text = startup_test::read_file(noted);
  ASSERT_FALSE(text.empty()) << "the decoder never ran: " << both(r);
  std::istringstream lines(text);
  int masks = 0;
  for (std::string name, hex_mask; lines >> name >> hex_mask; ++masks) {
    const unsigned long long mask = std::stoull(hex_mask, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u)
        << "the decoder started with SIGPIPE " << (name == "SigIgn:" ? "ignored" : "blocked") << " (" << name << " "
        << hex_mask << ")";
  }
  EXPECT_EQ(masks, 2) << text;
}
