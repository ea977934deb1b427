// Bounded random corpora over the mod readers that take files from outside: manifests (with their
// patches, options and constraints) and the mods state file, mutated from committed seed files.
// Success is finishing without a crash or an exception; the sanitizer run checks more.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "fuzz_mutate.h"
#include "mods/manifest/manifest_reader.h"

using namespace VantrelV4;
using config_test::TempDir;
using config_test::write_file;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "mods" / "fuzz_corpus";

struct Seed {
  std::string name;
  std::string text;
};

std::vector<Seed> corpus(const char *kind) {
  std::vector<Seed> seeds;
  for (const auto &e : fs::directory_iterator(kCorpus / kind)) {
    std::ifstream f(e.path(), std::ios::binary);
    seeds.push_back({e.path().filename().string(), std::string(std::istreambuf_iterator<char>(f), {})});
  }
  std::sort(seeds.begin(), seeds.end(), [](const Seed &a, const Seed &b) { return a.name < b.name; });
  return seeds;
}

std::string mutate(std::mt19937 &rng, std::string text) {
  static const char tokens[][24] = {"\"", "[", "]", "[[", "{", "}", "=", ",", "\n", "#", "0x", "-1",
                                    "4294967296", "9223372036854775807", "\"\"\"", "'", "\\u0000", "..",
                                    "/", "true", "1e999", "nan", " = ", "[[patch]]\n"};
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 4) {
      case 0: if (!text.empty()) text[pos] = static_cast<char>(rng()); break;
      case 1: text.insert(pos, tokens[rng() % (sizeof tokens / sizeof tokens[0])]); break;
      case 2: if (!text.empty()) text.erase(pos, 1 + rng() % 12); break;
      default: text.insert(pos, text.substr(rng() % (text.size() + 1), rng() % 60)); break;
    }
  }
  return text;
}

}  // namespace

// Mutations of a manifest that does not read mostly stop where the seed already did: every seed
// reads as it is (with the package files it names beside it), so the mutations reach the rest.
TEST(ModsFuzz, ManifestAndStateReaders) {
  const std::vector<Seed> manifests = corpus("manifest"), states = corpus("state");
  ASSERT_FALSE(manifests.empty());
  ASSERT_FALSE(states.empty());
  TempDir t;
  const fs::path manifest = t.path() / "demo" / "manifest.toml";
  for (const auto &e : fs::directory_iterator(kCorpus / "package")) {
    std::ifstream f(e.path(), std::ios::binary);
    write_file(manifest.parent_path() / e.path().filename(), std::string(std::istreambuf_iterator<char>(f), {}));
  }
  for (const Seed &seed : manifests) {
    write_file(manifest, seed.text);
    ModPackage pkg;
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_manifest(manifest, pkg, &error)) << seed.name << " does not read: " << error;
  }
  for (const Seed &seed : states) {
    write_file(t.path() / "state.toml", seed.text);
    ModPackageManager m(t.path());
    std::string error;
    EXPECT_TRUE(m.load_state(&error)) << seed.name << " does not read: " << error;
  }
  std::mt19937 rng(fuzz_seed(0x3D5));
  FuzzBudget budget("ModsFuzz.ManifestAndStateReaders");
  for (int i = 0; i < 600 && budget.round(i); ++i) {
    write_file(manifest, mutate(rng, manifests[i % manifests.size()].text));
    ModPackage pkg;
    std::string error;
    EXPECT_NO_THROW(ModPackageManager::read_manifest(manifest, pkg, &error));
    write_file(t.path() / "state.toml", mutate(rng, states[i % states.size()].text));
    ModPackageManager m(t.path());
    EXPECT_NO_THROW(m.load_state(&error));
  }
}
