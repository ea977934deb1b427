#pragma once
// The damage the bounded fuzz runs do to a seed: one to four edits, each a random byte, a flipped
// bit, a cut, or a run of 1..max_run bytes picked from `fill` inserted (the bytes a reader's
// quoting, escaping or terminator handling is likeliest to trip on).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

// The seed of a bounded fuzz run: its own fixed one, so that the suite always runs the same
// inputs, or another stream derived from it when PSX_FUZZ_SEED is set, for longer runs by hand
// (PSX_FUZZ_MINUTES with tools/sanitize.sh).
inline unsigned fuzz_seed(unsigned fixed) {
  const char *env = std::getenv("PSX_FUZZ_SEED");
  if (!env || !*env) return fixed;
  return fixed ^ static_cast<unsigned>(std::strtoul(env, nullptr, 10) * 0x9E3779B9u);
}

inline std::string fuzz_damage(std::string bytes, std::mt19937 &rng, const char *fill, std::size_t fill_count,
                               std::size_t max_run) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t pos = rng() % bytes.size();
    switch (rng() % 4) {
      case 0: bytes[pos] = static_cast<char>(rng()); break;
      case 1: bytes[pos] = static_cast<char>(bytes[pos] ^ (1 << (rng() % 8))); break;
      case 2: bytes.resize(pos); break;
      default: bytes.insert(pos, 1 + rng() % max_run, fill[rng() % fill_count]); break;
    }
  }
  return bytes;
}

// What one bounded fuzz run may spend whatever its inputs make of it: a cap on the work of a round
// (sectors read, entries walked), past which the round reads no further, and a deadline for the
// whole run that only a hang reaches. Each round that reaches a bound is reported with the seed
// that makes it again (PSX_FUZZ_SEED, or the run's own fixed seed when none is set).
class FuzzBudget {
 public:
  FuzzBudget(std::string test, std::uint64_t round_cap, const char *unit, int deadline_seconds = 300)
      : test_(std::move(test)),
        unit_(unit),
        cap_(round_cap),
        deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds)),
        deadline_seconds_(deadline_seconds) {}
  // A run whose rounds read no sectors and walk no entries the input counts: its deadline alone.
  explicit FuzzBudget(std::string test, int deadline_seconds = 300)
      : FuzzBudget(std::move(test), UINT64_MAX, "", deadline_seconds) {}

  // Starts round n; false once the run's deadline has passed (reported, as a failure: no sound
  // reader comes near it).
  bool round(int n) {
    round_ = n;
    spent_ = 0;
    if (std::chrono::steady_clock::now() < deadline_) return true;
    ADD_FAILURE() << test_ << ": round " << n << " of " << seed_text() << " is still running after "
                  << deadline_seconds_ << " s";
    return false;
  }

  // Takes n units of the round's work; false, with the round reported once, when that would pass
  // the round's cap.
  bool take(std::uint64_t n = 1) {
    if (spent_ + n <= cap_) {
      spent_ += n;
      return true;
    }
    if (capped_round_ != round_) {
      capped_round_ = round_;
      ++capped_rounds_;
      std::printf("%s: round %d of %s reached the cap of %llu %s; it reads no further\n", test_.c_str(), round_,
                  seed_text().c_str(), static_cast<unsigned long long>(cap_), unit_);
    }
    return false;
  }

  int capped_rounds() const { return capped_rounds_; }

 private:
  static std::string seed_text() {
    const char *env = std::getenv("PSX_FUZZ_SEED");
    return env && *env ? std::string("PSX_FUZZ_SEED=") + env : std::string("the fixed seed");
  }

  std::string test_;
  const char *unit_;
  std::uint64_t cap_;
  std::chrono::steady_clock::time_point deadline_;
  int deadline_seconds_;
  int round_ = -1, capped_round_ = -1, capped_rounds_ = 0;
  std::uint64_t spent_ = 0;
};
