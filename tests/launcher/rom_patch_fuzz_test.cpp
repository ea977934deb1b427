// Bounded random corpus over the launcher's ROM patch readers (IPS, IPS32, BPS), mutated from
// committed seed patches. Each patch is handed over in a buffer of exactly its size, so a read past
// it is the sanitizer run's to see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/util/rom_patch.h"
#include "tests/fuzz_mutate.h"

namespace {

std::string seed(const char *name) {
  std::ifstream f(std::filesystem::path(PSX_TEST_SOURCE_DIR) / "tests" / "launcher" / "fuzz_corpus" / "rom_patch" / name,
                  std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(RomPatchFuzz, IpsAndBpsOnDamagedPatches) {
  const std::string source = seed("source.bin"), target = seed("copies.target");
  // grows.ips32 writes past the source's end, 1 MiB out: damage to its offsets reaches anywhere
  // up to 4 GiB, below and above the bound of a patched image.
  const std::string patches[] = {seed("records.ips"), seed("copies.bps"), seed("grows.ips32")};
  ASSERT_EQ(source.size(), 512u);
  const auto apply = [&](const std::string &patch, std::string *result) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[patch.size() ? patch.size() : 1]);
    std::memcpy(exact.get(), patch.data(), patch.size());
    unsigned char *out = nullptr;
    size_t out_size = 0;
    const int ok = rom_patch_apply(reinterpret_cast<const unsigned char *>(source.data()), source.size(), exact.get(),
                                   patch.size(), &out, &out_size);
    if (ok == 1 && result) result->assign(reinterpret_cast<const char *>(out), out_size);
    std::free(out);
    return ok == 1;
  };
  // The seeds themselves apply.
  std::string result;
  ASSERT_TRUE(apply(patches[1], &result));
  EXPECT_EQ(result, target);
  ASSERT_TRUE(apply(patches[0], &result));
  EXPECT_EQ(result.substr(16, 4), "ABCD");
  ASSERT_TRUE(apply(patches[2], &result));
  EXPECT_EQ(result.size(), (1u << 20) + 16);
  EXPECT_EQ(result.substr(16, 4), "ABCD");
  EXPECT_EQ(result.substr(1u << 20), std::string(16, '\xEE'));

  std::mt19937 rng(fuzz_seed(0xB95));
  FuzzBudget budget("RomPatchFuzz.IpsAndBpsOnDamagedPatches");
  for (int i = 0; i < 6000 && budget.round(i); ++i) {
    apply(fuzz_damage(patches[i % 3], rng, "\xFF", 1, 4), nullptr);
  }
}
