#pragma once
// Helpers that a signal handler may call: no allocation, no locks, no stdio.
#include <signal.h>

#include <span>

#include <cstddef>

// Copies src to dst[at...], cut to cap; returns where the text ends.
inline std::size_t sig_strcpy(char *dst, std::size_t at, std::size_t cap, const char *src) {
  while (*src && at + 1 < cap) dst[at++] = *src++;
  dst[at] = '\0';
  return at;
}

// Writes v in decimal to dst[at...], cut to cap; returns where the text ends.
inline std::size_t sig_utoa(char *dst, std::size_t at, std::size_t cap, unsigned v) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 11);
  while (n > 0 && at + 1 < cap) dst[at++] = tmp[--n];
  dst[at] = '\0';
  return at;
}

// The handler for sig (a function, SIG_DFL or SIG_IGN); the signals in `blocked` wait while it
// runs. A handler may call it too (to hand a signal back to its default action): sigaction and
// the signal-set functions are async-signal-safe.
inline void set_signal_handler(int sig, void (*handler)(int), int flags, std::span<const int> blocked = {}) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int b : blocked) sigaddset(&sa.sa_mask, b);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}
