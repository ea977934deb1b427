/*
 * Fixes what goes into overlay_codegen_config_hash and in what form. The first test rebuilds the
 * hash of a default GameConfig byte by byte through a local hasher, which pins the tag names,
 * their order and the width of the counts. The other tests hash pairs of configurations that
 * differ in one respect, and so separate order, repeats, address aliases and descriptive text from
 * the values that must change the result.
 */
#include "config/game_config.h"

#include <gtest/gtest.h>

using namespace VantrelV4;

namespace {

RecompilerPatch patch(std::uint32_t address, std::uint32_t replacement, const char *id = "p", const char *note = "") {
  RecompilerPatch p;
  p.id = id;
  p.address = address;
  p.expected = 0x24020001;
  p.replacement = replacement;
  p.note = note;
  return p;
}

// FNV-1a-32 of the bytes fed, written out independently of the implementation.
struct Feed {
  // The 32-bit FNV-1a offset basis. b() XORs before it multiplies, and swapping the two would give
  // FNV-1 instead.
  std::uint32_t h = 0x811C9DC5u;
  void b(std::uint8_t x) { h = (h ^ x) * 0x01000193u; }
  // The terminating zero is fed as well, so a tag cannot merge with the bytes that follow it.
  void tag(const char *t) {
    for (; *t; ++t) b(static_cast<std::uint8_t>(*t));
    b(0);
  }
  // Feeds the least significant byte first on any host: 320 goes in as 40 01 00 00.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

}  // namespace

TEST(ConfigHash, DefaultConfigFeedsEveryTag) {
  Feed f;
  f.tag("vantrel-overlay-config-v1");
  for (const char *t : {"sprite_tag_funcs", "mod_function_entry_funcs", "cull_bias", "cull_range", "cull_a1",
                        "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub", "cull_vxrange",
                        "cull_depth", "cull_plane_nx", "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact",
                        "cull_branch_keep"}) {
    f.tag(t);
    // An empty list still feeds its tag and a count of 0, so its place in the sequence stays
    // marked.
    f.u32(0);
  }
  f.tag("cull_w_imms");
  // A filled list feeds its count, then its values in ascending order. The comma operator runs
  // left to right, which guarantees the feeding order.
  f.u32(2), f.u32(320), f.u32(321);
  f.tag("cull_h_imms");
  f.u32(2), f.u32(224), f.u32(241);
  f.tag("backdrop_x"), f.u32(0);
  f.tag("backdrop_unsquash"), f.u32(0);
  f.tag("flags");
  for (int i = 0; i < 5; ++i) f.u32(0);
  for (const char *t : {"signed_x_bounds", "cull_keep", "cull_angle"}) f.tag(t), f.u32(0);
  f.tag("aspect_cone");
  f.u32(0);
  for (int i = 0; i < 17; ++i) f.u32(0);
  f.tag("instruction_patches"), f.u32(0);
  f.tag("load_charge_batch"), f.u32(0), f.u32(0);
  EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), f.h);
}

TEST(ConfigHash, ListsAreSets) {
  GameConfig a, b;
  a.bias_sites = {0x80010000, 0x80010010, 0x80010020};
  // Another order, with 0x80010000 given twice; as a set it is still the three addresses in a.
  b.bias_sites = {0x80010020, 0x80010000, 0x80010010, 0x80010000};
  a.sprite_tag_funcs = {1, 2};
  b.sprite_tag_funcs = {2, 1, 2};
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // The same values in a different list are a different configuration.
  GameConfig c = a;
  c.range_sites = c.bias_sites;
  c.bias_sites.clear();
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(c));
}

TEST(ConfigHash, RecordListsCountRepeats) {
  GameConfig a, b;
  a.load_charge_batch_funcs = {1, 2};
  // Here a repeat counts: {2, 1, 2} is three records against two, while {2, 1} below differs just
  // in order and hashes the same.
  b.load_charge_batch_funcs = {2, 1, 2};
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  b.load_charge_batch_funcs = {2, 1};
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));

  GameConfig s1, s2;
  s1.signed_x_bound = {{0x80010000, 0x3C010000}};
  s2.signed_x_bound = {{0x80010000, 0x3C010000}, {0x80010000, 0x3C010000}};
  EXPECT_NE(overlay_codegen_config_hash(s1), overlay_codegen_config_hash(s2));
}

TEST(ConfigHash, PatchesByPhysicalWord) {
  GameConfig base;
  base.patches = {patch(0x80010000, 0x11, "a", "first"), patch(0x80010004, 0x22, "b")};
  const std::uint32_t h = overlay_codegen_config_hash(base);

  GameConfig kuseg = base;
  // 0x00010000 and 0x80010000 are the KUSEG and KSEG0 views of one physical word.
  kuseg.patches[0].address = 0x00010000;
  EXPECT_EQ(overlay_codegen_config_hash(kuseg), h);

  GameConfig renamed = base;
  renamed.patches[0].id = "other";
  renamed.patches[0].note = "changed";
  // Id, note and order all change at once, so one equality shows that none of them reaches the
  // hash.
  std::swap(renamed.patches[0], renamed.patches[1]);
  EXPECT_EQ(overlay_codegen_config_hash(renamed), h);

  GameConfig replaced = base;
  replaced.patches[0].replacement = 0x12;
  EXPECT_NE(overlay_codegen_config_hash(replaced), h);
}

TEST(ConfigHash, MembersOutsideTheHashDoNotMatter) {
  GameConfig a;
  GameConfig b;
  b.name = "other";
  // Setting hot_funcs directly leaves load_charge_batch_funcs empty, and it is that second list
  // that is hashed.
  b.hot_funcs = {1, 2, 3};
  b.runtime.overlay_cache = true;
  b.runtime.debug_port = 99;
  b.native_wide = false;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // Added on top of the ignored changes, so this member alone must cause the difference.
  b.bg2d_init_func = 1;
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}
