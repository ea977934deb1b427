#pragma once
// The host's own looks at what the launcher opens on (the BIOS and disc remembered, the program's
// folder): they touch the player's folders, so they are made where the launcher reads the player's
// files, behind a window that is already up and draws the wait.
#include <functional>
#include <string>

// What the launcher opens on once the host has looked.
struct LauncherStartAnswer {
  std::string bios_path;  // the BIOS chosen ("" none)
  std::string image;      // the disc ("" none)
  bool open_wizard = false;
  bool disc_optional = false;
  std::string notice;  // the whole opening notice ("" none)
};

// Says which file is looked at now ("the disc disc.cue"): the wait names it.
using LauncherStartSay = std::function<void(const std::string &what)>;
using LauncherStartChecks = std::function<void(LauncherStartAnswer *answer, const LauncherStartSay &say)>;

// For the next launcher window only: run before the player's files are read, on the read's thread
// where there is one. The checks keep what they need by value: a folder that does not answer may
// hold them past the window.
void orlix_launcher_set_start_checks(LauncherStartChecks checks);
