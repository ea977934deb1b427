#pragma once
// Settling a user-written BIOS path on an existing image file by its model token.
#include <filesystem>
#include <string>

namespace VantrelV4 {
std::filesystem::path resolve_bios_rom(const std::filesystem::path &path);
std::string bios_model_token(const std::filesystem::path &path);
}  // namespace VantrelV4
