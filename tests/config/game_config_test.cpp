/*
 * Checks the way from TOML text to a filled GameConfig, together with the helpers
 * find_project_root, parse_hex and derive_out_stem. Most tests use a fixture that writes a
 * game.toml into a temporary project folder, loads it and compares either the resulting fields or
 * the error text. Values can come from the TOML file, the executable's header or built-in
 * defaults, and the tests fix which source wins. Many messages are compared whole, so a change in
 * wording or in the order of the checks shows up here.
 */
#include "config/game_config.h"

#include <fmt/format.h>

#include "config_test_util.h"

using namespace config_test;
using namespace VantrelV4;

namespace {

// Gives all four layout keys, so tests about other tables need no executable on disk.
const char *kLayout = R"(
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
)";

// A project folder (marked by .git) holding game.toml.
class GameToml : public ::testing::Test {
 protected:
  // The nearest marker ends the search for the project root, so one in a folder above the
  // temporary one cannot take over.
  void SetUp() override { fs::create_directories(dir.path() / ".git"); }
  fs::path toml_path() const { return dir.path() / "game.toml"; }

  // [game] with the given body, then [recompiler] and the rest of the file.
  GameConfig load(const std::string &game_body, const std::string &rest = "") {
    // rest follows directly after seeds, so bare keys in it belong to [recompiler] until rest
    // opens a table of its own.
    write_file(toml_path(), "[game]\nname = \"Castavel\"\nexe = \"GAME.EXE\"\n" + game_body +
                                "\n[recompiler]\nseeds = \"seeds.txt\"\n" + rest);
    return load_game_config(toml_path());
  }
  GameConfig load_with(const std::string &rest) { return load(kLayout, rest); }
  std::string error_with(const std::string &rest) {
    return error_of([&] { load_with(rest); });
  }
  std::string prefix() const { return toml_path().string() + ": "; }

  TempDir dir;
};

}  // namespace

TEST_F(GameToml, MissingFileAndSyntaxError) {
  const fs::path missing = dir.path() / "nope.toml";
  EXPECT_EQ(error_of([&] { load_game_config(missing); }), "game config not found: " + missing.string());

  write_file(toml_path(), "[game\nname = 1\n");
  const std::string e = error_of([&] { load_game_config(toml_path()); });
  // rfind with position 0 tests just the start of the message; the parser's own detail follows it
  // and is left open.
  EXPECT_EQ(e.rfind("TOML syntax error in " + toml_path().string() + ": ", 0), 0u) << e;
}

TEST_F(GameToml, RelativePathIsMadeAbsolute) {
  write_file(toml_path(), std::string("[game]\nname = \"x\"\nexe = \"a.exe\"\n") + kLayout +
                              "[recompiler]\nseeds = \"s\"\n");
  // The working folder belongs to the whole process, so it is put back before the checks. By then
  // the configuration must already hold absolute paths.
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  GameConfig c = load_game_config("game.toml");
  fs::current_path(old);
  EXPECT_EQ(c.config_path, toml_path());
  EXPECT_EQ(c.exe, dir.path() / "a.exe");
}

TEST(ProjectRoot, NearestMarkerWithinEightFolders) {
  TempDir dir;
  const fs::path root = dir.path();
  // Marker two folders above game.toml.
  fs::create_directories(root / "p" / ".git");
  write_file(root / "p" / "a" / "b" / "game.toml", "");
  EXPECT_EQ(find_project_root(root / "p" / "a" / "b" / "game.toml"), root / "p");
  // Markers in game.toml's folder and its parent: the nearer wins.
  write_file(root / "p" / "a" / "b" / "CMakeLists.txt", "");
  EXPECT_EQ(find_project_root(root / "p" / "a" / "b" / "game.toml"), root / "p" / "a" / "b");

  // Marker eight folders up is beyond the search; seven up is found.
  fs::path deep = root / "q";
  for (int i = 0; i < 8; ++i) deep /= "d";
  write_file(root / "q" / ".gitignore", "");
  // The search looks at eight folders, counting the file's own. Here those are the eight "d"
  // folders, so q is missed and the file's own folder comes back. Starting one folder higher, q is
  // the eighth and is found.
  EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
  EXPECT_EQ(find_project_root(deep.parent_path() / "game.toml"), root / "q");
}

TEST(ParseHex, CLibraryRules) {
  struct Case {
    const char *text;
    std::uint64_t value;
  };
  // Matches the C library's base-16 conversion: leading blanks, a sign and a 0x prefix are
  // accepted, and reading stops at the first foreign character. So "12zz" gives 0x12, "0x" gives
  // the 0 before the x, and "-1" wraps round to all ones.
  const Case ok[] = {{"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"  0X1f", 0x1F},
                     {"12zz", 0x12},            {"-1", 0xFFFFFFFFFFFFFFFFull}, {"0x", 0},
                     {"+0x10", 0x10}};
  for (const Case &c : ok) EXPECT_EQ(parse_hex(c.text, "k"), c.value) << c.text;
  EXPECT_EQ(error_of([] { parse_hex("zz", "game.load_address"); }),
            "config field 'game.load_address': expected hex string, got 'zz' (stoul)");
  EXPECT_EQ(error_of([] { parse_hex("", "k"); }), "config field 'k': expected hex string, got '' (stoul)");
  // This is 2 to the power 64, one more than 64 bits can hold; it is an error and is not clamped
  // to the largest value.
  EXPECT_EQ(error_of([] { parse_hex("0x10000000000000000", "k"); }),
            "config field 'k': expected hex string, got '0x10000000000000000' (stoul)");
  // The C conversion functions report overflow through errno, so an arbitrary value is planted to
  // show that the caller's errno survives the call.
  errno = 1234;
  parse_hex("10", "k");
  EXPECT_EQ(errno, 1234);
}

TEST_F(GameToml, GameTableValues) {
  GameConfig c = load(std::string(kLayout) + R"(
id = "SLUS-00001"
region = "NTSC-U"
players = 2
discs = ["disc1.cue", "/abs/disc2.cue"]
disc = "ignored.cue"
disc_serials = ["SLUS_000.01"]
disc_crc = "0xDEADBEEF"
disc_sha1 = "ABCDEF"
)");
  EXPECT_EQ(c.name, "Castavel");
  EXPECT_EQ(c.id, "SLUS-00001");
  EXPECT_EQ(c.players, 2);
  EXPECT_EQ(c.project_root, dir.path());
  EXPECT_EQ(c.exe, dir.path() / "GAME.EXE");
  // The discs list wins over the single disc key. Its relative entry is joined to the project
  // folder and its absolute one is kept as written.
  ASSERT_EQ(c.discs.size(), 2u);
  EXPECT_EQ(c.discs[0], dir.path() / "disc1.cue");
  EXPECT_EQ(c.discs[1], fs::path("/abs/disc2.cue"));
  EXPECT_EQ(c.disc_serials, std::vector<std::string>{"SLUS_000.01"});
  EXPECT_TRUE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
  // Given in capitals above and stored in lower case.
  EXPECT_EQ(c.disc_sha1, "abcdef");
  // The file sets none of the values from here on: the stem is GAME.EXE without its suffix, and
  // the others are defaults.
  EXPECT_EQ(c.out_stem, "GAME");
  EXPECT_EQ(c.out_dir, dir.path() / "generated");
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.discovery, "whole-image");
  EXPECT_TRUE(c.native_wide);
  EXPECT_TRUE(c.offer);
}

TEST_F(GameToml, ProgramTableIsTheOlderName) {
  // [program] and rom stand in for [game] and exe, and the output stem is then taken from the rom
  // name.
  write_file(toml_path(), std::string("[program]\nname = \"P\"\nrom = \"x.bin\"\n") + kLayout +
                              "[recompiler]\nseeds = \"s\"\n");
  GameConfig c = load_game_config(toml_path());
  EXPECT_EQ(c.name, "P");
  EXPECT_EQ(c.out_stem, "x");

  // With both tables present, [game] is the one that is read.
  write_file(toml_path(), std::string("[game]\nname = \"G\"\nexe = \"g.exe\"\n") + kLayout +
                              "[program]\nname = \"P\"\n[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(load_game_config(toml_path()).name, "G");

  write_file(toml_path(), "[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }), prefix() + "missing [game] (or [program]) block");
  // No GAME.EXE exists here, so the missing layout is reported. That message does contain "EXE",
  // but find is case-sensitive and looks for the key name in lower case.
  EXPECT_EQ(error_of([&] { load("", ""); }).find("exe"), std::string::npos);  // layout error, not exe
  write_file(toml_path(), "[game]\nname = \"G\"\n[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }), prefix() + "[game] missing 'exe' or 'rom' field");
}

TEST_F(GameToml, HexStringRules) {
  // The value needs 33 bits, and the address keeps the low 32: 0x180000000 becomes 0x80000000. The
  // blanks before text_size are accepted too.
  EXPECT_EQ(load(R"(load_address = "0x180000000"
entry_pc = "0x80010000"
text_size = "  1000"
stack_base = "0x0")")
                .load_address,
            0x80000000u);
  EXPECT_EQ(error_of([&] { load("load_address = \"zz\"\nentry_pc = \"1\"\ntext_size = \"1\"\nstack_base = \"1\""); }),
            "config field 'game.load_address': expected hex string, got 'zz' (stoul)");
  // A TOML integer is not converted.
  EXPECT_NE(error_of([&] { load("load_address = 65536\nentry_pc = \"1\"\ntext_size = \"1\"\nstack_base = \"1\""); }),
            "<no exception>");
  // A stack base written as 0 is kept.
  EXPECT_EQ(load("load_address = \"80010000\"\nentry_pc = \"1\"\ntext_size = \"1\"\nstack_base = \"0\"").stack_base,
            0u);
}

TEST_F(GameToml, LayoutFromExecutableHeader) {
  ExeFields f;
  // An uneven size is rounded up: 0x1801 loads as 0x2000. The second load, with exactly 0x2000,
  // shows that a size already on the boundary does not grow.
  f.t_size = 0x1801;
  f.pc0 = 0x80010100;
  write_bytes(dir.path() / "GAME.EXE", make_exe(f));
  GameConfig c = load("");
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010100u);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFF00u);

  f.t_size = 0x2000;
  write_bytes(dir.path() / "GAME.EXE", make_exe(f));
  EXPECT_EQ(load("").text_size, 0x2000u);

  // Given keys win over the header; only the missing one comes from it.
  c = load("load_address = \"0x80020000\"\nentry_pc = \"0x80020004\"\ntext_size = \"0x40\"");
  EXPECT_EQ(c.load_address, 0x80020000u);
  EXPECT_EQ(c.entry_pc, 0x80020004u);
  EXPECT_EQ(c.text_size, 0x40u);
  EXPECT_EQ(c.stack_base, 0x801FFF00u);

  // A zero stack address in the header counts as not given, so the default 0x801FFFF0 applies. A 0
  // written in game.toml is a real value and is kept.
  f.s_addr = 0;
  write_bytes(dir.path() / "GAME.EXE", make_exe(f));
  EXPECT_EQ(load("load_address = \"1\"\nentry_pc = \"1\"\ntext_size = \"1\"").stack_base, 0x801FFFF0u);
}

TEST_F(GameToml, LayoutWithoutUsableHeader) {
  // All four keys given: the executable is never opened.
  EXPECT_NO_THROW(load(kLayout));
  // Far shorter than a header and without the magic, so no layout can come from it. load_address
  // and text_size then have no fallback and are errors, reported in that order.
  write_file(dir.path() / "GAME.EXE", "not an executable");
  EXPECT_EQ(error_of([&] { load(""); }),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  EXPECT_EQ(error_of([&] { load("load_address = \"0x80010000\""); }),
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  // The other two keys do have fallbacks: the entry point becomes the load address and the stack
  // gets its default.
  GameConfig c = load("load_address = \"0x80030000\"\ntext_size = \"0x1000\"");
  EXPECT_EQ(c.entry_pc, 0x80030000u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
}

TEST(DeriveOutStem, Suffixes) {
  // One .bin or .exe suffix is removed, in any letter case, and other names stay whole. Removal
  // happens once, so "a.bin.exe" keeps its .bin, and ".bin" leaves an empty stem.
  const std::pair<const char *, const char *> cases[] = {
      {"GAME.BIN", "GAME"}, {"a.Exe", "a"}, {"x.iso", "x.iso"}, {".bin", ""}, {"bin", "bin"}, {"a.bin.exe", "a.bin"}};
  for (const auto &[in, out] : cases) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST_F(GameToml, RecompilerTable) {
  write_file(toml_path(), std::string("[game]\nname = \"x\"\nexe = \"a.exe\"\n") + kLayout);
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }), prefix() + "missing [recompiler] block");

  write_file(toml_path(), std::string("[game]\nname = \"x\"\nexe = \"sub/GAME.EXE\"\n") + kLayout +
                              "[recompiler]\nout_dir = \"o\"\n");
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }), prefix() + "[recompiler] missing 'seeds' field");

  write_file(toml_path(), std::string("[game]\nname = \"x\"\nexe = \"sub/GAME.EXE\"\n") + kLayout +
                              "[recompiler]\nseeds = \"s.txt\"\nbios_thunks = \"t\"\nstrict = false\n"
                              "discovery = \"reachable\"\n");
  GameConfig c = load_game_config(toml_path());
  // The folder part of sub/GAME.EXE does not enter the stem.
  EXPECT_EQ(c.out_stem, "GAME");
  EXPECT_EQ(c.seeds, dir.path() / "s.txt");
  EXPECT_EQ(c.bios_thunks, dir.path() / "t");
  // A path that was not given stays empty; joining it to the project folder would make it look as
  // if it had been set.
  EXPECT_TRUE(c.bios_config.empty());
  EXPECT_FALSE(c.strict);
  EXPECT_EQ(c.discovery, "reachable");

  // The comparison is case-sensitive, unlike that of the viewport words in [netplay].
  EXPECT_EQ(error_with("discovery = \"Reachable\"\n"),
            prefix() + "[recompiler].discovery must be 'whole-image' or 'reachable'");
}

TEST_F(GameToml, RecompilerPatches) {
  // The text ends inside the patch's table, so a key appended after it, such as note below,
  // belongs to that patch.
  auto patch = [](const char *id, const char *addr) {
    return fmt::format("[[recompiler.patch]]\nid = \"{}\"\naddress = \"{}\"\nexpected = \"0\"\nreplacement = \"0\"\n",
                       id, addr);
  };
  GameConfig c = load_with(patch("a", "0x80010000") + "note = \"n\"\n" + patch("b", "0x00010004"));
  ASSERT_EQ(c.patches.size(), 2u);
  EXPECT_EQ(c.patches[0].note, "n");
  // The address is stored as written; the physical form serves for comparison and does not replace
  // it.
  EXPECT_EQ(c.patches[1].address, 0x00010004u);

  // This address is misaligned as well, which shows that the id is checked first. The message
  // carries no file prefix, unlike the ones below.
  EXPECT_EQ(error_with(patch("", "0x80010002")), "recompiler.patch.id must not be empty");
  // Instructions are four bytes long, and 0x80010002 leaves a remainder of 2.
  EXPECT_EQ(error_with(patch("a", "0x80010002")),
            prefix() + "recompiler patch 'a' address 0x80010002 is not instruction-aligned");
  EXPECT_EQ(error_with(patch("a", "0x80010000") + patch("a", "0x80010004")),
            prefix() + "duplicate [[recompiler.patch]] id 'a'");
  // Without their segment bits both addresses are 0x00010000. The next check does the same with a
  // KSEG1 and a KSEG0 address, neither of them written in physical form.
  EXPECT_EQ(error_with(patch("a", "0x80010000") + patch("b", "0x00010000")),
            prefix() + "duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)");
  EXPECT_EQ(error_with(patch("a", "0xA0010000") + patch("b", "0x80010000")),
            prefix() + "duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)");
}

TEST_F(GameToml, FunctionLists) {
  // These keys come before [data_shards], so they still belong to [recompiler]. Order and repeats
  // are kept on loading, and the switch without a list of its own copies hot_funcs.
  GameConfig c = load_with("hot_funcs = [\"0x80010000\", \"0x80010000\", \"80020000\"]\nload_charge_batch = true\n"
                           "[data_shards]\nfuncs = [\"1\", \"1\"]\n");
  EXPECT_EQ(c.hot_funcs, (std::vector<std::uint32_t>{0x80010000, 0x80010000, 0x80020000}));
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
  EXPECT_EQ(c.data_shard_funcs, (std::vector<std::uint32_t>{1, 1}));

  // With the switch on, an empty list counts as no list and hot_funcs is used. With it off, as in
  // the next load, the list stays empty.
  c = load_with("hot_funcs = [\"5\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n");
  EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<std::uint32_t>{5}));
  c = load_with("hot_funcs = [\"5\"]\nload_charge_batch_funcs = []\n");
  EXPECT_TRUE(c.load_charge_batch_funcs.empty());
  EXPECT_EQ(error_with("mod_function_entry_funcs = [\"q\"]\n"),
            "config field 'recompiler.mod_function_entry_funcs': expected hex string, got 'q' (stoul)");
}

TEST_F(GameToml, NetplayTable) {
  GameConfig c = load_with("[netplay]\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 1000\n"
                           "required_disc_fp = \"ABC\"\nrequired_disc_fps = [\"DEF\"]\n"
                           "local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n");
  EXPECT_TRUE(c.require_cue);
  EXPECT_EQ(c.required_tracks, 3);
  EXPECT_TRUE(c.has_required_leadout_lba);
  EXPECT_EQ(c.required_leadout_lba, 1000u);
  // The disc fingerprints and both viewport words are turned to lower case on loading.
  EXPECT_EQ(c.required_disc_fp, "abc");
  EXPECT_EQ(c.required_disc_fps, std::vector<std::string>{"def"});
  EXPECT_EQ(c.local_viewport, "vertical_split");
  EXPECT_EQ(c.local_viewport_aspect, "adaptive");

  // The word is lowered before it is checked, so the message quotes 'horizontal' although the file
  // says "Horizontal".
  EXPECT_EQ(error_with("[netplay]\nlocal_viewport = \"Horizontal\"\n"),
            "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'");
  EXPECT_EQ(error_with("[netplay]\nlocal_viewport_aspect = \"16:9\"\n"),
            "[netplay] local_viewport_aspect requires local_viewport");
  // local_viewport is missing here too, but the aspect's own value is checked first, so the
  // message is about 4:3.
  EXPECT_EQ(error_with("[netplay]\nlocal_viewport_aspect = \"4:3\"\n"),
            "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'");
}

TEST_F(GameToml, VsyncQueryTable) {
  // Holds four of the five keys that must appear together. The first check loads it as it stands
  // to get the error, and later ones add timer1_cache_addr.
  const std::string five =
      "func = \"0x80010000\"\ncounter_addr = \"1\"\ngpustat_ptr_addr = \"2\"\ntimer1_ptr_addr = \"3\"\n";
  EXPECT_EQ(error_with("[load_accel.vsync_query]\n" + five),
            prefix() +
                "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                "timer1_cache_addr must be set together");
  // With none of the five keys set the table is accepted, but its event horizon sites are dropped.
  GameConfig c = load_with("[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\n");
  EXPECT_TRUE(c.event_horizon_sites.empty());
  c = load_with("[load_accel.vsync_query]\n" + five + "timer1_cache_addr = \"4\"\n");
  EXPECT_EQ(c.func, 0x80010000u);
  EXPECT_EQ(c.timer1_cache_addr, 4u);
  EXPECT_TRUE(c.event_horizon_sites.empty());
  c = load_with("[load_accel.vsync_query]\n" + five +
                "timer1_cache_addr = \"4\"\nevent_horizon_sites = [\"8\", \"8\"]\nevent_horizon_extra_sites = "
                "[\"9\"]\nevent_horizon_any = true\n");
  // Repeats are kept here, as in the function lists.
  EXPECT_EQ(c.event_horizon_sites, (std::vector<std::uint32_t>{8, 8}));
  EXPECT_EQ(c.event_horizon_extra_sites, (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(c.event_horizon_any);
}

TEST_F(GameToml, FirstErrorInTableOrderWins) {
  // The file lacks the layout keys and the [recompiler] table and has a negative debug port. The
  // layout is checked first, so that is the error reported; moving the checks would change the
  // message.
  write_file(toml_path(), "[game]\nname = \"x\"\nexe = \"a\"\n[runtime]\ndebug_port = -1\n");
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
}

TEST_F(GameToml, InvalidUtf8IsASyntaxError) {
  // The offset counts from 0: "[game]" and its newline take bytes 0 to 6, "name = '" takes 7 to
  // 14, a and b are 15 and 16, and the bad byte is 17.
  write_file(toml_path(), "[game]\nname = 'ab\xff'\n");
  EXPECT_EQ(error_of([&] { load_game_config(toml_path()); }),
            "TOML syntax error in " + toml_path().string() + ": invalid UTF-8 at byte 17");
}

TEST_F(GameToml, DeeplyNestedFileIsRefusedNotCrashing) {
  // A parser that recurses once per bracket could run out of stack here, which no handler can
  // catch, so the nesting must end in an ordinary exception.
  write_file(toml_path(), "x = " + std::string(100000, '['));
  const std::string e = error_of([&] { load_game_config(toml_path()); });
  EXPECT_EQ(e.rfind("TOML syntax error in " + toml_path().string() + ": ", 0), 0u) << e;
  // Dotted keys nest as well: this one has 100001 parts without a single bracket. Any exception
  // will do, as the wording is not fixed.
  std::string key = "k";
  for (int i = 0; i < 100000; ++i) key += ".k";
  write_file(toml_path(), key + " = 1\n");
  EXPECT_NE(error_of([&] { load_game_config(toml_path()); }), "<no exception>");
}

// The game-specific card unstick is off unless the game's configuration switches it on.
TEST_F(GameToml, CardUnstickIsOffUnlessSwitchedOn) {
  EXPECT_FALSE(load_with("").runtime.card_unstick);
  EXPECT_TRUE(load_with("[runtime]\ncard_unstick = true\n").runtime.card_unstick);
}
