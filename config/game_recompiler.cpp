// [recompiler], its [[recompiler.patch]] entries, [data_shards] and the generator's function
// lists. Inside the runtime only the patches and three of the lists matter, and only through
// the overlay configuration hash; the rest is validated so a broken file does not start.
#include <set>

#include "config/game_toml_read.h"

namespace VantrelV4 {

namespace {

// Reads the recompiler settings, the patch list and the function address lists into GameConfig,
// failing on the first bad entry. The main reader requires the [recompiler] block and finishes by
// collecting the patches. It needs the executable's name as written, so the game table has to be
// read before it. The function-list reader looks the block up without testing for it, and so
// relies on the main reader having run first.
void read_patches(const toml::value &rc, GameConfig &cfg) {
  if (!rc.contains("patch")) return;
  std::set<std::string> seen_ids;
  std::set<std::uint32_t> seen_physical;
  for (const toml::value &entry : toml::find<toml::array>(rc, "patch")) {
    RecompilerPatch p;
    p.id = toml::find<std::string>(entry, "id");
    p.address = toml_hex32(entry, "address", "recompiler.patch.address");
    p.expected = toml_hex32(entry, "expected", "recompiler.patch.expected");
    p.replacement = toml_hex32(entry, "replacement", "recompiler.patch.replacement");
    toml_get_opt(entry, "note", p.note);
    if (p.id.empty()) config_fail("recompiler.patch.id must not be empty");
    // MIPS instructions are four bytes wide and aligned, so 0x80010002 cannot be a patch site.
    if (p.address % 4 != 0)
      config_fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                  config_path_text(cfg), p.id, p.address);
    // insert().second is false when the id was already there, so the lookup and the recording are
    // one step.
    if (!seen_ids.insert(p.id).second)
      config_fail("{}: duplicate [[recompiler.patch]] id '{}'", config_path_text(cfg), p.id);
    // Duplicates are judged on the masked address: 0x80010000 and 0xA0010000 name the same RAM
    // word. The patch itself keeps the address as written.
    const std::uint32_t physical = p.address & kPhysicalMask;
    if (!seen_physical.insert(physical).second)
      config_fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                  config_path_text(cfg), physical);
    cfg.patches.push_back(std::move(p));
  }
}

}  // namespace

void read_recompiler_table(const toml::value &doc, GameConfig &cfg, const std::string &exe_as_written) {
  if (!doc.contains("recompiler")) config_fail("{}: missing [recompiler] block", config_path_text(cfg));
  const toml::value &rc = toml::find(doc, "recompiler");
  if (!rc.contains("seeds")) config_fail("{}: [recompiler] missing 'seeds' field", config_path_text(cfg));
  cfg.seeds = config_project_path(cfg, toml::find<std::string>(rc, "seeds"));

  // One scratch string serves both optional paths, and is used only right after a read that found
  // its key.
  std::string text;
  if (toml_get_opt(rc, "bios_thunks", text)) cfg.bios_thunks = config_project_path(cfg, text);
  if (toml_get_opt(rc, "bios_config", text)) cfg.bios_config = config_project_path(cfg, text);
  // The default folder is resolved against the project in the same way as a written one.
  std::string out_dir = "generated";
  toml_get_opt(rc, "out_dir", out_dir);
  cfg.out_dir = config_project_path(cfg, out_dir);
  toml_get_opt(rc, "strict", cfg.strict);
  toml_get_opt(rc, "discovery", cfg.discovery);
  // The check also covers the value cfg.discovery already held when the key is absent.
  if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
    config_fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", config_path_text(cfg));

  // A written out_stem is taken as it is; only the derived one loses its .bin or .exe ending, so
  // build/GAME.EXE gives GAME.
  if (!toml_get_opt(rc, "out_stem", cfg.out_stem)) {
    // The last component of the executable's name as written; a trailing slash leaves none.
    const std::size_t slash = exe_as_written.find_last_of('/');
    const std::string last = slash == std::string::npos ? exe_as_written : exe_as_written.substr(slash + 1);
    cfg.out_stem = derive_out_stem(last);
  }
  read_patches(rc, cfg);
}

void read_function_lists(const toml::value &doc, GameConfig &cfg) {
  if (doc.contains("data_shards")) {
    const toml::value &ds = toml::find(doc, "data_shards");
    if (ds.contains("funcs")) cfg.data_shard_funcs = toml_hex_list(ds, "funcs", "data_shards.funcs");
  }
  const toml::value &rc = toml::find(doc, "recompiler");
  if (rc.contains("mod_function_entry_funcs"))
    cfg.mod_function_entry_funcs =
        toml_hex_list(rc, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
  if (rc.contains("hot_funcs")) cfg.hot_funcs = toml_hex_list(rc, "hot_funcs", "recompiler.hot_funcs");
  toml_get_opt(rc, "load_charge_batch", cfg.load_charge_batch);
  if (rc.contains("load_charge_batch_funcs"))
    cfg.load_charge_batch_funcs =
        toml_hex_list(rc, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
  // Batching that is switched on without functions of its own, or with an empty list, uses the hot
  // functions. This has to follow the reading of hot_funcs, or the copy would miss them.
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
    cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

}  // namespace VantrelV4
