// BIOS profile reader. A profile describes an image, not a preference, so it never carries a
// [runtime] block; the shared rules (project root, hexadecimal strings, the [recompiler] basics)
// are game.toml's.
#include "config/bios_profile.h"

#include "config/game_toml_read.h"
#include "config/bios_rom_path.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// Keeps the low 32 bits of a TOML integer, with no range check: 4294967297 becomes 1 and
// 4294967295 becomes -1.
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Relies on project_root being set, so load_bios_config fills it before any table is read. An
// absolute value replaces the root, because joining paths drops the left side when the right one
// is absolute.
fs::path project_path(const BiosProfile &p, const std::string &value) {
  return fs::absolute(p.project_root / value);
}

void read_program(const toml::value &doc, BiosProfile &p, std::string &rom_as_written) {
  const std::string where = p.config_path.string();
  // [program] wins when both tables are present, and [game] is then ignored.
  const char *table = doc.contains("program") ? "program" : (doc.contains("game") ? "game" : nullptr);
  if (!table) config_fail("{}: missing [program] (or [game]) block", where);
  const toml::value &prog = toml::find(doc, table);
  p.name = toml::find<std::string>(prog, "name");
  toml_get_opt(prog, "id", p.id);
  // The && tries 'exe' only when 'rom' is absent, so 'rom' wins when both are given.
  if (!toml_get_opt(prog, "rom", rom_as_written) && !toml_get_opt(prog, "exe", rom_as_written))
    config_fail("{}: [program] missing 'rom' or 'exe' field", where);
  // The resolver hands back its input when no file matches, so a missing image raises no error
  // here. rom_as_written keeps the user's spelling, since read_recompiler builds the output name
  // from it and not from the file found.
  p.rom = resolve_bios_rom(project_path(p, rom_as_written));
  p.load_address = toml_hex32(prog, "load_address", "program.load_address");
  // Needs load_address already read, as that is the entry point when entry_pc is left out.
  p.entry_pc = prog.contains("entry_pc") ? toml_hex32(prog, "entry_pc", "program.entry_pc") : p.load_address;
  p.text_size = toml_hex32(prog, "text_size", "program.text_size");
  if (prog.contains("image")) {
    const toml::value &img = toml::find(prog, "image");
    toml_get_opt(img, "sha256", p.sha256);
    toml_get_opt(img, "redistributable", p.redistributable);
  }
}

void read_recompiler(const toml::value &doc, BiosProfile &p, const std::string &rom_as_written) {
  const std::string where = p.config_path.string();
  if (!doc.contains("recompiler")) config_fail("{}: missing [recompiler] block", where);
  const toml::value &rc = toml::find(doc, "recompiler");
  if (!rc.contains("seeds")) config_fail("{}: [recompiler] missing 'seeds' field", where);
  p.seeds = project_path(p, toml::find<std::string>(rc, "seeds"));
  std::string out_dir = "generated";
  toml_get_opt(rc, "out_dir", out_dir);
  p.out_dir = project_path(p, out_dir);
  toml_get_opt(rc, "strict", p.strict);
  if (!toml_get_opt(rc, "out_stem", p.out_stem)) {
    // Without out_stem the name comes from the part after the last '/': bios/SCPH1001.BIN gives
    // SCPH1001.BIN, and derive_out_stem takes off the ending to leave SCPH1001.
    const std::size_t slash = rom_as_written.find_last_of('/');
    p.out_stem = derive_out_stem(slash == std::string::npos ? rom_as_written : rom_as_written.substr(slash + 1));
  }

  if (rc.contains("bios_vectors")) {
    for (const toml::value &e : toml::find<toml::array>(rc, "bios_vectors")) {
      BiosVectorTable v;
      v.ram_addr = toml_hex32(e, "ram_addr", "bios_vectors.ram_addr");
      v.index_reg = low32(toml::find<std::int64_t>(e, "index_reg"));
      v.table_rom_addr = toml_hex32(e, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = low32(toml::find<std::int64_t>(e, "table_count"));
      // The one optional field of an entry; it stays 0 when absent, while any other missing key
      // makes toml::find throw.
      if (e.contains("table_ram_addr")) v.table_ram_addr = toml_hex32(e, "table_ram_addr", "bios_vectors.table_ram_addr");
      p.bios_vectors.push_back(v);
    }
  }
  if (rc.contains("bios_aliases")) {
    for (const toml::value &e : toml::find<toml::array>(rc, "bios_aliases"))
      p.bios_aliases.push_back(BiosAlias{toml_hex32(e, "ram_addr", "bios_aliases.ram_addr"),
                                         toml_hex32(e, "target_key", "bios_aliases.target_key")});
  }
  if (rc.contains("address_model")) {
    const toml::value &am = toml::find(rc, "address_model");
    // The mask is only checked, never stored, so a profile may state it but not change it. The
    // comparison is on the parsed number, so 1fffffff passes as well as 0x1FFFFFFF.
    if (am.contains("normalize_mask") &&
        toml_hex32(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
      config_fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", where);
    if (am.contains("copy")) {
      for (const toml::value &e : toml::find<toml::array>(am, "copy")) {
        BiosAddrCopy c;
        c.name = toml::find<std::string>(e, "name");
        c.rom_lo = toml_hex32(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = toml_hex32(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = toml_hex32(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = toml_hex32(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(e, "dispatch_key");
        // The text shrinks to a bool below, where false must mean exactly "rom"; without this test
        // a misspelt key would pass as "rom".
        if (key != "ram" && key != "rom")
          config_fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where, c.name,
                      key);
        c.dispatch_key = key == "ram";
        toml_get_opt(e, "kernel_bless", c.kernel_bless);
        p.address_copies.push_back(c);
      }
    }
  }
  if (rc.contains("install_slots")) {
    for (const toml::value &e : toml::find<toml::array>(rc, "install_slots"))
      p.install_slots.push_back(toml_hex32(e, "ram_addr", "install_slots.ram_addr"));
  }
  if (rc.contains("runtime_exports")) {
    const toml::value &ex = toml::find(rc, "runtime_exports");
    if (ex.contains("shell_entry_phys"))
      p.shell_entry_phys = toml_hex32(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
    if (ex.contains("deliver_event_ret"))
      p.deliver_event_ret = toml_hex32(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
  }
}

}  // namespace

// Fills the profile in a fixed order: config_path serves the messages and the root search, the
// root serves project_path, and read_program hands the ROM text to read_recompiler. Any failure
// throws, so a half-filled profile is never returned.
BiosProfile load_bios_config(const fs::path &path) {
  BiosProfile p;
  p.config_path = fs::absolute(path);
  if (fs::status(p.config_path).type() == fs::file_type::not_found)
    config_fail("config file not found: {}", p.config_path.string());
  p.project_root = find_project_root(p.config_path);
  const toml::value doc = config_parse_toml_file(p.config_path);
  // Tested ahead of the required tables, so a misplaced [runtime] is reported before any missing
  // field.
  if (doc.contains("runtime"))
    config_fail(
        "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
        "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
        "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
        "kernel-call HLE tier.)",
        p.config_path.string());
  std::string rom_as_written;
  read_program(doc, p, rom_as_written);
  read_recompiler(doc, p, rom_as_written);
  return p;
}

}  // namespace VantrelV4
