#include "mods/builtin/builtin_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/builtin/builtin_host.h"
#include "mods/plugin/mod_c_api.h"

ModHostSetters g_mod_host_setters = {};

bool builtin_option_on(const char *package_id, const char *feature_id, const char *option_id) {
  char buf[16];
  return psx_mod_option_value(package_id, feature_id, option_id, buf, sizeof buf) && std::strcmp(buf, "true") == 0;
}

u32 builtin_option_number(const char *package_id, const char *feature_id, const char *option_id, u32 fallback) {
  char buf[32];
  if (!psx_mod_option_value(package_id, feature_id, option_id, buf, sizeof buf)) return fallback;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(buf, &end, 10);
  if (end == buf || *end != '\0' || v <= 0) return fallback;
  // Too large a number is handed on as the largest one, for the host to refuse: cut to 32 bits
  // it could turn into a small value the host would accept.
  if (errno == ERANGE || v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<u32>(v);
}
