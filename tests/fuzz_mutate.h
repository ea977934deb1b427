#pragma once
// The damage the bounded fuzz runs do to a seed: one to four edits, each a random byte, a flipped
// bit, a cut, or a run of 1..max_run bytes picked from `fill` inserted (the bytes a reader's
// quoting, escaping or terminator handling is likeliest to trip on).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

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
