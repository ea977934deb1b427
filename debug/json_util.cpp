// The request argument readers and the reply text escaper shared by every debug command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Finds "key" anywhere in the line (a quoted value equal to the key counts too) and returns the
// first character after the blanks and colons that follow it; null when absent.
static const char *find_key_value(const char *line, const char *key) {
  if (!line || !key) return nullptr;
  char pattern[128];
  const int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
  if (n < 0 || n >= static_cast<int>(sizeof pattern)) return nullptr;
  const char *p = std::strstr(line, pattern);
  if (!p) return nullptr;
  p += n;
  while (is_blank(*p) || *p == ':') ++p;
  return p;
}

int json_get_int(const char *line, const char *key, int default_value) {
  const char *p = find_key_value(line, key);
  if (!p) return default_value;
  if (*p == '"') ++p;
  if (*p == '-') return static_cast<int>(static_cast<u32>(std::strtoll(p, nullptr, 0)));
  if (*p < '0' || *p > '9') return default_value;
  return static_cast<int>(static_cast<u32>(std::strtoull(p, nullptr, 0)));
}

char *json_get_str(const char *line, const char *key, char *buf, int capacity) {
  const char *p = find_key_value(line, key);
  if (!p || !buf || capacity <= 0) return nullptr;
  int n = 0;
  if (*p == '"') {
    ++p;
    while (p[n] && p[n] != '"' && n < capacity - 1) {
      buf[n] = p[n];
      ++n;
    }
    buf[n] = '\0';
    return buf;
  }
  bool all_digits = true;
  while (p[n] && p[n] != '}' && p[n] != ',' && !is_blank(p[n]) && n < capacity - 1) {
    if (p[n] < '0' || p[n] > '9') all_digits = false;
    buf[n] = p[n];
    ++n;
  }
  buf[n] = '\0';
  // A bare decimal number is handed on in hexadecimal form, so that address arguments (which are
  // parsed as hexadecimal text) read it as the decimal number the client wrote.
  if (n > 0 && all_digits) {
    const unsigned long long v = std::strtoull(buf, nullptr, 10);
    std::snprintf(buf, static_cast<size_t>(capacity), "0x%llX", v);
  }
  return buf;
}

void json_escape_string(char out[1024], const char *text) {
  constexpr int kMax = 1023;
  int o = 0;
  if (text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
      const unsigned char c = *p;
      if (c == '"' || c == '\\') {
        if (o + 2 > kMax) break;
        out[o++] = '\\';
        out[o++] = static_cast<char>(c);
      } else if (c >= 1 && c <= 31) {
        if (o + 6 > kMax) break;
        std::snprintf(out + o, 7, "\\u00%02X", c);
        o += 6;
      } else {
        if (o + 1 > kMax) break;
        out[o++] = static_cast<char>(c);
      }
    }
  }
  out[o] = '\0';
}

void dbg_reply_error(int id, const char *text) {
  char esc[1024];
  json_escape_string(esc, text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

void dbg_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

int dbg_get_hex_arg(const char *line, const char *key, u32 *out) {
  char buf[32];
  if (!json_get_str(line, key, buf, sizeof buf)) return 0;
  const char *p = buf;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  *out = static_cast<u32>(std::strtoull(p, nullptr, 16));
  return 1;
}
