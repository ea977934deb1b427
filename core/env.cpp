/*
 * Turns environment variables into flags and numbers. The cached readers keep the result in
 * storage the caller owns, so a later change of the environment goes unseen there.
 */
#include "core/env.h"

#include <cstdlib>

const char *psx_env_get(const char *name) { return std::getenv(name); }

static int decide(const char *v, PsxEnvRule rule) {
  switch (rule) {
    case PsxEnvRule::Default:
      return v && v[0] != '\0' && v[0] != '0';
    case PsxEnvRule::OnlyOne:
      return v && v[0] == '1';
    case PsxEnvRule::OnUnlessZero:
      return !(v && v[0] == '0');
    case PsxEnvRule::OffOnlyExactZero:
      return !(v && v[0] == '0' && v[1] == '\0');
  }
  return 0;
}

int psx_env_read_flag(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v ? decide(v, PsxEnvRule::Default) : fallback;
}

int psx_env_flag(const char *name, int *cache, PsxEnvRule rule) {
  // decide() yields 0 or 1, so a negative cache can only mean unread.
  if (*cache < 0) *cache = decide(std::getenv(name), rule);
  return *cache;
}

long psx_env_long(const char *name, long *cache, int *cache_set, long fallback) {
  if (!*cache_set) {
    *cache = fallback;
    const char *v = std::getenv(name);
    if (v && *v) {
      char *end = nullptr;
      long n = std::strtol(v, &end, 0);
      // Trailing text is accepted: "12abc" gives 12, while "abc" keeps the fallback.
      if (end && end != v) *cache = n;
    }
    *cache_set = 1;
  }
  return *cache;
}
