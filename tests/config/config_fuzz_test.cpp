// Bounded random corpus over the configuration readers: mutated real files and token soup.
// game.toml may fail only with a std::exception; settings.toml and the translation tables may
// not throw at all, and whatever settings.toml accepts must save and read back unchanged.
#include <random>
#include <sys/stat.h>

#include "fuzz_mutate.h"
#include "config/game_config.h"
#include "config/game_toml_read.h"
#include "config/ps1_exe.h"
#include "config/text_xlate.h"
#include "config/user_settings.h"
#include "config_test_util.h"

using namespace config_test;
using namespace VantrelV4;

namespace {

// Configuration readers are fed damaged input and held to a contract on how they may fail. The
// three tests that read TOML files draw from corpus_item, which mutates a valid seed text three
// times out of four and strings random tokens together the fourth time. The other tests build
// their own input or walk a fixed table. Within a test one generator feeds every choice, so adding
// or removing a single draw changes all later inputs. A fuzz loop ends at its round count or as
// soon as budget.round returns false.
constexpr int kCorpusSize = 1500;

// Keep a space on both sides of each equals sign when adding keys: swap_value finds values by
// searching for " = ".
const char *kGameSeed = R"([game]
name = "Castavel"
id = "SLUS-01234"
exe = "GAME.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x2000"
stack_base = "0x801FFFF0"
discs = ["a.cue", "b.cue"]
disc_crc = "0x12345678"
[netplay]
require_cue = true
required_tracks = 2
local_viewport = "vertical_split"
local_viewport_aspect = "16:9"
[recompiler]
seeds = "seeds.txt"
discovery = "reachable"
hot_funcs = ["0x80010000"]
load_charge_batch = true
[[recompiler.patch]]
id = "a"
address = "0x80010000"
expected = "0x0"
replacement = "0x1"
[data_shards]
funcs = ["0x80011000"]
[load_accel.vsync_query]
func = "1"
counter_addr = "2"
gpustat_ptr_addr = "3"
timer1_ptr_addr = "4"
timer1_cache_addr = "5"
event_horizon_sites = ["6"]
[localization]
language = "en"
languages = [{code = "en", label = "English"}]
[runtime]
debug_port = 4370
controller = "dualshock"
overlay_region_floor = "0x80010000"
overlay_capture_persist_dir = "caps"
[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [1, 2, 3]
[tambrel_timing]
mode = "custom"
extra_early = 3
[video]
supersampling = 2
aspect_ratio = "16:9"
vsync = "on"
[audio]
buffer_ms = 100
[controller]
default_mode = "analog"
multitap_port = 2
)";

const char *kSettingsSeed = R"([video]
renderer = "vulkan"
supersampling = 2
fullscreen = true
vsync = "adaptive"
aspect_ratio = "21:9"
rewind_depth = 120
[audio]
volume = 80
frequency = 48000
[hotkeys]
rewind_pad = 1272
[launcher]
skip_launcher = true
[netplay]
player_name = "me"
[bios]
path = "/bios/x.bin"
[disc]
path = "d.cue"
selected = 2
[memcard]
dir = "cards"
enable1 = false
[controller]
p1_device = "keyboard"
p2_mode = "digital"
deadzone = 4000
[localization]
language = "fr"
[tambrel_timing]
mode = "easy"
extra_late = 4
)";

const char *const kTokens[] = {"[", "]", "[[", "]]", "{", "}", "=", "\"", "'", "\"\"\"", ",", ".", "\n", " ",
                               "#", "\\", "\\u00", "0x", "-", "+", "1e9", "inf", "nan", "true", "false", "1979-05-27",
                               "T07:32:00Z", "game", "recompiler", "video", "controller", "runtime", "seeds",
                               "name", "exe", "patch", "warm_cd_routes", "lbas", "arm_lba", "9223372036854775807",
                               "-9223372036854775808", "99999999999999999999", "\xff", "\xC3\xA9", "\t", "\r"};

// Each entry is a complete TOML value, so a swap on a simple line leaves the syntax intact and the
// error, if there is one, is a wrong type or range. The string with an escaped quote and newline
// exercises the settings writer's escaping, and "0x180000000" needs more than 32 bits.
const char *const kValues[] = {"-1", "0", "1", "2", "4096", "4097", "65536", "32768", "90", "true", "false", "1.5",
                               "\"\"", "\"a\\\"b\\n\"", "\"hybrid\"", "\"Vertical_Split\"", "\"16:9\"", "\"3:4\"",
                               "\"0x80010000\"", "\"zz\"", "\"0x180000000\"", "[]", "[1, 2]", "[\"0x1\", \"zz\"]",
                               "[{arm_lba = 1, lbas = [1]}]", "{a = 1}", "\"/abs\"", "\"../up\"", "\"OpenGL\""};

// Replaces the value of a random "key = value" line: keeps the file well-formed more often, so
// the corpus reaches the checks behind the parser.
std::string swap_value(std::mt19937 &rng, std::string text) {
  // A random start behind the last " = " finds nothing, so another offset is tried. After eight
  // misses the text goes back unchanged.
  for (int tries = 0; tries < 8; ++tries) {
    // The text must not be empty, or the modulo divides by zero. Swaps keep this true, since the
    // key, the " = " and a non-empty value always remain.
    const std::size_t eq = text.find(" = ", rng() % text.size());
    if (eq == std::string::npos) continue;
    std::size_t end = text.find('\n', eq);
    if (end == std::string::npos) end = text.size();
    // Replaces everything up to the line end, so a hit inside an inline table also cuts its
    // closing brackets: languages = [{code = "en", ...}] can become languages = [{code = 90.
    text.replace(eq + 3, end - eq - 3, kValues[rng() % std::size(kValues)]);
    return text;
  }
  return text;
}

std::string mutate(std::mt19937 &rng, std::string text) {
  // Half of the items get one to three value swaps and mostly reach the checks behind the parser.
  // The other half get one to six raw edits that may break the syntax anywhere.
  if (rng() % 2 == 0) {
    const int swaps = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < swaps; ++i) text = swap_value(rng, text);
    return text;
  }
  std::uniform_int_distribution<int> op(0, 5);
  const int edits = 1 + static_cast<int>(rng() % 6);
  // An erase can leave nothing behind, and the slice case below takes a modulo by the size, so the
  // loop stops on an empty text.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    // The offset may equal the size, which is a valid place to insert but not to erase or
    // overwrite. That is why case 1 clamps it and case 2 skips it.
    const std::size_t at = rng() % (text.size() + 1);
    switch (op(rng)) {
      case 0: text.insert(at, kTokens[rng() % std::size(kTokens)]); break;
      case 1: text.erase(std::min(at, text.size() - 1), 1 + rng() % 8); break;
      case 2: if (at < text.size()) text[at] = static_cast<char>(rng() & 0xFF); break;
      case 3: {  // repeat a slice (duplicate keys and tables)
        const std::size_t from = rng() % text.size();
        text.insert(at, text.substr(from, 1 + rng() % 64));
        break;
      }
      // A run of 1 to 80 copies of one opening bracket, brace, dot or quote; the brackets and
      // braces give deep nesting.
      case 4: text.insert(at, std::string(1 + rng() % 80, "[{.\""[rng() % 4])); break;
      // Gives numbers from -2147483647 to 2147483648, so the top value is one past the signed
      // 32-bit range.
      default: text.insert(at, std::to_string(static_cast<std::int64_t>(rng()) - 0x7FFFFFFF)); break;
    }
  }
  return text;
}

std::string soup(std::mt19937 &rng) {
  std::string text;
  // Zero tokens is possible, so an empty file belongs to the corpus.
  const int n = static_cast<int>(rng() % 60);
  for (int i = 0; i < n; ++i) text += kTokens[rng() % std::size(kTokens)];
  return text;
}

std::string corpus_item(std::mt19937 &rng, const char *seed, int i) {
  return (i % 4 == 3) ? soup(rng) : mutate(rng, seed);
}

}  // namespace

TEST(ConfigFuzz, GameTomlFailsOnlyWithStdExceptions) {
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path p = dir.path() / "game.toml";
  std::mt19937 rng(fuzz_seed(0xC0FFEE));
  int loaded = 0;
  FuzzBudget budget("ConfigFuzz.GameTomlFailsOnlyWithStdExceptions");
  for (int i = 0; i < kCorpusSize && budget.round(i); ++i) {
    write_file(p, corpus_item(rng, kGameSeed, i));
    try {
      const GameConfig c = load_game_config(p);
      // Hashing sits inside the same try, so an accepted configuration must also hash without a
      // non-standard exception. It counts as loaded only after both calls return.
      overlay_codegen_config_hash(c);
      ++loaded;
    } catch (const std::exception &) {
    } catch (...) {
      ADD_FAILURE() << "non-standard exception for input " << i;
    }
  }
  EXPECT_GT(loaded, 0);  // the corpus reaches past the parser
  RecordProperty("loaded", loaded);
}

TEST(ConfigFuzz, SettingsNeverThrowAndRoundTrip) {
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  const fs::path out = dir.path() / "out.toml";
  std::mt19937 rng(fuzz_seed(0xBADC0DE));
  int parsed = 0;
  FuzzBudget budget("ConfigFuzz.SettingsNeverThrowAndRoundTrip");
  for (int i = 0; i < kCorpusSize && budget.round(i); ++i) {
    write_file(p, corpus_item(rng, kSettingsSeed, i));
    UserSettings s;
    ASSERT_NO_THROW(s = load_user_settings(p)) << i;
    // A refused file is reported through this flag rather than an exception. It has nothing to
    // round-trip.
    if (s.parse_failed) continue;
    // Each save is flushed to disk; a sample of the accepted files is enough for the writer.
    if (++parsed % 5 != 1) continue;
    // Only accepted files number 1, 6, 11 and so on get here. The check compares the text of two
    // saves: s is written, read back into again and written once more. Both saves use the same
    // path, so the first text has to be read into memory before the second one replaces it.
    ASSERT_TRUE(save_user_settings(out, s));
    const std::string first = read_file(out);
    UserSettings again;
    ASSERT_NO_THROW(again = load_user_settings(out));
    ASSERT_FALSE(again.parse_failed) << "written file does not read back:\n" << first;
    ASSERT_TRUE(save_user_settings(out, again));
    ASSERT_EQ(read_file(out), first) << i;
  }
  EXPECT_GT(parsed, 0);
  RecordProperty("parsed", parsed);
}

TEST(ConfigFuzz, TranslationTablesNeverThrow) {
  TempDir dir;
  const char *seed = "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nram_addr = 0x80010000\n"
                     "[[glyph_label]]\naddr = 1\nsrc_hex = \"0102\"\nen = \"L\"\n"
                     "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ffff\"\n"
                     "[[msg_sep]]\naddr = 4\n";
  std::mt19937 rng(fuzz_seed(0x5EED));
  // Holds back what the reader prints to stderr for hundreds of broken tables; the captured text
  // is dropped at the end.
  testing::internal::CaptureStderr();
  FuzzBudget budget("ConfigFuzz.TranslationTablesNeverThrow");
  for (int i = 0; i < 300 && budget.round(i); ++i) {
    write_file(dir.path() / "translations" / "t.toml", corpus_item(rng, seed, i));
    ASSERT_NO_THROW(text_xlate_init(dir.path().c_str(), "en")) << i;
  }
  // This folder was never created; a missing translation directory must not throw either.
  text_xlate_init((dir.path() / "gone").c_str(), "en");
  testing::internal::GetCapturedStderr();
}

TEST(ConfigFuzz, TextParsersNeverMisbehave) {
  std::mt19937 rng(fuzz_seed(42));
  FuzzBudget budget("ConfigFuzz.TextParsersNeverMisbehave");
  for (int i = 0; i < 20000 && budget.round(i); ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    // The string literal has 20 characters, matching the modulo; change both together. The 9 is in
    // it twice and so comes up twice as often.
    for (int k = 0; k < n; ++k) s += " :+-0123456789x9aF\t."[rng() % 20];
    int w = 0, h = 0;
    if (parse_aspect_ratio(s, &w, &h)) {
      // Accepted ratios run from 4:3 to 32:9, compared by cross-multiplying to stay in integers.
      // For 16:9, 48 >= 36 and 144 <= 288 both hold; for 3:4, 9 >= 16 fails, so it must be
      // refused.
      ASSERT_TRUE(w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3 * w >= 4 * h && 9 * w <= 32 * h) << s;
    }
    // Only runtime_error is caught. The invalid_argument and out_of_range that std::stoul throws
    // are logic errors, so if one escaped parse_hex it would fail the test.
    try {
      parse_hex(s, "k");
    } catch (const std::runtime_error &) {
    }
  }
}

// The nesting pre-check must read strings exactly as TOML does: a string form it misreads hides
// the brackets behind it, and 20,000 of them overflow the parser's stack. Every form is followed by
// deep brackets on the same line and on the next; the text is either refused up front or parsed
// (and refused) without recursing that deep.
TEST(ConfigFuzz, NestingPrecheckFollowsEveryStringForm) {
  const std::string deep(20000, '[');
  // Closed and unclosed strings are mixed. TOML lets a multi-line string end in up to two extra
  // quotes, so """x"""" holds x and one quote. In a literal string a backslash escapes nothing, so
  // 'a\' is complete.
  const char *forms[] = {
      "\"\"\"\"",           "\"\"\"\"\"",      "\"\"\"\"\"\"",   "''''",          "'''''",
      "''''''",             "\"\"",            "''",             "\"a\\\"\"",     "\"\\",
      "\"\\\\\"",           "\"\"\"x\"\"\"\"", "\"\"\"x\"\"\"\"\"", "'''x''''",    "'''x'''''",
      "\"\"\"a\\\"\"\"\"",  "\"\"\"\\\n\"\"\"", "'a\\'",          "\"#\"",         "\"\"\"\n\"\"\"",
  };
  for (const char *form : forms) {
    // Each form is tried as a plain value, at the start of a line, inside an array and inside an
    // inline table. With 20 forms and 4 gaps that makes 320 texts.
    for (const std::string &prefix : {std::string("a = "), std::string(), std::string("a = ["), std::string("a = {b = ")}) {
      for (const char *gap : {"", "\n", "\nb = ", ", "}) {
        const std::string text = prefix + form + gap + deep;
        // The result is the reason for refusing, and an empty string means the text may go on to
        // the parser.
        const std::string why = toml_text_precheck(text);
        EXPECT_FALSE(why.empty()) << prefix << form << gap;
      }
    }
  }
  // Strings that close properly still hide what they hold.
  EXPECT_EQ(toml_text_precheck("a = \"\"\"[[[[\"\"\"\"\nb = '" + deep + "'\nc = \"\"\"\"x\"\"\"\n"), "");
  // The string is one escaped backslash and ends at the next quote, so the brackets lie in a
  // comment and must not count as nesting.
  EXPECT_EQ(toml_text_precheck("a = \"\\\\\" # " + deep + "\n"), "");
}

// game.toml named as a FIFO blocked in open(), and /dev/zero was read without end.
TEST(ConfigFuzz, GameConfigRefusesSpecialFiles) {
  TempDir dir;
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(mkfifo((dir.path() / "game.toml").c_str(), 0600), 0);
  EXPECT_NE(error_of([&] { load_game_config(dir.path() / "game.toml"); }).find("not a regular file"),
            std::string::npos);
  EXPECT_NE(error_of([] { load_game_config("/dev/zero"); }).find("it is a device"), std::string::npos);
  EXPECT_NE(error_of([&] { load_game_config(dir.path()); }).find("it is a folder"), std::string::npos);
}

// Executable headers with random damage: the parser refuses or accepts, never reads past its
// buffer; a FIFO named as the executable is refused without blocking.
TEST(ConfigFuzz, ExeParserOnDamagedHeaders) {
  const std::vector<std::uint8_t> seed = make_exe(ExeFields{});
  std::mt19937 rng(fuzz_seed(0xE7E));
  FuzzBudget budget("ConfigFuzz.ExeParserOnDamagedHeaders");
  for (int i = 0; i < 3000 && budget.round(i); ++i) {
    std::vector<std::uint8_t> b = seed;
    const int flips = 1 + static_cast<int>(rng() % 6);
    // Damage stays within the first 64 bytes. It must come before the resizing below, which can
    // leave the buffer shorter than that or empty.
    for (int k = 0; k < flips; ++k) b[rng() % 64] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    // Can follow a truncation, giving a file whose lost tail is partly or wholly replaced by
    // zeros.
    if (rng() % 8 == 0) b.resize(b.size() + rng() % 5000, 0);
    std::string err;
    const Vantrel::PS1Executable exe = Vantrel::PS1ExeParser::parse_buffer(b, err);
    if (exe.valid) {
      // A damaged size field must not yield more payload than the buffer held.
      ASSERT_LE(exe.payload.size(), b.size());
    }
  }
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() / "fifo.exe").c_str(), 0600), 0);
  std::string err;
  EXPECT_FALSE(Vantrel::PS1ExeParser::parse_file(dir.path() / "fifo.exe", err).valid);
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}
