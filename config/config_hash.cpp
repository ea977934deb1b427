// The overlay code-generation configuration hash: one number that changes exactly when a
// game.toml setting would change the code generated for overlays, and not when the file merely
// lists the same sites in another order.
#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace VantrelV4 {

namespace {

// Drops the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;

// 32-bit FNV-1a.
struct ConfigHash {
  std::uint32_t state = 0x811C9DC5u;

  void byte(std::uint8_t b) { state = (state ^ b) * 0x01000193u; }
  // The closing zero byte is hashed too, so a tag cannot merge with what follows it.
  void tag(const char *t) {
    for (; *t; ++t) byte(static_cast<std::uint8_t>(*t));
    byte(0);
  }
  void u32(std::uint32_t v) {
    // Low byte first on every host: 0x12345678 feeds 78, 56, 34, 12.
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void boolean(bool b) { u32(b ? 1u : 0u); }
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }

  // A site list: a set, so neither order nor repetition in the file matters.
  void words(const char *t, std::vector<std::uint32_t> list) {
    // The list is taken by value, so sorting leaves the configuration untouched. The count goes in
    // before the values to mark where the list ends: {5, 3, 5} feeds 2, 3, 5 after the tag.
    tag(t);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    count(list.size());
    for (std::uint32_t v : list) u32(v);
  }
};

}  // namespace

// Feeds the settings in a fixed sequence. The tags, their order and the field order are part of
// the result, so changing any of them changes the hash of an unchanged game.toml. Word lists are
// hashed with addresses as written; only patch addresses are masked.
std::uint32_t overlay_codegen_config_hash(const GameConfig &c) {
  ConfigHash h;
  h.tag("vantrel-overlay-config-v1");
  h.words("sprite_tag_funcs", c.sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  const std::pair<const char *, const std::vector<std::uint32_t> *> cull_lists[] = {
      {"cull_bias", &c.bias_sites},           {"cull_range", &c.range_sites},
      {"cull_a1", &c.a1_sites},               {"cull_screen_x", &c.screen_x_sites},
      {"cull_slti", &c.slti_sites},           {"cull_slti_lower", &c.slti_lower_sites},
      {"cull_bltz", &c.bltz_sites},           {"cull_negsub", &c.negsub_sites},
      {"cull_vxrange", &c.vxrange_sites},     {"cull_depth", &c.depth_sites},
      {"cull_plane_nx", &c.plane_nx_sites},   {"cull_xclip_load", &c.xclip_load_sites},
      {"cull_nclip_keep", &c.nclip_keep_sites}, {"cull_nclip_exact", &c.nclip_exact_sites},
      {"cull_branch_keep", &c.branch_keep_sites},
  };
  for (const auto &[t, list] : cull_lists) h.words(t, *list);
  h.words("cull_w_imms", c.screen_w_imms);
  h.words("cull_h_imms", c.screen_h_imms);
  h.words("backdrop_x", c.x_sites);
  h.words("backdrop_unsquash", c.unsquash_funcs);

  h.tag("flags");
  h.boolean(c.auto_screen_x);
  h.boolean(c.auto_backdrop);
  h.u32(c.bg2d_init_func);
  h.u32(static_cast<std::uint32_t>(c.guard_pixels));
  h.u32(static_cast<std::uint32_t>(c.activation_guard_pixels));

  // Record lists keep repeated records: each one is a separate hook in the generated code.
  auto bounds = c.signed_x_bound;
  // Sorts a copy by both hashed fields. Records that compare equal are then identical, so the
  // order std::sort leaves them in cannot show in the hash.
  std::sort(bounds.begin(), bounds.end(), [](const auto &a, const auto &b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.tag("signed_x_bounds");
  h.count(bounds.size());
  for (const auto &s : bounds) {
    h.u32(s.address);
    h.u32(s.expected);
  }

  auto keep = c.cull_keep;
  // The result is part of the key because it is hashed too; two records differing only there would
  // otherwise have no fixed order.
  std::sort(keep.begin(), keep.end(), [](const auto &a, const auto &b) {
    return std::tie(a.address, a.expected, a.result) < std::tie(b.address, b.expected, b.result);
  });
  h.tag("cull_keep");
  h.count(keep.size());
  for (const auto &s : keep) {
    h.u32(s.address);
    h.u32(s.expected);
    h.u32(s.result);
  }

  auto angle = c.cull_angle;
  std::sort(angle.begin(), angle.end(), [](const auto &a, const auto &b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.tag("cull_angle");
  h.count(angle.size());
  for (const auto &s : angle) {
    h.u32(s.address);
    h.u32(s.expected);
  }

  auto cone = c.aspect_cone_sites;
  std::sort(cone.begin(), cone.end(), [](const auto &a, const auto &b) {
    return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
  });
  h.tag("aspect_cone");
  h.count(cone.size());
  for (const auto &s : cone) {
    h.u32(s.address);
    h.u32(s.expected);
    h.u32(s.cosine_threshold);
    h.u32(static_cast<std::uint32_t>(s.object_reg));
    h.u32(static_cast<std::uint32_t>(s.x_reg));
    h.u32(static_cast<std::uint32_t>(s.z_reg));
    h.u32(static_cast<std::uint32_t>(s.y_reg));
    h.boolean(s.queue_guard);
  }
  // These eight values and the nine array entries after them need no count, as their number is
  // fixed; their order here is what identifies them.
  for (std::uint32_t v : {c.forward_addr, c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg,
                          c.hysteresis_pixels, c.queue_reserve})
    h.u32(v);
  for (const auto *arr : {&c.queue_count_addrs, &c.queue_capacities, &c.queue_type_masks})
    for (std::uint32_t v : *arr) h.u32(v);

  // A patch is one site whatever segment its address is written in.
  auto patches = c.patches;
  // The mask is needed in the ordering as well as in the hash: otherwise 0xA0010000 would sort
  // after 0x80020000 but 0x80010000 before it, and the same patches would hash differently. The id
  // and note are left out, so renaming a patch keeps the hash.
  std::sort(patches.begin(), patches.end(), [](const RecompilerPatch &a, const RecompilerPatch &b) {
    return std::make_tuple(a.address & kPhysicalMask, a.expected, a.replacement) <
           std::make_tuple(b.address & kPhysicalMask, b.expected, b.replacement);
  });
  h.tag("instruction_patches");
  h.count(patches.size());
  for (const RecompilerPatch &p : patches) {
    h.u32(p.address & kPhysicalMask);
    h.u32(p.expected);
    h.u32(p.replacement);
  }

  h.tag("load_charge_batch");
  h.boolean(c.load_charge_batch);
  auto batch = c.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  // An empty list still feeds its count, as four zero bytes.
  h.count(batch.size());
  for (std::uint32_t v : batch) h.u32(v);
  return h.state;
}

}  // namespace VantrelV4
