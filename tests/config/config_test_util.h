/*
 * Builds the inputs that the configuration tests hand to the loaders and reads back what was
 * written. Files are opened in binary mode, so line ends and odd bytes arrive unchanged, and
 * make_exe lays out a small executable from the values in ExeFields. error_of turns a thrown
 * exception into its text, so a test can check a message with a plain comparison.
 */
#pragma once
// Temporary folders and fixture files for the configuration tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace config_test {

namespace fs = std::filesystem;

using test_files::TempDir;

inline void write_file(const fs::path &p, const std::string &text) {
  // An ofstream does not create folders, so without this a nested path would fail to open.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void write_bytes(const fs::path &p, const std::vector<std::uint8_t> &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of the exception a call throws, or "<no exception>".
inline std::string error_of(const std::function<void()> &f) {
  // Handles types derived from std::exception; anything else thrown passes on to the test
  // framework.
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "<no exception>";
}

// The defaults describe a four-byte program at 0x80010000 that starts at its first byte, so a test
// sets just the fields it examines.
struct ExeFields {
  std::uint32_t pc0 = 0x80010000, gp0 = 0, t_addr = 0x80010000, t_size = 4;
  std::uint32_t b_addr = 0, b_size = 0, s_addr = 0x801FFF00, s_size = 0;
  const char *magic = "PS-X EXE";
};

inline void put32(std::vector<std::uint8_t> &b, std::size_t off, std::uint32_t v) {
  // Little-endian, as the header stores its words. The buffer must already reach off + 4.
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PS-X EXE image: header plus a zero payload of payload_size bytes (t_size by default).
inline std::vector<std::uint8_t> make_exe(const ExeFields &f, long payload_size = -1) {
  // A payload_size of 0 or more lets the real payload disagree with the t_size written in the
  // header.
  const std::size_t payload = payload_size < 0 ? f.t_size : static_cast<std::size_t>(payload_size);
  std::vector<std::uint8_t> b(2048 + payload, 0);
  for (std::size_t i = 0; i < 8 && f.magic[i]; ++i) b[i] = static_cast<std::uint8_t>(f.magic[i]);
  put32(b, 0x10, f.pc0);
  put32(b, 0x14, f.gp0);
  put32(b, 0x18, f.t_addr);
  put32(b, 0x1C, f.t_size);
  put32(b, 0x28, f.b_addr);
  put32(b, 0x2C, f.b_size);
  put32(b, 0x30, f.s_addr);
  put32(b, 0x34, f.s_size);
  return b;
}

}  // namespace config_test
