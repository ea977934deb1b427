// The [widescreen] table of game.toml and its sub-tables [widescreen.cull], [widescreen.bg2d],
// [widescreen.backdrop] and [widescreen.dome]: how the widescreen engine treats this game's
// drawing, which guest instructions cull against the 4:3 screen edges, and how its backgrounds
// are drawn wide. Every check fails at the first bad value, as the rest of game.toml does.
#include <set>

#include "config/game_toml_read.h"

namespace VantrelV4 {

namespace {

// Bits 31 to 26 of a MIPS instruction word, which pick the instruction or, when 0, hand the choice
// to funct_of. The site readers below compare these numbers with what each kind of site may hold:
// 0x3C020140 >> 26 gives 0x0F, which is LUI.
std::uint32_t opcode_of(std::uint32_t w) { return w >> 26; }
// Means something only when opcode_of gives 0; in other instructions these bits belong to an
// immediate or a jump target, so the callers test the opcode first.
std::uint32_t funct_of(std::uint32_t w) { return w & 0x3F; }
std::uint32_t rs_of(std::uint32_t w) { return (w >> 21) & 31; }
std::uint32_t shamt_of(std::uint32_t w) { return (w >> 6) & 31; }

// An absent key yields the fallback, while a value that is not a boolean throws through
// toml_get_opt. Since callers assign the result without a condition, the fallback given here
// replaces whatever the field held before.
bool get_bool(const toml::value &t, const char *key, bool fallback) {
  bool v = fallback;
  toml_get_opt(t, key, v);
  return v;
}

// A key read leniently: a value that is not an integer counts as missing.
std::int64_t lenient_int(const toml::value &t, const char *key, std::int64_t fallback) {
  if (!t.contains(key)) return fallback;
  const toml::value &v = toml::find(t, key);
  // A string or a float gives the fallback with no message, so hysteresis_pixels = "8" is read as
  // 0. Keys that must not be misread silently go through toml::find instead, which throws.
  return v.is_integer() ? v.as_integer() : fallback;
}

// Collects the LUI sites in file order. The expected word is checked here only for its instruction
// kind; it is stored with the address.
void read_signed_x_bound(const toml::value &ws, GameConfig &cfg) {
  if (!ws.contains("signed_x_bound")) return;
  std::set<std::uint32_t> seen;
  for (const toml::value &e : toml::find<toml::array>(ws, "signed_x_bound")) {
    WidescreenSignedBoundSite s;
    s.address = toml_hex32(e, "address", "widescreen.signed_x_bound.address");
    s.expected = toml_hex32(e, "expected", "widescreen.signed_x_bound.expected");
    if (opcode_of(s.expected) != 0x0F)
      config_fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", config_path_text(cfg));
    // Duplicates are found by physical address, so 0x80012340 and 0xA0012340 clash: both mask to
    // 0x00012340. The stored address keeps its top bits as written.
    if (!seen.insert(s.address & kPhysicalMask).second)
      config_fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", config_path_text(cfg), s.address);
    cfg.signed_x_bound.push_back(s);
  }
}

// Fills the fields of [widescreen] itself and checks the keys that depend on each other right
// after reading them. A failure throws at once and leaves cfg partly filled, so cfg must not be
// used after an exception.
void read_main_table(const toml::value &ws, GameConfig &cfg) {
  const std::string path = config_path_text(cfg);
  if (ws.contains("sprite_tag_funcs"))
    cfg.sprite_tag_funcs = toml_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
  if (ws.contains("sprite_anchor_addr"))
    cfg.sprite_anchor_addr = toml_hex32(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
  // Zero stands for "no anchor", so writing the anchor as 0 fails just as leaving it out does. An
  // empty function list needs no anchor.
  if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
    config_fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path);
  cfg.hud_sprt_squash = get_bool(ws, "hud_sprt_squash", false);
  cfg.auto_ui_squash = get_bool(ws, "auto_ui_squash", false);
  cfg.full_2d = get_bool(ws, "full_2d", false);
  cfg.gte_game_mode = get_bool(ws, "gte_game_mode", false);
  cfg.precise_nclip = get_bool(ws, "precise_nclip", false);

  const bool has_addr = ws.contains("gameplay_state_addr"), has_values = ws.contains("gameplay_state_values");
  if (has_addr) cfg.gameplay_state_addr = toml_hex32(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
  if (has_values)
    cfg.gameplay_state_values = toml_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
  // The pair is judged by which keys are present and not by their values, so an address of 0 still
  // counts as set. The emptiness check that follows can then rely on both keys being there.
  if (has_addr != has_values)
    config_fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path);
  if (has_values && cfg.gameplay_state_values.empty())
    config_fail("{}: [widescreen] gameplay_state_values must not be empty", path);

  // Unlike most switches here, this one is on unless the table turns it off; offer below works the
  // same way.
  cfg.native_wide = get_bool(ws, "native_wide", true);
  cfg.nw_hud_corners = get_bool(ws, "nw_hud_corners", false);
  const bool has_lo = ws.contains("nw_left_hud_packet_lo"), has_hi = ws.contains("nw_left_hud_packet_hi");
  if (has_lo) cfg.nw_left_hud_packet_lo = toml_hex32(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
  if (has_hi) cfg.nw_left_hud_packet_hi = toml_hex32(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
  if (has_lo != has_hi)
    config_fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path);
  // The bounds are compared as full 32-bit values, without kPhysicalMask, so both should be
  // written in the same segment. Equal bounds are refused too, because such a range counts as
  // empty.
  if (has_lo && cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
    config_fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path);

  cfg.nw_backdrop = get_bool(ws, "nw_backdrop", false);
  cfg.clear_reveal = get_bool(ws, "clear_reveal", false);
  cfg.nw_flat_backdrop = get_bool(ws, "nw_flat_backdrop", false);
  cfg.nw_phase_backdrop = get_bool(ws, "nw_phase_backdrop", false);
  cfg.nw_textured_edges = get_bool(ws, "nw_textured_edges", false);
  // Without the key the field keeps the value it came with, and that value goes through the same
  // check. 0 passes as a special case outside the range: 99 and 401 fail, 100 and 400 pass.
  toml_get_opt(ws, "nw_textured_edge_scale", cfg.nw_textured_edge_scale);
  const std::int32_t scale = cfg.nw_textured_edge_scale;
  if (scale != 0 && (scale < 100 || scale > 400))
    config_fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path);
  cfg.nw_full_mirror = get_bool(ws, "nw_full_mirror", false);
  read_signed_x_bound(ws, cfg);
  cfg.offer = get_bool(ws, "offer", true);
  cfg.offer_ultrawide = get_bool(ws, "offer_ultrawide", false);
  cfg.adaptive_view = get_bool(ws, "adaptive_view", false);
}

// Reads the compare instructions whose outcome is given in the file as result. That key is
// required: toml::find throws when it is missing.
void read_keep_sites(const toml::value &cull, GameConfig &cfg) {
  if (!cull.contains("keep")) return;
  std::set<std::uint32_t> seen;
  for (const toml::value &e : toml::find<toml::array>(cull, "keep")) {
    WidescreenCullKeepSite s;
    s.address = toml_hex32(e, "address", "widescreen.cull.keep.address");
    s.expected = toml_hex32(e, "expected", "widescreen.cull.keep.expected");
    const std::int64_t result = toml::find<std::int64_t>(e, "result");
    const std::uint32_t op = opcode_of(s.expected), fn = funct_of(s.expected);
    // SLTI is opcode 0x0A and SLTIU 0x0B. The register forms share opcode 0 and differ in the
    // function field, 0x2A for SLT and 0x2B for SLTU, so fn counts only when op is 0.
    if (!(op == 0x0A || op == 0x0B || (op == 0 && (fn == 0x2A || fn == 0x2B))))
      config_fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", config_path_text(cfg));
    if (static_cast<std::uint32_t>(result) > 1 || result < 0)
      config_fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", config_path_text(cfg));
    s.result = static_cast<std::uint32_t>(result);
    // The set is local to this reader, so an address may appear once here and again in another
    // list of the cull table without an error.
    if (!seen.insert(s.address & kPhysicalMask).second)
      config_fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", config_path_text(cfg), s.address);
    cfg.cull_keep.push_back(s);
  }
}

void read_angle_sites(const toml::value &cull, GameConfig &cfg) {
  if (!cull.contains("angle")) return;
  std::set<std::uint32_t> seen;
  for (const toml::value &e : toml::find<toml::array>(cull, "angle")) {
    WidescreenAngleSite s;
    s.address = toml_hex32(e, "address", "widescreen.cull.angle.address");
    s.expected = toml_hex32(e, "expected", "widescreen.cull.angle.expected");
    const std::uint32_t op = opcode_of(s.expected), imm = s.expected & 0xFFFF;
    // With register zero as the source, ADDI or ADDIU simply loads its immediate, so the word must
    // be a plain constant load. 0x24020100 passes: opcode 0x09, rs 0, immediate 256. A negative
    // immediate such as 0xFFFF reads as 65535 here and fails the upper bound.
    if (!((op == 0x08 || op == 0x09) && rs_of(s.expected) == 0 && imm >= 1 && imm <= 1023))
      config_fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                  config_path_text(cfg));
    // MIPS instructions are four bytes long and start on a multiple of four, so an address such as
    // 0x80012346 cannot name one.
    if (s.address % 4 != 0)
      config_fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", config_path_text(cfg), s.address);
    if (!seen.insert(s.address & kPhysicalMask).second)
      config_fail("{}: duplicate cull-angle address 0x{:08X}", config_path_text(cfg), s.address);
    cfg.cull_angle.push_back(s);
  }
}

// Must run before the array's values are used, because read_aspect_cone indexes its lists from 0
// to 2 without a bounds check. A missing key or a value that is not an array throws in toml::find.
std::uint32_t three_check(const toml::value &ac, const char *key, const GameConfig &cfg) {
  const auto &arr = toml::find<toml::array>(ac, key);
  if (arr.size() != 3)
    config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", config_path_text(cfg), key);
  return 3;
}

// Reads the settings shared by the whole cone test, then three parallel queue lists, then the
// sites. The four register keys of the table are required even when every site overrides them,
// since they serve as the defaults for the sites.
void read_aspect_cone(const toml::value &cull, GameConfig &cfg) {
  if (!cull.contains("aspect_cone")) return;
  const toml::value &ac = toml::find(cull, "aspect_cone");
  const std::string path = config_path_text(cfg);
  cfg.forward_addr = toml_hex32(ac, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
  const std::int64_t type_off = toml::find<std::int64_t>(ac, "object_type_offset");
  const std::int64_t regs[4] = {toml::find<std::int64_t>(ac, "object_reg"), toml::find<std::int64_t>(ac, "x_reg"),
                                toml::find<std::int64_t>(ac, "z_reg"), toml::find<std::int64_t>(ac, "y_reg")};
  const std::int64_t hyst = lenient_int(ac, "hysteresis_pixels", 0);
  const std::int64_t reserve = lenient_int(ac, "queue_reserve", 0);
  // The cast makes one comparison cover both ends: -1 becomes 18446744073709551615, which is above
  // 65535. The register, hysteresis and reserve checks below use the same trick.
  if (static_cast<std::uint64_t>(type_off) > 65535)
    config_fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", path);
  for (std::int64_t r : regs)
    if (static_cast<std::uint64_t>(r) > 31)
      config_fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", path);
  if (static_cast<std::uint64_t>(hyst) > 256 || static_cast<std::uint64_t>(reserve) > 256)
    config_fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", path);
  // A MIPS halfword access needs an even address. The queue count addresses are held to the same
  // rule further down.
  if (cfg.forward_addr & 1)
    config_fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", path);
  // The narrowing casts come after the range checks, so no value can lose bits or change sign on
  // the way into cfg.
  cfg.object_type_offset = static_cast<std::uint32_t>(type_off);
  cfg.object_reg = static_cast<std::uint32_t>(regs[0]);
  cfg.x_reg = static_cast<std::uint32_t>(regs[1]);
  cfg.z_reg = static_cast<std::uint32_t>(regs[2]);
  cfg.y_reg = static_cast<std::uint32_t>(regs[3]);
  cfg.hysteresis_pixels = static_cast<std::uint32_t>(hyst);
  cfg.queue_reserve = static_cast<std::uint32_t>(reserve);

  three_check(ac, "queue_count_addrs", cfg);
  const auto counts = toml_hex_list(ac, "queue_count_addrs", "widescreen.cull.aspect_cone.queue_count_addrs");
  three_check(ac, "queue_capacities", cfg);
  const auto caps = toml::find<std::vector<std::int64_t>>(ac, "queue_capacities");
  // Gives negative capacities their own message before the loop below applies the full range of 1
  // to 32767.
  for (std::int64_t c : caps)
    if (c < 0) config_fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, "queue_capacities");
  three_check(ac, "queue_type_masks", cfg);
  const auto masks = toml_hex_list(ac, "queue_type_masks", "widescreen.cull.aspect_cone.queue_type_masks");
  std::uint32_t seen_bits = 0;
  // Entry i of the three lists describes one queue, so the order in the file must agree across the
  // lists.
  for (int i = 0; i < 3; i++) {
    if (counts[i] & 1)
      config_fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", path);
    if (caps[i] < 1 || caps[i] > 32767)
      config_fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", path);
    // At least one place must remain once the reserve is taken off: with a capacity of 16, a
    // reserve of 15 passes and 16 fails. The check covers each queue in turn, so the smallest
    // capacity sets the limit.
    if (reserve >= caps[i])
      config_fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", path);
    // Each type bit may belong to one queue only. With masks 0x0F, 0xF0 and 0x10, seen_bits is
    // 0xFF when the third is tested, and the shared bit 0x10 makes it fail. A mask of 0 claims no
    // bit and passes.
    if (masks[i] & seen_bits) config_fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", path);
    seen_bits |= masks[i];
    cfg.queue_count_addrs[i] = counts[i];
    cfg.queue_capacities[i] = static_cast<std::uint32_t>(caps[i]);
    cfg.queue_type_masks[i] = masks[i];
  }

  if (!ac.contains("sites") || toml::find<toml::array>(ac, "sites").empty())
    config_fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", path);
  std::set<std::uint32_t> seen;
  for (const toml::value &e : toml::find<toml::array>(ac, "sites")) {
    WidescreenAspectConeSite s;
    s.address = toml_hex32(e, "address", "widescreen.cull.aspect_cone.sites.address");
    s.expected = toml_hex32(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
    const std::uint32_t op = opcode_of(s.expected);
    // An impossible threshold marks "not known yet". SLTI carries one in its immediate, so
    // 0x28420200 gives 512. SLT compares two registers and has none, so -1 stays and fails the
    // range check unless the site names a value.
    std::int64_t threshold = -1;
    if (op == 0x0A)
      threshold = s.expected & 0xFFFF;
    else if (!(op == 0 && funct_of(s.expected) == 0x2A && shamt_of(s.expected) == 0))
      config_fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path);
    // An explicit cosine_threshold wins over the immediate of an SLTI as well. One that is not an
    // integer is ignored, which leaves an SLT site at -1 and so refused.
    threshold = lenient_int(e, "cosine_threshold", threshold);
    if (threshold < 1 || threshold > 1023)
      config_fail("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)",
                  path);
    s.cosine_threshold = static_cast<std::uint32_t>(threshold);
    // The order object, x, z, y must match regs above and outs below, because the loop ties the
    // three together by index alone. Note that z comes before y; changing one list by itself would
    // swap registers without any error.
    const char *keys[4] = {"object_reg", "x_reg", "z_reg", "y_reg"};
    std::int32_t *outs[4] = {&s.object_reg, &s.x_reg, &s.z_reg, &s.y_reg};
    for (int k = 0; k < 4; k++) {
      std::int64_t r = regs[k];
      if (e.contains(keys[k])) r = toml::find<std::int64_t>(e, keys[k]);
      // The defaults passed this check already, so only a site's own override can fail it.
      if (static_cast<std::uint64_t>(r) > 31)
        config_fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, keys[k]);
      *outs[k] = static_cast<std::int32_t>(r);
    }
    // Sites are guarded unless they opt out one by one; the table has no common setting for this.
    s.queue_guard = get_bool(e, "queue_guard", true);
    if (s.address % 4 != 0)
      config_fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address);
    if (!seen.insert(s.address & kPhysicalMask).second)
      config_fail("{}: duplicate aspect-cone address 0x{:08X}", path, s.address);
    cfg.aspect_cone_sites.push_back(s);
  }
}

std::int32_t guard_value(const toml::value &cull, const char *key, const GameConfig &cfg) {
  std::int32_t v = 0;
  toml_get_opt(cull, key, v);
  // Through the unsigned cast a negative value becomes huge, so -1 is refused by the same
  // comparison as 257. An absent key gives 0, which is in range.
  if (static_cast<std::uint32_t>(v) > 256)
    config_fail("{}: [widescreen.cull] {} must be in [0, 256]", config_path_text(cfg), key);
  return v;
}

// Reads the plain address lists first, then the site tables that carry checks of their own, then
// the loose settings. With several mistakes in a file, the one reached first in this order is
// reported.
void read_cull_table(const toml::value &cull, GameConfig &cfg) {
  struct ListKey {
    const char *key;
    std::vector<std::uint32_t> GameConfig::*field;
  };
  // Each row ties a key to the GameConfig member that receives it, through a pointer to member. A
  // new plain list needs only a row here, and its error text follows from the key.
  static const ListKey lists[] = {
      {"bias_sites", &GameConfig::bias_sites},           {"range_sites", &GameConfig::range_sites},
      {"a1_sites", &GameConfig::a1_sites},               {"screen_x_sites", &GameConfig::screen_x_sites},
      {"slti_sites", &GameConfig::slti_sites},           {"slti_lower_sites", &GameConfig::slti_lower_sites},
      {"bltz_sites", &GameConfig::bltz_sites},           {"negsub_sites", &GameConfig::negsub_sites},
      {"vxrange_sites", &GameConfig::vxrange_sites},     {"depth_sites", &GameConfig::depth_sites},
      {"plane_nx_sites", &GameConfig::plane_nx_sites},   {"xclip_load_sites", &GameConfig::xclip_load_sites},
      {"nclip_keep_sites", &GameConfig::nclip_keep_sites}, {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
      {"branch_keep_sites", &GameConfig::branch_keep_sites},
  };
  for (const ListKey &l : lists)
    if (cull.contains(l.key)) cfg.*l.field = toml_hex_list(cull, l.key, std::string("widescreen.cull.") + l.key);
  read_keep_sites(cull, cfg);
  read_angle_sites(cull, cfg);
  read_aspect_cone(cull, cfg);
  cfg.guard_pixels = guard_value(cull, "guard_pixels", cfg);
  cfg.activation_guard_pixels = guard_value(cull, "activation_guard_pixels", cfg);
  // These values are hexadecimal strings like the address lists, not TOML integers: 320 is written
  // as "0x140".
  if (cull.contains("screen_w_imms"))
    cfg.screen_w_imms = toml_hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
  if (cull.contains("screen_h_imms"))
    cfg.screen_h_imms = toml_hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
  cfg.auto_screen_x = get_bool(cull, "auto_screen_x", false);
  cfg.auto_backdrop = get_bool(cull, "auto_backdrop", false);
}

// Leaves out untouched when the key is absent, so no bg2d site is required here. The key is also
// added to the context text, so an error can name the exact setting.
void bg2d_hex(const toml::value &t, const char *key, std::uint32_t &out) {
  if (t.contains(key)) out = toml_hex32(t, key, std::string("widescreen.bg2d.") + key);
}

void bg2d_int(const toml::value &t, const char *key, std::uint32_t &out) {
  if (!t.contains(key)) return;
  const std::int64_t v = toml::find<std::int64_t>(t, key);
  // Subtracting 1 in unsigned arithmetic folds zero into the refused range: 0 wraps to the largest
  // 64-bit value, 1 becomes 0 and passes, and 4294967295 becomes 0xFFFFFFFE, the last one
  // accepted. Negative values stay huge and fail too.
  if (static_cast<std::uint64_t>(v) - 1 > 0xFFFFFFFEull)
    config_fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
  out = static_cast<std::uint32_t>(v);
}

void read_bg2d_table(const toml::value &bg, GameConfig &cfg) {
  bg2d_hex(bg, "count_site", cfg.bg2d_count_site);
  bg2d_hex(bg, "startcol_site", cfg.bg2d_startcol_site);
  bg2d_hex(bg, "startx_site", cfg.bg2d_startx_site);
  bg2d_hex(bg, "stream_left_site", cfg.bg2d_stream_left_site);
  bg2d_hex(bg, "stream_right_site", cfg.bg2d_stream_right_site);
  bg2d_hex(bg, "bufbase_site", cfg.bg2d_bufbase_site);
  bg2d_hex(bg, "cap_site", cfg.bg2d_cap_site);
  bg2d_hex(bg, "layer_base", cfg.bg2d_layer_base);
  bg2d_hex(bg, "ring_base", cfg.bg2d_ring_base);
  bg2d_hex(bg, "map_size_addr", cfg.bg2d_map_size_addr);
  bg2d_hex(bg, "layer_stride_addr", cfg.bg2d_layer_stride_addr);
  bg2d_int(bg, "ring_cols", cfg.bg2d_ring_cols);
  bg2d_int(bg, "layer_count", cfg.bg2d_layer_count);
  bg2d_int(bg, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
  bg2d_int(bg, "packet_cap", cfg.bg2d_packet_cap);
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
  // fails. A count of 0 also passes, but bg2d_int refuses a written 0, so it can only be the
  // field's earlier value.
  if (cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) config_fail("widescreen.bg2d.ring_cols must be a power of two");
  bg2d_hex(bg, "init_func", cfg.bg2d_init_func);
}

}  // namespace

// Without a [widescreen] table cfg is left as it came, so the fallbacks in read_main_table apply
// only when the table exists, even if it is empty. Each sub-table is optional by itself, and an
// exception from any of them passes straight to the caller.
void read_widescreen_tables(const toml::value &doc, GameConfig &cfg) {
  if (!doc.contains("widescreen")) return;
  const toml::value &ws = toml::find(doc, "widescreen");
  read_main_table(ws, cfg);
  if (ws.contains("cull")) read_cull_table(toml::find(ws, "cull"), cfg);
  if (ws.contains("bg2d")) read_bg2d_table(toml::find(ws, "bg2d"), cfg);
  if (ws.contains("backdrop")) {
    const toml::value &bd = toml::find(ws, "backdrop");
    if (bd.contains("x_sites")) cfg.x_sites = toml_hex_list(bd, "x_sites", "widescreen.backdrop.x_sites");
    if (bd.contains("unsquash_funcs"))
      cfg.unsquash_funcs = toml_hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
  }
  if (ws.contains("dome")) {
    const toml::value &dome = toml::find(ws, "dome");
    if (dome.contains("call_sites")) cfg.call_sites = toml_hex_list(dome, "call_sites", "widescreen.dome.call_sites");
  }
}

}  // namespace VantrelV4
