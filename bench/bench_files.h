#pragma once
// Files the launcher benchmarks lay out: written whole, and dated as a player's files are.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

inline void bench_write_text(const std::filesystem::path &p, const std::string &text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Sets both of p's times to now plus seconds (minus: in the past).
inline void bench_date(const std::filesystem::path &p, long seconds) {
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec += seconds;
  t[1] = t[0];
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}
