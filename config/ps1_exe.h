#pragma once
// The PlayStation "PS-X EXE" boot executable: a 2,048-byte header followed by the payload that
// the BIOS copies to t_addr. Nothing here throws or prints; failures come back as a false or
// invalid result with the reason in the caller's error text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantrel {

struct PS1ExeHeader {
  char magic[8];              // "PS-X EXE", no terminator
  std::uint32_t text_offset;  // 0x08
  std::uint32_t data_offset;  // 0x0C
  std::uint32_t pc0;          // 0x10 entry point
  std::uint32_t gp0;          // 0x14 initial global pointer
  std::uint32_t t_addr;       // 0x18 load address of the payload
  std::uint32_t t_size;       // 0x1C payload size
  std::uint32_t d_addr;       // 0x20
  std::uint32_t d_size;       // 0x24
  std::uint32_t b_addr;       // 0x28 BSS start
  std::uint32_t b_size;       // 0x2C BSS size, 0 = none
  std::uint32_t s_addr;       // 0x30 initial stack base
  std::uint32_t s_size;       // 0x34 initial stack offset
  std::uint32_t reserved0;    // 0x38
  std::uint32_t reserved[4];  // 0x3C
  char marker[1972];          // 0x4C marker text, then zero fill
};
static_assert(sizeof(PS1ExeHeader) == 2048, "the PS-X EXE header is one 2 KiB block");

struct PS1Executable {
  PS1ExeHeader header{};
  std::vector<std::uint8_t> payload;
  bool valid = false;

  // The header rules, then the payload and BSS rules.
  bool validate(std::string &error) const;
};

struct PS1ExeParser {
  static PS1Executable parse_file(const std::filesystem::path &path, std::string &error);
  static PS1Executable parse_buffer(const std::vector<std::uint8_t> &data, std::string &error);
  // True also when the entry point lies outside the loaded range; error then holds a warning.
  static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

// Fits a valid executable to a text size chosen by static analysis (truncating the payload to
// a 4 KiB page boundary, or accepting the page-rounded reservation above t_size).
bool apply_static_analysis_bound(PS1Executable &exe, std::uint32_t text_size, std::string &error);

}  // namespace Vantrel
