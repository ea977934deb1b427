// Bounded random corpus over the overlay .ranges reader, from committed seed files. Each text is
// handed over in a buffer of exactly its size, so a read past its end is the sanitizer run's to see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz_mutate.h"
#include "overlay/cache/overlay_manifest.h"

namespace fs = std::filesystem;

// Feeds parse_manifest_text the seeds unedited first, then randomly edited copies of them. A null
// result is a normal outcome here; accepted entries must keep within the range limit and are run
// through man_structurally_valid.
TEST(OverlayManifestFuzz, RangesReaderOnMutatedManifests) {
  std::vector<std::string> seeds;
  for (const auto &e : fs::directory_iterator(fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "overlay" / "fuzz_corpus" / "manifest")) {
    std::ifstream f(e.path(), std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Directory order is unspecified; sorting keeps a given random seed producing the same texts.
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  const char alphabet[] = "PFR0123456789ABCDEFabcdef \t\r\n#x-";
  std::mt19937 rng(fuzz_seed(0x0E1A));
  int accepted = 0;
  FuzzBudget budget("OverlayManifestFuzz.RangesReaderOnMutatedManifests");
  for (int i = 0; i < 3000 && budget.round(i); ++i) {
    std::string text = seeds[i % seeds.size()];
    // Rounds below seeds.size() pass their seed unchanged, which the count after the loop relies
    // on; later rounds make 1 to 6 edits.
    const int edits = i < static_cast<int>(seeds.size()) ? 0 : 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 4) {
        case 0: if (!text.empty()) text[pos] = (rng() % 4) ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng()); break;
        // Up to 299 copies of one character, enough to push a comment line over its 128-character
        // limit.
        case 1: text.insert(pos, std::string(rng() % 300, alphabet[rng() % (sizeof alphabet - 1)])); break;
        case 2: if (!text.empty()) text.erase(pos, 1 + rng() % 10); break;
        // The + 1 keeps the modulus nonzero for an empty text; substr at size() is valid and gives
        // nothing.
        default: text.insert(pos, text.substr(rng() % (text.size() + 1), rng() % 80)); break;
      }
    }
    // No terminator is copied, so only the length tells the parser where to stop.
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    OverlayManifestEntry *entries = parse_manifest_text(exact.get(), text.size(), &count, &pair, &has_pair, &provenance);
    if (entries) {
      ++accepted;
      for (int k = 0; k < count; ++k) {
        EXPECT_LE(entries[k].range_count, OVERLAY_MAX_RANGES);
        man_structurally_valid(&entries[k]);
      }
    }
    // A refused text gives null, which free accepts.
    std::free(entries);
  }
  EXPECT_GE(accepted, static_cast<int>(seeds.size())) << "the seeds themselves are accepted";
}
