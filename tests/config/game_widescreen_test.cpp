// game.toml's [widescreen] tables: defaults, accepted values and every refusal message.
#include <string>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace config_test;
using namespace VantrelV4;

namespace {

// Every load writes game.toml in the fixture's own TempDir, and gtest builds a new fixture for
// each test, so no settings carry over between tests. Within one test the same file is written
// again by each load.
class WidescreenToml : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir.path() / ".git"); }
  fs::path toml_path() const { return dir.path() / "game.toml"; }
  // The text in rest follows an open [recompiler] table, so it has to begin with a table header of
  // its own; a bare key at its start would belong to [recompiler]. The fixed part supplies the
  // [game] keys, which leaves a case free to hold only the tables it is about.
  GameConfig load(const std::string &rest) {
    write_file(toml_path(),
               "[game]\nname = \"Castavel\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
               "[recompiler]\nseeds = \"seeds.txt\"\n" +
                   rest);
    return load_game_config(toml_path());
  }
  // Drops the loaded config and hands back the text that error_of takes from the exception, so a
  // refusal can be compared as a plain string.
  std::string error(const std::string &rest) {
    return error_of([&] { load(rest); });
  }
  std::string path() const { return toml_path().string(); }
  TempDir dir;
};

// A full aspect_cone table without its sites, which is itself a refusal. The table is still open
// at the end of the text, so a test can append further keys such as queue_reserve before it adds a
// sites header. The masks are hex: 0x3, 0xC and 0x30 take bits 0-1, 2-3 and 4-5, so none overlap.
const char *kCone =
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80001000\"\nobject_type_offset = 4\nobject_reg = 4\n"
    "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_count_addrs = [\"0x80002000\", \"0x80002002\", \"0x80002004\"]\n"
    "queue_capacities = [10, 20, 30]\nqueue_type_masks = [\"3\", \"C\", \"30\"]\n";

}  // namespace

TEST_F(WidescreenToml, DefaultsWithoutTheTable) {
  // With nothing after [recompiler], the values below are the loader's own and not parsed ones.
  const GameConfig c = load("");
  EXPECT_TRUE(c.native_wide);
  EXPECT_TRUE(c.offer);
  EXPECT_FALSE(c.hud_sprt_squash);
  EXPECT_EQ(c.sprite_anchor_addr, 0u);
  EXPECT_EQ(c.screen_w_imms, (std::vector<std::uint32_t>{320, 321}));
  EXPECT_EQ(c.screen_h_imms, (std::vector<std::uint32_t>{224, 241}));
  EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
  EXPECT_EQ(c.bg2d_ring_cols, 64u);
  EXPECT_EQ(c.bg2d_packet_cap, 1000u);
}

TEST_F(WidescreenToml, AcceptedValues) {
  // Many entries sit on an edge: the edge scale is at its upper limit of 400, the angle word
  // 0x240203FF is ADDIU with immediate 0x3FF = 1023, and the keep word 0x0000002B is a bare SLTU.
  // Each must pass without a refusal, since one exception would fail the whole test.
  const GameConfig c = load(
      "[widescreen]\nsprite_tag_funcs = [\"80012345\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
      "gameplay_state_addr = \"0x80010000\"\ngameplay_state_values = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\","
      "\"8\",\"9\",\"A\",\"B\",\"C\",\"D\",\"E\",\"F\",\"10\",\"11\",\"12\",\"13\",\"14\"]\n"
      "nw_textured_edge_scale = 400\nnative_wide = false\n"
      "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"0x3C1FFFFF\"\n"
      "[widescreen.cull]\nscreen_w_imms = [\"140\"]\nscreen_h_imms = []\nbias_sites = [\"80030000\", \"80030000\"]\n"
      "[[widescreen.cull.keep]]\naddress = \"0x80040001\"\nexpected = \"0x0000002B\"\nresult = 1\n"
      "[[widescreen.cull.angle]]\naddress = \"0x80040004\"\nexpected = \"0x240203FF\"\n"
      "[widescreen.bg2d]\nring_cols = 32\nlayer_base = \"0\"\nlayer_count = 4294967295\n"
      "[widescreen.dome]\ncall_sites = []\n" +
      std::string(kCone) +
      "hysteresis_pixels = \"12\"\n[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80050000\"\n"
      "expected = \"0x28A20100\"\n");
  // The list is hex and runs from "1" to "14", which is 0x14 = 20 entries.
  EXPECT_EQ(c.gameplay_state_values.size(), 20u);
  EXPECT_FALSE(c.native_wide);
  EXPECT_EQ(c.signed_x_bound.size(), 1u);
  // "140" is read as hex without a prefix. The given list replaces the default pair 320 and 321
  // instead of adding to it.
  EXPECT_EQ(c.screen_w_imms, (std::vector<std::uint32_t>{0x140}));
  // An empty list counts as given, so the defaults 224 and 241 do not come back.
  EXPECT_TRUE(c.screen_h_imms.empty());
  // The same address twice is kept here, unlike in signed_x_bound and cull.keep, where a repeat is
  // refused.
  EXPECT_EQ(c.bias_sites.size(), 2u);
  EXPECT_EQ(c.cull_keep.at(0).result, 1u);
  EXPECT_EQ(c.bg2d_ring_cols, 32u);
  // An explicit zero is a value of its own and does not fall back to the default 0x800971F8.
  EXPECT_EQ(c.bg2d_layer_base, 0u);
  // The largest 32-bit value; one more is refused in the test below.
  EXPECT_EQ(c.bg2d_layer_count, 4294967295u);
  EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(c.hysteresis_pixels, 0u);  // a string counts as missing
  // Stops the test here if the site is absent, because the next checks index the vector.
  ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
  EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 0x100u);  // the SLTI immediate
  EXPECT_EQ(c.aspect_cone_sites[0].x_reg, 5);                  // the table's register
}

// Each text breaks one rule, and the whole message must match, so a changed word or a different
// order of checks shows up here.
TEST_F(WidescreenToml, Refusals) {
  // Most messages start with the file's full path, which is only known at run time. The
  // bg2d.ring_cols and layer_count messages come without it.
  const std::string p = path() + ": ";
  // Ends before the expected key so that each case can append the instruction word it needs.
  const std::string cone_site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80050000\"\n";
  struct Case {
    std::string toml, message;
  };
  // Addresses are compared without their segment bits: 0x80020000 and 0x00020000 are duplicates,
  // and the message names the second as written. The numeric cases lie just outside a limit:
  // 0x24020400 carries immediate 1024, and a queue_reserve of 10 equals the smallest capacity.
  // Word 0x00A2102B is SLTU and fails on its kind, while 0x00A2102A is SLT, which has no immediate
  // to supply a cosine_threshold.
  const Case cases[] = {
      {"[widescreen]\nsprite_tag_funcs = [\"80012345\"]\nsprite_anchor_addr = \"0\"\n",
       p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"[widescreen]\ngameplay_state_addr = \"80010000\"\n",
       p + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {"[widescreen]\ngameplay_state_addr = \"80010000\"\ngameplay_state_values = []\n",
       p + "[widescreen] gameplay_state_values must not be empty"},
      {"[widescreen]\nnw_left_hud_packet_lo = \"10\"\n",
       p + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {"[widescreen]\nnw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n",
       p + "[widescreen] nw_left_hud_packet range is empty or reversed"},
      {"[widescreen]\nnw_textured_edge_scale = 99\n", p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"[widescreen]\nnw_textured_edge_scale = 401\n", p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"0x24020001\"\n",
       p + "[[widescreen.signed_x_bound]] expected must be LUI"},
      {"[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"0x3C010000\"\n"
       "[[widescreen.signed_x_bound]]\naddress = \"0x00020000\"\nexpected = \"0x3C010000\"\n",
       p + "duplicate [[widescreen.signed_x_bound]] address 0x00020000"},
      {"[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x24020001\"\nresult = 1\n",
       p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {"[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x28020001\"\nresult = 2\n",
       p + "[[widescreen.cull.keep]] result must be 0 or 1"},
      {"[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x28020001\"\nresult = 1\n"
       "[[widescreen.cull.keep]]\naddress = \"0xA0040000\"\nexpected = \"0x28020001\"\nresult = 0\n",
       p + "duplicate [[widescreen.cull.keep]] address 0xA0040000"},
      {"[[widescreen.cull.angle]]\naddress = \"0x80040004\"\nexpected = \"0x24020400\"\n",
       p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"[[widescreen.cull.angle]]\naddress = \"0x80040006\"\nexpected = \"0x24020100\"\n",
       p + "cull-angle address 0x80040006 is not instruction-aligned"},
      {"[widescreen.cull]\nguard_pixels = -1\n", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nactivation_guard_pixels = 257\n",
       p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {std::string(kCone), p + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
      {std::string(kCone) + "queue_reserve = 10\n" + cone_site + "expected = \"0x28A20100\"\n",
       p + "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
      {std::string(kCone) + cone_site + "expected = \"0x00A2102B\"\n",
       p + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {std::string(kCone) + cone_site + "expected = \"0x00A2102A\"\n",
       p + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
      {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {"[widescreen.bg2d]\nlayer_count = 4294967296\n", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
  };
  // The streamed toml tells which entry failed, as the loop goes on after a mismatch.
  for (const Case &c : cases) EXPECT_EQ(error(c.toml), c.message) << c.toml;

  // The queue masks must not share a bit.
  std::string overlap = kCone;
  // 0x6 shares bit 1 with the first mask 0x3. Searching with the quotes included hits just the
  // mask; if kCone no longer held "C", replace would throw out_of_range.
  overlap.replace(overlap.find("\"C\""), 3, "\"6\"");
  // The site is a valid one, so the masks are the only thing left to refuse.
  EXPECT_EQ(error(overlap + cone_site + "expected = \"0x28A20100\"\n"),
            p + "[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
}
