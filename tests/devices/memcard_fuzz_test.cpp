// Bounded random corpus over the memory-card file readers (the ports' start-up load and the
// launcher's summary), mutated from a committed card with one save: sizes cut or grown, bytes of
// the directory frames flipped. Success is finishing without a crash; the sanitizer run checks
// more.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fuzz_mutate.h"
#include "devices/memcard.h"
#include "memcard_test_support.h"

using namespace memcard_test;

TEST(MemcardFuzz, CardFilesOfAnyShape) {
  std::vector<u8> seed;
  {
    std::ifstream f(std::string(PSX_TEST_SOURCE_DIR) + "/tests/devices/fuzz_corpus/memcard/one_save.mcd", std::ios::binary);
    seed.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(seed.size(), MEMCARD_IMAGE_BYTES);
  TempCardDir dir;
  std::mt19937 rng(fuzz_seed(0xCA4D));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FuzzBudget budget("MemcardFuzz.CardFilesOfAnyShape");
  for (int i = 0; i < 150 && budget.round(i); ++i) {
    std::vector<u8> card = seed;
    const int flips = static_cast<int>(rng() % 24);
    for (int k = 0; k < flips; ++k) card[rng() % (64 * 128)] = static_cast<u8>(rng());
    switch (rng() % 6) {
      case 0: card.resize(rng() % card.size()); break;
      case 1: card.resize(card.size() + 1 + rng() % 4096, 0xFF); break;
      default: break;
    }
    write_file(dir.card(1), card);
    memcard_init(dir.path.c_str());
    MemcardSummary s{};
    memcard_summary_path(dir.card(1).c_str(), &s);
    EXPECT_LE(s.used_blocks, 15);
    u8 sector[128];
    for (int n : {0, 1, 63, 1023, 1024}) memcard_read_sector(0, n, sector);
    std::vector<u8> raw(MEMCARD_IMAGE_BYTES);
    memcard_export_raw(0, raw.data());
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  memcard_init(nullptr);
}
