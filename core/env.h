#pragma once
// Environment switches, each read once on first use and cached.
//
// Usage: static int cache = -1; if (psx_env_flag("PSX_FOO", &cache, PsxEnvRule::Default)) ...
// The cache starts at -1 (unread). Reading is not thread-safe by design: switches are read
// on the emulation thread.

enum class PsxEnvRule {
  Default,        // on when set, not empty and not beginning with '0'
  OnlyOne,        // on only when the value begins with '1'
  OnUnlessZero,   // unset or empty means on; off when the value begins with '0'
  OffOnlyExactZero,  // on unless the value is exactly "0"
};

int psx_env_flag(const char *name, int *cache, PsxEnvRule rule = PsxEnvRule::Default);

// One uncached read under the default rule, for start-up settings read once at their step:
// fallback when unset, else on when not empty and not beginning with '0'.
int psx_env_read_flag(const char *name, int fallback);

// The raw value (nullptr when unset); for switches that carry a number or a text.
const char *psx_env_get(const char *name);

// A cached integer switch: the value parsed with strtol (base 0), or fallback when unset/empty/invalid.
long psx_env_long(const char *name, long *cache, int *cache_set, long fallback);
