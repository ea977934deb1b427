// The resolver and its consistency pass: activation, package checks, ordering, the writes each
// patch form contributes, conflicts between packages, and the canonical text.
#include <gtest/gtest.h>

#include "mods/plugin/plugin_registry.h"
#include "mods/resolve/plan_consistency.h"
#include "mods_fixture.h"

using namespace mods_test;

namespace {

// Puts one error on each line, for the message of a failed assertion.
std::string joined(const ModResolution &r) {
  std::string s;
  for (const std::string &e : r.errors) s += e + "\n";
  return s;
}

// A plan without mods still has an identity: its fingerprint covers the line that names the source
// disc.
TEST(Resolver, NoPackagesIsOkWithTheSourceDiscLineAsCanonicalText) {
  ModPackageManager m;
  const ModResolution r = m.resolve("SLUS-00001", "", kDisc);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.writes.empty() && r.packages.empty() && r.errors.empty());
  EXPECT_EQ(r.fingerprint, fingerprint_text("source_disc=" + kDisc + "\n"));
}

// The whole error list is compared, so a missing, extra or reordered message fails the case.
TEST(Resolver, ActivationAndPackageChecksReportEveryProblem) {
  struct Case {
    const char *name;
    std::function<void(ModPackageManager &)> setup;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"version not installed",
       [](ModPackageManager &m) {
         install_enabled(m, legacy_package("alpha"));
         // Only the selection moves to 2.0.0; the installed package keeps its own version, so the
         // lookup finds nothing.
         m.selections["alpha"].version = "2.0.0";
       },
       {"selected package/version is not installed: alpha"}},
      {"other game",
       [](ModPackageManager &m) {
         ModPackage p = legacy_package("alpha");
         p.targets = {{"SLES-99999", "", ""}};
         install_enabled(m, p);
       },
       {"package does not target this game/image: alpha"}},
      {"cycle gives one error",
       [](ModPackageManager &m) {
         ModPackage a = legacy_package("alpha"), b = legacy_package("beta");
         // Both packages lie on the cycle, yet it is reported once, under alpha.
         a.dependencies.push_back({"beta", "*"});
         b.dependencies.push_back({"alpha", "*"});
         install_enabled(m, a);
         install_enabled(m, b);
       },
       {"dependency cycle includes alpha"}},
      {"caret constraint on a newer major",
       [](ModPackageManager &m) {
         ModPackage a = legacy_package("alpha"), b = legacy_package("beta", "2.0.0");
         // A caret keeps the major version: ^1.2.0 accepts 1.2.0 and up but stops below 2.0.0, so
         // the newer beta does not satisfy it.
         a.dependencies.push_back({"beta", "^1.2.0"});
         install_enabled(m, a);
         install_enabled(m, b);
       },
       {"alpha requires beta ^1.2.0"}},
      {"missing dependency and conflict",
       [](ModPackageManager &m) {
         ModPackage a = legacy_package("alpha"), b = legacy_package("beta");
         // Two separate faults in one package: the missing dependency must not end the checks
         // before the conflict is found.
         a.dependencies.push_back({"gamma", "*"});
         a.conflicts.push_back("beta");
         install_enabled(m, a);
         install_enabled(m, b);
       },
       {"alpha requires enabled package gamma", "alpha conflicts with beta"}},
      {"stored option value outside the grid",
       [](ModPackageManager &m) {
         ModPackage a = legacy_package("alpha");
         a.options.push_back(int_option("legacy", "speed", 0, 10, "1"));
         install_enabled(m, a);
         // Written straight into the selection, as a stored choice would be, so that resolve
         // itself has to notice that 11 lies outside 0 to 10.
         m.selections["alpha"].values["speed"] = "11";
       },
       {"alpha/legacy: invalid value for speed"}},
      {"unknown built-in resolver",
       [](ModPackageManager &m) {
         ModPackage a = legacy_package("alpha");
         // The part after "builtin:" is the name looked up among the registered resolvers, and the
         // message shows only that part.
         a.resolver = "builtin:nothing";
         install_enabled(m, a);
       },
       {"alpha: built-in resolver is unavailable: nothing"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModPackageManager m;
    c.setup(m);
    const ModResolution r = m.resolve("SLUS-00001", "", kDisc);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, c.errors);
    // A failed resolution hands out no packages and no fingerprint, so a caller cannot take it for
    // a plan.
    EXPECT_TRUE(r.packages.empty() && r.fingerprint.empty());
  }
}

TEST(Resolver, DefaultEnabledFeaturePackageIsActiveWithoutASelection) {
  ModPackageManager m;
  ModPackage p = feature_package("alpha", {"wide", "off"});
  p.features[0].default_enabled = true;
  p.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x80010000, "00", "01", "wide"));
  p.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x80010004, "00", "02", "off"));
  // The package goes in without a selection, so only default_enabled can make a feature active.
  // The patch of "off" has an address of its own, so its absence from the writes comes from the
  // feature being inactive.
  m.packages["alpha"]["1.0.0"] = p;
  const ModResolution r = m.resolve("G", "", kDisc);
  ASSERT_TRUE(r.ok) << joined(r);
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0].feature, "wide");
}

TEST(Resolver, DependenciesComeBeforeTheirDependents) {
  ModPackageManager m;
  ModPackage a = legacy_package("alpha"), b = legacy_package("beta"), c = legacy_package("core");
  // alpha needs core and core needs beta, so the order must be beta, core, alpha. That is neither
  // the alphabetical order nor the order in which they are installed.
  a.dependencies.push_back({"core", ">=1.0.0"});
  c.dependencies.push_back({"beta", "1.0.0"});
  install_enabled(m, a);
  install_enabled(m, b);
  install_enabled(m, c);
  const ModResolution r = m.resolve("G", "", kDisc);
  ASSERT_TRUE(r.ok) << joined(r);
  std::vector<std::string> order;
  for (const ModPackage *p : r.packages) order.push_back(p->id);
  EXPECT_EQ(order, (std::vector<std::string>{"beta", "core", "alpha"}));
}

// Builds a patch whose new bytes come from option "v". The guard in expected covers the whole
// patched range, and value_offset says where in that range the encoded value starts.
ModPatch replace_from(const std::string &expected, ModValueEncoding enc, std::int64_t value_offset = 0) {
  ModPatch p = literal_patch(ModPatchTarget::main_exe, 0x80010000, expected, "");
  p.replace.clear();
  p.option = "v";
  p.encoding = enc;
  p.value_offset = value_offset;
  return p;
}

TEST(Resolver, ReplaceFromEncodesTheOptionValue) {
  struct Case {
    const char *name;
    ModPatch patch;
    std::string value;
    std::string replace;  // empty: no write
    std::string error;
  };
  ModPatch omitted = replace_from("00", ModValueEncoding::u8);
  // Asks for no write at all while the option still has its default, which is "0" in this test.
  omitted.omit_when_default = true;
  // 65538 is 0x00010002, so the lui immediate becomes 1 and the ori immediate 2, each stored low
  // byte first with the opcode bytes kept. 4660 is 0x1234: as u16le at offset 1 it turns aabbccdd
  // into aa3412dd. A u8 holds 0 to 255, so -1 and 256 are errors and are not cut down to fit. A
  // result equal to the guard changes nothing and gives no write.
  const std::vector<Case> cases = {
      {"lui/ori pair", replace_from("0000083C 00000835", ModValueEncoding::mips_lui_ori_u32), "65538",
       "0100083c02000835", ""},
      {"u16 at an offset", replace_from("aabbccdd", ModValueEncoding::u16le, 1), "4660", "aa3412dd", ""},
      {"u8 -1", replace_from("00", ModValueEncoding::u8), "-1", "",
       "alpha/legacy: could not encode replace_from option v"},
      {"u8 256", replace_from("00", ModValueEncoding::u8), "256", "",
       "alpha/legacy: could not encode replace_from option v"},
      {"equal to the guard", replace_from("05", ModValueEncoding::u8), "5", "", ""},
      {"default omitted", omitted, "0", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModPackageManager m;
    ModPackage p = legacy_package("alpha");
    // The range is wide enough for each value in the table, so -1 and 256 pass the option's own
    // check and fail only in the encoder.
    p.options.push_back(int_option("legacy", "v", -10, 100000, "0"));
    p.patches.push_back(c.patch);
    install_enabled(m, p);
    m.selections["alpha"].values["v"] = c.value;
    const ModResolution r = m.resolve("G", "", kDisc);
    if (!c.error.empty()) {
      // A value that cannot be encoded fails the whole resolution, so there are no writes to look
      // at.
      EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
      continue;
    }
    ASSERT_TRUE(r.ok) << joined(r);
    if (c.replace.empty()) {
      EXPECT_TRUE(r.writes.empty());
    } else {
      ASSERT_EQ(r.writes.size(), 1u);
      EXPECT_EQ(hex_bytes(r.writes[0].replace), c.replace);
    }
  }
}

TEST(Resolver, SparseFieldsAreSortedAndOnlyChangedBytesKept) {
  ModPackageManager m;
  ModPackage p = legacy_package("alpha");
  // No value is stored for v, so the default 7 is used and becomes the byte 07.
  p.options.push_back(int_option("legacy", "v", 0, 1000, "7"));
  // The guard covers eight bytes from 0x800, while the fields own only single bytes inside it.
  ModPatch s = literal_patch(ModPatchTarget::disc_user, 0x800, "0000000000000000", "");
  s.replace.clear();
  ModPatchField dynamic;
  dynamic.offset = 4;
  dynamic.option = "v";
  dynamic.encoding = ModValueEncoding::u8;
  ModPatchField same;  // equals the guard: dropped
  same.offset = 6;
  same.replace = hex("00");
  ModPatchField literal;
  literal.offset = 2;
  literal.replace = hex("ff");
  // Given in the order 4, 6, 2. The plan must hold 2 and then 4, with 6 gone because its byte
  // already equals the guard.
  s.fields = {dynamic, same, literal};
  p.patches.push_back(s);
  install_enabled(m, p);
  const ModResolution r = m.resolve("G", "", kDisc);
  ASSERT_TRUE(r.ok) << joined(r);
  ASSERT_EQ(r.writes.size(), 1u);
  ASSERT_EQ(r.writes[0].fields.size(), 2u);
  EXPECT_EQ(r.writes[0].fields[0].offset, 2u);
  EXPECT_EQ(r.writes[0].fields[1].offset, 4u);
  EXPECT_EQ(hex_bytes(r.writes[0].fields[1].replace), "07");
  // The canonical line keeps the full guard but lists only the owned bytes, as offset=value in
  // sorted order, so the order in the manifest does not affect the fingerprint.
  EXPECT_NE(plan_canonical_text(m, r, kDisc)
                .find("sparse_disc_user@800:guard=0000000000000000:owned=2=ff,4=07,:alpha:legacy\n"),
            std::string::npos);
}

TEST(Resolver, ConflictsBetweenPackages) {
  struct Case {
    const char *name;
    // first goes into alpha and second into beta.
    ModPatch first, second;
    // The number of writes expected when error is empty; the failing cases leave no writes.
    std::size_t writes;
    std::string error;
    std::string resource;
  };
  const auto main = ModPatchTarget::main_exe;
  // In the guard case alpha expects 02 at 0x101 and beta expects 03 there. No image can satisfy
  // both, even though alpha changes only 0x100 and beta only 0x102. In the collision both write 09
  // at 0x1f00, which is agreement, but 0x1f01 would become 03 or 04, so only that byte is named.
  // Ranges leave out their end. An identical write is merged into one, while equal bytes over
  // different ranges stay two writes.
  const std::vector<Case> cases = {
      {"same write twice", literal_patch(main, 0x1f4, "ccdd", "aabb"), literal_patch(main, 0x1f4, "ccdd", "aabb"), 1,
       "", ""},
      {"incompatible guard with disjoint owned bytes", literal_patch(main, 0x100, "0102", "0902"),
       literal_patch(main, 0x101, "0304", "0305"), 0,
       "beta/legacy has an incompatible guard at main_exe:0x101-0x102 with alpha/legacy", "main_exe:0x101-0x102"},
      {"same owned byte, same value", literal_patch(main, 0x100, "0102", "0902"),
       literal_patch(main, 0x100, "01", "09"), 2, "", ""},
      {"collision", literal_patch(main, 0x1f00, "0102", "0903"), literal_patch(main, 0x1f00, "0102", "0904"), 0,
       "beta/legacy collides at main_exe:0x1f01-0x1f02 with alpha/legacy", "main_exe:0x1f01-0x1f02"},
      {"different targets never conflict", literal_patch(main, 0x100, "01", "02"),
       literal_patch(ModPatchTarget::disc_user, 0x100, "03", "04"), 2, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModPackageManager m;
    ModPackage a = legacy_package("alpha"), b = legacy_package("beta");
    a.patches.push_back(c.first);
    b.patches.push_back(c.second);
    install_enabled(m, a);
    install_enabled(m, b);
    const ModResolution r = m.resolve("G", "", kDisc);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << joined(r);
      EXPECT_EQ(r.writes.size(), c.writes);
      // A merged write is kept under the package that came first.
      EXPECT_EQ(r.writes[0].package, "alpha");
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
      ASSERT_EQ(r.diagnostics.size(), 1u);
      EXPECT_EQ(r.diagnostics[0].resource, c.resource);
      // The later package is the one that reports, and the diagnostic names the earlier one as the
      // other side.
      EXPECT_EQ(r.diagnostics[0].other_package, "alpha");
      EXPECT_TRUE(r.writes.empty());
    }
  }
}

TEST(Resolver, TwoDerivedDiscProvidersFail) {
  ModPackageManager m;
  // Each package would resolve alone. Both want to supply the image the game runs from, and there
  // can be only one, so the error names both.
  for (const char *id : {"alpha", "beta"}) {
    ModPackage p = legacy_package(id);
    ModDerivedDisc d;
    d.kind = "vcdiff";
    d.output_size = 10;
    p.derived_discs.push_back(d);
    install_enabled(m, p);
  }
  const ModResolution r = m.resolve("G", "", kDisc);
  EXPECT_EQ(r.errors, std::vector<std::string>{"more than one derived-disc provider is active: alpha, beta"});
}

// Empty, as the test looks at the name and its owner and not at what the plugin does.
void noop_plugin() {}

TEST(Resolver, PluginsNeedARegisteredNameAndOneOwner) {
  // Must come before the first resolve, which looks the name up in the registry.
  mod_register_activation_plugin("test.resolver-plugin", noop_plugin);
  ModPackageManager m;
  ModPackage p = feature_package("alpha", {"one", "two"});
  p.features[0].default_enabled = p.features[1].default_enabled = true;
  // The entries differ only in their last number, so that number does not make them two plugins.
  p.plugins = {{"one", "test.resolver-plugin", {}, 0}, {"one", "test.resolver-plugin", {}, 1}};
  m.packages["alpha"]["1.0.0"] = p;
  ModResolution r = m.resolve("G", "", kDisc);
  ASSERT_TRUE(r.ok) << joined(r);
  EXPECT_EQ(r.plugins.size(), 1u) << "listed twice by one feature: activated once";

  // Ownership goes by feature and not by package: "two" belongs to the same package as "one", and
  // still its claim on the plugin is a conflict.
  m.packages["alpha"]["1.0.0"].plugins.push_back({"two", "test.resolver-plugin", {}, 2});
  r = m.resolve("G", "", kDisc);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].resource, "plugin:test.resolver-plugin");

  // Replaces the whole list, so the conflict is gone and the unregistered name is the only error
  // left.
  m.packages["alpha"]["1.0.0"].plugins = {{"one", "test.missing", {}, 0}};
  r = m.resolve("G", "", kDisc);
  EXPECT_EQ(r.errors, std::vector<std::string>{"alpha/one: trusted plugin is unavailable: test.missing"});
}

TEST(Resolver, CanonicalTextAndFingerprintFollowEveryChoice) {
  ModPackageManager m;
  ModPackage p = legacy_package("demo");
  p.options.push_back(int_option("legacy", "speed", 0, 9, "1"));
  p.patches.push_back(literal_patch(ModPatchTarget::main_exe, 0x1f4, "ccdd", "aabb"));
  install_enabled(m, p);
  ModResolution r = m.resolve("G", "", kDisc);
  ASSERT_TRUE(r.ok) << joined(r);
  const std::string text = plan_canonical_text(m, r, kDisc);
  // The text runs from the disc to the package with its version, the feature, its options and then
  // the writes. speed is listed although nobody set it, with its default 1. The write shows its
  // address in hexadecimal, the guard, the new bytes and their owner.
  EXPECT_EQ(text, "source_disc=" + kDisc +
                      "\ndemo@1.0.0\nfeature:legacy=enabled\nfeature:legacy:speed=1\n"
                      "main_exe@1f4:ccdd>aabb:demo:legacy\n");
  // The fingerprint depends on this text alone, so a change to the format changes the fingerprint
  // of each plan, and with it the name under which a derived disc is cached.
  EXPECT_EQ(r.fingerprint, fingerprint_text(text));
  m.selections["demo"].values["speed"] = "2";
  // No patch reads speed, so the writes stay the same and only the option's line differs.
  EXPECT_NE(m.resolve("G", "", kDisc).fingerprint, r.fingerprint) << "an option value is part of the identity";
}

}  // namespace
