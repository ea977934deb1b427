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
#include "mods/manifest/manifest_reader.h"

using namespace VantrelV4;
using config_test::TempDir;
using config_test::write_file;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> corpus(const char *kind) {
  std::vector<std::string> seeds;
  for (const auto &e : fs::directory_iterator(fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "mods" / "fuzz_corpus" / kind)) {
    std::ifstream f(e.path(), std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::sort(seeds.begin(), seeds.end());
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

TEST(ModsFuzz, ManifestAndStateReaders) {
  const std::vector<std::string> manifests = corpus("manifest"), states = corpus("state");
  ASSERT_FALSE(manifests.empty());
  ASSERT_FALSE(states.empty());
  TempDir t;
  const fs::path manifest = t.path() / "demo" / "manifest.toml";
  std::mt19937 rng(0x3D5);
  int read = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string text = i < static_cast<int>(manifests.size()) ? manifests[i] : mutate(rng, manifests[i % manifests.size()]);
    write_file(manifest, text);
    ModPackage pkg;
    std::string error;
    EXPECT_NO_THROW(read += ModPackageManager::read_manifest(manifest, pkg, &error) ? 1 : 0);
    write_file(t.path() / "state.toml", mutate(rng, states[i % states.size()]));
    ModPackageManager m(t.path());
    EXPECT_NO_THROW(m.load_state(&error));
  }
  EXPECT_GE(read, 1) << "the seed manifests themselves read";
}
