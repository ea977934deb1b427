#include "core/fork_rule.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace {

// Modules that keep threads are few; a fixed table needs no allocation inside the fork handlers.
constexpr int kMostModules = 32;

std::mutex s_adding;
const PsxForkHooks *s_hooks[kMostModules];
std::atomic<int> s_count{0};
std::atomic<unsigned> s_generation{0};

// The modules held for the fork under way: one added meanwhile is left out of it whole (a module
// may add itself with its own lock taken, which the fork must then not wait for).
int s_held = 0;

// Before the fork, the locks are taken in the reverse of the order they were added, as
// pthread_atfork orders its own handlers: a module added later may call into one added earlier.
void hold_all() {
  s_held = s_count.load();
  for (int i = s_held - 1; i >= 0; --i)
    if (s_hooks[i]->hold) s_hooks[i]->hold();
}
void release_all() {
  for (int i = 0; i < s_held; ++i)
    if (s_hooks[i]->release) s_hooks[i]->release();
}
void in_parent() { release_all(); }
void in_child() {
  s_generation.fetch_add(1);
  for (int i = 0; i < s_held; ++i)
    if (s_hooks[i]->forget) s_hooks[i]->forget();
  release_all();
}

}  // namespace

void psx_fork_rule_add(const PsxForkHooks *hooks) {
  static const bool installed = pthread_atfork(hold_all, in_parent, in_child) == 0;
  (void)installed;
  std::lock_guard<std::mutex> hold(s_adding);
  const int n = s_count.load();
  for (int i = 0; i < n; ++i)
    if (s_hooks[i] == hooks) return;
  if (n >= kMostModules) return;
  s_hooks[n] = hooks;
  s_count.store(n + 1);
}

unsigned psx_fork_generation() { return s_generation.load(); }
