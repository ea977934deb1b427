// The in-game settings menu model and the standard item catalogue.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/menu/runtime_ui.h"

namespace {

// A host whose settings live in a map keyed by item key.
struct FakeHost {
  // A key that is absent here makes get_value fail, so a test seeds just the items whose values it
  // steps.
  std::map<std::string, int> values;
  // Holds the argument of each on_open_change call in order, so a doubled or lost notification
  // shows up as a wrong list.
  std::vector<int> open_changes;
  std::vector<std::string> actions;
  int changed = 0;
  // Counts writes, including ones that store the same value, which lets a test tell "nothing was
  // set" from "set to what it already was".
  int sets = 0;
  // Key of the one item reported as disabled; setting it again replaces the previous one.
  std::string disabled;
};

// Returns 0 and leaves *v untouched for an unknown key; 1 means *v was filled in.
int get_value(void *u, const OrlixRuntimeUiItem *item, int *v) {
  auto *h = static_cast<FakeHost *>(u);
  auto it = h->values.find(item->key);
  if (it == h->values.end()) return 0;
  *v = it->second;
  return 1;
}
// Stores the number as it arrives, with no clamping, so the tests see exactly what the menu
// computed.
int set_value(void *u, const OrlixRuntimeUiItem *item, int v) {
  auto *h = static_cast<FakeHost *>(u);
  h->values[item->key] = v;
  ++h->sets;
  return 1;
}
int run_action(void *u, const OrlixRuntimeUiItem *item) {
  static_cast<FakeHost *>(u)->actions.push_back(item->key);
  return 1;
}
int item_enabled(void *u, const OrlixRuntimeUiItem *item) { return static_cast<FakeHost *>(u)->disabled != item->key; }
void changed(void *u) { ++static_cast<FakeHost *>(u)->changed; }
void on_open_change(void *u, int open) { static_cast<FakeHost *>(u)->open_changes.push_back(open); }

// The menu calls back into `host` even from orlix_runtime_ui_destroy, which reports the close of
// an open menu, so the host must outlive it. commit_text stays null here. The catalogue tests pass
// null items and a count of 0, because the standard menu brings its own.
OrlixRuntimeUiDesc desc_for(FakeHost *host, const OrlixRuntimeUiItem *items, size_t n) {
  OrlixRuntimeUiDesc d{};
  d.title = "Test";
  d.items = items;
  d.item_count = n;
  d.user_data = host;
  d.get_value = get_value;
  d.set_value = set_value;
  d.run_action = run_action;
  d.item_enabled = item_enabled;
  d.changed = changed;
  d.on_open_change = on_open_change;
  return d;
}

// The gaps matter: a choice has to step by position in this list, since adding 1 to 0 or to 2
// would give a number that is not in it.
const int kChoiceValues[3] = {0, 2, 7};
// Eight items that fold into four sections, in order of first appearance. The null section of "s1"
// lands in "Settings" together with "s2", and "audio" and "Audio" stay apart because names are
// compared with case. Tests reach items by position, so a change of order here changes what they
// step.
const OrlixRuntimeUiItem kItems[] = {
    {"t", "Main", "Toggle", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"r", "Main", "Range", nullptr, ORLIX_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"c", "Main", "Choice", nullptr, ORLIX_UI_CHOICE, 0, 7, 1, nullptr, 3, kChoiceValues},
    {"a", "Main", "Action", nullptr, ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"s1", nullptr, "Loose", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"s2", "Settings", "Named", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"lc", "audio", "Lower", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"uc", "Audio", "Upper", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

}  // namespace

TEST(RuntimeUi, SectionsAndOpening) {
  FakeHost host;
  const OrlixRuntimeUiDesc d = desc_for(&host, kItems, std::size(kItems));
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->section_count, 4u);
  EXPECT_STREQ(ui->sections[0], "Main");
  EXPECT_STREQ(ui->sections[1], "Settings");
  EXPECT_STREQ(ui->sections[2], "audio");
  EXPECT_STREQ(ui->sections[3], "Audio");
  EXPECT_EQ(orlix_runtime_ui_section_item_count(ui, 1), 2u);
  // Compares addresses, not contents: the menu hands back the caller's own item, so the array has
  // to live as long as the menu.
  EXPECT_EQ(orlix_runtime_ui_section_item(ui, 1, 1), &kItems[5]);
  EXPECT_EQ(orlix_runtime_ui_section_item(ui, 1, 2), nullptr);

  // A result of 0 means the menu did not take the input, which a closed menu answers to all but a
  // fresh press of the menu button.
  EXPECT_EQ(orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_MENU, 1, 1), 0);  // a repeat does not open
  EXPECT_EQ(orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 0), 0);
  EXPECT_EQ(orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_MENU, 1, 0), 1);
  EXPECT_EQ(orlix_runtime_ui_is_open(ui), 1);
  EXPECT_EQ(orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 0, 0), 1);  // releases are swallowed
  EXPECT_EQ(ui->section_cursor, 0u);
  // Wrap both ways, with key repeat.
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_UP, 1, 1);
  // Up from section 0 of 4 wraps to 3, and the down that follows wraps back to 0.
  EXPECT_EQ(ui->section_cursor, 3u);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 1);
  EXPECT_EQ(ui->section_cursor, 0u);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);
  EXPECT_EQ(ui->in_section, 1);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_UP, 1, 0);
  // Entering put the item cursor at 0; up wraps it to 1, the last of the two items in "Settings".
  EXPECT_EQ(ui->item_cursor, 1u);
  // Back leaves the section keeping the section cursor, back again closes, once.
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_BACK, 1, 0);
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(ui->section_cursor, 1u);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_BACK, 1, 0);
  EXPECT_EQ(orlix_runtime_ui_is_open(ui), 0);
  EXPECT_EQ(host.open_changes, (std::vector<int>{1, 0}));
  orlix_runtime_ui_open(ui);
  // Opening an open menu does nothing: the final list below gains a single 1 from these two calls.
  orlix_runtime_ui_open(ui);
  EXPECT_EQ(ui->section_cursor, 1u);
  orlix_runtime_ui_destroy(ui);
  // The menu was still open, so destroying it reports the close and adds the last 0.
  EXPECT_EQ(host.open_changes, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(orlix_runtime_ui_create(nullptr), nullptr);
  OrlixRuntimeUiDesc empty = d;
  empty.item_count = 0;
  EXPECT_EQ(orlix_runtime_ui_create(&empty), nullptr);
}

TEST(RuntimeUi, SteppingValues) {
  FakeHost host;
  // Each start value is off the menu's own grid: 5 is neither 0 nor 1, 98 is no multiple of the
  // step 5, and 3 is not among the choice values.
  host.values = {{"t", 5}, {"r", 98}, {"c", 3}};
  const OrlixRuntimeUiDesc d = desc_for(&host, kItems, std::size(kItems));
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  orlix_runtime_ui_open(ui);
  orlix_runtime_ui_enter_section(ui, 0);
  // Toggle: 5 reads as on and becomes 0; a held accept does not toggle again.
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);
  EXPECT_EQ(host.values["t"], 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 1);
  EXPECT_EQ(host.values["t"], 0);
  EXPECT_EQ(host.changed, 1);
  EXPECT_STREQ(ui->toast, "Saved");
  EXPECT_EQ(ui->toast_frames, 90);
  // Range 0..100 step 5 at 98: right to 100, then nothing; left to 95 from 100, and a held key repeats.
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  // 98 + 5 would be 103, which is clamped to the maximum of 100.
  EXPECT_EQ(host.values["r"], 100);
  const int sets = host.sets;
  // Cleared so that a toast raised by the next press would be noticed; at the limit there must be
  // neither a write nor a message.
  ui->toast_frames = 0;
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 1);
  EXPECT_EQ(host.sets, sets);
  EXPECT_EQ(ui->toast_frames, 0);
  host.values["r"] = 98;
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_LEFT, 1, 1);
  // 98 - 5 = 93: the step is taken from the current value and is not rounded to a multiple of 5.
  EXPECT_EQ(host.values["r"], 93);
  // Choice values {0, 2, 7} at 3: right gives 2, left (from 3 again) gives 7; wrapping.
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  EXPECT_EQ(host.values["c"], 2);
  host.values["c"] = 3;
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_LEFT, 1, 0);
  EXPECT_EQ(host.values["c"], 7);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  // 7 is the last entry, so right wraps to the first.
  EXPECT_EQ(host.values["c"], 0);
  // Disabled items ignore accept, left and right.
  host.disabled = "c";
  // The cursor is still on "c", the item just disabled, so a write by either press would raise
  // this count.
  const int before = host.sets;
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_LEFT, 1, 0);
  EXPECT_EQ(host.sets, before);
  // Actions run on accept only, not on a repeat or left/right, and show "Done" without "changed".
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_DOWN, 1, 0);
  const int changes = host.changed;
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 1);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);
  // Of the three presses on the action just one got through: right and the repeated accept left no
  // entry.
  EXPECT_EQ(host.actions, std::vector<std::string>{"a"});
  EXPECT_STREQ(ui->toast, "Done");
  EXPECT_EQ(host.changed, changes);
  orlix_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, TheHostsMenu) {
  FakeHost host;
  static const char *const kRoutes[2] = {"Port 1", "Port 2"};
  const OrlixRuntimeUiItem extras[3] = {
      {"psx.controller_route", "Input", "Controller 1 route", "", ORLIX_UI_CHOICE, 0, 1, 1, kRoutes, 2, nullptr},
      {"psx.disc_change", "Disc", "Change disc...", "", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
      {"psx.disc_reinsert", "Disc", "Reinsert current disc", "", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
  };
  OrlixRuntimeUiStandardSpec spec{};
  // No items of its own: the entries come from the feature mask and the extras.
  spec.base = desc_for(&host, nullptr, 0);
  // Sets bits 0, 1, 5, 6, 11 and 12.
  spec.features = 0x1863;
  spec.window_scale_max = 4;
  spec.extra_items = extras;
  spec.extra_count = 3;
  OrlixRuntimeUi *ui = orlix_runtime_ui_create_standard(&spec);
  ASSERT_NE(ui, nullptr);
  const char *const expected[] = {"Display", "Graphics", "Audio", "System", "Input", "Disc"};
  ASSERT_EQ(ui->section_count, 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(ui->sections[i], expected[i]);
  EXPECT_STREQ(orlix_runtime_ui_section_item(ui, 0, 1)->key, "display.window_scale");
  EXPECT_EQ(orlix_runtime_ui_section_item(ui, 0, 1)->max, 4);
  EXPECT_STREQ(orlix_runtime_ui_section_item(ui, 1, 1)->key, "graphics.texture_filter");
  EXPECT_EQ(orlix_runtime_ui_section_item(ui, 2, 0)->step, 5);
  // Both "Disc" extras share one section, placed after the catalogue's.
  EXPECT_EQ(orlix_runtime_ui_section_item_count(ui, 5), 2u);
  orlix_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, CatalogueCases) {
  FakeHost host;
  OrlixRuntimeUiStandardSpec spec{};
  spec.base = desc_for(&host, nullptr, 0);
  // Only a bit without an item: nothing to show.
  spec.features = 1ull << 40;
  // With no extras either, the item list would be empty, and creation fails as it does for an
  // empty description.
  EXPECT_EQ(orlix_runtime_ui_create_standard(&spec), nullptr);
  EXPECT_EQ(orlix_runtime_ui_create_standard(nullptr), nullptr);
  // Order: fullscreen, texture filtering, FMV filtering; window scale defaults to 1..8.
  spec.features = (1ull << 0) | (1ull << 6) | (1ull << 16) | (1ull << 1);
  OrlixRuntimeUi *ui = orlix_runtime_ui_create_standard(&spec);
  ASSERT_NE(ui, nullptr);
  EXPECT_STREQ(orlix_runtime_ui_section_item(ui, 0, 1)->key, "display.window_scale");
  // window_scale_max was left at 0 by the zeroed spec, which selects the default of 8.
  EXPECT_EQ(orlix_runtime_ui_section_item(ui, 0, 1)->max, 8);
  EXPECT_STREQ(orlix_runtime_ui_section_item(ui, 1, 0)->key, "graphics.texture_filter");
  EXPECT_STREQ(orlix_runtime_ui_section_item(ui, 1, 1)->key, "graphics.fmv_filter");
  orlix_runtime_ui_destroy(ui);
  // View modes: native and adaptive only; right from 0 goes to 2, then wraps to 0.
  spec.features = 1ull << 2;
  // 4 is bit 2, the bit for view mode 2. Mode 0 is offered although its bit is clear, which makes
  // two choices.
  spec.view_modes = 4;
  ui = orlix_runtime_ui_create_standard(&spec);
  ASSERT_NE(ui, nullptr);
  const OrlixRuntimeUiItem *view = orlix_runtime_ui_section_item(ui, 0, 0);
  ASSERT_EQ(view->choice_count, 2u);
  EXPECT_STREQ(view->choices[1], "Adaptive");
  host.values["display.view_mode"] = 0;
  orlix_runtime_ui_open(ui);
  orlix_runtime_ui_enter_section(ui, 0);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  // The host gets the mode's value, 2, and not its position in the shortened list, which is 1.
  EXPECT_EQ(host.values["display.view_mode"], 2);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_RIGHT, 1, 0);
  EXPECT_EQ(host.values["display.view_mode"], 0);
  orlix_runtime_ui_destroy(ui);
  // No mask bit, two extras: exactly those two.
  const OrlixRuntimeUiItem extras[2] = {
      {"x1", "X", "One", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"x2", "X", "Two", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
  };
  // view_modes is still 4 from the case above, but without the feature bit it adds no item.
  spec.features = 0;
  spec.extra_items = extras;
  spec.extra_count = 2;
  ui = orlix_runtime_ui_create_standard(&spec);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->desc.item_count, 2u);
  orlix_runtime_ui_destroy(ui);
}

namespace {

// A host that saves in `changed`, and may fail to: what the menu shows while it saves, and after.
struct SavingHost {
  // Null until the menu exists, and read by saving_changed, so it must be set before any input or
  // commit.
  OrlixRuntimeUi *ui = nullptr;
  int value = 0;
  const char *refusal = nullptr;  // what the host says when its save fails
  std::string shown_while_saving;
};

int saving_get(void *u, const OrlixRuntimeUiItem *, int *v) {
  *v = static_cast<SavingHost *>(u)->value;
  return 1;
}
int saving_set(void *u, const OrlixRuntimeUiItem *, int v) {
  static_cast<SavingHost *>(u)->value = v;
  return 1;
}
// Accepts every text without storing it, so the outcome of a text case rests on saving_changed
// alone.
int saving_commit(void *, const OrlixRuntimeUiItem *, const char *) { return 1; }
// Runs inside the menu's own call, before that call returns. The toast is copied first, since
// orlix_runtime_ui_say would otherwise replace what is being observed. A toast with no frames left
// counts as not shown, whatever text its buffer still holds.
void saving_changed(void *u) {
  auto *h = static_cast<SavingHost *>(u);
  h->shown_while_saving = h->ui->toast_frames ? h->ui->toast : "";
  if (h->refusal) orlix_runtime_ui_say(h->ui, h->refusal);
}

}  // namespace

// "Saved" is shown only once the host's save (in `changed`) has not said otherwise: a value
// stepped or a text committed whose save fails shows the host's words instead, and nothing says
// "Saved" while the save runs.
TEST(RuntimeUi, SavedIsSaidOnlyAfterTheSave) {
  static const OrlixRuntimeUiItem kSaving[] = {
      {"v", "Main", "Value", nullptr, ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"n", "Main", "Name", nullptr, ORLIX_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
  };
  struct Case {
    const char *name;
    // True commits a text to "n"; false toggles "v", where the cursor stands on entering the
    // section.
    bool text;
    const char *refusal;
    const char *shown;
  };
  const Case cases[] = {
      {"value saved", false, nullptr, "Saved"},
      {"value not saved", false, "Not saved: No space left on device", "Not saved: No space left on device"},
      {"text saved", true, nullptr, "Saved"},
      {"text not saved", true, "Not saved: Read-only file system", "Not saved: Read-only file system"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SavingHost host;
    host.refusal = c.refusal;
    OrlixRuntimeUiDesc d{};
    d.items = kSaving;
    d.item_count = std::size(kSaving);
    d.user_data = &host;
    d.get_value = saving_get;
    d.set_value = saving_set;
    d.commit_text = saving_commit;
    d.changed = saving_changed;
    // The host needs the menu and the menu's description needs the host, so the pointer is filled
    // in here, before the first change can call saving_changed.
    OrlixRuntimeUi *ui = host.ui = orlix_runtime_ui_create(&d);
    orlix_runtime_ui_open(ui);
    orlix_runtime_ui_enter_section(ui, 0);
    // A toast left from before must not stand for this save either.
    orlix_runtime_ui_say(ui, "Saved");
    if (c.text)
      EXPECT_EQ(orlix_runtime_ui_commit_text(ui, &kSaving[1], "Ann"), 1);
    else
      orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);
    // Empty even though "Saved" was put up just before: the old toast is taken down before
    // `changed` is called.
    EXPECT_EQ(host.shown_while_saving, "");
    EXPECT_STREQ(ui->toast, c.shown);
    // No frame is drawn in this test, so the count is still full, for a refusal as for "Saved".
    EXPECT_EQ(ui->toast_frames, ORLIX_UI_TOAST_FRAMES);
    EXPECT_EQ(orlix_runtime_ui_is_open(ui), 1);
    orlix_runtime_ui_destroy(ui);
  }
}
