#pragma once
// Tests that play several runs of the settings' saves in one process start each from settings
// counted as saved: one change begun and ended well.
#include <string>

#include "config/user_settings.h"

inline void settings_marked_saved(const std::string &path) {
  VantrelV4::user_settings_note_change_ended(VantrelV4::user_settings_note_change_begun(path, ""), true, "");
}
