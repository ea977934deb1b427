#pragma once
// Settling on one BIOS image file and checking that the translated BIOS code linked into this
// build was made from it (size and CRC-32).
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/bios_rom_path.h"
#include "core/cpu_context.h"
#include "core/regular_file.h"


// The game configuration's OpenBIOS switch and the name the first-run notices show.
extern unsigned char s_openbios_allowed;
extern std::string s_picker_game_name;
extern const char *const s_bundled_bios_rel;

std::filesystem::path resolve_bios_path(const char *text, const char *argv0);
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &path, u32 *crc_out, u64 *size_out);
// The same, with why a file could not be read at all (missing, a folder, a pipe, a device): then
// *status is not Ok and *why holds the reason ("it is a folder, not a file"). Every judge of a
// BIOS file, the start's and the launcher's, asks this one.
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &path, u32 *crc_out, u64 *size_out,
                                            PsxFileStatus *status, std::string *why);
std::string bios_accepted_images();
bool validate_bios_for_launch(const std::filesystem::path &path);
std::filesystem::path discover_retail_bios_near(const char *argv0);

// The start-up BIOS selection; an empty result means "no BIOS" and the notices were printed.
// own_boot_rom_missing: what a program that runs on a boot ROM of its own says in place of the
// request for a BIOS dump when none was chosen (empty for a program that runs on a dump).
std::filesystem::path startup_select_bios(const std::string &bios_path, bool bios_chosen, const char *argv0,
                                          bool headless, const std::string &own_boot_rom_missing = "");

// The no-picker lines printed in place of a file picker, naming the command-line option.
void startup_print_no_picker(const std::string &title, const char *option, bool headless);
