// BIOS profile reader: the record it builds and the messages it refuses a profile with.
#include <string>

#include "config/bios_profile.h"
#include "config_test_util.h"

using namespace config_test;

namespace {

// Profiles written as TOML text go through load_bios_config, and the tests compare either the
// returned record or the exact exception text. The fixture's write puts each profile at the same
// path, so the expected messages can be built once from that path. kRecompiler is the shared valid
// tail: it follows a [game] or [program] head, or stands alone to show that the head is required.
// Its hex strings come both with and without the 0x prefix.
const char *kRecompiler =
    "[recompiler]\nseeds = \"seeds/bios.txt\"\n"
    "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\ntable_count = 192\n"
    "[[recompiler.bios_vectors]]\nram_addr = \"0xB0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10300\"\ntable_count = 94\n"
    "table_ram_addr = \"0x874\"\n"
    "[[recompiler.bios_aliases]]\nram_addr = \"0x500\"\ntarget_key = \"0xBFC0D000\"\n"
    "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
    "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\nrom_hi = \"BFC18000\"\n"
    "ram_lo = \"500\"\nruntime_base = \"0\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
    "[[recompiler.install_slots]]\nram_addr = \"0x6000\"\n"
    "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n";

class BiosProfileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Runs before a profile is written, so the directory that project_root is expected to equal
  // already holds a .gitignore. The profile itself sits one level lower, in profiles/.
  void SetUp() override { write_file(dir.path() / ".gitignore", ""); }
  fs::path write(const std::string &text) {
    const fs::path p = dir.path() / "profiles" / "scph1001.toml";
    write_file(p, text);
    return p;
  }
  // Returns an empty string when the load succeeds, so a case that is wrongly accepted fails
  // against its non-empty message.
  std::string error_of(const std::string &text) {
    try {
      VantrelV4::load_bios_config(write(text));
    } catch (const std::exception &e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(BiosProfileTest, ReadsEveryTableInFileOrder) {
  // The file on disk differs from the profile's rom in case and extension, yet must be the one
  // found. It holds one byte, so this load checks neither text_size nor sha256 against it.
  write_file(dir.path() / "bios" / "scph-1001.rom", "x");
  const fs::path p = write(std::string("[game]\nname = \"SCPH-1001\"\nrom = \"bios/SCPH-1001.BIN\"\n"
                                       "load_address = \"0xBFC00000\"\ntext_size = \"80000\"\n"
                                       "[game.image]\nsha256 = \"abc\"\nredistributable = false\n") +
                           kRecompiler);
  const VantrelV4::BiosProfile b = VantrelV4::load_bios_config(p);
  EXPECT_EQ(b.project_root, dir.path());
  EXPECT_EQ(b.name, "SCPH-1001");
  EXPECT_EQ(b.rom, dir.path() / "bios" / "scph-1001.rom") << "same model token, other spelling";
  EXPECT_EQ(b.entry_pc, 0xBFC00000u) << "entry_pc defaults to load_address";
  // The text says "80000" without a prefix and is still read as hex: 524288 bytes, not 80000.
  EXPECT_EQ(b.text_size, 0x80000u);
  EXPECT_EQ(b.sha256, "abc");
  // out_dir, strict and out_stem are not in the text, so these three checks pin their defaults;
  // out_stem falls back to the name.
  EXPECT_EQ(b.out_dir, dir.path() / "generated");
  EXPECT_TRUE(b.strict);
  EXPECT_EQ(b.out_stem, "SCPH-1001");
  ASSERT_EQ(b.bios_vectors.size(), 2u);
  // Only the second vector sets table_ram_addr. The 0 here shows that a missing key reads as zero
  // and that the entries keep their file order.
  EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
  EXPECT_EQ(b.bios_vectors[1].table_ram_addr, 0x874u);
  EXPECT_EQ(b.bios_vectors[1].table_count, 94);
  ASSERT_EQ(b.bios_aliases.size(), 1u);
  EXPECT_EQ(b.bios_aliases[0].target_key, 0xBFC0D000u);
  ASSERT_EQ(b.address_copies.size(), 1u);
  EXPECT_TRUE(b.address_copies[0].dispatch_key);
  EXPECT_TRUE(b.address_copies[0].kernel_bless);
  EXPECT_EQ(b.install_slots, std::vector<std::uint32_t>({0x6000}));
  EXPECT_EQ(b.shell_entry_phys, 0x30000u);
  EXPECT_EQ(b.deliver_event_ret, 0u);
}

TEST_F(BiosProfileTest, RefusalsNameTheProfile) {
  const std::string program = "[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"BFC00000\"\ntext_size = \"1\"\n";
  const std::string abs = fs::absolute(dir.path() / "profiles" / "scph1001.toml").string();
  // Messages are compared whole, so the order of the reader's checks counts: "no image" also lacks
  // [recompiler], but the missing rom must be reported first.
  const struct {
    const char *name;
    std::string text, want;
  } cases[] = {
      {"a [runtime] table", program + kRecompiler + "[runtime]\ndisc_speed = \"2x\"\n",
       abs + ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
             "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
      {"no program table", kRecompiler, abs + ": missing [program] (or [game]) block"},
      {"no image", "[program]\nname = \"B\"\n", abs + ": [program] missing 'rom' or 'exe' field"},
      {"no recompiler", program, abs + ": missing [recompiler] block"},
      {"no seeds", program + "[recompiler]\nout_dir = \"g\"\n", abs + ": [recompiler] missing 'seeds' field"},
      {"other mask", program + "[recompiler]\nseeds = \"s\"\n[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
       abs + ": address_model.normalize_mask must be 0x1FFFFFFF"},
      {"dispatch key in capitals",
       program + "[recompiler]\nseeds = \"s\"\n[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\n"
                 "rom_hi = \"2\"\nram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n",
       abs + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
      {"bad hex", "[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"zz\"\ntext_size = \"1\"\n" +
                      std::string(kRecompiler),
       "config field 'program.load_address': expected hex string, got 'zz' (stoul)"},
  };
  for (const auto &c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.name;

  // rfind with position 0 is a starts-with test; the parser's own wording after the prefix is left
  // open.
  EXPECT_EQ(error_of("[program\n").rfind("TOML syntax error in " + abs + ": ", 0), 0u);
  // A missing required key is the TOML library's own error.
  EXPECT_NE(error_of(program + "[recompiler]\nseeds = \"s\"\n[[recompiler.bios_vectors]]\nram_addr = \"1\"\n"
                               "index_reg = 1\ntable_rom_addr = \"2\"\n"),
            "");
  // error_of cannot be used here, because it writes the profile before loading it.
  try {
    VantrelV4::load_bios_config(dir.path() / "none.toml");
    ADD_FAILURE();
  } catch (const std::exception &e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + fs::absolute(dir.path() / "none.toml").string());
  }
}

}  // namespace
