#pragma once
// BIOS profile: a TOML description of one BIOS image the way game.toml describes a game: the image
// file, where its code lies, what the outside generator needs to translate it, and the two
// anchors that decide which BIOS shortcuts the runtime may take.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelV4 {

struct BiosVectorTable {
  std::uint32_t ram_addr = 0;
  std::int32_t index_reg = 0;
  std::uint32_t table_rom_addr = 0;
  std::int32_t table_count = 0;
  std::uint32_t table_ram_addr = 0;
};

struct BiosAlias {
  std::uint32_t ram_addr = 0;
  std::uint32_t target_key = 0;
};

// A block the BIOS copies from ROM to RAM.
struct BiosAddrCopy {
  std::string name;
  std::uint32_t rom_lo = 0, rom_hi = 0, ram_lo = 0, runtime_base = 0;
  bool dispatch_key = false;  // true: code of the block is dispatched by its RAM address
  bool kernel_bless = false;
};

struct BiosProfile {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom;
  std::uint32_t load_address = 0;
  std::uint32_t entry_pc = 0;
  std::uint32_t text_size = 0;
  std::string sha256;
  bool redistributable = false;
  std::filesystem::path seeds;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVectorTable> bios_vectors;
  std::vector<BiosAlias> bios_aliases;
  std::vector<BiosAddrCopy> address_copies;
  std::vector<std::uint32_t> install_slots;
  std::uint32_t shell_entry_phys = 0;   // enables the boot skip
  std::uint32_t deliver_event_ret = 0;  // enables the kernel-call emulation tier
};

// Reads a profile. Throws std::runtime_error with the profile's messages; other TOML library
// errors and file-system errors of the status query pass through.
BiosProfile load_bios_config(const std::filesystem::path &path);

}  // namespace VantrelV4
