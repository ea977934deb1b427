// game_options.toml loading, the persistent value file and the guest-store hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config_test_util.h"
#include "core/memory.h"
#include "core/shown_text.h"

namespace fs = std::filesystem;
using config_test::error_of;
using config_test::read_file;
using config_test::TempDir;
using config_test::write_file;

namespace {

// Reuses one file name, so a second call in the same test replaces the earlier text.
std::vector<VantrelV4::GameOption> load_text(const TempDir &t, const std::string &text) {
  const fs::path p = t.path() / "game_options.toml";
  write_file(p, text);
  return VantrelV4::load_game_options(p);
}

// Guest RAM through the direct view: bytes the option readers see through the bus.
void ram_bytes(std::uint32_t addr, std::initializer_list<std::uint8_t> bytes) {
  std::uint8_t *ram = memory_get_ram_ptr();
  // The mask drops the segment bits, which relies on the RAM size being a power of two: with the
  // console's 2 MB, 0x80100010 becomes offset 0x100010.
  std::uint32_t off = addr & (PSX_RAM_SIZE - 1);
  for (std::uint8_t b : bytes) ram[off++] = b;
}

// Guest RAM and the configured options outlive a single test, so RAM is zeroed before each one and
// each test configures the options itself. The value file is read while configuring, so a test
// must write it before it calls configure().
class GameOptionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(memory_get_ram_ptr(), nullptr);
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    path = (t.path() / "SLUS-00001.options").string();
  }
  void configure(int count = 2, const std::int32_t *mins = nullptr, const std::int32_t *maxs = nullptr) {
    // path is taken at the time of the call, so a test may change it beforehand. Null limit arrays
    // mean that the options have no range.
    game_options_configure(path.c_str(), addrs, sizes, names, mins, maxs, count);
  }
  std::string json() { return game_options_debug_json(); }

  TempDir t;
  std::string path;
  std::uint32_t addrs[2] = {0x80100000u, 0x80100010u};
  std::uint8_t sizes[2] = {1, 2};
  const char *names[2] = {"speed", "volume"};
};

}  // namespace

TEST(GameOptionsToml, EntriesLimitsAndErrors) {
  TempDir t;
  // An empty path, a missing file and a file without options all give an empty list and no error.
  EXPECT_TRUE(VantrelV4::load_game_options(fs::path()).empty());
  EXPECT_TRUE(VantrelV4::load_game_options(t.path() / "missing.toml").empty());
  EXPECT_TRUE(load_text(t, "title = \"no options\"\n").empty());

  const auto opts = load_text(t, R"([[option]]
name = "speed"
addr = "0x80100000"
size = 1
init_store_pc = "80012345"
[[option]]
name = "volume"
addr = "0x80100010"
size = 2
min = 0
max = 127
[[option]]
name = "wide"
addr = "0x80100020"
size = 1
min = 5
)");
  ASSERT_EQ(opts.size(), 3u);
  EXPECT_EQ(opts[0].name, "speed");
  EXPECT_EQ(opts[0].addr, 0x80100000u);
  // Written without 0x in the file; the prefix is optional.
  EXPECT_EQ(opts[0].init_store_pc, 0x80012345u);
  EXPECT_FALSE(opts[0].has_limits);
  EXPECT_TRUE(opts[1].has_limits);
  EXPECT_EQ(opts[1].size, 2);
  EXPECT_EQ(opts[1].max, 127);
  // min without max is ignored: no limits.
  EXPECT_FALSE(opts[2].has_limits);

  EXPECT_EQ(error_of([&] { load_text(t, "[[option]]\nname = \"big\"\naddr = \"80100000\"\nsize = 4\n"); }),
            "game_options [[option]] 'big' size must be 1 or 2: 4");
  EXPECT_EQ(error_of([&] {
              load_text(t, "[[option]]\nname = \"r\"\naddr = \"80100000\"\nsize = 1\nmin = 5\nmax = 1\n");
            }),
            "game_options 'r' max (1) < min (5)");
  // Looks just for the part that names the option and its key.
  EXPECT_NE(error_of([&] { load_text(t, "[[option]]\nname = \"a\"\naddr = \"zz\"\nsize = 1\n"); })
                .find("game_options [[option]] 'a' addr"),
            std::string::npos);
  // Text the TOML parser cannot take safely is refused as a syntax error instead of crashing it.
  for (const std::string &bad : {std::string(20000, '[') + "x", std::string("n = 'a\xff'\n")}) {
    EXPECT_NE(error_of([&] { load_text(t, bad); }).find("TOML syntax error in "), std::string::npos);
  }
}

TEST_F(GameOptionsFile, ValueFileWrittenAtExitOnlyWhenSomethingIsSet) {
  configure();
  game_options_save_now();
  EXPECT_FALSE(fs::exists(path));  // no file and every value 0: nothing written

  // The two bytes are read as little-endian 0x1234, which is 4660 in the file. One value other
  // than 0 is enough to have every option written, so speed appears with its 0.
  ram_bytes(0x80100010u, {0x34, 0x12});
  game_options_save_now();
  EXPECT_EQ(read_file(path),
            "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nspeed=0\n"
            "volume=4660\n");
}

// A save that cannot be written was silent: the user lost the options without a word.
TEST_F(GameOptionsFile, FailedSaveIsReportedAndLeavesNoTemporaryFile) {
  fs::create_directories(path);  // a folder where the file belongs: the rename must fail
  configure();
  ram_bytes(0x80100010u, {0x34, 0x12});
  testing::internal::CaptureStderr();
  game_options_save_now();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vantrel: the game options could not be saved to " + path + ": "), std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_directory(path));
  // The save goes through a temporary file that is then renamed. Its name would contain this
  // marker, so a leftover beside the target would be found.
  for (const auto &e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".vantrel-tmp."), std::string::npos) << e.path();
}

// The report of a failed save names the file escaped and on one line, whatever its folder holds.
TEST_F(GameOptionsFile, FailedSaveNamesAFolderWithControlBytesEscaped) {
  // Holds a real escape byte, a real newline and the four plain characters \x1b, so the escaped
  // form has to cope with raw bytes and with text that already looks escaped.
  path = (t.path() / "cards\x1b[31m\nred\\x1b" / "SLUS-00001.options").string();
  fs::create_directories(path);
  configure();
  ram_bytes(0x80100010u, {0x34, 0x12});
  testing::internal::CaptureStderr();
  game_options_save_now();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("vantrel: the game options could not be saved to " + psx_shown_text(path) + ": ", 0), 0u)
      << psx_shown_text(err);
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << psx_shown_text(err);
  // The one newline allowed is the end of the report, so the newline in the folder name must have
  // been escaped.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << psx_shown_text(err);
}

TEST_F(GameOptionsFile, SavedValuesAreServedToGuestStores) {
  // Numbers follow C notation: 0x10 is 16 and 010 is octal 8. Blanks are part of the name, so "
  // speed" and "speed " match no option and the first value stands. The unknown name and the line
  // without an equals sign are skipped and not counted as rejected.
  write_file(path, "# comment\nformat_version=1\nspeed=0x10\n speed=9\nspeed = 9\nvolume=010\nunknown=3\nnoequals\n");
  configure();
  // Before configuration the hook passes values through; now the saved ones are served.
  EXPECT_EQ(psx_game_option_store(0x80100000u, 99), 16u);
  EXPECT_EQ(psx_game_option_store(0xA0100000u, 99), 16u);  // KSEG1 alias of the same byte
  EXPECT_EQ(psx_game_option_store(0x00100010u, 99), 8u);
  // No option is declared at this address, so the guest's own value comes back.
  EXPECT_EQ(psx_game_option_store(0x80100004u, 99), 99u);
  const std::string j = json();
  EXPECT_NE(j.find("\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":0,\"version_rejected\":0"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.substr(j.size() - 2), "]}");
}

TEST_F(GameOptionsFile, RangesVersionsAndNameLength) {
  const std::int32_t mins[2] = {INT32_MIN, 0};
  const std::int32_t maxs[2] = {INT32_MAX, 100};
  write_file(path, "speed=-2147483648\nvolume=101\n");
  configure(2, mins, maxs);
  // The lowest signed value comes back as its 32-bit two's complement pattern.
  EXPECT_EQ(psx_game_option_store(0x80100000u, 1), 0x80000000u);
  EXPECT_EQ(psx_game_option_store(0x80100010u, 1), 1u);  // 101 rejected: value passes
  EXPECT_NE(json().find("\"rejected\":1"), std::string::npos);

  // One more than INT32_MAX. The option's limits span the whole signed range, so the number itself
  // has to be refused and must not wrap to a negative one.
  write_file(path, "speed=2147483648\n");
  configure(2, mins, maxs);
  EXPECT_EQ(psx_game_option_store(0x80100000u, 5), 5u);  // above the signed 32-bit range

  // The version line comes after speed=7, yet speed is not served: a newer format discards the
  // lines already read as well.
  write_file(path, "speed=7\nformat_version=2\nvolume=3\n");
  configure();
  EXPECT_EQ(psx_game_option_store(0x80100000u, 5), 5u);  // newer format: nothing served
  EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
  // Refusing the file does not block saving: the new file has format version 1 and the value now
  // in RAM.
  ram_bytes(0x80100000u, {3});
  game_options_save_now();
  EXPECT_NE(read_file(path).find("format_version=1\nspeed=3\n"), std::string::npos);

  const std::string longname(40, 'n');
  const char *long_names[1] = {longname.c_str()};
  // Names are compared by their first 31 characters. The declared 40-character name therefore
  // matches the line with 31, and the full-length line does not replace its value.
  write_file(path, std::string(31, 'n') + "=4\n" + longname + "=5\n");
  game_options_configure(path.c_str(), addrs, sizes, long_names, nullptr, nullptr, 1);
  EXPECT_EQ(psx_game_option_store(0x80100000u, 0), 4u);

  // Configuring with a count of 0 drops the earlier options, so the same address passes values
  // through again.
  game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 0);
  EXPECT_EQ(psx_game_option_store(0x80100000u, 6), 6u);
}

TEST_F(GameOptionsFile, AtMostThirtyTwoOptionsAreDeclared) {
  std::vector<std::uint32_t> a(33);
  std::vector<std::uint8_t> s(33, 1);
  std::vector<std::string> n(33);
  std::vector<const char *> np(33);
  for (int i = 0; i < 33; ++i) {
    a[i] = 0x80100100u + static_cast<std::uint32_t>(i);
    n[i] = "o" + std::to_string(i);
    np[i] = n[i].c_str();
  }
  game_options_configure(path.c_str(), a.data(), s.data(), np.data(), nullptr, nullptr, 33);
  // Sets the 33rd option, which lies beyond the limit and must not appear in the file.
  ram_bytes(0x80100100u + 32, {1});
  // A declared option must hold something other than 0, or no file would be written and there
  // would be nothing to inspect.
  ram_bytes(0x80100100u, {2});
  game_options_save_now();
  const std::string text = read_file(path);
  // Names count from 0, so o31 is the 32nd option and the last one kept.
  EXPECT_NE(text.find("o31=0\n"), std::string::npos);
  EXPECT_EQ(text.find("o32="), std::string::npos);
  EXPECT_NE(json().find("\"count\":32"), std::string::npos);
}
