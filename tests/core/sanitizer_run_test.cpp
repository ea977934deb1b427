// The sanitizer run catches the fault its fuzz tests are there for: a reader that takes one byte
// past the end of its buffer. The faulty reader lives here, in the test, never in the product.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
namespace {

// Sums the little-endian 16-bit words of a record, reading the last word of an odd-sized record
// one byte past its end.
unsigned seeded_faulty_sum(const std::uint8_t *data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; i += 2) sum += data[i] | (data[i + 1] << 8);
  return sum;
}

// The same loop a fuzz test runs: random records in buffers of exactly their size.
unsigned fuzz_the_faulty_reader() {
  std::mt19937 rng(41);
  unsigned total = 0;
  for (int n = 0; n < 64; ++n) {
    const std::size_t size = 1 + rng() % 64;
    std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size]);
    for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(rng());
    total += seeded_faulty_sum(record.get(), size);
  }
  return total;
}

}  // namespace
#endif

TEST(SanitizerRun, SeededOnePastTheEndReadIsCaught) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fuzz_the_faulty_reader(), "heap-buffer-overflow");
#else
  GTEST_SKIP() << "only the address-sanitizer build can see a read one byte past a buffer";
#endif
}
