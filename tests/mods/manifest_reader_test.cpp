// The manifest reader: every rule's message in the "<path>: <message>" form, and the values a
// successful read leaves in the package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "mods/manifest/manifest_reader.h"
#include "mods/manifest/mod_values.h"

using namespace VantrelV4;
using config_test::TempDir;
using config_test::write_file;

namespace {

// The top-level keys every case shares; a case's own top-level keys come after them.
std::string head(int format_version, const std::string &top = "") {
  // In TOML a bare key belongs to the last header above it, so top has to go in before [[target]].
  // Text appended to the result must open a table of its own, or its keys would land in the
  // target. That is why array keys such as "feature = []" are passed through top and not added at
  // the end.
  return "format_version = " + std::to_string(format_version) +
         "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + top +
         "[[target]]\ngame_id = \"*\"\n";
}

// The id "f" is what int_option uses by default and what the lambdas in the tests below write, so
// changing it here breaks their references. A case that wants an unknown feature uses "zz"
// instead.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";

// Writes the numbers as given and checks nothing, so that cases can build options the reader must
// refuse, such as max below min or a step of zero. The label is "Label " plus the id, and the
// message expected for defaults out of order quotes it as "Label lo" and "Label hi".
std::string int_option(const std::string &id, long long min, long long max, long long def,
                       long long step = 1, const std::string &feature = "f") {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Label " + id +
         "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
         "\nstep = " + std::to_string(step) + "\ndefault = " + std::to_string(def) + "\n";
}

// A choice option with "fast" and "slow" declared. Condition cases use these two as selectable
// values and "warp" as one the reader must refuse. The text opens its own table but names feature
// f, so it has to follow kFeature or another feature with that id.
const std::string kModeOption =
    "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
    "default = \"fast\"\nchoice = [{value = \"fast\", label = \"Fast\"}, "
    "{value = \"slow\", label = \"Slow\"}]\n";

// The words are little-endian, so the two 16-bit immediates are bytes 0-1 and 4-5, while bytes 2-3
// and 6-7 hold opcode and registers. The sparse field cases depend on this layout: a literal on
// bytes 2-3 may stand beside a MIPS field, one on bytes 1-2 overlaps it.
const std::string kMipsGuard = "01 80 08 3C 00 00 08 35";  // lui $8,0x8001 ; ori $8,$8,0

// Holds one manifest alone in a temporary folder for tests that need no payload files. dir must
// stay declared before path: members are initialised in declaration order, and path is built from
// dir.
struct ManifestFile {
  TempDir dir;
  std::filesystem::path path;
  // The manifest goes into a subfolder, demo, so the package folder is not the temporary root
  // itself. LegacyManifestValues checks that folder against the package's path.
  explicit ManifestFile(const std::string &text) : path(dir.path() / "demo" / "manifest.toml") {
    write_file(path, text);
  }
  // Hands back the reader's message unchanged, with the manifest path still in front.
  // PackageFolder::read below strips that prefix, so expected texts for the two helpers are not
  // interchangeable.
  bool read(ModPackage &out, std::string &error) const {
    return ModPackageManager::read_manifest(path, out, &error);
  }
};

// message is the text after "<path>: ", since the path is only known once the temporary folder
// exists. run_cases puts the prefix in front before comparing.
struct Case {
  const char *name;
  std::string text;
  const char *message;  // empty: the manifest must read
};

// Runs each case with a new folder, package and error string, so one case cannot influence the
// next and their order does not matter.
void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // The cases share the same few assertion lines, so the trace is what tells a failure's case by
    // name.
    SCOPED_TRACE(c.name);
    ManifestFile file(c.text);
    ModPackage pkg;
    std::string error;
    const bool ok = file.read(pkg, error);
    // On success error is streamed into the assertion, so that an unexpected refusal shows which
    // rule refused the manifest.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      // The whole string is compared, not a part of it. This fixes the wording and also which rule
      // answers when a manifest breaks more than one, so moving a check in the reader can fail a
      // case even if the manifest is still refused.
      EXPECT_EQ(error, file.path.string() + ": " + c.message);
    }
  }
}

// Covers the package's own keys, targets, dependencies and conflicts. Cases that leave out the
// feature key altogether, such as "minimal", must read, which is the legacy form tested further
// down.
TEST(ManifestReader, TopLevelRules) {
  // Kept apart from base so that a case can omit the target, leave it empty or put author links
  // before it. head() always writes a target and cannot express those manifests.
  const std::string target = "[[target]]\ngame_id = \"*\"\n";
  const std::string base = "id = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n";
  // Some cases fix order or width. "author links come first" breaks both the format and a link
  // name and expects the link's message, so links are checked before the format. 4294967297 is
  // 2^32 + 1 and would become a valid 1 if cut to 32 bits, so the check must see the full value.
  // Versions need three numeric parts: "1.2" fails, "1.2.3-beta.1" reads, and a suffix of ".." or
  // one with slashes is refused.
  run_cases({
      {"minimal", head(1), ""},
      {"format 6", "format_version = 6\n" + base + target, "unsupported format_version"},
      {"author links come first",
       "format_version = 6\n" + base + "[[author_link]]\nname = \"\"\nurl = \"https://x\"\n" +
           target,
       "empty or duplicate author link name"},
      {"duplicate author link",
       head(1) + "[[author_link]]\nname = \"a\"\nurl = \"https://x\"\n"
                 "[[author_link]]\nname = \"a\"\nurl = \"https://y\"\n",
       "empty or duplicate author link name"},
      {"author link ftp", head(1) + "[[author_link]]\nname = \"a\"\nurl = \"ftp://x\"\n",
       "author link URL must use http or https"},
      {"format beyond 32 bits", "format_version = 4294967297\n" + base + target,
       "unsupported format_version"},
      {"format 0", "format_version = 0\n" + base + target, "unsupported format_version"},
      {"bad id", "format_version = 1\nid = \".ab\"\nversion = \"1.0.0\"\nname = \"D\"\n" + target,
       "invalid package id"},
      {"version 1.2", "format_version = 1\nid = \"a\"\nversion = \"1.2\"\nname = \"D\"\n" + target,
       "invalid semantic version"},
      {"version 1.2.x",
       "format_version = 1\nid = \"a\"\nversion = \"1.2.x\"\nname = \"D\"\n" + target,
       "invalid semantic version"},
      {"version leaving its folder",
       "format_version = 1\nid = \"a\"\nversion = \"1.0.0-x/../../t\"\nname = \"D\"\n" + target,
       "invalid semantic version"},
      {"version with two dots",
       "format_version = 1\nid = \"a\"\nversion = \"1.0.0-..\"\nname = \"D\"\n" + target,
       "invalid semantic version"},
      {"pre-release version",
       "format_version = 1\nid = \"a\"\nversion = \"1.2.3-beta.1\"\nname = \"D\"\n" + target, ""},
      {"empty name", "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"\"\n" + target,
       "package name is empty"},
      {"ftp source", head(1, "source_url = \"ftp://example.org\"\n"),
       "source URL must use http or https"},
      {"bad resolver", head(1, "resolver = \"script\"\n"),
       "resolver must be declarative or builtin:<id>"},
      {"bare builtin resolver", head(1, "resolver = \"builtin:\"\n"), ""},
      {"bad save class", head(1, "save_compatibility = \"mixed\"\n"),
       "save_compatibility must be shared or isolated"},
      {"no target", "format_version = 1\n" + base, "package has no [[target]] entries"},
      {"empty target array", "format_version = 1\n" + base + "target = []\n",
       "package has no [[target]] entries"},
      {"empty game id", "format_version = 1\n" + base + "[[target]]\ngame_id = \"\"\n",
       "target game_id is empty"},
      {"bad dependency", head(1) + "[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
      {"bad conflict", head(1, "conflicts = [\"ok\", \"Bad\"]\n"), "invalid conflict id"},
  });
}

// Covers ids, ownership and defaults. Ids must be unique within one feature and one kind: two
// features may both have an option "speed", and an option and a resource of the same feature may
// share "rom".
TEST(ManifestReader, FeaturesOptionsAndResources) {
  // Two features, f and g, for cases about what may cross a feature's border: an option id may
  // repeat across it, a disabled_by reference may not reach over it.
  const std::string f2 = kFeature + "[[feature]]\nid = \"g\"\nname = \"G\"\n";
  // extra continues the same [[option]] table, so a caller adds keys such as default or
  // disabled_by without a header. With extra empty no default is given, and the option is still
  // expected to read.
  auto boolean = [](const std::string &id, const std::string &extra) {
    return "[[option]]\nfeature = \"f\"\nid = \"" + id + "\"\nlabel = \"B\"\ntype = \"boolean\"\n" +
           extra;
  };
  // format is left to the caller, so a resource without it must read as well. The "duplicate
  // resource" case relies on this, since its first resource has to pass for the second to be the
  // duplicate.
  auto resource = [](const std::string &id, const std::string &extra) {
    return "[[resource]]\nfeature = \"f\"\nid = \"" + id + "\"\nlabel = \"R\"\n" + extra;
  };
  // An array that is present but empty differs from an absent one: "feature = []" is refused.
  // Integer defaults must lie on the grid that starts at min: with 0 to 10 in steps of 3 the
  // values are 0, 3, 6 and 9, so 9 reads and 10 does not, although 10 is the max. In the
  // whole-range case default minus min is 2^64 - 2, too large for a signed 64-bit number, yet even
  // and so on the step of 2. The grid check must not overflow there.
  run_cases({
      {"empty feature array", head(1, "feature = []\n"), "package has no [[feature]] entries"},
      {"duplicate feature", head(1) + kFeature + kFeature, "invalid or duplicate feature id"},
      {"feature without name", head(1) + "[[feature]]\nid = \"f\"\nname = \"\"\n",
       "feature name is empty"},
      {"option of unknown feature", head(1) + kFeature + int_option("a", 0, 1, 0, 1, "zz"),
       "option references unknown feature"},
      {"same option id in two features",
       head(1) + f2 + int_option("speed", 0, 1, 0) + int_option("speed", 0, 1, 0, 1, "g"), ""},
      {"same option id in one feature",
       head(1) + kFeature + int_option("speed", 0, 1, 0) + int_option("speed", 0, 1, 0),
       "invalid or duplicate option id"},
      {"boolean default yes", head(1) + kFeature + boolean("b", "default = \"yes\"\n"),
       "boolean default must be true or false"},
      {"choice default undeclared",
       head(1) + kFeature +
           "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
           "default = \"z\"\nchoice = [{value = \"a\", label = \"A\"}]\n",
       "choice default is not declared"},
      {"integer on its step", head(1) + kFeature + int_option("n", 0, 10, 9, 3), ""},
      {"integer off its step", head(1) + kFeature + int_option("n", 0, 10, 10, 3),
       "invalid integer bounds/default"},
      {"integer max below min", head(1) + kFeature + int_option("n", 5, 4, 5),
       "invalid integer bounds/default"},
      {"integer step zero", head(1) + kFeature + int_option("n", 0, 4, 0, 0),
       "invalid integer bounds/default"},
      {"integer across the whole range",
       head(1) + kFeature +
           int_option("n", -9223372036854775807LL, 9223372036854775807LL, 9223372036854775807LL,
                      2),
       ""},
      {"unknown option type",
       head(1) + kFeature +
           "[[option]]\nfeature = \"f\"\nid = \"x\"\nlabel = \"X\"\ntype = \"float\"\n",
       "unknown option type"},
      {"disabled_by itself", head(1) + kFeature + boolean("b", "disabled_by = \"b\"\n"),
       "option disabled_by references itself"},
      {"disabled_by an integer",
       head(1) + kFeature + int_option("n", 0, 1, 0) + boolean("b", "disabled_by = \"n\"\n"),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by another feature's boolean",
       head(1) + f2 +
           "[[option]]\nfeature = \"g\"\nid = \"gb\"\nlabel = \"B\"\ntype = \"boolean\"\n" +
           boolean("b", "disabled_by = \"gb\"\n"),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by a boolean", head(1) + kFeature + boolean("a", "") +
                                    boolean("b", "disabled_by = \"a\"\n"),
       ""},
      {"resource before format 5", head(4) + kFeature + resource("r", ""),
       "resources require format_version 5"},
      {"resource of unknown feature",
       head(5) + kFeature + "[[resource]]\nfeature = \"zz\"\nid = \"r\"\nlabel = \"R\"\n",
       "resource references unknown feature"},
      {"duplicate resource", head(5) + kFeature + resource("r", "") + resource("r", ""),
       "invalid or duplicate resource id"},
      {"resource without label",
       head(5) + kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n",
       "resource label is empty"},
      {"resource format zip", head(5) + kFeature + resource("r", "format = \"zip\"\n"),
       "resource format must be file or directory"},
      {"resource and option share an id",
       head(5) + kFeature + boolean("rom", "") + resource("rom", "format = \"folder\"\n"), ""},
  });
}

// Covers rules that link options to each other and conditions that link a patch to an option.
// Constraints are tested against the options' defaults, so the defaults given to int_option decide
// whether a case reads.
TEST(ManifestReader, ConstraintsAndConditions) {
  // The defaults are lo = 5 and hi = 3. The pair therefore breaks "nondecreasing" and satisfies
  // "nonincreasing", which lets one text serve both directions.
  const std::string lohi = kFeature + int_option("lo", 0, 9, 5) + int_option("hi", 0, 9, 3);
  // opts is pasted between the brackets as it is, so callers write the quotes and commas
  // themselves. That keeps lists of one id or with a repeated id easy to express.
  auto ordered = [](const std::string &dir, const std::string &opts) {
    return "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"" + dir +
           "\"\noptions = [" + opts + "]\n";
  };
  // A one-byte patch that is valid by itself, so a refusal can only come from the condition keys
  // in extra.
  auto patch = [](const std::string &extra) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
           "replace = \"01\"\n" +
           extra;
  };
  // The presence of a key counts, not its content: an empty constraint array at format 2 is
  // refused already. The kinds have separate thresholds, ordered_integer reading at format 3 and
  // requires_feature from format 4. Equal defaults satisfy both directions. A condition may be
  // given as a pair and as a table if they agree. With "zz", "lo", "lo" the foreign option is
  // reported, so references are resolved before duplicates are looked for.
  run_cases({
      {"constraint before format 3", head(2, "constraint = []\n") + kFeature,
       "constraints require format_version 3"},
      {"requires_feature at format 3",
       head(3) + kFeature +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"f\"\n",
       "requires_feature constraints require format_version 4"},
      {"requires_feature on itself",
       head(4) + kFeature +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"f\"\n",
       ""},
      {"requires_feature half given",
       head(4) + kFeature +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"f\"\nrequires_option = \"x\"\n",
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"requires_feature bad value",
       head(4) + kFeature + kModeOption +
           "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
           "requires_feature = \"f\"\nrequires_option = \"mode\"\nrequires_value = \"warp\"\n",
       "requires_feature references invalid option value"},
      {"unknown constraint kind",
       head(3) + kFeature + "[[constraint]]\nfeature = \"f\"\nkind = \"sum\"\n",
       "unknown constraint kind"},
      {"ordered at format 3",
       head(3) + kFeature + int_option("lo", 0, 9, 3) + int_option("hi", 0, 9, 5) +
           ordered("nondecreasing", "\"lo\", \"hi\""),
       ""},
      {"defaults out of order", head(3) + lohi + ordered("nondecreasing", "\"lo\", \"hi\""),
       "constraint defaults are invalid: Label lo must be less than or equal to Label hi"},
      {"defaults in nonincreasing order",
       head(3) + lohi + ordered("nonincreasing", "\"lo\", \"hi\""), ""},
      {"equal defaults both ways",
       head(3) + kFeature + int_option("a", 0, 9, 4) + int_option("b", 0, 9, 4) +
           ordered("nondecreasing", "\"a\", \"b\"") + ordered("nonincreasing", "\"a\", \"b\""),
       ""},
      {"bad direction", head(3) + lohi + ordered("up", "\"lo\", \"hi\""),
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"one option", head(3) + lohi + ordered("nondecreasing", "\"lo\""),
       "ordered_integer requires at least two options"},
      {"duplicate option", head(3) + lohi + ordered("nondecreasing", "\"lo\", \"lo\""),
       "ordered_integer contains a duplicate option"},
      {"foreign option reported before the duplicate",
       head(3) + lohi + ordered("nondecreasing", "\"zz\", \"lo\", \"lo\""),
       "ordered_integer must reference same-feature integer options"},
      {"condition pair and table agree",
       head(1) + kFeature + kModeOption +
           patch("when_option = \"mode\"\nwhen_value = \"fast\"\nwhen = {mode = \"fast\"}\n"),
       ""},
      {"condition pair and table disagree",
       head(1) + kFeature + kModeOption +
           patch("when_option = \"mode\"\nwhen_value = \"fast\"\nwhen = {mode = \"slow\"}\n"),
       "patch has conflicting conditions for mode"},
      {"condition value alone", head(1) + kFeature + kModeOption + patch("when_value = \"x\"\n"),
       "patch condition requires both when_option and when_value"},
      {"condition on unknown option",
       head(1) + kFeature + kModeOption + patch("when = {speed = \"1\"}\n"),
       "patch references unknown option"},
      {"condition with undeclared value",
       head(1) + kFeature + kModeOption + patch("when = {mode = \"warp\"}\n"),
       "patch condition has invalid option value"},
  });
}

// Covers where a patch may write, how its new bytes are given and when it applies. The format
// decides which forms exist: replace at 1, replace_from at 2, MIPS encodings and omit_when_default
// at 3, fields and when_integer at 4.
TEST(ManifestReader, PatchRules) {
  // form supplies the bytes to write, as replace, replace_from or fields, and may be empty or hold
  // two of them for the cases on that rule. The limit concerns the end of the patch: 4294967292 +
  // 4 bytes is exactly 2^32 and reads, while a fifth byte goes past it.
  auto main_exe = [](long long address, const std::string &expected, const std::string &form) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
           std::to_string(address) + "\nexpected = \"" + expected + "\"\n" + form;
  };
  // The same hex serves as guard and replacement, so the lengths match and only the position can
  // fail. User data has 2048 bytes a sector: offset 2046 takes two bytes but not three. A raw
  // sector has 2352, so two bytes fit at 2350 and not at 2351. Offset 4294967296 * 2048 gives
  // sector 2^32, one more than 32 bits can hold.
  auto disc = [](const std::string &target, long long offset, const std::string &hex) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"" + target +
           "\"\noffset = " + std::to_string(offset) + "\nexpected = \"" + hex +
           "\"\nreplace = \"" + hex + "\"\n";
  };
  // keys goes inside the braces of an inline table, so callers join further keys with a comma, as
  // in u8 + ", addend = 1".
  auto from = [](const std::string &keys) { return "replace_from = {" + keys + "}\n"; };
  // The option's range is exactly that of one byte. It fits u8 as it stands, and an addend of 1
  // makes the top value 256 and must be refused.
  const std::string byte_opt = kFeature + int_option("v", 0, 255, 0);
  // The range is judged after the addend, not before: an option of 1 to 256 with addend -1 gives 0
  // to 255 and reads. With a max of 2^63 - 1 and addend 1 the sum itself leaves the signed 64-bit
  // range. That must be reported as not fitting and must not wrap round to a small number.
  const std::string u8 = "option = \"v\", encoding = \"u8\"";
  // This encoding writes into two existing instructions, so the guard must prove they are a pair:
  // an ORI on another register is refused. Used through replace_from, the guard must be exactly
  // those 8 bytes at an aligned address. Used as a sparse field, it may sit inside a longer guard.
  const std::string mips = "option = \"v\", encoding = \"mips_lui_ori_u32\"";
  // A MIPS field covers two separate byte pairs, not eight bytes in a row: at offset 8 it takes
  // 8-9 and 12-13, so a literal on 10-11 does not overlap. A u32le value at offset 6 would end at
  // 10, past an 8-byte guard. For when_integer with 0 to 10 in steps of 5, "eq 3" can never hold
  // and is refused, while "lt 3" still separates 0 from 5 and 10 and reads. A value of 11 lies
  // outside the bounds whatever the operator.
  run_cases({
      {"last aligned word", head(1) + kFeature + main_exe(4294967292LL, "00000000", "replace = \"01020304\"\n"), ""},
      {"past the address space",
       head(1) + kFeature + main_exe(4294967292LL, "0000000000", "replace = \"0102030405\"\n"),
       "main_exe patch exceeds 32-bit guest address space"},
      {"negative address", head(1) + kFeature + main_exe(-4, "00", "replace = \"01\"\n"),
       "patch address is negative"},
      {"user data to the sector end", head(1) + kFeature + disc("disc_user", 2046, "0000"), ""},
      {"user data across a sector", head(1) + kFeature + disc("disc_user", 2046, "000000"),
       "disc patch may not cross a sector boundary"},
      {"raw sector end", head(1) + kFeature + disc("disc_raw", 2350, "0000"), ""},
      {"raw across a sector", head(1) + kFeature + disc("disc", 2351, "0000"),
       "disc patch may not cross a sector boundary"},
      {"sector number beyond 32 bits",
       head(1) + kFeature + disc("disc_user", 4294967296LL * 2048, "00"),
       "disc patch LBA exceeds runtime index range"},
      {"negative offset", head(1) + kFeature + disc("disc_raw", -1, "00"),
       "patch offset is negative"},
      {"unknown target", head(1) + kFeature + disc("cdrom", 0, "00"),
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"patch of unknown feature",
       head(1) + kFeature +
           "[[patch]]\nfeature = \"zz\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
           "replace = \"01\"\n",
       "patch references unknown feature"},
      {"odd guard", head(1) + kFeature + main_exe(0, "0", "replace = \"1\"\n"),
       "patch expected must be non-empty hex"},
      {"empty guard", head(1) + kFeature + main_exe(0, " ", "replace = \"\"\n"),
       "patch expected must be non-empty hex"},
      {"no form", head(1) + kFeature + main_exe(0, "00", ""),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"two forms",
       head(4) + kFeature + main_exe(0, "00", "replace = \"01\"\nfields = [{replace = \"01\"}]\n"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"short replace", head(1) + kFeature + main_exe(0, "0000", "replace = \"01\"\n"),
       "patch expected/replace must be equal-length non-empty hex"},
      {"replace_from at format 1", head(1) + byte_opt + main_exe(0, "00", from(u8)),
       "replace_from requires format_version 2"},
      {"replace_from u8 over 0..255", head(2) + byte_opt + main_exe(0, "00", from(u8)), ""},
      {"replace_from u8 with addend 1",
       head(2) + byte_opt + main_exe(0, "00", from(u8 + ", addend = 1")),
       "replace_from option range/addend does not fit encoding"},
      {"replace_from 1..256 with addend -1",
       head(2) + kFeature + int_option("v", 1, 256, 1) + main_exe(0, "00", from(u8 + ", addend = -1")),
       ""},
      {"replace_from addend overflowing",
       head(2) + kFeature + int_option("v", 0, 9223372036854775807LL, 0) +
           main_exe(0, "00000000", from("option = \"v\", encoding = \"u32le\", addend = 1")),
       "replace_from option range/addend does not fit encoding"},
      {"replace_from u32 past the guard",
       head(2) + byte_opt +
           main_exe(0, "0000000000000000", from("option = \"v\", encoding = \"u32le\", offset = 6")),
       "replace_from value exceeds expected byte range"},
      {"replace_from unknown key", head(2) + byte_opt + main_exe(0, "00", from(u8 + ", bogus = 1")),
       "replace_from has unknown field: bogus"},
      {"replace_from unknown encoding",
       head(2) + byte_opt + main_exe(0, "00", from("option = \"v\", encoding = \"u24\"")),
       "replace_from encoding is unsupported"},
      {"replace_from boolean option",
       head(2) + kFeature +
           "[[option]]\nfeature = \"f\"\nid = \"v\"\nlabel = \"V\"\ntype = \"boolean\"\n" +
           main_exe(0, "00", from(u8)),
       "replace_from must reference a same-feature integer option"},
      {"omit_when_default at format 2",
       head(2) + byte_opt + main_exe(0, "00", from(u8 + ", omit_when_default = true")),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"linked LUI/ORI pair", head(3) + byte_opt + main_exe(0x80010000LL, kMipsGuard, from(mips)),
       ""},
      {"ORI on another register",
       head(3) + byte_opt + main_exe(0x80010000LL, "01 80 08 3C 00 00 29 35", from(mips)),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"12-byte MIPS guard",
       head(3) + byte_opt + main_exe(0x80010000LL, kMipsGuard + " 00000000", from(mips)),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
       "offset zero without an addend"},
      {"unaligned MIPS pair", head(3) + byte_opt + main_exe(0x80010002LL, kMipsGuard, from(mips)),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
       "offset zero without an addend"},
      {"fields at format 3", head(3) + byte_opt + main_exe(0, "00", "fields = [{replace = \"01\"}]\n"),
       "sparse patch fields require format_version 4"},
      {"empty fields", head(4) + byte_opt + main_exe(0, "00", "fields = []\n"),
       "sparse patch fields must not be empty"},
      {"MIPS field beside a literal on the free bytes",
       head(4) + byte_opt +
           main_exe(0x80010000LL, kMipsGuard,
                    "fields = [{" + mips + "}, {offset = 2, replace = \"0000\"}]\n"),
       ""},
      {"literal over a MIPS immediate",
       head(4) + byte_opt +
           main_exe(0x80010000LL, kMipsGuard,
                    "fields = [{" + mips + "}, {offset = 1, replace = \"0000\"}]\n"),
       "sparse patch fields overlap"},
      {"MIPS field at offset 8 leaves bytes 10 and 11 free",
       head(4) + byte_opt +
           main_exe(0x80010000LL, "00000000 00000000" + kMipsGuard,
                    "fields = [{offset = 8, " + mips + "}, {offset = 10, replace = \"0000\"}]\n"),
       ""},
      {"field with only an addend", head(4) + byte_opt + main_exe(0, "00", "fields = [{addend = 1}]\n"),
       "sparse dynamic field requires option and encoding"},
      {"field both literal and dynamic",
       head(4) + byte_opt + main_exe(0, "00", "fields = [{replace = \"01\", option = \"v\"}]\n"),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field past the guard",
       head(4) + byte_opt + main_exe(0, "0000", "fields = [{offset = 1, replace = \"0102\"}]\n"),
       "sparse patch field exceeds expected guard"},
      {"field with unknown key",
       head(4) + byte_opt + main_exe(0, "00", "fields = [{replace = \"01\", size = 1}]\n"),
       "sparse patch field has unknown field: size"},
      {"MIPS field on a disc",
       head(4) + byte_opt +
           "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nexpected = \"" +
           kMipsGuard + "\"\nfields = [{" + mips + "}]\n",
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
       "addend"},
      {"when_integer eq between steps",
       head(4) + kFeature + int_option("n", 0, 10, 0, 5) +
           main_exe(0, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 3}\n"),
       "when_integer equality value is not selectable"},
      {"when_integer lt between steps",
       head(4) + kFeature + int_option("n", 0, 10, 0, 5) +
           main_exe(0, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 3}\n"),
       ""},
      {"when_integer outside bounds",
       head(4) + kFeature + int_option("n", 0, 10, 0) +
           main_exe(0, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"gt\", value = 11}\n"),
       "when_integer value is outside option bounds"},
      {"when_integer bad op",
       head(4) + kFeature + int_option("n", 0, 10, 0) +
           main_exe(0, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"=\", value = 1}\n"),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"when_integer at format 3",
       head(3) + kFeature + int_option("n", 0, 10, 0) +
           main_exe(0, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}\n"),
       "when_integer requires format_version 4"},
  });
}

// These messages are not fixed word for word as in the rule cases. The test asks only that such a
// failure comes back as an ordinary error with the path in front, not as an exception that leaves
// read_manifest.
TEST(ManifestReader, LibraryFailuresCarryThePath) {
  // The elements are spelled as std::string because a braced list in a range-for needs one common
  // element type. In the last text the manifest is sound but for mode = 1, an integer where
  // conditions take strings.
  for (const std::string &text :
       {std::string("format_version = 1\nid = \"a\"\n[[target]]\ngame_id = \"*\"\n"),  // no version
        std::string("format_version = \"1\"\n"),                                       // wrong type
        std::string("format_version = = 1\n"),                                         // syntax
        head(1) + "[[feature]]\nid = \"f\"\nname = \"F\"\n[[patch]]\nfeature = \"f\"\n"
                  "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                  "when = {mode = 1}\n"}) {
    // These cases have no names, so the manifest text itself identifies a failing one.
    SCOPED_TRACE(text);
    ManifestFile file(text);
    ModPackage pkg;
    std::string error;
    EXPECT_FALSE(file.read(pkg, error));
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(error.rfind(file.path.string() + ": ", 0), 0u) << error;
    // The 2 stands for ": ". Something must follow it, so an empty reason behind the path fails
    // here.
    EXPECT_GT(error.size(), file.path.string().size() + 2);
  }
  // A missing file leaves the output as it was.
  ModPackage pkg;
  // A mark to show that a failed read does not clear or half fill the caller's package.
  pkg.id = "kept";
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest("/nonexistent/manifest.toml", pkg, &error));
  EXPECT_EQ(pkg.id, "kept");
  EXPECT_EQ(error.rfind("/nonexistent/manifest.toml: ", 0), 0u);
  // The error pointer is optional, and a failing read with none must simply return false.
  EXPECT_FALSE(ModPackageManager::read_manifest("/nonexistent/manifest.toml", pkg, nullptr));
}

// Overlay payloads and derived-disc patches live beside the manifest.
struct PackageFolder {
  TempDir dir;
  // Payload files are placed relative to this path's parent, the package folder, which is also
  // where the reader resolves the file names in a manifest.
  std::filesystem::path manifest;
  // Only fixes the path. Nothing is on disk until add or read writes it, so payloads can be put in
  // place before the first manifest.
  PackageFolder() : manifest(dir.path() / "pkg" / "manifest.toml") {}
  // name is relative to the package folder and may contain a subfolder, as in "data/p.bin".
  void add(const std::string &name, const std::string &bytes) {
    write_file(manifest.parent_path() / name, bytes);
  }
  // Replaces the manifest and reads it, leaving the other files alone, so one folder can serve
  // many manifests. The result is empty on success and otherwise the message without its path.
  std::string read(const std::string &text, ModPackage &pkg) {
    write_file(manifest, text);
    std::string error;
    if (ModPackageManager::read_manifest(manifest, pkg, &error)) return "";
    // Cuts the path and ": " by length without checking that they are there. An error shorter than
    // that prefix makes substr throw, which ends the test as a failure.
    return error.substr(manifest.string().size() + 2);
  }
};

// Covers manifests that point at other files. Overlays and plugins need explicit features, while
// derived discs are refused as soon as a package has them, hence the two heads below.
TEST(ManifestReader, OverlaysPluginsAndDerivedDiscs) {
  const std::string payload = "NEW TEXT";
  const std::string sha = fingerprint_text(payload);
  // Has only the shape of a SHA-256, 64 lowercase hex digits. The reader is given no disc to
  // compare it with.
  const std::string disc = std::string(64, 'd');
  // The disc_sha256 is needed because a feature overlay is refused unless each target names its
  // exact disc. The case "overlay without exact disc hash" is the same manifest without that key.
  const std::string fs_head = "format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\n"
                              "name = \"Demo\"\n[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" +
                              disc + "\"\n" + kFeature;
  // An empty hash stands for the right one of the default payload. A case that names another file
  // has to pass its own hash if it is to get past the checksum, as the empty payload does.
  // Otherwise it would stop at a different rule.
  auto overlay = [&](const std::string &extra, const std::string &file = "data/p.bin",
                     const std::string &hash = "") {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"" +
           file + "\"\nsha256 = \"" + (hash.empty() ? sha : hash) + "\"\n" + extra;
  };
  // Without a [[feature]] table the package is read in the legacy form, which is the one that may
  // carry derived discs.
  const std::string legacy_head =
      "format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
      "[[target]]\ngame_id = \"*\"\n";
  // output_size is left out and has to come in extra, because its value is one of the things
  // tested.
  auto derived = [&](const std::string &extra) {
    return "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha +
           "\"\noutput_sha256 = \"" + sha + "\"\n" + extra;
  };
  // Hides the Case above, whose message is a plain pointer. Here one expected message contains the
  // path of the missing file, known only at run time, so the text must be owned by the case.
  struct Case {
    const char *name;
    std::string text;
    std::string message;
  };
  PackageFolder pkgdir;
  pkgdir.add("data/p.bin", payload);
  pkgdir.add("empty.bin", "");
  // The derived disc cases need this file to be present. Its bytes are not those patch_sha256 was
  // taken from, and the read is still expected to succeed, so do not take these cases as a test of
  // that hash.
  pkgdir.add("d.vcdiff", "VCD");
  // The message for an unreadable overlay names the full path and not the name written in the
  // manifest.
  const std::string missing = (pkgdir.manifest.parent_path() / "nope.bin").string();
  // The upper-case hash is paired with nope.bin, which does not exist: expecting the hash message
  // shows that the form of the hash is checked before the file is opened. The empty payload comes
  // with its correct hash, so only its emptiness can be refused. The target "disc" is accepted for
  // patches but not for overlays.
  const std::vector<Case> cases = {
      {"overlay", fs_head + overlay("expected_sha256 = \"" + sha + "\"\n"), ""},
      {"overlay in a legacy manifest", legacy_head + overlay(""),
       "disc overlays require explicit [[feature]] ownership"},
      {"overlay on the disc alias", fs_head + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\n",
       "overlay target must be disc_raw or disc_user"},
      {"overlay escaping the package", fs_head + overlay("", "../p.bin"),
       "overlay file path is unsafe"},
      {"upper-case overlay hash", fs_head + overlay("", "nope.bin", std::string(64, 'A')),
       "overlay hashes must be lowercase SHA-256"},
      {"empty overlay", fs_head + overlay("", "empty.bin", fingerprint_text("")),
       "overlay payload is empty"},
      {"missing overlay", fs_head + overlay("", "nope.bin"), "cannot open " + missing},
      {"overlay checksum", fs_head + overlay("", "data/p.bin", std::string(64, '0')),
       "overlay payload checksum failed"},
      {"overlay without exact disc hash",
       "format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
       "[[target]]\ngame_id = \"*\"\n" + kFeature + overlay(""),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"when_feature upper-case package",
       fs_head + overlay("when_feature = {package = \"Other\", feature = \"x\", enabled = true}\n"),
       "overlay when_feature references an invalid id"},
      {"when_feature unknown key",
       fs_head + overlay("when_feature = {package = \"o\", feature = \"x\", enabled = true, "
                         "on = 1}\n"),
       "overlay when_feature has unknown field: on"},
      {"plugin at format 4",
       "format_version = 4\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
       "[[target]]\ngame_id = \"*\"\n" + kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n",
       "plugins require format_version 5"},
      {"plugin in a legacy manifest", legacy_head + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n",
       "plugins require explicit [[feature]] ownership"},
      {"plugin with a bad id", fs_head + "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n",
       "invalid plugin id"},
      {"derived disc", legacy_head + derived("output_size = 10\n"), ""},
      {"derived disc in a feature manifest", fs_head + derived("output_size = 10\n"),
       "derived_disc is a legacy conversion artifact and may not be used by feature-style "
       "packages"},
      {"derived disc of size 0", legacy_head + derived("output_size = 0\n"),
       "derived_disc output_size must be positive"},
      {"derived disc of another kind", legacy_head + derived("output_size = 1\nkind = \"bps\"\n"),
       "derived_disc kind must be vcdiff"},
      {"derived disc condition of another feature",
       legacy_head + derived("output_size = 1\nwhen = {speed = \"1\"}\n"),
       "derived_disc references unknown option"},
      {"derived disc patch missing",
       legacy_head + "[[derived_disc]]\npatch = \"gone.vcdiff\"\npatch_sha256 = \"" + sha +
           "\"\noutput_sha256 = \"" + sha + "\"\noutput_size = 1\n",
       "derived_disc patch asset is missing: gone.vcdiff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModPackage pkg;
    EXPECT_EQ(pkgdir.read(c.text, pkg), c.message);
  }

  ModPackage pkg;
  // ASSERT and not EXPECT, because the lines below index into the lists this read must fill. The
  // two plugins have the same id on purpose: that is accepted.
  ASSERT_EQ(pkgdir.read(fs_head + overlay("") + overlay("order = 7\n") + overlay("") +
                            "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n"
                            "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n",
                        pkg),
            "");
  ASSERT_EQ(pkg.overlays.size(), 3u);
  // The manifest gives no size, so it has to come from the payload file, 8 bytes here.
  EXPECT_EQ(pkg.overlays[0].size, static_cast<std::int64_t>(payload.size()));
  EXPECT_EQ(pkg.overlays[0].file, pkgdir.manifest.parent_path() / "data/p.bin");
  EXPECT_EQ(pkg.overlays[1].order, 7);
  // A missing order is the entry's own position in the list. The third overlay gets 2 although the
  // one before it was given 7, so defaults do not count on from an explicit value.
  EXPECT_EQ(pkg.overlays[2].order, 2);
  ASSERT_EQ(pkg.plugins.size(), 2u);
  // Plugins are numbered from 0 on their own, not after the three overlays.
  EXPECT_EQ(pkg.plugins[0].order, 0);
  EXPECT_EQ(pkg.plugins[1].order, 1);
  ASSERT_EQ(pkgdir.read(legacy_head + derived("output_size = 10\n"), pkg), "");
  ASSERT_EQ(pkg.derived_discs.size(), 1u);
  // The manifest leaves kind out, so this is the default the reader fills in.
  EXPECT_EQ(pkg.derived_discs[0].kind, "vcdiff");
  EXPECT_EQ(pkg.derived_discs[0].patch, pkgdir.manifest.parent_path() / "d.vcdiff");
}

// A package may be reached through links (the author's work folder linked into packages/), and
// links inside it may lead to other files of it; what leads out of the package's resolved folder
// is refused by name, and nothing of the file outside is quoted.
TEST(ManifestReader, LinksWithinThePackageAreFollowedAndLinksOutOfItRefused) {
  namespace fs = std::filesystem;
  const std::string payload = "NEW TEXT";
  const std::string head5 = "format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                            "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n" + kFeature;
  // The hash is always the right one for payload. A refusal therefore comes from where the file
  // lies and not from what it holds.
  auto overlay = [&](const std::string &file) {
    return head5 + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"" + file +
           "\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n";
  };
  PackageFolder pkgdir;
  // pkg is a folder here, not a ModPackage. outside is its neighbour under the same temporary
  // folder, so links can lead out of the package without touching real files.
  const fs::path pkg = pkgdir.manifest.parent_path(), outside = pkgdir.dir.path() / "outside";
  pkgdir.add("data/p.bin", payload);
  // The same bytes as inside the package, so a reader that followed the link would accept the
  // overlay and the case would fail.
  write_file(outside / "p.bin", payload);
  // Not valid TOML. If the reader opened it as a manifest, a syntax message could quote this line,
  // which the exact comparison at the end of the test would show.
  write_file(outside / "passwd", "root:x:0:0:first line outside:/root:/bin/sh\n");
  // Links of four kinds follow: a folder and a file that stay inside, and a folder and a file that
  // lead out. The first of them needs pkg to exist already, which the add above has seen to.
  fs::create_directory_symlink(pkg / "data", pkg / "alias");
  fs::create_symlink(pkg / "data" / "p.bin", pkg / "p-link.bin");
  fs::create_directory_symlink(outside, pkg / "out");
  fs::create_symlink(outside / "p.bin", pkg / "data" / "out.bin");
  // The message names the resolved target. canonical is needed because the temporary folder may
  // itself be reached through links, and both refused payloads resolve to this one file.
  const std::string leads_out = " is a link to a file outside its package (" + fs::canonical(outside / "p.bin").string() + ")";
  // error holds the name as the manifest writes it, to which leads_out is added. Empty means the
  // payload must read.
  const struct {
    const char *file, *error;
  } payloads[] = {
      {"p-link.bin", ""},
      {"alias/p.bin", ""},
      {"out/p.bin", "out/p.bin"},
      {"data/out.bin", "data/out.bin"},
  };
  ModPackage out;
  for (const auto &c : payloads) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(pkgdir.read(overlay(c.file), out), c.error[0] ? c.error + leads_out : "");
  }

  // The same package reached through a link to its folder, and through a link to that link.
  const fs::path linked = pkgdir.dir.path() / "linked", twice = pkgdir.dir.path() / "twice";
  fs::create_directory_symlink(pkg, linked);
  // A link to a link, so resolving only one step would not arrive at the real package folder.
  fs::create_directory_symlink(linked, twice);
  // Puts a good manifest in place for the first pass of the loop. It is written through the real
  // folder, and the result is not needed here.
  pkgdir.read(overlay("alias/p.bin"), out);
  for (const fs::path &folder : {linked, twice}) {
    SCOPED_TRACE(folder.string());
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_manifest(folder / "manifest.toml", out, &error)) << error;
    ASSERT_EQ(out.overlays.size(), 1u);
    // The stored path keeps the folder the caller used and the alias from the manifest. Resolving
    // links serves the check and does not change what the package records.
    EXPECT_EQ(out.overlays[0].file, folder / "alias/p.bin");
    // Swaps in a manifest that must be refused, again through the real folder. The read through
    // the link below is the one tested.
    pkgdir.read(overlay("out/p.bin"), out);
    EXPECT_FALSE(ModPackageManager::read_manifest(folder / "manifest.toml", out, &error));
    EXPECT_EQ(error, (folder / "manifest.toml").string() + ": out/p.bin" + leads_out);
    // Restores the good manifest, because the next folder in the loop starts by expecting a
    // successful read.
    pkgdir.read(overlay("alias/p.bin"), out);
  }

  // A manifest that is a link: to another file of its folder, to a file outside that is no
  // manifest, or to a good manifest outside.
  write_file(pkg / "real.toml", overlay("data/p.bin"));
  // A good manifest in the wrong place: its only fault is that it lies outside the package, so the
  // content cannot explain the refusal.
  write_file(outside / "manifest.toml", overlay("data/p.bin"));
  // own tells whether the target belongs to the package and so whether the read must succeed.
  const struct {
    fs::path target;
    bool own;
  } manifests[] = {{"real.toml", true}, {outside / "passwd", false}, {outside / "manifest.toml", false}};
  for (const auto &c : manifests) {
    SCOPED_TRACE(c.target.string());
    // Removes the link itself and not the file it points to, so real.toml and the files outside
    // stay. create_symlink fails if the name is still taken.
    fs::remove(pkgdir.manifest);
    // "real.toml" is relative and is resolved from the folder holding the link, not from the
    // current directory.
    fs::create_symlink(c.target, pkgdir.manifest);
    std::string error;
    EXPECT_EQ(ModPackageManager::read_manifest(pkgdir.manifest, out, &error), c.own) << error;
    // There is no message to compare on success. The skip also keeps canonical below away from the
    // relative "real.toml", which it would look for in the current directory.
    if (c.own) continue;
    // The full comparison leaves no room for a quoted line of the file outside. The link is
    // refused by its file name, manifest.toml, and the path in front is the one the caller gave.
    EXPECT_EQ(error, pkgdir.manifest.string() + ": manifest.toml is a link to a file outside its package (" +
                         fs::canonical(c.target).string() + ")");
  }
}

// A manifest without [[feature]] tables: the reader makes up one feature and hangs the options on
// it, and fills in what the text leaves out.
TEST(ManifestReader, LegacyManifestValues) {
  ManifestFile file(head(2, "author = \"Ann\"\nsource_url = \"http://example.org\"\n") +
                    "[[option]]\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n"
                    "[[option]]\nid = \"sure\"\nlabel = \"Sure\"\ntype = \"boolean\"\n"
                    "default = \"true\"\n"
                    "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = -8\n"
                    "max = 8\nstep = 4\ndefault = -4\n"
                    "[[patch]]\ntarget = \"disc\"\noffset = 0\nexpected = \"00 11_22\"\n"
                    "replace = \"aabbcc\"\n"
                    "[[patch]]\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00\"\n"
                    "replace = \"01\"\nwhen = {sure = \"true\", on = \"false\"}\n"
                    "[[patch]]\ntarget = \"main_exe\"\naddress = 32\nexpected = \"00\"\n"
                    "replace_from = {option = \"n\", encoding = \"u8\", addend = 8}\norder = 9\n");
  ModPackage pkg;
  pkg.patches.resize(7);  // nothing of an earlier value survives a read
  std::string error;
  ASSERT_TRUE(file.read(pkg, error)) << error;
  EXPECT_EQ(pkg.path, file.path.parent_path());
  EXPECT_EQ(pkg.source_name, "Project page");
  EXPECT_EQ(pkg.resolver, "declarative");
  EXPECT_EQ(pkg.save_compatibility, "shared");
  ASSERT_EQ(pkg.features.size(), 1u);
  // The made-up feature has a fixed id, while its name and author are those of the package.
  EXPECT_EQ(pkg.features[0].id, "legacy");
  EXPECT_EQ(pkg.features[0].name, "Demo");
  EXPECT_EQ(pkg.features[0].author, "Ann");
  EXPECT_TRUE(pkg.features[0].legacy);
  EXPECT_FALSE(pkg.features[0].default_enabled);
  ASSERT_EQ(pkg.options.size(), 3u);
  EXPECT_EQ(pkg.options[0].default_value, "false");  // a TOML boolean counts as absent
  EXPECT_EQ(pkg.options[1].default_value, "true");
  // Defaults are kept as text, also for integers. -4 is valid because the grid starts at min: -8,
  // -4, 0, 4, 8.
  EXPECT_EQ(pkg.options[2].default_value, "-4");
  EXPECT_EQ(pkg.options[2].feature, "legacy");
  ASSERT_EQ(pkg.patches.size(), 3u);
  // "disc" is another spelling of "disc_raw" and is gone after the read, so later code meets one
  // value for both.
  EXPECT_EQ(pkg.patches[0].target, ModPatchTarget::disc_raw);
  // Blanks and underscores between hex digits are skipped: "00 11_22" gives three bytes, the same
  // length as "aabbcc".
  EXPECT_EQ(pkg.patches[0].expected, (ModBytes{0x00, 0x11, 0x22}));
  EXPECT_EQ(pkg.patches[0].order, 0);
  EXPECT_EQ(pkg.patches[1].order, 1);
  // The manifest's address and offset keys end up in this one field. For a main_exe patch it holds
  // the address.
  EXPECT_EQ(pkg.patches[1].offset, 16);
  // The manifest lists sure before on, yet on comes first here: the single pair takes the first
  // condition by key and not by place in the text. Both stay available in conditions.
  EXPECT_EQ(pkg.patches[1].when_option, "on");
  EXPECT_EQ(pkg.patches[1].when_value, "false");
  EXPECT_EQ(pkg.patches[1].conditions.size(), 2u);
  EXPECT_EQ(pkg.patches[2].order, 9);
  EXPECT_EQ(pkg.patches[2].option, "n");
  // The addend moves the option's -8 to 8 up to 0 to 16, which fits u8. Without it the negative
  // values would not.
  EXPECT_EQ(pkg.patches[2].addend, 8);
  // The bytes depend on the option's value, which is not chosen when the manifest is read, so
  // there is nothing literal to store.
  EXPECT_TRUE(pkg.patches[2].replace.empty());
}

// The counterpart with an explicit feature at format 5, using constraints, resources, sparse
// fields and when_integer together in one manifest.
TEST(ManifestReader, FeatureManifestValues) {
  // The values are chosen to pass the rules tested above. The defaults 2 and 4 are in
  // nondecreasing order, address 2147549184 is 0x80010000 and aligned, the literal at offset 2
  // lies on the bytes the MIPS field leaves free, and 4 is on the steps of hi.
  ManifestFile file(
      head(5) + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\nhidden = \"yes\"\n" +
      int_option("lo", 0, 8, 2, 2) + int_option("hi", 0, 8, 4, 2) +
      "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
      "options = [\"lo\", \"hi\"]\n"
      "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nrequired = true\n"
      "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"" +
      kMipsGuard +
      "\"\nfields = [{option = \"lo\", encoding = \"mips_lui_ori_u32\"}, "
      "{offset = 2, replace = \"ffff\"}]\n"
      "when_integer = {option = \"hi\", op = \"ge\", value = 4}\n");
  ModPackage pkg;
  std::string error;
  ASSERT_TRUE(file.read(pkg, error)) << error;
  ASSERT_EQ(pkg.features.size(), 1u);
  EXPECT_TRUE(pkg.features[0].default_enabled);
  EXPECT_FALSE(pkg.features[0].hidden);  // a string counts as absent
  EXPECT_FALSE(pkg.features[0].legacy);
  ASSERT_EQ(pkg.constraints.size(), 1u);
  // The order is part of the meaning, since the constraint compares neighbours from left to right.
  EXPECT_EQ(pkg.constraints[0].options, (std::vector<std::string>{"lo", "hi"}));
  ASSERT_EQ(pkg.resources.size(), 1u);
  EXPECT_TRUE(pkg.resources[0].required);
  // No format is given in the manifest, and a single file is the default.
  EXPECT_EQ(pkg.resources[0].format, "file");
  ASSERT_EQ(pkg.patches.size(), 1u);
  const ModPatch &p = pkg.patches[0];
  ASSERT_EQ(p.fields.size(), 2u);
  // This field gives no offset and passes the guard check, which fits a start at byte 0, where the
  // pair begins.
  EXPECT_EQ(p.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
  EXPECT_EQ(p.fields[1].replace, (ModBytes{0xff, 0xff}));
  EXPECT_TRUE(p.has_when_integer);
  EXPECT_EQ(p.when_integer_op, ModIntegerPredicateOp::ge);
  EXPECT_EQ(p.when_integer_value, 4);
}

}  // namespace
