#pragma once
// Shared helpers of the launcher tests: scratch folders and whole-file reads and writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_dir.h"

inline std::string launcher_test_dir() {
  const std::filesystem::path d = test_files::scratch_dir("launcher");
  return d.empty() ? testing::TempDir() : d.string();
}

inline std::string launcher_test_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void launcher_test_write(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A setup build's project in root (a folder that is there), as a setup package unpacks it: the
// game's description, the generator stand-in and a small CMake project that builds the product
// target, whose program is main_c, from the generated registry. Returns root.
inline std::filesystem::path launcher_test_setup_project(const std::filesystem::path &root,
                                                         const std::string &main_c = "int main(void) { return 0; }\n") {
  launcher_test_write((root / "game.toml").string(), "[game]\nname = \"Castavel\"\n");
  std::filesystem::create_directories(root / "vantrel");
  std::filesystem::copy_file(std::filesystem::path(PSX_TEST_SOURCE_DIR) / "vantrel" / "vantrel_cli.py",
                             root / "vantrel" / "vantrel_cli.py");
  launcher_test_write((root / "CMakeLists.txt").string(),
                      "cmake_minimum_required(VERSION 3.20)\nproject(castavel_standin C)\n"
                      "set(PSX_PRODUCT_GENERATED_DIR \"\" CACHE PATH \"\")\n"
                      "set(PSX_PRODUCT_EXE_NAME \"product\" CACHE STRING \"\")\n"
                      "if(NOT EXISTS ${PSX_PRODUCT_GENERATED_DIR}/psx_bios_registry.cpp)\n"
                      "  message(FATAL_ERROR \"no generated registry\")\nendif()\n"
                      "add_executable(psx-runtime-product main.c)\n"
                      "set_target_properties(psx-runtime-product PROPERTIES OUTPUT_NAME ${PSX_PRODUCT_EXE_NAME}\n"
                      "  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})\n");
  launcher_test_write((root / "main.c").string(), main_c);
  return root;
}
