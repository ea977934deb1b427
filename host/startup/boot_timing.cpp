// Boot-timing marks on standard error, decided on the first call.
#include "host/startup/boot_timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Prints the time between start-up marks when an environment variable asks for it; the answer is
// read once and kept, and a value starting with "0" means off.
static int boot_timing_on() {
  static int on = -1;
  if (on < 0) {
    const char *v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !v[0]) v = std::getenv("LNG_BOOT_TIMING");
    on = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return on;
}

void launcher_boot_timing_mark(const char *label) {
  if (!boot_timing_on()) return;
  using clock = std::chrono::steady_clock;
  static bool started = false;
  static clock::time_point first, prev;
  const clock::time_point now = clock::now();
  // The first mark sets both reference points, so it prints zero for both times.
  if (!started) {
    started = true;
    first = prev = now;
  }
  const double since_prev = std::chrono::duration<double, std::milli>(now - prev).count();
  const double total = std::chrono::duration<double, std::milli>(now - first).count();
  // Taken before printing, so the cost of writing this line counts towards the next interval.
  prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, total,
               (label && label[0]) ? label : "?");
}
