// The request argument readers and the reply text escaper shared by every debug command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/json_text.h"
#include "core/utf8.h"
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

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits of a \u escape; -1 when malformed.
static long hex4(const char *p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Decodes a JSON string body (after its opening quote) into buf as UTF-8, cut at capacity like
// the plain copy always was. A malformed escape, an unpaired surrogate or an escaped NUL (which
// would silently end a C string, for example a path) makes the value unusable: false.
static bool decode_json_string(const char *p, char *buf, int capacity) {
  int n = 0;
  auto put = [&](char c) {
    if (n < capacity - 1) buf[n++] = c;
  };
  while (*p && *p != '"') {
    if (*p != '\\') {
      put(*p++);
      continue;
    }
    ++p;
    const char e = *p++;
    switch (e) {
      case '"': put('"'); break;
      case '\\': put('\\'); break;
      case '/': put('/'); break;
      case 'b': put('\b'); break;
      case 'f': put('\f'); break;
      case 'n': put('\n'); break;
      case 'r': put('\r'); break;
      case 't': put('\t'); break;
      case 'u': {
        long cp = hex4(p);
        if (cp < 0) return false;
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const long lo = (p[0] == '\\' && p[1] == 'u') ? hex4(p + 2) : -1;
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= PSX_JSON_BYTE_BASE + 0x80 && cp <= PSX_JSON_BYTE_BASE + 0xFF) {
          // A byte that is not text, as the program's own replies write one.
          put(static_cast<char>(cp - PSX_JSON_BYTE_BASE));
          break;
        } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
          return false;
        }
        if (cp < 0x80) {
          put(static_cast<char>(cp));
        } else if (cp < 0x800) {
          put(static_cast<char>(0xC0 | (cp >> 6)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          put(static_cast<char>(0xE0 | (cp >> 12)));
          put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          put(static_cast<char>(0xF0 | (cp >> 18)));
          put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        break;
      }
      default:
        return false;  // includes a backslash at the end of the line
    }
  }
  buf[n] = '\0';
  return true;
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
    // Decoded aside, so a value refused half-way leaves the caller's buffer as it was.
    char *tmp = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
    if (!tmp) return nullptr;
    const bool ok = decode_json_string(p + 1, tmp, capacity);
    if (ok) std::memcpy(buf, tmp, std::strlen(tmp) + 1);
    std::free(tmp);
    return ok ? buf : nullptr;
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

const char *json_str_unusable(const char *line, const char *key, size_t max_len) {
  static const char kTooLong[] = "too long";
  const char *p = find_key_value(line, key);
  if (!p) return nullptr;
  if (*p != '"') {
    // A bare value is read up to the first delimiter, as json_get_str reads it.
    size_t n = 0;
    while (p[n] && p[n] != '}' && p[n] != ',' && !is_blank(p[n])) ++n;
    return max_len > 0 && n > max_len ? kTooLong : nullptr;
  }
  // Decoded text is never longer than its escaped form.
  const size_t capacity = std::strlen(p) + 1;
  char *text = static_cast<char *>(std::malloc(capacity));
  if (!text) return nullptr;
  const char *why = nullptr;
  if (!decode_json_string(p + 1, text, static_cast<int>(capacity))) {
    why = "is not a JSON string of characters (half a surrogate pair, an escaped NUL or a bad escape)";
  } else if (max_len > 0 && std::strlen(text) > max_len) {
    why = kTooLong;
  } else {
    const unsigned char *c = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = c + std::strlen(text);
    while (c < end) {
      if (*c < 0x80) {
        ++c;
        continue;
      }
      const size_t n = psx_utf8_sequence_length(c, static_cast<size_t>(end - c));
      if (n == 0) {
        why = "is not UTF-8 text";
        break;
      }
      c += n;
    }
  }
  std::free(text);
  return why;
}

std::string json_escaped(const char *text) { return text ? psx_json_escaped(text) : std::string(); }

void dbg_reply_error(int id, const char *text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, json_escaped(text).c_str());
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
