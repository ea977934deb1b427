// The launcher's mod provider: records filled from the selected versions, mutations that keep
// the last failure, and diagnostics seen from either party.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "config/config_test_util.h"
#include "mods/mod_runtime.h"
#include "mods/provider/launcher_mod_provider.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"

using namespace mods_test;
using config_test::TempDir;

namespace {

// A resource the player names a file or folder for, of a feature of the package.
void add_resource(ModPackage *pkg, const char *feature, const char *id, const char *format) {
  ModResource r;
  r.feature = feature;
  r.id = id;
  r.format = format;
  pkg->resources.push_back(r);
}

class LauncherProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mod_runtime_initialize((dir.path() / "mods").string(), "G", 0x80010000, "", nullptr));
  }
  TempDir dir;
  const OrlixLauncherCModProvider *p = mod_runtime_launcher_provider();
};

TEST_F(LauncherProvider, PackagesVersionsAndOptions) {
  ModPackage a = legacy_package("alpha", "1.9.0");
  for (int i = 0; i < 11; ++i) a.author_links.push_back({"n" + std::to_string(i), "https://x"});
  a.options.push_back(int_option("legacy", "n", 0, 10, "3"));
  ModPackage a2 = a;
  a2.version = "1.10.0";
  state().manager.packages["alpha"]["1.9.0"] = a;
  state().manager.packages["alpha"]["1.10.0"] = a2;
  state().manager.packages["beta"]["1.0.0"] = legacy_package("beta");
  state().manager.selections["beta"].version = "2.0.0";

  EXPECT_EQ(p->package_count(nullptr), 2);
  OrlixLauncherCModPackage pkg;
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.version, "1.10.0");
  EXPECT_EQ(pkg.author_link_count, 8);
  EXPECT_EQ(pkg.disabled, 1);
  EXPECT_EQ(p->package_get(nullptr, 1, &pkg), 0) << "beta selects a version that is not installed";

  OrlixLauncherCModVersion v;
  ASSERT_EQ(p->version_get(nullptr, "alpha", 0, &v), 1);
  EXPECT_STREQ(v.version, "1.10.0");
  EXPECT_EQ(v.selected, 1);
  ASSERT_EQ(p->version_get(nullptr, "alpha", 1, &v), 1);
  EXPECT_STREQ(v.version, "1.9.0");
  EXPECT_EQ(v.selected, 0);

  EXPECT_EQ(p->set_option(nullptr, "alpha", "n", "11"), 0);
  EXPECT_STREQ(p->error(nullptr), "invalid option value");
  EXPECT_EQ(p->select(nullptr, "alpha", "1.9.0"), 1);
  EXPECT_STREQ(p->error(nullptr), "");
  OrlixLauncherCModOption o;
  ASSERT_EQ(p->option_get(nullptr, "alpha", 0, &o), 1);
  EXPECT_STREQ(o.value, "3");
  EXPECT_EQ(o.max, 10);
  EXPECT_EQ(p->option_get(nullptr, nullptr, 0, &o), 0);
}

TEST_F(LauncherProvider, DiagnosticsNameTheOtherPartyAndFollowCommits) {
  ModPackage a = legacy_package("alpha"), b = legacy_package("beta");
  a.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x100, "01", "02"));
  b.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x100, "01", "03"));
  state().manager.packages["alpha"]["1.0.0"] = a;
  state().manager.packages["beta"]["1.0.0"] = b;
  ASSERT_EQ(p->enable(nullptr, "alpha", 1), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "beta", "legacy", 1), 1);
  EXPECT_EQ(p->diagnostic_count(nullptr, "beta", "legacy"), 0) << "no preview before the first commit";
  EXPECT_EQ(p->commit(nullptr, nullptr), 0);
  EXPECT_STREQ(p->error(nullptr), "beta/legacy collides at main_exe:0x100-0x101 with alpha/legacy");
  OrlixLauncherCModDiagnostic d;
  ASSERT_EQ(p->diagnostic_get(nullptr, "beta", "legacy", 0, &d), 1);
  EXPECT_STREQ(d.package_id, "alpha");
  ASSERT_EQ(p->diagnostic_get(nullptr, "alpha", "legacy", 0, &d), 1);
  EXPECT_STREQ(d.package_id, "beta");
  EXPECT_EQ(d.severity, 2);
}

TEST_F(LauncherProvider, ResourceStatus) {
  ModPackage f = feature_package("art", {"bezel"});
  add_resource(&f, "bezel", "dir", "folder");
  state().manager.packages["art"]["1.0.0"] = f;
  OrlixLauncherCModResource out;
  ASSERT_EQ(p->feature_resource_get(nullptr, "art", "bezel", 0, &out), 1);
  EXPECT_STREQ(out.status, "Not selected");
  config_test::write_file(dir.path() / "file.png", "x");
  EXPECT_EQ(p->feature_resource_set_path(nullptr, "art", "bezel", "dir", (dir.path() / "file.png").c_str()), 0);
  EXPECT_STREQ(p->error(nullptr), "selected resource path is not a directory");
  state().manager.selections["art"].features["bezel"].resources["dir"] = (dir.path() / "file.png").string();
  // The chosen path is looked at on a thread of its own; the page asks again each frame until the
  // answer has come.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    ASSERT_EQ(p->feature_resource_get(nullptr, "art", "bezel", 0, &out), 1);
    if (std::strcmp(out.status, "Checking the path") != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(out.path_valid, 0);
  EXPECT_STREQ(out.status, "Selected path is missing");
}

// A chosen owner file or folder, taken or refused with the player's words: by the setter that looks
// at the path itself, and by the launcher's two halves (the path's kind looked at where its folder
// holds no one, then the choice taken with that kind, the folder not asked again).
TEST_F(LauncherProvider, AChosenResourcePathIsTakenOnlyWhenItIsOfTheResourcesKind) {
  ModPackage pkg = feature_package("art", {"bezel"});
  for (const char *format : {"file", "folder"}) {
    add_resource(&pkg, "bezel", format, format);
  }
  config_test::write_file(dir.path() / "shot.png", "x");
  std::filesystem::create_directories(dir.path() / "frames");
  const std::string file = (dir.path() / "shot.png").string(), folder = (dir.path() / "frames").string(),
                    missing = (dir.path() / "gone.png").string();
  const struct {
    const char *name;
    const char *resource;
    std::string path;
    const char *refusal;  // empty: taken
  } rows[] = {
      {"a file for a file", "file", file, ""},
      {"a folder for a file", "file", folder, "selected resource path is not a file"},
      {"nothing for a file", "file", missing, "selected resource path is not a file"},
      {"a folder for a folder", "folder", folder, ""},
      {"a file for a folder", "folder", file, "selected resource path is not a directory"},
      {"nothing for a folder", "folder", missing, "selected resource path is not a directory"},
      {"an unknown resource", "sound", file, "unknown feature resource"},
      {"an empty path", "file", "", "resource path is empty"},
  };
  for (const bool halves : {false, true}) {
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.name) + (halves ? ", in two halves" : ", looked at by the setter"));
      state().manager.packages["art"]["1.0.0"] = pkg;
      state().manager.selections.clear();
      const int32_t taken =
          halves ? p->feature_resource_take_path(nullptr, "art", "bezel", row.resource, row.path.c_str(),
                                                 p->resource_path_kind(nullptr, row.path.c_str()))
                 : p->feature_resource_set_path(nullptr, "art", "bezel", row.resource, row.path.c_str());
      EXPECT_EQ(taken, row.refusal[0] ? 0 : 1);
      EXPECT_STREQ(p->error(nullptr), row.refusal);
      EXPECT_EQ(state().manager.feature_resource_path("art", "bezel", row.resource).string(),
                row.refusal[0] ? "" : row.path);
    }
  }
  // The launcher's half takes the kind it was given: a file looked at, gone since, is not looked at
  // again on the launcher's thread; the page shows the look's answer at once.
  state().manager.selections.clear();
  EXPECT_EQ(p->feature_resource_take_path(nullptr, "art", "bezel", "file", missing.c_str(), 1), 1);
  EXPECT_EQ(state().manager.feature_resource_path("art", "bezel", "file").string(), missing);
  OrlixLauncherCModResource out;
  ASSERT_EQ(p->feature_resource_get(nullptr, "art", "bezel", 0, &out), 1);
  EXPECT_STREQ(out.status, "Selected");
  EXPECT_EQ(out.path_valid, 1);
  EXPECT_EQ(p->resource_path_kind(nullptr, ""), 0);
  EXPECT_EQ(p->resource_path_kind(nullptr, nullptr), 0);
}

}  // namespace

namespace {

// The launcher's reads as the provider is lent them: each read asked is kept, to be made when the
// test says, as a folder that answers late makes it.
struct HeldReads {
  struct Read {
    std::string kind, what;
    void (*body)(void *);
    void (*release)(void *);
    void *arg;
  };
  std::vector<Read> asked;
  static void read_later(void *user, const char *kind, const char *what, void (*body)(void *),
                         void (*release)(void *), void *arg) {
    static_cast<HeldReads *>(user)->asked.push_back({kind, what, body, release, arg});
  }
  void answer_all() {
    for (const Read &r : asked) {
      r.body(r.arg);
      if (r.release) r.release(r.arg);
    }
    asked.clear();
  }
};

// The provider's own reads of the player's files go the launcher's way, named for the player, and
// the page keeps its last answer (or says it checks) until the read has answered: the preview's
// check of the mods' files after a change, and a chosen path looked at again, one look at a time.
TEST_F(LauncherProvider, ThePreviewsCheckAndAChosenPathsLookAreTheLaunchersReads) {
  HeldReads reads;
  const OrlixLauncherCModReads lent{&reads, HeldReads::read_later};
  p->set_reads(nullptr, &lent);
  ModPackage a = legacy_package("alpha"), b = legacy_package("beta");
  a.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x100, "01", "02"));
  b.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x100, "01", "03"));
  state().manager.packages["alpha"]["1.0.0"] = a;
  state().manager.packages["beta"]["1.0.0"] = b;
  state().disc_path = (dir.path() / "game.bin").string();

  ASSERT_EQ(p->enable(nullptr, "alpha", 1), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "beta", "legacy", 1), 1);
  ASSERT_FALSE(reads.asked.empty());
  EXPECT_EQ(reads.asked.back().kind, "mods preview");
  EXPECT_EQ(reads.asked.back().what, "the mods' files");
  EXPECT_EQ(p->preview_checking(nullptr), 1) << "the check has not answered";
  EXPECT_EQ(p->diagnostic_count(nullptr, "beta", "legacy"), 0);
  reads.answer_all();
  EXPECT_EQ(p->preview_checking(nullptr), 0);
  EXPECT_EQ(p->feature_count(nullptr), 2);
  EXPECT_EQ(p->diagnostic_count(nullptr, "beta", "legacy"), 1) << "the answer was not taken";

  ModPackage art = feature_package("art", {"bezel"});
  add_resource(&art, "bezel", "shot", "file");
  state().manager.packages["art"]["1.0.0"] = art;
  const std::string shot = (dir.path() / "shot.png").string();
  state().manager.selections["art"].features["bezel"].resources["shot"] = shot;
  OrlixLauncherCModResource out;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(p->feature_resource_get(nullptr, "art", "bezel", 0, &out), 1);
    EXPECT_STREQ(out.status, "Checking the path");
  }
  ASSERT_EQ(reads.asked.size(), 1u) << "one look at a time for a path";
  EXPECT_EQ(reads.asked[0].kind, "mod path f:" + shot);
  EXPECT_EQ(reads.asked[0].what, "shot.png");
  reads.answer_all();
  ASSERT_EQ(p->feature_resource_get(nullptr, "art", "bezel", 0, &out), 1);
  EXPECT_STREQ(out.status, "Selected path is missing");
  EXPECT_EQ(out.path_valid, 0);
  p->set_reads(nullptr, nullptr);
  state().disc_path.clear();
}

}  // namespace
