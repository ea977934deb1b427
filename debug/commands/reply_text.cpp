/*
 * Builds reply text and reads numeric arguments for the command handlers. Callers grow one
 * std::string piece by piece, while a failed parse leaves the caller's default value untouched.
 */
#include "debug/commands/reply_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "debug/debug_server.h"

int reply_clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void reply_appendf(std::string &s, const char *fmt, ...) {
  char local[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(local, sizeof local, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof local) {
    s.append(local, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  // The first pass used up ap, so it is started again. Text of 1024 characters or more comes here,
  // because the local buffer must also hold the terminator.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  s.append(big.data(), static_cast<size_t>(n));
}

void reply_append_hex(std::string &s, const u8 *p, u32 n, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  s.reserve(s.size() + 2 * static_cast<size_t>(n));
  for (u32 i = 0; i < n; i++) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
}

int reply_get_u64(const char *line, const char *key, unsigned long long *out) {
  char buf[32];
  if (!json_get_str(line, key, buf, sizeof buf) || !buf[0]) return 0;
  char *end = nullptr;
  errno = 0;
  // Base 0 reads "0x10" as 16, "010" as 8 and "10" as 10.
  const unsigned long long v = std::strtoull(buf, &end, 0);
  if (end == buf || errno == ERANGE) return 0;
  *out = v;
  return 1;
}
