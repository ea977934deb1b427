// [game] (or the older [program]): identity, boot executable layout and discs.
#include <cctype>

#include "config/game_toml_read.h"
#include "config/ps1_exe.h"

namespace VantrelV4 {

namespace {

// Fills the game's identity, boot executable layout and disc list in GameConfig from one TOML
// table. Layout values written in the table win; the executable's header is parsed only when at
// least one of the four is missing, and supplies just those. The executable's path therefore has
// to be resolved before the layout is settled. The path text as written also goes back to the
// caller, because the default output stem is cut from it.
constexpr std::uint32_t kDefaultStackBase = 0x801FFFF0u;  // top of 2 MiB RAM, less one frame
// Header text sizes round up to this: 0x12800 becomes 0x13000, while 0x13000 stays as it is.
constexpr std::uint32_t kPageSize = 4096;

struct ExeLayout {
  bool valid = false;
  std::uint32_t load_address = 0;
  std::uint32_t entry_pc = 0;
  std::uint32_t text_size = 0;
  std::uint32_t stack_base = 0;
};

// The parser's error text is dropped: a header that cannot be used shows only as valid == false,
// and the caller decides which fields can do without it.
ExeLayout read_exe_layout(const std::filesystem::path &exe) {
  std::string ignored;
  const Vantrel::PS1Executable parsed = Vantrel::PS1ExeParser::parse_file(exe, ignored);
  ExeLayout out;
  if (!parsed.valid) return out;
  out.valid = true;
  out.load_address = parsed.header.t_addr;
  out.entry_pc = parsed.header.pc0;
  // The text image is reserved in whole pages.
  out.text_size = static_cast<std::uint32_t>(
      (std::uint64_t(parsed.header.t_size) + kPageSize - 1) / kPageSize * kPageSize);
  out.stack_base = parsed.header.s_addr;
  return out;
}

// The suffix must be four lowercase characters: only name is folded, and the length is fixed.
bool ends_with_ci(const std::string &name, const char *suffix) {
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be.
    const unsigned char c = static_cast<unsigned char>(name[name.size() - 4 + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// GAME.EXE gives GAME; a name with another ending is kept whole.
std::string derive_out_stem(const std::string &name) {
  if (ends_with_ci(name, ".bin") || ends_with_ci(name, ".exe")) return name.substr(0, name.size() - 4);
  return name;
}

void read_game_table(const toml::value &doc, GameConfig &cfg, std::string &exe_as_written) {
  // [game] wins when both tables exist.
  const char *table_name = doc.contains("game") ? "game" : doc.contains("program") ? "program" : nullptr;
  if (!table_name) config_fail("{}: missing [game] (or [program]) block", config_path_text(cfg));
  const toml::value &g = toml::find(doc, table_name);

  cfg.name = toml::find<std::string>(g, "name");
  toml_get_opt(g, "id", cfg.id);
  toml_get_opt(g, "region", cfg.region);
  std::int64_t players = 1;
  toml_get_opt(g, "players", players);
  cfg.players = static_cast<std::int32_t>(players);

  if (!toml_get_opt(g, "exe", exe_as_written) && !toml_get_opt(g, "rom", exe_as_written))
    config_fail("{}: [game] missing 'exe' or 'rom' field", config_path_text(cfg));
  cfg.exe = config_project_path(cfg, exe_as_written);

  const bool has_load = g.contains("load_address");
  const bool has_entry = g.contains("entry_pc");
  const bool has_text = g.contains("text_size");
  const bool has_stack = g.contains("stack_base");
  ExeLayout header;
  if (!(has_load && has_entry && has_text && has_stack)) header = read_exe_layout(cfg.exe);

  if (has_load)
    cfg.load_address = toml_hex32(g, "load_address", "game.load_address");
  else if (header.valid)
    cfg.load_address = header.load_address;
  else
    config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

  // Without a usable header the entry point falls back to the load address, so cfg.load_address
  // must be settled first.
  if (has_entry)
    cfg.entry_pc = toml_hex32(g, "entry_pc", "game.entry_pc");
  else
    cfg.entry_pc = header.valid ? header.entry_pc : cfg.load_address;

  if (has_text)
    cfg.text_size = toml_hex32(g, "text_size", "game.text_size");
  else if (header.valid)
    cfg.text_size = header.text_size;
  else
    config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

  // A header stack address of 0 counts as unset and also gives the default.
  if (has_stack)
    cfg.stack_base = toml_hex32(g, "stack_base", "game.stack_base");
  else
    cfg.stack_base = (header.valid && header.stack_base != 0) ? header.stack_base : kDefaultStackBase;

  // A discs list takes precedence; the single disc key is read only when there is no list.
  if (g.contains("discs")) {
    for (const std::string &d : toml::find<std::vector<std::string>>(g, "discs"))
      cfg.discs.push_back(config_project_path(cfg, d));
  } else if (g.contains("disc")) {
    cfg.discs.push_back(config_project_path(cfg, toml::find<std::string>(g, "disc")));
  }
  toml_get_opt(g, "disc_serials", cfg.disc_serials);
  if (g.contains("disc_crc")) {
    // Presence needs its own flag because 0 is a possible CRC.
    cfg.has_disc_crc = true;
    cfg.disc_crc = toml_hex32(g, "disc_crc", "game.disc_crc");
  }
  if (toml_get_opt(g, "disc_sha1", cfg.disc_sha1)) cfg.disc_sha1 = config_lower_ascii(cfg.disc_sha1);
}

}  // namespace VantrelV4
