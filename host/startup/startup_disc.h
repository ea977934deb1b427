#pragma once
// Settling on the game's disc image: normalising a chosen path, the expected serial of each disc
// of a multi-disc game, the open / ISO header / game ID checks and the "Step 2 of 2" notice.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "disc/disc_identity.h"
#include "disc/disc_opening.h"

extern std::map<std::string, std::string> g_disc_serials;
extern std::map<std::string, std::string> g_disc_netplay_fps;
extern VantrelV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::string g_lnch_expected_serial;
extern u32 g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;
// Forgets the session's verified disc; safe from the launcher's disc-check thread while the start
// reads it on its own.
void startup_forget_session_disc();

struct DiscValidation {
  bool opened = false;
  bool iso_header_found = false;
  bool serial_matches = false;
  std::string message;
};

// The upper-cased file name up to its extension dot; empty when the name has no dot.
std::string disc_stem_key(const std::filesystem::path &path);

std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);
std::string expected_serial_for_disc(const std::filesystem::path &path, const std::string &fallback);
DiscValidation validate_disc_image(const std::filesystem::path &path, const std::string &fallback_serial);
DiscValidation validate_disc_image(const VantrelV4::DiscOpening &disc, const std::string &fallback_serial);
// *opened (optional) receives the disc as it was opened for the check when it passes, so that the
// drive mounts what was checked.
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &fallback_serial,
                              VantrelV4::DiscOpening *opened = nullptr);
VantrelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &path);

struct DiscSelectInput {
  bool have_game = false;
  std::optional<std::string> cli_disc;  // --disc value when the option was given
  std::string configured_disc;          // from game.toml / settings.toml / the launcher
  std::string game_serial;
  const char *argv0 = nullptr;
  bool headless = false;
};

// The start-up disc selection. Returns false when start-up must end (status 1); *chosen is the
// disc to mount (empty for none) and *opened (optional) that disc as it was opened and checked.
bool startup_select_disc(const DiscSelectInput &in, std::string *chosen, VantrelV4::DiscOpening *opened = nullptr);

// The disc check made before netplay starts; false when netplay is refused (message printed).
bool startup_netplay_disc_check(const std::string &mounted_disc);
