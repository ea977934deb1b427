// The package manager: scanning the tree, the selection mutators with requirements and
// constraints, removal, and the state file's text and round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config_file_write.h"
#include "config/config_test_util.h"
#include "mods_fixture.h"

using namespace mods_test;
using config_test::TempDir;
using config_test::write_file;

namespace {

// The extra text goes in before [[target]] because in TOML any key after a table header belongs to
// that table.
std::string manifest(const std::string &id, const std::string &version, const std::string &extra = "") {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n" + extra +
         "[[target]]\ngame_id = \"*\"\n";
}

TEST(PackageManager, ScanPicksTheNewestVersionAndSkipsBrokenManifests) {
  TempDir dir;
  const auto pkgs = dir.path() / "packages";
  write_file(pkgs / "demo" / "1.9.0" / "manifest.toml", manifest("demo", "1.9.0"));
  write_file(pkgs / "demo" / "1.10.0" / "manifest.toml", manifest("demo", "1.10.0"));
  // A manifest that does not parse must neither fail the scan nor win as the newest version.
  write_file(pkgs / "demo" / "2.0.0" / "manifest.toml", "this is not toml [");
  write_file(pkgs / "stray.txt", "ignored");
  ModPackageManager m(dir.path());
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  // Two versions remain: 1.9.0 and 1.10.0, without the broken 2.0.0.
  EXPECT_EQ(m.packages["demo"].size(), 2u);
  ASSERT_NE(m.selected_package("demo"), nullptr);
  // With no version chosen, the newest by number is selected; by plain text 1.9.0 would win.
  EXPECT_EQ(m.selected_package("demo")->version, "1.10.0");

  // The manifest is well formed but says "demo" while its folder says "other". Unlike a parse
  // failure, this makes the whole scan report an error.
  write_file(pkgs / "other" / "1.0.0" / "manifest.toml", manifest("demo", "1.0.0"));
  EXPECT_FALSE(m.scan(&error));
  EXPECT_EQ(error, "package path does not match manifest id/version: " +
                       (pkgs / "other" / "1.0.0" / "manifest.toml").string());

  // A mods folder that does not exist yet counts as an empty tree, not as a failure.
  ModPackageManager empty(dir.path() / "missing");
  EXPECT_TRUE(empty.scan(&error));
  EXPECT_TRUE(empty.packages.empty());
}

// Each refusal is checked by its exact message, so a call that fails for another reason does not
// pass. The packages are put straight into the map, which needs no folder on disk.
TEST(PackageManager, LegacyAndFeatureMutatorsRefuseWhatTheManifestForbids) {
  ModPackageManager m;
  ModPackage legacy = legacy_package("old");
  legacy.options.push_back(int_option("legacy", "n", 0, 10, "1"));
  ModPackage feat = feature_package("new", {"a"});
  feat.options.push_back(int_option("a", "n", 0, 10, "1"));
  m.packages["old"]["1.0.0"] = legacy;
  m.packages["new"]["1.0.0"] = feat;
  std::string error;
  EXPECT_FALSE(m.set_enabled("nope", true, &error));
  EXPECT_EQ(error, "package is not installed");
  EXPECT_FALSE(m.set_enabled("new", true, &error));
  EXPECT_EQ(error, "feature-style packages must be enabled per feature");
  EXPECT_FALSE(m.set_option("new", "n", "2", &error));
  EXPECT_EQ(error, "feature-style package options must name a feature");
  // The option's range is 0 to 10, so 11 is one past the maximum.
  EXPECT_FALSE(m.set_option("old", "n", "11", &error));
  EXPECT_EQ(error, "invalid option value");
  // Both spell 7, which is in range; they are refused because integer values must be in canonical
  // form.
  for (const char *bad : {"007", "+7"}) {
    EXPECT_FALSE(m.set_feature_option("new", "a", "n", bad, &error));
    EXPECT_EQ(error, "invalid feature option value");
  }
  EXPECT_FALSE(m.select_version("old", "", &error));
  EXPECT_EQ(error, "package version is not installed");
  // Written straight into the selection, since select_version refuses versions that are not
  // installed. A chosen version that is missing gives null and does not fall back to the installed
  // 1.0.0.
  m.selections["old"].version = "2.0.0";
  EXPECT_EQ(m.selected_package("old"), nullptr);
  EXPECT_FALSE(m.set_enabled("old", true, &error));
  EXPECT_EQ(error, "package/version is not installed");
}

// Feature "b" requires feature "a" with mode = 2; "c" requires "b".
ModPackage chained_package() {
  ModPackage p = feature_package("chain", {"a", "b", "c"});
  p.options.push_back(int_option("a", "mode", 0, 5, "0"));
  p.options.push_back(int_option("c", "lo", 0, 10, "1"));
  p.options.push_back(int_option("c", "hi", 0, 10, "5"));
  ModConstraint needs_a;
  needs_a.feature = "b";
  needs_a.kind = ModConstraintKind::requires_feature;
  needs_a.requires_feature = "a";
  // The requirement names a value as well as a feature: "mode" starts at "0", so "a" being on is
  // not enough for "b".
  needs_a.requires_option = "mode";
  needs_a.requires_value = "2";
  ModConstraint needs_b;
  needs_b.feature = "c";
  needs_b.kind = ModConstraintKind::requires_feature;
  needs_b.requires_feature = "b";
  // The kind is left at its default, which for this option list means that "lo" must not exceed
  // "hi". The defaults 1 and 5 satisfy it, so "c" can be switched on without changing options.
  ModConstraint ordered;
  ordered.feature = "c";
  ordered.options = {"lo", "hi"};
  p.constraints = {needs_a, needs_b, ordered};
  return p;
}

TEST(PackageManager, RequirementsCascadeAndRefusedChangesLeaveTheSelection) {
  ModPackageManager m;
  m.packages["chain"]["1.0.0"] = chained_package();
  std::string error;
  // Switching "a" off first records an explicit choice, which the next call must override to meet
  // the requirement.
  ASSERT_TRUE(m.set_feature_enabled("chain", "a", false, &error)) << error;
  // One call works down the whole chain: "c" needs "b", "b" needs "a" with mode 2, so all three
  // end up on and "mode" goes from "0" to "2".
  ASSERT_TRUE(m.set_feature_enabled("chain", "c", true, &error)) << error;
  EXPECT_TRUE(m.feature_enabled("chain", "a")) << "enabled through the chain although switched off before";
  EXPECT_TRUE(m.feature_enabled("chain", "b"));
  EXPECT_EQ(m.feature_option_value("chain", "a", "mode"), "2");

  // A copy and not a reference, so it keeps the old values to compare with after the refused
  // change.
  const ModSelection before = m.selections["chain"];
  // 9 is within the option's own range of 0 to 10 but above "hi", which is 5, so only the ordering
  // constraint can refuse it.
  EXPECT_FALSE(m.set_feature_option("chain", "c", "lo", "9", &error));
  EXPECT_EQ(error, "chain/c: Label lo must be less than or equal to Label hi");
  EXPECT_EQ(m.selections["chain"].features.at("c").values, before.features.at("c").values);

  ASSERT_TRUE(m.set_feature_enabled("chain", "a", false, &error)) << error;
  EXPECT_FALSE(m.feature_enabled("chain", "b")) << "cascade switches the dependants off";
  EXPECT_FALSE(m.feature_enabled("chain", "c"));
  // Turns the whole chain on again, which also puts "mode" back at 2 if it differs, so the next
  // step starts with the requirement met.
  ASSERT_TRUE(m.set_feature_enabled("chain", "c", true, &error));
  // Setting a required value directly is allowed; the dependants give way instead. With mode 3,
  // "b" no longer has the 2 it needs.
  ASSERT_TRUE(m.set_feature_option("chain", "a", "mode", "3", &error)) << error;
  EXPECT_FALSE(m.feature_enabled("chain", "b")) << "changing the required value cascades too";
}

TEST(PackageManager, RemoveVersionKeepsActiveAndRequiredVersions) {
  TempDir dir;
  ModPackageManager m(dir.path());
  ModPackage base = legacy_package("base"), user = legacy_package("user");
  user.dependencies.push_back({"base", "^1.0.0"});
  // The path must be set before install_enabled, which stores a copy of the package; a later
  // change to this local would not reach the manager.
  base.path = dir.path() / "packages" / "base" / "1.0.0";
  // The text need not be a valid manifest, because this test never scans; the file only gives the
  // removal something to delete.
  write_file(base.path / "manifest.toml", "x");
  install_enabled(m, base);
  install_enabled(m, user);
  std::string error;
  EXPECT_FALSE(m.remove_version("base", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove an active package version");
  // With "base" off the first refusal no longer applies, but "user" is still on and its ^1.0.0 is
  // met by this version, so the second one does.
  m.selections["base"].enabled = false;
  EXPECT_FALSE(m.remove_version("base", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by user");
  m.selections["user"].enabled = false;
  ASSERT_TRUE(m.remove_version("base", "1.0.0", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(base.path));
  // Removing the last version drops the package's whole entry instead of leaving an empty version
  // map.
  EXPECT_EQ(m.packages.count("base"), 0u);
  EXPECT_EQ(m.selections.count("base"), 1u) << "the selection stays";
}

// The removal goes call by call through the version's tree, telling each answer: nested folders go
// with it, and a link inside it goes without what it points at.
TEST(PackageManager, RemoveVersionRemovesItsWholeTreeButNotWhatALinkInItNames) {
  TempDir dir;
  ModPackageManager m(dir.path());
  ModPackage lone = legacy_package("lone");
  lone.path = dir.path() / "packages" / "lone" / "1.0.0";
  write_file(lone.path / "manifest.toml", "x");
  write_file(lone.path / "art" / "deep" / "a.png", "png");
  write_file(dir.path() / "outside" / "keep.bin", "kept");
  // The link points from inside the version's folder to a sibling of "packages", so following it
  // would delete a file the package does not own.
  std::filesystem::create_directory_symlink(dir.path() / "outside", lone.path / "art" / "linked");
  install_enabled(m, lone);
  // install_enabled switched the package on, and an active version cannot be removed.
  m.selections["lone"].enabled = false;
  std::string error;
  int answers = 0;
  ASSERT_TRUE(m.remove_version("lone", "1.0.0", &error, [&] { ++answers; })) << error;
  EXPECT_FALSE(std::filesystem::exists(lone.path));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "keep.bin")) << "the link's target was removed";
  EXPECT_GE(answers, 7) << "each folder and file removed is an answer told";
}

TEST(StateFile, GoldenTextAndRoundTrip) {
  TempDir dir;
  ModPackageManager m(dir.path());
  m.packages["old"]["1.0.0"] = legacy_package("old");
  ModPackage feat = feature_package("new", {"a"});
  // No switch is set for this feature below, so the "enabled = true" in the expected text comes
  // from this default.
  feat.features[0].default_enabled = true;
  ModResource r;
  r.feature = "a";
  r.id = "art";
  feat.resources.push_back(r);
  m.packages["new"]["1.0.0"] = feat;
  m.selections["old"].enabled = true;
  m.selections["old"].values["mode.x"] = "fast";
  m.selections["new"].version = "1.0.0";
  m.selections["new"].features["a"].values["n"] = "3";
  // Holds a backslash, quotes, a line break and a control byte, each of which needs an escape in a
  // TOML string.
  const std::string tricky = "C:\\art \"one\"\nline\x01";
  m.selections["new"].features["a"].resources["art"] = tricky;
  // This id is not in the packages map. Its entry is kept in the file, but without the switch.
  m.selections["gone"].enabled = true;
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // The whole text is compared, so order and blank lines are part of the contract: packages sorted
  // by id, then the feature tables. Sub-tables such as [package.values] must directly follow their
  // own entry, because TOML attaches them to the latest [[package]].
  EXPECT_EQ(config_test::read_file(dir.path() / "state.toml"),
            "format_version = 2\n"
            "\n[[package]]\nid = \"gone\"\n"
            "\n[[package]]\nid = \"new\"\nversion = \"1.0.0\"\n"
            "\n[[package]]\nid = \"old\"\nenabled = true\n[package.values]\n\"mode.x\" = \"fast\"\n"
            "\n[[feature]]\npackage_id = \"new\"\nid = \"a\"\nenabled = true\n[feature.values]\n\"n\" = \"3\"\n"
            "[feature.resources]\n\"art\" = \"C:\\\\art \\\"one\\\"\\nline\\u0001\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.toml.tmp"));

  // The second manager has no packages installed, so loading must keep choices it cannot match to
  // a manifest.
  ModPackageManager back(dir.path());
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.selections["new"].features["a"].resources["art"], tricky);
  // The test never set this flag itself; the enabled line in the file marks the switch as
  // explicitly chosen.
  EXPECT_TRUE(back.selections["new"].features["a"].enabled_set);
  EXPECT_EQ(back.selections["old"].values["mode.x"], "fast");
  EXPECT_FALSE(back.selections["gone"].enabled) << "switch of an uninstalled package is not written";
}

// A value that is not UTF-8 (a path from a file system that allows any bytes) is written as the
// settings writer writes it, each stray byte U+FFFD: the file stays TOML, and the choices read
// back on the next run.
TEST(StateFile, TextThatIsNotUtf8IsWrittenAsTheSettingsWriterWritesIt) {
  TempDir dir;
  ModPackageManager m(dir.path());
  // Four stray bytes: FF can never occur in UTF-8, and E0 80 AF is an overlong form, so each of
  // its bytes counts on its own.
  const std::string bad = "art\xFF\xE0\x80\xAF.png";
  m.selections["new"].features["a"].resources["art"] = bad;
  // C3 opens a two-byte sequence, but the text ends there, so it becomes a single mark.
  m.selections["new"].features["a"].values["n"] = "\xC3";
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  const std::string text = config_test::read_file(dir.path() / "state.toml");
  EXPECT_TRUE(VantrelV4::config_utf8_valid(text)) << text;
  // Looks for the exact quoted form, which ties the state writer to toml_quote; validity alone
  // would also pass if the bytes were simply dropped.
  EXPECT_NE(text.find("\"art\" = " + VantrelV4::toml_quote(bad) + "\n"), std::string::npos) << text;
  ModPackageManager back(dir.path());
  ASSERT_TRUE(back.load_state(&error)) << error;
  // U+FFFD in UTF-8.
  const std::string kMark = "\xEF\xBF\xBD";
  EXPECT_EQ(back.selections["new"].features["a"].resources["art"], "art" + kMark + kMark + kMark + kMark + ".png");
  EXPECT_EQ(back.selections["new"].features["a"].values["n"], kMark);
}

// Several runs of the program share one mods folder: two publishing at the same moment must both
// succeed and leave one whole state file, with no temporary file behind.
TEST(StateFile, ConcurrentPublishersBothSucceed) {
  TempDir dir;
  // Two managers on one folder stand in for two runs of the program; they share nothing in memory,
  // only the state file.
  ModPackageManager a(dir.path()), b(dir.path());
  a.selections["one"].version = "1.0.0";
  b.selections["two"].version = "2.0.0";
  // Atomic because both threads may add to it; each thread has its own error string.
  std::atomic<int> failures{0};
  auto publish = [&failures](const ModPackageManager *m) {
    std::string error;
    for (int i = 0; i < 200; ++i)
      if (!m->save_state(&error)) ++failures;
  };
  std::thread t1(publish, &a), t2(publish, &b);
  t1.join();
  t2.join();
  // Read only after both joins, when no thread can still be counting.
  EXPECT_EQ(failures.load(), 0);
  ModPackageManager back(dir.path());
  std::string error;
  ASSERT_TRUE(back.load_state(&error)) << error;
  // Each save replaces the whole file and merges nothing, so exactly one package is left: "one" or
  // "two", depending on which thread published last.
  EXPECT_EQ(back.selections.size(), 1u);
  int entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "only state.toml is left";
}

TEST(StateFile, ReaderMessages) {
  struct Case {
    const char *name;
    std::string text;
    std::string message;  // empty: loads
  };
  // A string where a switch is expected still loads, while a float among the option values or a
  // malformed id refuses the file.
  const std::vector<Case> cases = {
      {"format 3", "format_version = 3\n", "unsupported state format_version"},
      {"float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
       "state option values must be scalar"},
      {"bad id", "format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
      {"string switch loads off", "format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"yes\"\n", ""},
      {"bad resource id",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
       "[feature.resources]\n\"../x\" = \"p\"\n",
       "invalid state feature resource id"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and manager for every row, so no state carries over from the one before.
    TempDir dir;
    write_file(dir.path() / "state.toml", c.text);
    ModPackageManager m(dir.path());
    std::string error;
    const bool ok = m.load_state(&error);
    if (c.message.empty()) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      // The message is prefixed with the file's path, so it tells the user which file to look at.
      EXPECT_EQ(error, (dir.path() / "state.toml").string() + ": " + c.message);
    }
  }
  // An older format 1 file must still load. Its integer 5 becomes the text "5", since selections
  // keep option values as strings, and its feature table is skipped without an error.
  TempDir dir;
  write_file(dir.path() / "state.toml",
             "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n[package.values]\nn = 5\n"
             "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = true\n");
  ModPackageManager m(dir.path());
  // Passing null for the error text is allowed.
  ASSERT_TRUE(m.load_state(nullptr));
  EXPECT_EQ(m.selections["a"].values["n"], "5");
  EXPECT_EQ(m.selections.count("b"), 0u) << "version 1 has no feature tables";
}

}  // namespace
