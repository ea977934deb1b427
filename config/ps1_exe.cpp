/*
 * Turns the bytes of a PS-X EXE into a decoded header and a payload, and refuses an image that
 * does not fit main RAM. parse_file checks the file and its size, then hands the bytes to
 * parse_buffer, which decodes the header, checks it, compares the exact size, copies the payload
 * and runs the full validation. The valid flag is set last, so a caller must go by it and not by
 * the error text, which may hold a mere warning on success. apply_static_analysis_bound is a later
 * step for an executable that has already been parsed, and may shrink it.
 */
#include "config/ps1_exe.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "core/regular_file.h"

namespace Vantrel {

namespace {

constexpr std::size_t kHeaderSize = 2048;
// The header plus one instruction: the smallest file that can run anything.
constexpr std::size_t kMinFileSize = kHeaderSize + 4;
constexpr std::uint32_t kKseg0Base = 0x80000000u;
constexpr std::uint32_t kKseg0Last = 0x9FFFFFFFu;
constexpr std::uint32_t kRamSize = 0x200000u;  // 2 MiB of main RAM
// Exclusive end, 0x80200000: a payload may end exactly here.
constexpr std::uint32_t kRamEndKseg0 = kKseg0Base + kRamSize;
constexpr std::uint32_t kPageSize = 4096;

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint32_t le32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Linkers often write physical RAM addresses; the BIOS treats them as KSEG0 ones.
std::uint32_t promote_ram_address(std::uint32_t v) {
  // 0x00010000 becomes 0x80010000; zero, values from 0x200000 up and addresses already in KSEG0
  // pass through unchanged.
  return (v >= 1 && v < kRamSize) ? (v | kKseg0Base) : v;
}

// Needs kHeaderSize readable bytes at p; both callers make sure of that first.
PS1ExeHeader decode_header(const std::uint8_t *p) {
  PS1ExeHeader h{};
  std::memcpy(h.magic, p, sizeof h.magic);
  // This list must stay in file order, because each entry takes the next four bytes: 13 words from
  // offset 8 end at 0x3C, where the reserved words begin.
  std::uint32_t *words[] = {&h.text_offset, &h.data_offset, &h.pc0,    &h.gp0,    &h.t_addr,
                            &h.t_size,      &h.d_addr,      &h.d_size, &h.b_addr, &h.b_size,
                            &h.s_addr,      &h.s_size,      &h.reserved0};
  std::size_t off = 8;
  for (std::uint32_t *w : words) {
    *w = le32(p + off);
    off += 4;
  }
  for (std::uint32_t &w : h.reserved) {
    w = le32(p + off);
    off += 4;
  }
  std::memcpy(h.marker, p + off, sizeof h.marker);
  // Done before validation, so an image linked at a physical address passes the KSEG0 checks.
  // t_size and b_size are byte counts and stay as read.
  for (std::uint32_t *w : {&h.pc0, &h.gp0, &h.t_addr, &h.b_addr, &h.s_addr, &h.s_size, &h.reserved0})
    *w = promote_ram_address(*w);
  return h;
}

bool in_kseg0(std::uint32_t v) { return v >= kKseg0Base && v <= kKseg0Last; }

PS1Executable invalid() { return PS1Executable{}; }

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader &h, std::string &error) {
  if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
    // The magic has no terminator, so strnlen keeps the copy inside its eight bytes.
    const std::string shown(h.magic, strnlen(h.magic, sizeof h.magic));
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", shown);
    return false;
  }
  if (!in_kseg0(h.t_addr)) {
    error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)",
                        h.t_addr);
    return false;
  }
  if (h.t_size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  // Must come before the sum below: with t_size at most 2 MiB, t_addr + t_size cannot wrap 32
  // bits.
  if (h.t_size > kRamSize) {
    error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.t_size);
    return false;
  }
  const std::uint32_t end = h.t_addr + h.t_size;
  if (end > kRamEndKseg0) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)",
                        h.t_addr, end);
    return false;
  }
  if (!in_kseg0(h.pc0)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.pc0);
    return false;
  }
  // This sets a warning but does not fail, so the function still returns true with text in error.
  if (h.pc0 < h.t_addr || h.pc0 >= end)
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
        "indicate overlay-based loading.",
        h.pc0, h.t_addr, end);
  return true;
}

bool PS1Executable::validate(std::string &error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  if (payload.size() != header.t_size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.t_size,
                        payload.size());
    return false;
  }
  if (header.b_size == 0) return true;
  const std::uint32_t text_end = header.t_addr + header.t_size;
  // A BSS that starts at or after the end of the payload cannot overlap it.
  if (header.b_addr >= text_end) return true;
  const std::uint32_t bss_end = header.b_addr + header.b_size;
  if (header.b_addr < header.t_addr) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                        header.b_addr, bss_end, header.t_addr, text_end);
    return false;
  }
  // The BIOS clears BSS after copying the payload, so any non-zero byte from its start on
  // would be lost data.
  for (std::size_t i = header.b_addr - header.t_addr; i < payload.size(); ++i) {
    if (payload[i] != 0) {
      error = fmt::format(
          "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
          header.b_addr, bss_end, header.t_addr, text_end);
      return false;
    }
  }
  return true;
}

PS1Executable PS1ExeParser::parse_buffer(const std::vector<std::uint8_t> &data, std::string &error) {
  // Guards decode_header, which reads a full header without checking a length.
  if (data.size() < kMinFileSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", data.size());
    return invalid();
  }
  PS1Executable exe;
  exe.header = decode_header(data.data());
  if (!validate_header(exe.header, error)) return invalid();
  // The size must match exactly, so both a cut file and one with trailing bytes are refused.
  const std::uint64_t expected = std::uint64_t(exe.header.t_size) + kHeaderSize;
  if (data.size() != expected) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        expected, exe.header.t_size, data.size());
    return invalid();
  }
  exe.payload.assign(data.begin() + kHeaderSize, data.end());
  if (!exe.validate(error)) return invalid();
  exe.valid = true;
  return exe;
}

PS1Executable PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &error) {
  // A FIFO would block the open and a device never ends: only a regular file is an executable.
  std::uint64_t regular_size = 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  if (!psx_regular_file_size(path.c_str(), &regular_size, &status, &why)) {
    error = fmt::format("Failed to open file: {} ({})", path.string(), why);
    return invalid();
  }
  // Opened at the end so that tellg gives the size; a failed tellg gives -1, which the minimum
  // check below turns away.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = fmt::format("Failed to open file: {}", path.string());
    return invalid();
  }
  const std::streamoff size = static_cast<std::streamoff>(in.tellg());
  in.seekg(0, std::ios::beg);
  if (size < static_cast<std::streamoff>(kMinFileSize)) {
    error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", static_cast<long long>(size));
    return invalid();
  }
  // No valid executable is larger than RAM plus its header. For a larger file only the header
  // is read, so the verdict is the same without holding the whole file in memory.
  if (size > static_cast<std::streamoff>(kRamSize + kHeaderSize)) {
    std::vector<std::uint8_t> head(kHeaderSize, 0);
    if (!in.read(reinterpret_cast<char *>(head.data()), kHeaderSize)) {
      error = "Failed to read file";
      return invalid();
    }
    const PS1ExeHeader h = decode_header(head.data());
    // A header fault is reported first. A header that passes has t_size of at most 2 MiB, so a
    // file this large cannot match it; the size message then also replaces an entry point warning.
    if (validate_header(h, error))
      error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                          std::uint64_t(h.t_size) + kHeaderSize, h.t_size, static_cast<long long>(size));
    return invalid();
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size), 0);
  if (!in.read(reinterpret_cast<char *>(data.data()), size)) {
    error = "Failed to read file";
    return invalid();
  }
  return parse_buffer(data, error);
}

// Expects a header that has passed validation. On a false return exe is unchanged, since its
// fields are written only after the last check.
bool apply_static_analysis_bound(PS1Executable &exe, std::uint32_t text_size, std::string &error) {
  PS1ExeHeader &h = exe.header;
  if (text_size == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (text_size % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
    return false;
  }
  if (std::uint64_t(h.t_addr) + text_size > kRamEndKseg0) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
    return false;
  }
  // The entry point must lie within both the bound and the payload, so an entry outside the loaded
  // range, which validate_header lets pass with a warning, is refused here.
  const std::uint32_t limit = h.t_addr + std::min(text_size, h.t_size);
  if (h.pc0 < h.t_addr || h.pc0 >= limit) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, h.pc0);
    return false;
  }
  if (text_size > h.t_size) {
    // Rounds up to whole pages: t_size 0x1800 gives 0x2000. That one larger value is accepted and
    // exe stays as it is, with no padding added to the payload.
    const std::uint64_t reservation = (std::uint64_t(h.t_size) + kPageSize - 1) / kPageSize * kPageSize;
    if (text_size == reservation) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded "
        "reservation",
        text_size, h.t_size);
    return false;
  }
  if (text_size == h.t_size) return true;
  if (text_size % kPageSize != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
    return false;
  }
  // Ensures that the resize below can only shrink the payload.
  if (exe.payload.size() != h.t_size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                        exe.payload.size(), h.t_size);
    return false;
  }
  // Header and payload change together, because PS1Executable::validate requires equal sizes. With
  // t_size 0x2800 and a bound of 0x2000, the last 0x800 bytes are dropped.
  h.t_size = text_size;
  exe.payload.resize(text_size);
  return true;
}

}  // namespace Vantrel
