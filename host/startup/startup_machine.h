#pragma once
// Machine construction in its fixed order: clean-boot resets, the BIOS in memory, renderer and
// GPU, the devices, the CD-ROM drive with its disc, the text image guard, disc speed, memory
// cards with their exit hooks, then the host side.
#include <string>

#include "host/startup/startup_config.h"

namespace VantrelV4 {
struct DiscOpening;
}

// "instant" 0, "4x" 4, "2x" 2, anything else 1 (exact, lower-case words).
int disc_speed_divisor_from_text(const std::string &text);

// The boot file name of a SYSTEM.CNF text: after "cdrom:" (case ignored), leading slashes
// skipped, up to a blank, NUL or ';', last path component; empty when there is none.
std::string boot_name_from_system_cnf(const std::string &cnf);

// What startup_build_machine returns when a stop signal came while it waited (for a card folder
// that did not answer): the program ends in order with status 0, as a stop of the game does.
constexpr int kStartupStoppedBeforeTheGame = -1;

// Returns 0 when the machine is built, else the exit status or kStartupStoppedBeforeTheGame. disc
// may be empty (no disc);
// opened, when given, is that disc as its check opened it, which the drive then mounts.
int startup_build_machine(const StartupConfig &sc, const StartupOptions &opt, const std::string &bios,
                          const std::string &disc, const VantrelV4::DiscOpening *opened, const char *argv0);
