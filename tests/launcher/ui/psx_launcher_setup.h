#pragma once
// The PlayStation launcher as the program configures it for a player with two ports, its bindings
// files in a test's folder; each window test adds the offers and settings of its own.
#include <string>

#include "launcher/launcher_c.h"

struct PsxLauncherSetup {
  std::string keybinds, config_ini;
  OrlixLauncherCConfig cfg{};
  OrlixLauncherCSettings settings{};

  PsxLauncherSetup(const std::string &dir, int players)
      : keybinds(dir + "/keybinds.ini"), config_ini(dir + "/config.ini") {
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.media_noun = "Disc";
    // Choosing the keyboard as a source writes the bindings: into the test's folder.
    cfg.keybinds_path = keybinds.c_str();
    cfg.config_ini_path = config_ini.c_str();
    cfg.players = players;
    cfg.offers_pad_mode = 1;
    cfg.analog_allowed = 1;
    cfg.default_pad_mode = 1;
    for (int p = 0; p < players; ++p) settings.pad_mode[p] = 1;
  }
  // The config points into the strings above.
  PsxLauncherSetup(const PsxLauncherSetup &) = delete;
  PsxLauncherSetup &operator=(const PsxLauncherSetup &) = delete;
};
