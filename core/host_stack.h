#pragma once
// How far down the host stack the emulation thread runs on may still grow. Native guest code nests
// a host call frame for every guest call it makes, so a deep guest recursion would overflow the
// host stack long before the guest's own stack ends; below the floor a native call does not nest
// but is left to the interpreter, which runs calls without growing the host stack.
//
// The floor belongs to the stack that is running: the thread's own, or that of the host fiber a
// guest thread runs on, set whenever a fiber switch or an escape changes stacks.
#include <cstddef>
#include <cstdint>

// All ones until the running thread's stack was measured: the first check measures it.
extern thread_local std::uintptr_t t_host_stack_floor;

// The calling thread's own stack is running again (no fibers, or the main fiber).
void host_stack_use_thread();
// A stack of bytes from base upwards is running (a fiber's).
void host_stack_use(const void *base, std::size_t bytes);
// Measures the thread's stack on the first check, then answers as host_stack_low.
bool host_stack_low_measure(std::uintptr_t here);

// True when the running stack has grown down to its floor: nest no more native calls on it. One
// compare on every native call.
__attribute__((always_inline)) inline bool host_stack_low() {
#if defined(__x86_64__)
  std::uintptr_t here;
  __asm__("mov %%rsp, %0" : "=r"(here));
#else
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  return __builtin_expect(here < t_host_stack_floor, 0) && host_stack_low_measure(here);
}
