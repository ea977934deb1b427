// Fields of the launcher's pages that take typed text, driven through the whole launcher frame:
// digits and BackSpace typed into one edit its text, and the field keeps the focus (BackSpace is
// also the key that moves the focus to Play, but not while text is being typed).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/launcher/ui/mods/mods_fixture.h"

namespace {

bool typing() {
  const ImGuiContext &g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

TEST(TypedFields, DigitsAndBackSpaceEditTheTextAndTheFieldKeepsTheFocus) {
  struct Case {
    int page;
    const char *label;  // looked up where the field is drawn
    std::function<std::string(const LauncherModel &)> text;
  } cases[] = {
      {4, "Search features, groups, packages...", [](const LauncherModel &m) { return std::string(m.mod_search); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FakeMods fake;
    fake.add_feature("p", "f", "Feature");
    UiHarness h(false);
    h.cfg.mod_provider = &fake.table;
    h.init_model();
    h.m->page = c.page;
    ASSERT_TRUE(h.click(c.label)) << "not drawn";
    ASSERT_TRUE(typing()) << "a click on the field did not start typing in it";
    for (const char *piece : {"1", "2", "\b", "3"}) {
      if (piece[0] == '\b')
        h.press_key(SDL_SCANCODE_BACKSPACE);
      else
        h.type_text(piece);
      EXPECT_TRUE(typing()) << "the field lost the focus after " << (piece[0] == '\b' ? "BackSpace" : piece);
    }
    EXPECT_EQ(c.text(*h.m), "13");
  }
}

}  // namespace
