// The settings' unsaved mark, which the game's exit reads to say that changes made in the settings
// menu are lost: it follows every change whose write has been asked for, not only the newest end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/user_settings.h"
#include "settings_marked_saved.h"

namespace settings_unsaved_mark_test {

// A step: a change begun (numbered in order from 1), or the end of change `change`.
struct Step {
  int change;  // 0: a new change begins
  bool ok;
  const char *reason;
};

// Each sequence from a clean mark (the writes of one file end in the order they were asked for,
// and each carries the changes before it); what the exit reads afterwards.
TEST(SettingsUnsavedMark, FollowsEveryChangeInFlightAndTheNewestEnd) {
  const char *path = "/folder/settings.toml";
  const char *unfinished = "the write did not finish before the game ended";
  struct Case {
    const char *what;
    std::vector<Step> steps;
    bool unsaved;
    const char *reason;
  };
  const Case cases[] = {
      {"one change in flight", {{0, false, ""}}, true, unfinished},
      {"one change written", {{0, false, ""}, {1, true, ""}}, false, ""},
      {"the first written while the second is still in flight",
       {{0, false, ""}, {0, false, ""}, {1, true, ""}},
       true,
       unfinished},
      {"both written", {{0, false, ""}, {0, false, ""}, {1, true, ""}, {2, true, ""}}, false, ""},
      {"the newest failed", {{0, false, ""}, {0, false, ""}, {1, true, ""}, {2, false, "disk full"}}, true, "disk full"},
      {"a failure, then a later change written", {{0, false, ""}, {1, false, "disk full"}, {0, false, ""}, {2, true, ""}},
       false, ""},
      {"a failure while a later change is still in flight",
       {{0, false, ""}, {0, false, ""}, {1, false, "disk full"}},
       true,
       unfinished},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings_marked_saved(path);
    std::vector<unsigned long> begun;
    for (const Step &s : c.steps) {
      if (s.change == 0) begun.push_back(VantrelV4::user_settings_note_change_begun(path, unfinished));
      else VantrelV4::user_settings_note_change_ended(begun.at(static_cast<size_t>(s.change - 1)), s.ok, s.reason);
    }
    std::string said_path, reason;
    EXPECT_EQ(VantrelV4::user_settings_unsaved(&said_path, &reason), c.unsaved);
    if (c.unsaved) {
      EXPECT_EQ(said_path, path);
      EXPECT_EQ(reason, c.reason);
    }
  }
  settings_marked_saved(path);
}

}  // namespace settings_unsaved_mark_test
