// The mods page's two views over a fake provider, driven through the headless harness: install,
// search, the package detail's removal, the features list's order, grouping and filters, the
// all-or-nothing bulk switch, the option editors and the owner-file picker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/mods/ui_link.h"
#include "tests/launcher/ui/mods/mods_fixture.h"

namespace {

struct ModsPage : testing::Test {
  FakeMods fake;
  UiHarness h;
  void SetUp() override {
    h.m->mod_provider = &fake.table;
    h.m->page = 4;
  }
  // The packages view only.
  void packages_only() {
    fake.table.feature_count = nullptr;
  }
};

OrlixLauncherCModPackage package(const char *id, const char *name, const char *author, const char *description) {
  OrlixLauncherCModPackage p{};
  std::snprintf(p.id, sizeof p.id, "%s", id);
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.author, sizeof p.author, "%s", author);
  std::snprintf(p.description, sizeof p.description, "%s", description);
  return p;
}

TEST(ModSearch, PackageQueriesFoldAsciiCaseAndMatchOneSubstring) {
  const OrlixLauncherCModPackage p = package("hud-tweaks", "Bigger HUD", "Ann Lee", "Scales the  status bar");
  struct Case {
    const char *query;
    bool match;
  } cases[] = {
      {"", true},          {nullptr, true},           {"HUD-TWEAKS", true},  {"bigger hud", true},
      {"hud hud", true},   {"ann lee", true},         {"ann  lee", false},   {"the status", false},
      {"the  status", true}, {"tweaks ann", true},    {"zzz", false},        {"Ä", false},
  };
  for (const Case &c : cases) EXPECT_EQ(mod_text_matches(c.query, p), c.match) << (c.query ? c.query : "(null)");
}

TEST(ModSearch, FeatureQueriesSearchEveryTextButOptions) {
  OrlixLauncherCModFeature f{};
  std::snprintf(f.name, sizeof f.name, "Widescreen");
  std::snprintf(f.id, sizeof f.id, "ws16x9");
  std::snprintf(f.group, sizeof f.group, "Video");
  std::snprintf(f.package_id, sizeof f.package_id, "core-pack");
  std::snprintf(f.diagnostic, sizeof f.diagnostic, "Conflicts with letterbox");
  for (const char *q : {"WIDESCREEN", "ws16", "video", "core-pack", "LETTERBOX", "widescreen ws16x9 video"})
    EXPECT_TRUE(mod_feature_text_matches(q, f)) << q;
  EXPECT_FALSE(mod_feature_text_matches("aspect", f));
}

TEST(ModSearch, FeatureOrderIsGroupNamePackageFeatureAndStable) {
  auto item = [](int index, const char *group, const char *name, const char *pkg, const char *id) {
    ModFeatureListItem it{};
    it.index = index;
    std::snprintf(it.feature.group, sizeof it.feature.group, "%s", group);
    std::snprintf(it.feature.name, sizeof it.feature.name, "%s", name);
    std::snprintf(it.feature.package_id, sizeof it.feature.package_id, "%s", pkg);
    std::snprintf(it.feature.id, sizeof it.feature.id, "%s", id);
    return it;
  };
  std::vector<ModFeatureListItem> list = {item(0, "b", "x", "p", "f"), item(1, "", "x", "p", "f"),
                                          item(2, "a", "x", "q", "f"), item(3, "a", "x", "p", "g"),
                                          item(4, "a", "x", "p", "g"), item(5, "a", "X", "z", "z")};
  std::stable_sort(list.begin(), list.end(), mod_feature_less);
  std::vector<int> order;
  for (auto &i : list) order.push_back(i.index);
  // Empty group first; upper case sorts before lower case byte-wise; equal keys keep provider order.
  EXPECT_EQ(order, (std::vector<int>{1, 5, 3, 4, 2, 0}));
}

TEST(ModOptions, IntegerClampAndSnap) {
  struct Case {
    int64_t v, min, max, step, want;
  } cases[] = {
      {65, 0, 100, 10, 60}, {55, 0, 100, 10, 50}, {105, 0, 100, 10, 100}, {-5, 0, 100, 10, 0},
      {7, 3, 100, 5, 3},    {9, 3, 100, 5, 8},    {7, 10, 5, 1, 10},      {4, 0, 10, 0, 4},
      {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1},
  };
  for (const Case &c : cases) EXPECT_EQ(mod_integer_snap(c.v, c.min, c.max, c.step), c.want) << c.v << " " << c.step;
}

TEST_F(ModsPage, AProviderWithoutPackageQueriesShowsNothing) {
  packages_only();
  fake.table.package_count = nullptr;
  h.frame();
  EXPECT_FALSE(h.saw("Install"));
  EXPECT_EQ(h.m->mods_view, 1);  // no features: the packages view is forced
}

TEST_F(ModsPage, EmptyInstallationShowsBothPlaceholders) {
  packages_only();
  const std::string text = logged_frame(h);
  EXPECT_TRUE(h.saw("Install"));
  EXPECT_NE(text.find("Install .psxmod"), std::string::npos);
  EXPECT_NE(text.find("No matching packages."), std::string::npos);
  EXPECT_NE(text.find("Install or select a package to configure it."), std::string::npos);
}

TEST_F(ModsPage, InstallHandsThePickedArchiveToTheProvider) {
  packages_only();
  FakeZenity zenity("/tmp/mods/bigger-hud.psxmod");
  ASSERT_TRUE(h.click("Install"));
  EXPECT_TRUE(h.saw("Install Mod Package"));
  ASSERT_EQ(fake.calls, (std::vector<std::string>{"install /tmp/mods/bigger-hud.psxmod"}));
  EXPECT_STREQ(h.m->mod_status, "Package installed. Changes apply when you press PLAY.");
  const std::string args = zenity.args();
  EXPECT_NE(args.find("--title=Install Mod Package"), std::string::npos);
  EXPECT_NE(args.find("*.psxmod"), std::string::npos);
  EXPECT_NE(args.find("Vantrel mod package (.psxmod)"), std::string::npos);

  // Failures show the provider's message, or the generic one when it has none.
  fake.fail_at_call = 1;
  fake.error = "archive is damaged";
  ASSERT_TRUE(h.click("Install"));
  EXPECT_STREQ(h.m->mod_status, "archive is damaged");
  fake.fail_at_call = 2;
  fake.error.clear();
  ASSERT_TRUE(h.click("Install"));
  EXPECT_STREQ(h.m->mod_status, "The mod operation failed.");
  fake.table.error = nullptr;
  fake.table.install = nullptr;
  ASSERT_TRUE(h.click("Install"));
  EXPECT_STREQ(h.m->mod_status, "The mod operation failed.");
}

TEST_F(ModsPage, CancellingThePickerChangesNothing) {
  packages_only();
  FakeZenity zenity("", 1);
  ASSERT_TRUE(h.click("Install"));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(h.m->mod_status, "");
}

TEST_F(ModsPage, SearchFiltersTheListAndRowsCarryTheirState) {
  packages_only();
  fake.add_package("alpha", "Alpha Tweaks", "Ann").enabled = 1;
  fake.add_package("beta", "Beta Sounds", "Bob");
  std::string text = logged_frame(h);
  EXPECT_NE(text.find("Alpha Tweaks\n1.0.0  [enabled]"), std::string::npos);
  EXPECT_NE(text.find("Beta Sounds\n1.0.0  [disabled]"), std::string::npos);
  std::snprintf(h.m->mod_search, sizeof h.m->mod_search, "BOB");
  text = logged_frame(h);
  EXPECT_EQ(text.find("Alpha Tweaks\n"), std::string::npos);
  EXPECT_NE(text.find("Beta Sounds\n"), std::string::npos);
  std::snprintf(h.m->mod_search, sizeof h.m->mod_search, "nothing like it");
  text = logged_frame(h);
  EXPECT_NE(text.find("No matching packages."), std::string::npos);
}

TEST_F(ModsPage, EnabledCheckboxGoesToTheProvider) {
  packages_only();
  fake.add_package("alpha", "Alpha");
  ASSERT_TRUE(h.click("Enabled"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable alpha 1"}));
}

// Clicks the detail pane's "Remove", then the modal's button.
void remove_selected(UiHarness &h) {
  mods_click_remove(h);
  h.frames(2);
  const ImGuiStyle &st = ImGui::GetStyle();
  const UiLabel *cancel = h.find("Cancel");
  ASSERT_NE(cancel, nullptr) << "the removal modal did not open";
  h.click_at(cancel->pos.x + 110 + st.ItemSpacing.x + 10, cancel->pos.y + 6);
}

TEST_F(ModsPage, RemovingMovesTheSelectionUpExceptAtTheTop) {
  packages_only();
  for (const char *id : {"a", "b", "c", "d"}) fake.add_package(id, id);
  h.m->mod_selected_package = 3;
  remove_selected(h);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"remove d 1.0.0"}));
  EXPECT_EQ(h.m->mod_selected_package, 2);
  h.m->mod_selected_package = 0;
  remove_selected(h);
  EXPECT_EQ(fake.calls.back(), "remove a 1.0.0");
  EXPECT_EQ(h.m->mod_selected_package, 0);
}

TEST_F(ModsPage, FeaturesModeDropsTheEnableSwitchAndTags) {
  fake.add_package("alpha", "Alpha").enabled = 1;
  h.m->mods_view = 1;
  const std::string text = logged_frame(h);
  EXPECT_TRUE(h.saw("Features"));
  EXPECT_TRUE(h.saw("Installed packages"));
  EXPECT_NE(text.find("Alpha\n1.0.0"), std::string::npos);
  EXPECT_EQ(text.find("[enabled]"), std::string::npos);
  EXPECT_FALSE(h.saw("Enabled"));
}

TEST_F(ModsPage, AuthorLineLinksOnlyNamesWithAddresses) {
  packages_only();
  OrlixLauncherCModPackage &p = fake.add_package("alpha", "Alpha", "Xia and Yun and Zed");
  const char *links[][2] = {{"Yun", "https://yun.example"}, {"Xia", "https://xia.example"}, {"Zed", ""}};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(p.author_links[i].name, sizeof p.author_links[i].name, "%s", links[i][0]);
    std::snprintf(p.author_links[i].url, sizeof p.author_links[i].url, "%s", links[i][1]);
  }
  p.author_link_count = 3;
  const std::string text = logged_frame(h);
  // The linked names are drawn as links, not as text; Zed has no address and stays plain.
  EXPECT_NE(text.find("by: "), std::string::npos);
  EXPECT_NE(text.find(" and Zed"), std::string::npos);
  EXPECT_EQ(text.find("Xia"), std::string::npos);
  EXPECT_EQ(text.find("Yun"), std::string::npos);
}

TEST_F(ModsPage, VersionChoiceAppearsWithASecondInstalledVersion) {
  packages_only();
  fake.add_package("alpha", "Alpha");
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The version shows in the row and the detail title; a combo box adds its preview.
  EXPECT_EQ(count(logged_frame(h), "1.0.0"), 2u);
  fake.versions["alpha"].push_back("0.9.0");
  EXPECT_EQ(count(logged_frame(h), "1.0.0"), 3u);
  fake.table.select = nullptr;  // no way to switch: no combo box
  EXPECT_EQ(count(logged_frame(h), "1.0.0"), 2u);
}

struct FeaturesPage : ModsPage {};

TEST_F(FeaturesPage, GroupsListGeneralFirstAndHiddenFeaturesOnlyWhenOn) {
  fake.add_feature("p", "f1", "Zoom", "Zeta");
  fake.add_feature("p", "f2", "Plain", "");
  fake.add_feature("p", "f3", "Loud", "Audio");
  fake.add_feature("p", "f4", "Secret Mode", "").hidden = 1;
  std::string text = logged_frame(h);
  const size_t general = text.find("General"), audio = text.find("Audio"), zeta = text.find("Zeta");
  ASSERT_NE(general, std::string::npos);
  ASSERT_NE(audio, std::string::npos);
  ASSERT_NE(zeta, std::string::npos);
  EXPECT_LT(general, audio);
  EXPECT_LT(audio, zeta);
  EXPECT_EQ(text.find("Secret Mode\n"), std::string::npos);
  std::snprintf(h.m->mod_search, sizeof h.m->mod_search, "Secret Mode");
  text = logged_frame(h);
  EXPECT_EQ(text.find("Secret Mode\n"), std::string::npos);
  EXPECT_TRUE(h.saw("No matching features."));
  fake.features[3].enabled = 1;
  text = logged_frame(h);
  EXPECT_NE(text.find("Secret Mode\n"), std::string::npos);
}

TEST_F(FeaturesPage, EmptyListsSaySoAndTheSelectionIsClampedFromAbove) {
  h.frame();
  EXPECT_TRUE(h.saw("No mod features installed."));
  EXPECT_TRUE(h.saw("Install or select a feature to configure it."));
  for (int i = 0; i < 5; ++i) fake.add_feature("p", ("f" + std::to_string(i)).c_str(), ("Feature " + std::to_string(i)).c_str());
  h.m->mod_selected_feature = 9;
  h.frame();
  EXPECT_EQ(h.m->mod_selected_feature, 4);
  EXPECT_FALSE(h.saw("Install or select a feature to configure it."));
  h.m->mod_selected_feature = -1;  // a negative selection is left alone and shows nothing
  h.frame();
  EXPECT_EQ(h.m->mod_selected_feature, -1);
  EXPECT_TRUE(h.saw("Install or select a feature to configure it."));
}

TEST_F(FeaturesPage, EnableAllRollsBackWhatItChangedWhenOneFails) {
  fake.add_feature("p", "a", "A");
  fake.add_feature("p", "b", "B");
  fake.add_feature("p", "c", "C");
  fake.fail_at_call = 1;
  fake.error = "b needs a newer game";
  ASSERT_TRUE(h.click("Enable all"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"feature p/a 1", "feature p/b 1", "feature p/a 0"}));
  EXPECT_STREQ(h.m->mod_status, "b needs a newer game");
  for (auto &f : fake.features) EXPECT_EQ(f.enabled, 0) << f.id;
}

TEST_F(FeaturesPage, BulkSwitchSkipsFeaturesAlreadyThere) {
  fake.add_feature("p", "a", "A", "", 1);
  fake.add_feature("p", "b", "B", "", 1);
  EXPECT_TRUE(set_all_mod_features(h.m.get(), true));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(h.m->mod_status, "All mod features enabled. Changes apply on PLAY.");
  ASSERT_TRUE(h.click("Disable all"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"feature p/a 0", "feature p/b 0"}));
  EXPECT_STREQ(h.m->mod_status, "All mod features disabled. Changes apply on PLAY.");
  // A failed read changes nothing; a missing operation is no switch at all.
  fake.table.feature_get = [](void *, int32_t, OrlixLauncherCModFeature *) -> int32_t { return 0; };
  fake.error.clear();
  EXPECT_FALSE(set_all_mod_features(h.m.get(), true));
  EXPECT_STREQ(h.m->mod_status, "The mod operation failed.");
  fake.table.feature_enable = nullptr;
  h.m->mod_status[0] = '\0';
  EXPECT_FALSE(set_all_mod_features(h.m.get(), true));
  EXPECT_STREQ(h.m->mod_status, "");
}

TEST_F(FeaturesPage, OwnerFileButtonOffersTheResourcesPatterns) {
  fake.add_feature("p", "f", "Needs files");
  OrlixLauncherCModResource r{};
  std::snprintf(r.id, sizeof r.id, "bgm");
  std::snprintf(r.label, sizeof r.label, "Soundtrack");
  std::snprintf(r.file_patterns, sizeof r.file_patterns, "*.bin,,*.cue,");
  std::snprintf(r.format, sizeof r.format, "Folder");  // not "folder": a file
  fake.resources.push_back(r);
  FakeZenity zenity("/music/album.cue");
  ASSERT_TRUE(h.click("Select file"));
  EXPECT_TRUE(h.saw("Required owner files"));
  const std::string args = zenity.args();
  EXPECT_EQ(args.find("--directory"), std::string::npos);
  EXPECT_NE(args.find("--file-filter=*.bin *.cue\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--title=Soundtrack"), std::string::npos);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"resource p/f bgm=/music/album.cue"}));
  EXPECT_STREQ(h.m->mod_status, "Soundtrack verified. Changes apply on PLAY.");
}

// The looks at chosen owner files, made by the provider on the launcher's reads: "/held/..." is in
// a folder that does not answer until the test lets it go, as a hung or crawling network folder
// keeps a look; any other path answers at once. A path taken is recorded with the kind its look
// found.
namespace held_look {
std::mutex lock;
std::condition_variable changed;
bool let_go = false, held_ended = false;
std::vector<std::thread::id> looked_on;

void let_them_go() {
  std::lock_guard<std::mutex> hold(lock);
  let_go = true;
  changed.notify_all();
}

void fake_looks(FakeMods &fake) {
  {
    std::lock_guard<std::mutex> hold(lock);
    let_go = held_ended = false;
    looked_on.clear();
  }
  fake.table.resource_path_kind = [](void *, const char *path) -> int32_t {
    std::unique_lock<std::mutex> hold(lock);
    looked_on.push_back(std::this_thread::get_id());
    if (std::string(path).rfind("/held/", 0) == 0) {
      changed.wait(hold, [] { return let_go; });
      held_ended = true;
      changed.notify_all();
    }
    return 1;
  };
  fake.table.feature_resource_take_path = [](void *u, const char *pkg, const char *feature, const char *res,
                                             const char *path, int32_t kind) -> int32_t {
    return FakeMods::of(u).change(std::string("take ") + pkg + "/" + feature + " " + res + "=" + path + " kind " +
                                  std::to_string(kind));
  };
}

// The launcher's reads on threads of their own for one test; a look the test did not let go (it
// failed first) ends with it.
struct ReadsOffThread {
  ReadsOffThread() { psx_write_worker_set_off_thread(true); }
  ~ReadsOffThread() {
    let_them_go();
    launcher_reads_forget();
    psx_write_worker_set_off_thread(false);
  }
};

// Polls the launcher's reads as its frames do until done holds; a minute bounds a hang only.
bool reads_until(LauncherModel *m, const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < until) {
    launcher_reads_poll(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

OrlixLauncherCModResource file_resource(const char *id, const char *label) {
  OrlixLauncherCModResource r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.label, sizeof r.label, "%s", label);
  std::snprintf(r.format, sizeof r.format, "file");
  return r;
}
}  // namespace held_look

// The owner file chosen is looked at on a read of the launcher's own, as its folder may not answer:
// the page says it is being checked and shows what was chosen, a newer choice overtakes one still
// looked at, and only the newest is taken, with the kind its look found.
TEST_F(FeaturesPage, AChosenOwnerFileIsLookedAtOffTheLaunchersThreadAndANewerChoiceOvertakesIt) {
  using namespace held_look;
  const ReadsOffThread reads;
  fake_looks(fake);
  fake.add_feature("p", "f", "Needs files");
  fake.resources.push_back(file_resource("bgm", "Soundtrack"));
  {
    FakeZenity zenity("/held/old.cue");
    ASSERT_TRUE(h.click("Select file"));
  }
  const std::string waiting = logged_frame(h);
  EXPECT_NE(waiting.find("Checking the path"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("old.cue"), std::string::npos) << waiting;
  EXPECT_TRUE(fake.calls.empty()) << "taken before it was looked at";
  {
    FakeZenity zenity("/free/new.cue");
    ASSERT_TRUE(h.click("Select file"));
  }
  ASSERT_TRUE(reads_until(h.m.get(), [&] { return !fake.calls.empty(); }));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"take p/f bgm=/free/new.cue kind 1"}));
  EXPECT_STREQ(h.m->mod_status, "Soundtrack verified. Changes apply on PLAY.");
  // The older choice's look ends now; its answer is dropped.
  let_them_go();
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::minutes(1), [] { return held_ended; }));
  }
  // The held read's thread marks it done just after; the frames go on meanwhile.
  ASSERT_TRUE(reads_until(h.m.get(), [] { return !launcher_reads_pending(); }));
  h.frame();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"take p/f bgm=/free/new.cue kind 1"}));
  EXPECT_EQ(logged_frame(h).find("Checking the path"), std::string::npos);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(looked_on.size(), 2u);
  for (const std::thread::id &id : looked_on) EXPECT_NE(id, std::this_thread::get_id()) << "looked at on the launcher's thread";
}

// Two owner files of one feature chosen one after the other while their folder is slow to answer:
// each is a choice of its own, so the second's look overtakes nothing, and once the folder answers
// both are taken.
TEST_F(FeaturesPage, OwnerFilesOfOneFeatureChosenWhileTheirFolderIsSlowAreAllTaken) {
  using namespace held_look;
  const ReadsOffThread reads;
  fake_looks(fake);
  fake.add_feature("p", "f", "Needs files");
  fake.resources.push_back(file_resource("bgm", "Soundtrack"));
  fake.resources.push_back(file_resource("art", "Artwork"));
  {
    FakeZenity zenity("/held/album.cue");
    ASSERT_TRUE(h.click("Select file"));
  }
  {
    FakeZenity zenity("/held/cover.png");
    ASSERT_TRUE(h.click_last("Select file"));
  }
  // Both looks under way before the folder answers.
  ASSERT_TRUE(reads_until(h.m.get(), [] {
    std::lock_guard<std::mutex> hold(lock);
    return looked_on.size() == 2;
  })) << "the two choices were not both looked at";
  EXPECT_TRUE(fake.calls.empty()) << "taken before it was looked at";
  let_them_go();
  ASSERT_TRUE(reads_until(h.m.get(), [] { return !launcher_reads_pending(); }));
  h.frame();
  std::vector<std::string> taken = fake.calls;
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{"take p/f art=/held/cover.png kind 1", "take p/f bgm=/held/album.cue kind 1"}));
}

TEST_F(FeaturesPage, CameraFeatureOffersTheBindingsPage) {
  fake.add_feature("p", "cam", "Free camera", "", 1).reserved = 1;  // the camera-controls flag
  ASSERT_TRUE(h.click("Review Camera Bindings"));
  EXPECT_EQ(h.m->page, 2);
  EXPECT_EQ(h.m->config_player, 0);
}

// One feature option drawn alone at the window's top left, with synthetic mouse input.
struct OptionEditor : ModsPage {
  OrlixLauncherCModFeature feature{};
  OrlixLauncherCModOption option{};
  void SetUp() override {
    ModsPage::SetUp();
    std::snprintf(feature.package_id, sizeof feature.package_id, "p");
    std::snprintf(feature.id, sizeof feature.id, "f");
    std::snprintf(option.id, sizeof option.id, "level");
    std::snprintf(option.label, sizeof option.label, "Level");
  }
  void draw() {
    logged_view(h, [&] { draw_mod_feature_option(h.m.get(), feature, option); });
  }
  void at(Uint32 type, float x, float y) {
    h.feed(UiHarness::mouse(type, x, y));
    draw();
  }
  void click(float x, float y) {
    at(SDL_MOUSEMOTION, x, y);
    at(SDL_MOUSEBUTTONDOWN, x, y);
    at(SDL_MOUSEBUTTONUP, x, y);
    draw();
  }
  float row_y() const { return ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() / 2; }
  // The field's "+" step button ends the 230-pixel field placed 260 pixels in.
  float plus_x() const { return 260 + 230 - ImGui::GetFrameHeight() / 2; }
  void integer(const char *value, int64_t min, int64_t max, int64_t step) {
    option.type = 2;
    std::snprintf(option.value, sizeof option.value, "%s", value);
    option.min = min;
    option.max = max;
    option.step = step;
  }
};

TEST_F(OptionEditor, IntegerStepIsSnappedToTheGridBeforeItIsSent) {
  integer("55", 0, 100, 10);
  draw();
  click(plus_x(), row_y());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"fset p/f level=60"}));
}

TEST_F(OptionEditor, IntegerFieldFallsBackToMinimumAndUnitStep) {
  struct Case {
    const char *value;
    int64_t min, max, step;
    const char *sent;
  } cases[] = {
      {"abc", 5, 10, 0, "6"},    // not a number shows the minimum; step 0 is 1
      {"7", 10, 5, -3, "10"},    // max below min: min wins
      {"", -4, 10, 1, "1"},      // an empty value is 0
      {"12x", 0, 100, 1, "1"},   // trailing text is not a number
  };
  int n = 0;
  for (const Case &c : cases) {
    std::snprintf(option.id, sizeof option.id, "opt%d", n++);  // a fresh field each time
    integer(c.value, c.min, c.max, c.step);
    fake.calls.clear();
    draw();
    click(plus_x(), row_y());
    ASSERT_EQ(fake.calls.size(), 1u) << c.value;
    EXPECT_EQ(fake.calls[0], std::string("fset p/f ") + option.id + "=" + c.sent) << c.value;
  }
}

TEST_F(OptionEditor, TextIsSentOnceWhenTheFieldIsLeft) {
  option.type = 3;
  std::snprintf(option.value, sizeof option.value, "old");
  draw();
  click(300, row_y());
  for (const char *piece : {"a", "b"}) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", piece);
    h.feed(e);
    draw();
  }
  EXPECT_TRUE(fake.calls.empty());  // nothing while typing
  click(40, 500);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].rfind("fset p/f level=", 0), 0u);
  EXPECT_NE(fake.calls[0].find("ab"), std::string::npos);
  fake.calls.clear();
  click(300, row_y());  // in and out again without typing
  click(40, 500);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(OptionEditor, DisabledOptionsNeverCommit) {
  option.type = 0;
  option.disabled = 1;
  std::snprintf(option.value, sizeof option.value, "false");
  draw();
  click(ImGui::GetStyle().WindowPadding.x + 5, row_y());
  EXPECT_TRUE(fake.calls.empty());
  option.disabled = 0;
  click(ImGui::GetStyle().WindowPadding.x + 5, row_y());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"fset p/f level=true"}));
}

TEST(ModLinks, OnlyWebAddressesAndExistingFoldersReachTheOpener) {
  static std::vector<std::vector<std::string>> spawned;
  spawned.clear();
  auto *old = launcher_open_spawn_hook;
  launcher_open_spawn_hook = [](const char *const *argv) {
    std::vector<std::string> v;
    for (; *argv; ++argv) v.push_back(*argv);
    spawned.push_back(v);
    return true;
  };
  for (const char *bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "http://a b", "-help",
                          "https://x\n--version", "", "ftp://host/x"})
    EXPECT_FALSE(launcher_open_url(bad)) << bad;
  EXPECT_FALSE(launcher_open_url(nullptr));
  EXPECT_TRUE(launcher_open_url("HTTPS://example.com/mod?a=1&b=2"));
  EXPECT_FALSE(launcher_open_folder("/no/such/folder/here"));
  EXPECT_FALSE(launcher_open_folder("/etc/hostname"));
  EXPECT_TRUE(launcher_open_folder("/tmp"));
  launcher_open_spawn_hook = old;
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", "HTTPS://example.com/mod?a=1&b=2"}));
  EXPECT_EQ(spawned[1], (std::vector<std::string>{"xdg-open", "/tmp"}));
}

}  // namespace
