#pragma once
// The damage the bounded fuzz runs do to a seed: one to four edits, each a random byte, a flipped
// bit, a cut, or a run of 1..max_run bytes picked from `fill` inserted (the bytes a reader's
// quoting, escaping or terminator handling is likeliest to trip on).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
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
// (sectors read, entries walked), past which the round reads no further, and a time for the whole
// run that only a hang reaches. Each round that reaches a bound is reported with the seed that
// makes it again (PSX_FUZZ_SEED, or the run's own fixed seed when none is set).
//
// The time is well inside the test runner's limit on one test (300 s, tools/test.sh), so that the
// report comes before the runner ends the program unheard. A run past its time stops at the start
// of its next round; a round still running a third of the time later (at least 5 s) hangs, and a
// watchdog thread reports it on standard error and ends the test program.
class FuzzBudget {
 public:
  static constexpr int kRunSeconds = 150;

  FuzzBudget(std::string test, std::uint64_t round_cap, const char *unit, int run_seconds = kRunSeconds)
      : test_(std::move(test)),
        unit_(unit),
        cap_(round_cap),
        run_seconds_(run_seconds),
        overrun_seconds_(run_seconds + std::max(run_seconds / 3, 5)),
        began_(std::chrono::steady_clock::now()),
        watchdog_([this] { watch(); }) {}
  // A run whose rounds read no sectors and walk no entries the input counts: its time alone.
  explicit FuzzBudget(std::string test, int run_seconds = kRunSeconds)
      : FuzzBudget(std::move(test), UINT64_MAX, "", run_seconds) {}
  ~FuzzBudget() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    finished_cv_.notify_all();
    watchdog_.join();
  }
  FuzzBudget(const FuzzBudget &) = delete;
  FuzzBudget &operator=(const FuzzBudget &) = delete;

  // Starts round n; false once the run's time has passed (reported, as a failure: no sound reader
  // comes near it).
  bool round(int n) {
    round_.store(n);
    spent_ = 0;
    if (std::chrono::steady_clock::now() < began_ + std::chrono::seconds(run_seconds_)) return true;
    ADD_FAILURE() << test_ << ": round " << n << " of " << seed_text() << " starts after " << run_seconds_
                  << " s of the run; it stops here";
    return false;
  }

  // Takes n units of the round's work; false, with the round reported once, when that would pass
  // the round's cap.
  bool take(std::uint64_t n = 1) {
    if (spent_ + n <= cap_) {
      spent_ += n;
      return true;
    }
    const int round = round_.load();
    if (capped_round_ != round) {
      capped_round_ = round;
      std::printf("%s: round %d of %s reached the cap of %llu %s; it reads no further\n", test_.c_str(), round,
                  seed_text().c_str(), static_cast<unsigned long long>(cap_), unit_);
    }
    return false;
  }

 private:
  static std::string seed_text() {
    const char *env = std::getenv("PSX_FUZZ_SEED");
    return env && *env ? std::string("PSX_FUZZ_SEED=") + env : std::string("the fixed seed");
  }

  // A hung round never comes back to round(): only another thread can tell of it, and only by
  // ending the program can it keep the runner from ending it later with nothing said.
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_cv_.wait_until(lock, began_ + std::chrono::seconds(overrun_seconds_), [this] { return finished_; }))
      return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: round %d of %s is still running %d s after the run began (its time is %d s); the test "
                 "program ends here\n", test_.c_str(), round_.load(), seed_text().c_str(), overrun_seconds_,
                 run_seconds_);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  std::string test_;
  const char *unit_;
  std::uint64_t cap_;
  int run_seconds_, overrun_seconds_;
  std::chrono::steady_clock::time_point began_;
  std::atomic<int> round_{-1};
  int capped_round_ = -1;
  std::uint64_t spent_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  // Last: it starts once everything it reads is in place.
  std::thread watchdog_;
};
