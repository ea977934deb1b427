// Bounded random corpora over the DMA, serial-port and timer section readers: mutated real
// sections and noise. Whatever a reader accepts must then run for a while without a fault or a
// runaway step; the sanitizer run checks the memory accesses.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz_mutate.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "dma_test_support.h"
#include "sio_test_support.h"

namespace {

// Each test takes a device section, damages it, offers it to the reader and, if it is accepted,
// runs the device on the result. The DMA and serial tests share this loop and start from a real
// snapshot, while the timer test draws its arrays directly. Every test also requires at least one
// acceptance, since a reader that refused everything would leave the run step untested.
template <typename Read, typename Run>
int fuzz_section(const char *test, std::mt19937 &rng, const std::vector<u8> &seed, Read read, Run run) {
  int accepted = 0;
  FuzzBudget budget(test);
  for (int i = 0; i < 1500 && budget.round(i); ++i) {
    std::vector<u8> b = seed;
    // Rounds 0, 5, 10 and so on are pure noise, up to 300 of the 1,500. The others overwrite one
    // to six bytes, so most of the section stays plausible.
    if (i % 5 == 0) {
      for (u8 &x : b) x = static_cast<u8>(rng());
    } else {
      const int flips = 1 + static_cast<int>(rng() % 6);
      // The seed must not be empty, because its size is the divisor here. One overwrite in three
      // stores 0xFF to push fields towards their extremes.
      for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<u8>(rng() % 3 == 0 ? 0xFF : rng());
    }
    if (!read(b)) continue;
    ++accepted;
    run();
  }
  return accepted;
}

constexpr int CH_GPU = 2;
using sio_test::CTRL_PORT1;

class SnapshotFuzz : public DmaTest {};

TEST_F(SnapshotFuzz, DmaSectionReader) {
  enable(CH_GPU);
  // A linked list of two nodes: the header at 0x2000 announces three words and points to 0x2010,
  // whose 0xFFFFFF link ends the list.
  set_ram_word(0x2000, 0x03002010);
  set_ram_word(0x2010, 0x00FFFFFF);
  start(CH_GPU, 0x2000, 0, CHCR_START | (2u << 9) | 1u);
  dma_advance(8);
  std::vector<u8> seed(dma_snapshot_bytes());
  dma_snapshot_write(seed.data());
  std::mt19937 rng(fuzz_seed(0xD3A));
  const int accepted = fuzz_section(
      "SnapshotFuzz.DmaSectionReader", rng, seed, [](const std::vector<u8> &b) { return dma_snapshot_read(b.data(), static_cast<u32>(b.size())) != 0; },
      [] {
        for (int s = 0; s < 8; ++s) dma_advance(64);
      });
  EXPECT_GT(accepted, 0);
  dma_init();
}

TEST(SnapshotFuzzSio, SioSectionReader) {
  sio_test::reset_port();
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_test::exchange(0x01);
  std::vector<u8> seed(sio_snapshot_bytes());
  sio_snapshot_write(seed.data());
  std::mt19937 rng(fuzz_seed(0x510));
  const int accepted = fuzz_section(
      "SnapshotFuzzSio.SioSectionReader", rng, seed, [](const std::vector<u8> &b) { return sio_snapshot_read(b.data(), static_cast<u32>(b.size())) != 0; },
      [&rng] {
        for (int s = 0; s < 6; ++s) {
          sio_write(SIO_REG_DATA, rng() & 0xFF);
          sio_test::advance(2000);
          sio_read(SIO_REG_DATA);
        }
      });
  EXPECT_GT(accepted, 0);
  sio_test::reset_port();
}

TEST(SnapshotFuzzTimers, TimerSectionReader) {
  timers_init();
  std::mt19937 rng(fuzz_seed(0x713));
  int accepted = 0;
  FuzzBudget budget("SnapshotFuzzTimers.TimerSectionReader");
  for (int i = 0; i < 3000 && budget.round(i); ++i) {
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    for (int n = 0; n < 3; ++n) {
      counts[n] = static_cast<u16>(rng());
      targets[n] = static_cast<u16>(rng());
      // The draws favour plausible values so that some sets get through: three modes in four fit
      // 13 bits, and seven remainders in eight are zero.
      modes[n] = rng() % 4 ? rng() & 0x1FFF : rng();
      toggles[n] = rng() % 8 ? rng() & 1 : rng();
      rems[n] = rng() % 8 ? 0 : rng() % 2 ? rng() % 16 : rng();
    }
    if (!timers_set_snapshot(counts, modes, targets, toggles, rems)) continue;
    ++accepted;
    timers_advance(rng() % 100000);
    // The result is ignored; the call only has to return for whatever state was accepted.
    timers_cycles_to_irq(0x70);
  }
  EXPECT_GT(accepted, 0);
  timers_init();
}

}  // namespace
