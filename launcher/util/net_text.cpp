// Free-port probes (bind a UDP socket to 0.0.0.0 and the port) and "host:port" editing.
#include "launcher/util/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Finds free UDP ports by trying to bind them, reads and rewrites the port of an endpoint text,
// and passes interface labels through a lookup that an observer can watch. Both searches rest on
// the single-port probe, which closes its socket before answering, so a port found is not reserved
// for the caller. The observer pointer is the only state kept between calls.
bool launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return false;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Ports are tried upwards and the first free one wins. The search stops at 65535 even when span
// reaches further: start 65530 with span 32 tries six ports.
int launcher_udp_find_free_port(int start, int span) {
  if (start < 1 || start > 65535) start = 7777;
  if (span <= 0) span = 32;
  for (int p = start; p < start + span && p <= 65535; ++p)
    if (launcher_udp_port_available(p)) return p;
  return -1;
}

int launcher_udp_prepare_guest_bind(char *buf, int size) {
  for (int p = 7778; p <= 7809; ++p) {
    if (!launcher_udp_port_available(p)) continue;
    if (!buf || size < 16) return -1;
    const int n = std::snprintf(buf, size_t(size), "0.0.0.0:%d", p);
    return (n > 0 && n < size) ? 0 : -1;
  }
  return -1;
}

// Digits after the last colon are read up to the first other character, so "host:80x" gives 80. No
// colon, no number or a value out of range gives 7777.
int launcher_endpoint_port(const char *endpoint) {
  if (!endpoint || !endpoint[0]) return 7777;
  const char *colon = std::strrchr(endpoint, ':');
  if (!colon) return 7777;
  char *end = nullptr;
  const long v = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || v < 1 || v > 65535) return 7777;
  return int(v);
}

int launcher_endpoint_set_port(char *buf, int size, int port) {
  if (!buf || size <= 3 || port < 1 || port > 65535) return -1;
  std::string text = buf;
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  if (host.size() > 63) host.resize(63);
  if (host.empty()) host = "0.0.0.0";
  // host is a copy, so buf can be overwritten here. When the result does not fit, buf is left
  // holding the cut text and the answer is -1.
  const int n = std::snprintf(buf, size_t(size), "%s:%d", host.c_str(), port);
  return (n > 0 && n < size) ? 0 : -1;
}

const char *launcher_i18n_language() { return "en"; }

namespace {
void (*s_i18n_observer)(const char *key) = nullptr;
}  // namespace

void launcher_i18n_set_observer(void (*observer)(const char *key)) { s_i18n_observer = observer; }
LauncherI18nObserver launcher_i18n_observer() { return s_i18n_observer; }

const char *launcher_i18n_text(const char *key) {
  // A null key is not reported to the observer and comes back as an empty string.
  if (s_i18n_observer && key) s_i18n_observer(key);
  return key ? key : "";
}
