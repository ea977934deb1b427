// The running host stack's floor (see host_stack.h).
#include "core/host_stack.h"

#include <pthread.h>

thread_local std::uintptr_t t_host_stack_floor = ~std::uintptr_t{0};

namespace {

// What a stack keeps free below the deepest native call for everything that may still run on top
// of it: the interpreter taking over the call, an interrupt handler delivered there, a device
// catching up, the vblank's frame presented. Half of a small fiber stack, 1 MiB of a large one.
constexpr std::size_t kMaxReserve = std::size_t{1} << 20;

thread_local bool t_thread_measured = false;
thread_local std::uintptr_t t_thread_floor = 0;

std::uintptr_t floor_of(std::uintptr_t base, std::size_t bytes) {
  const std::size_t reserve = bytes / 2 < kMaxReserve ? bytes / 2 : kMaxReserve;
  return base + reserve;
}

// 0 (never low) when the thread's stack cannot be told: nesting stays as deep as it was.
std::uintptr_t measure_thread() {
  if (!t_thread_measured) {
    t_thread_measured = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void *base = nullptr;
      std::size_t bytes = 0;
      if (pthread_attr_getstack(&attr, &base, &bytes) == 0 && base && bytes)
        t_thread_floor = floor_of(reinterpret_cast<std::uintptr_t>(base), bytes);
      pthread_attr_destroy(&attr);
    }
  }
  return t_thread_floor;
}

}  // namespace

void host_stack_use_thread() { t_host_stack_floor = measure_thread(); }

void host_stack_use(const void *base, std::size_t bytes) {
  t_host_stack_floor = floor_of(reinterpret_cast<std::uintptr_t>(base), bytes);
}

bool host_stack_low_measure(std::uintptr_t here) {
  if (!t_thread_measured && t_host_stack_floor == ~std::uintptr_t{0}) host_stack_use_thread();
  return here < t_host_stack_floor;
}
