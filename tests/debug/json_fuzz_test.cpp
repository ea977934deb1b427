// Bounded random corpus over the debug server's request readers, mutated from committed request
// lines. Each line is handed over in a buffer of exactly its length and terminator, so a read
// past it is the sanitizer run's to see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "tests/fuzz_mutate.h"

TEST(JsonFuzz, RequestFieldReaders) {
  std::vector<std::string> seeds;
  std::ifstream f(std::filesystem::path(PSX_TEST_SOURCE_DIR) / "tests" / "debug" / "fuzz_corpus" / "requests" / "lines.jsonl");
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) seeds.push_back(line);
  ASSERT_FALSE(seeds.empty());
  const char alphabet[] = "{}[]\":,\\ux0123456789abcdefABCDEF-+ \t";
  const char *keys[] = {"cmd", "id", "path", "addr", "len", "x", "y", "note", "enabled", ""};
  std::mt19937 rng(fuzz_seed(0x15D));
  FuzzBudget budget("JsonFuzz.RequestFieldReaders");
  for (int i = 0; i < 4000 && budget.round(i); ++i) {
    const std::string line = fuzz_damage(seeds[i % seeds.size()], rng, alphabet, sizeof alphabet - 1, 40);
    std::unique_ptr<char[]> exact(new char[line.size() + 1]);
    std::memcpy(exact.get(), line.c_str(), line.size() + 1);
    for (const char *key : keys) {
      json_get_int(exact.get(), key, -7);
      char small[8], big[300];
      // Whatever the line holds, a value read into a buffer ends inside it.
      if (json_get_str(exact.get(), key, small, sizeof small)) {
        EXPECT_LT(strnlen(small, sizeof small), sizeof small);
      }
      if (json_get_str(exact.get(), key, big, sizeof big)) {
        EXPECT_LT(strnlen(big, sizeof big), sizeof big);
      }
      u32 value = 0;
      dbg_get_hex_arg(exact.get(), key, &value);
      json_str_unusable(exact.get(), key);
    }
    // Whatever text a reply names reads back as it was.
    const std::string back = "{\"v\":\"" + json_escaped(exact.get()) + "\"}";
    std::vector<char> read(line.size() + 1);
    ASSERT_NE(json_get_str(back.c_str(), "v", read.data(), static_cast<int>(read.size())), nullptr) << back;
    EXPECT_STREQ(read.data(), exact.get());
  }
}
