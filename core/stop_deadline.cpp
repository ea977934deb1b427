#include "core/stop_deadline.h"

#include <atomic>

// Nanoseconds since the steady clock's epoch; 0 while no stop has begun. Read from any thread
// that waits for a write.
static std::atomic<long long> s_deadline_ns{0};

static std::chrono::steady_clock::time_point budget_from_now() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(kPsxStopDeadlineSeconds);
}

void psx_stop_deadline_start() {
  long long unset = 0;
  const long long ns = budget_from_now().time_since_epoch().count();
  s_deadline_ns.compare_exchange_strong(unset, ns);
}

bool psx_stop_deadline_started() { return s_deadline_ns.load() != 0; }

std::chrono::steady_clock::time_point psx_stop_deadline() {
  const long long ns = s_deadline_ns.load();
  if (ns == 0) return budget_from_now();
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns));
}

long psx_stop_deadline_left_ms() {
  const auto left = psx_stop_deadline() - std::chrono::steady_clock::now();
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  return ms > 0 ? ms : 0;
}

void psx_stop_deadline_reset_for_tests() { s_deadline_ns.store(0); }
