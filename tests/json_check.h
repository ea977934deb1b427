/*
 * Checks text by recursive descent, building no values: one index moves forward through the
 * string, and the first failure ends the check. value() picks a rule from the next character, and
 * members() calls back into value() for what an object or array holds. The index is never rewound,
 * so an instance serves for one check. The text is held by reference and must outlive the checker.
 */
#pragma once
// A strict JSON reader for tests: it only says whether a text is one JSON value and nothing else.
#include <cctype>
#include <cstring>
#include <string>

class JsonCheck {
 public:
  explicit JsonCheck(const std::string &t) : s_(t) {}
  bool whole_object() {
    ws();
    if (peek() != '{' || !value()) return false;
    ws();
    // Anything left after the closing brace fails, even a NUL byte, since the index is compared
    // with the size rather than with peek()'s '\0'.
    return i_ == s_.size();
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool lit(const char *w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool string() {
    if (peek() != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c >= 0x80 && !utf8_tail(c)) return false;
      if (c == '\\') {
        const char e = peek();
        ++i_;
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(peek()))) return false;
            else ++i_;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          return false;
        }
      }
    }
    return false;
  }
  // JSON text is UTF-8: the rest of a well-formed sequence after its lead byte c.
  bool utf8_tail(unsigned char c) {
    int n = 0;
    unsigned cp = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07u;
    else return false;
    for (int k = 0; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(peek());
      if ((t & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (t & 0x3Fu);
      ++i_;
    }
    // Refuses overlong forms and surrogates: E0 80 80 gives 0 (below 0x800) and ED A0 80 gives
    // 0xD800, while E2 80 A6 gives 0x2026 and passes. Two-byte forms need no check, as lead bytes
    // start at C2.
    return !((n == 2 && cp < 0x800u) || (n == 3 && (cp < 0x10000u || cp > 0x10FFFFu)) ||
             (cp >= 0xD800u && cp <= 0xDFFFu));
  }
  bool number() {
    const size_t b = i_;
    if (peek() == '-') ++i_;
    if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
    // A leading zero stands alone: for 01 the index stops at the 1, which the caller then refuses
    // as neither a comma nor a close.
    if (peek() == '0') ++i_;
    else while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    if (peek() == '.') {
      ++i_;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    return i_ > b;
  }
  bool value() {
    // Bounds the recursion: a value nested 201 deep fails, the outer object counting as the first.
    if (++depth_ > 200) return false;
    ws();
    bool ok = false;
    switch (peek()) {
      case '{': ok = members('}', true); break;
      case '[': ok = members(']', false); break;
      case '"': ok = string(); break;
      case 't': ok = lit("true"); break;
      case 'f': ok = lit("false"); break;
      case 'n': ok = lit("null"); break;
      default: ok = number(); break;
    }
    --depth_;
    return ok;
  }
  bool members(char close, bool keyed) {
    ++i_;
    ws();
    if (peek() == close) {
      ++i_;
      return true;
    }
    for (;;) {
      ws();
      if (keyed) {
        if (!string()) return false;
        ws();
        if (peek() != ':') return false;
        ++i_;
      }
      if (!value()) return false;
      ws();
      if (peek() == ',') {
        ++i_;
        // A trailing comma fails on the next round, because a closing bracket starts neither a key
        // nor a value.
        continue;
      }
      if (peek() != close) return false;
      ++i_;
      return true;
    }
  }
  const std::string &s_;
  size_t i_ = 0;
  int depth_ = 0;
};
