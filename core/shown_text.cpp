#include "core/shown_text.h"

#include "core/utf8.h"

namespace {

void escape_byte(std::string *out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[byte >> 4];
  *out += kHex[byte & 15];
}

// Length of the UTF-8 sequence at text[i] (2 to 4 bytes) that is shown as it is, or 0.
size_t shown_sequence_length(std::string_view text, size_t i) {
  unsigned code = 0;
  const size_t length =
      psx_utf8_decode(reinterpret_cast<const unsigned char *>(text.data()) + i, text.size() - i, &code);
  if (length == 0) return 0;
  // U+0080 to U+009F are the C1 control codes: U+009B alone starts an escape sequence.
  if (code <= 0x9F) return 0;
  // The line and paragraph separators break a line as a newline does, and the bidirectional
  // marks, embeddings and isolates make a terminal show the text around them in another order.
  if (code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
      (code >= 0x2066 && code <= 0x2069))
    return 0;
  return length;
}

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // …
// What a shortened name keeps, its mark included: the end that tells tracks and discs apart
// ("(Track 02).bin"), and, when the reason alone is still too long, less.
constexpr size_t kShortNameBytes = 40;
constexpr size_t kShortestNameBytes = 16;
// Less of what follows the reason than this says nothing and is left out.
constexpr size_t kLeastFollowingBytes = 16;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of text of at most n bytes that ends between two characters.
std::string_view start_within(std::string_view text, size_t n) {
  if (n >= text.size()) return text;
  while (n > 0 && continuation_byte(text[n])) --n;
  return text.substr(0, n);
}

// The longest end of text of at most n bytes that begins with a whole character.
std::string_view end_within(std::string_view text, size_t n) {
  if (n >= text.size()) return text;
  size_t from = text.size() - n;
  while (from < text.size() && continuation_byte(text[from])) ++from;
  return text.substr(from);
}

// A name is quoted after a space, a bracket or a line start, and its closing quote is followed by
// the sentence going on: a quote inside a name (a file may be called so) rarely looks like either.
bool opens_name(std::string_view text, size_t i) {
  return text[i] == '"' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '\n');
}
bool closes_name(std::string_view text, size_t i) {
  if (text[i] != '"') return false;
  if (i + 1 == text.size()) return true;
  const char next = text[i + 1];
  return next == ' ' || next == '.' || next == ',' || next == ':' || next == ';' || next == ')' || next == '\n';
}

std::string with_names_shortened(std::string_view text, size_t keep) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (opens_name(text, i)) {
      size_t close = i + 1;
      while (close < text.size() && !closes_name(text, close)) ++close;
      if (close < text.size()) {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        out += '"';
        if (name.size() > keep) {
          out += kCutMark;
          out += end_within(name, keep - kCutMark.size());
        } else {
          out += name;
        }
        out += '"';
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The start of text that fits in room bytes with the mark after it.
std::string cut_with_mark(std::string_view text, size_t room) {
  if (room < kCutMark.size()) return std::string(start_within(text, room));
  std::string out(start_within(text, room - kCutMark.size()));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out + std::string(kCutMark);
}

}  // namespace

std::string psx_fit_shown_message(std::string_view text, size_t size) {
  if (size == 0) return std::string();
  const size_t room = size - 1;
  if (text.size() <= room) return std::string(text);
  const std::string shortened = with_names_shortened(text, kShortNameBytes);
  if (shortened.size() <= room) return shortened;
  const size_t blank = shortened.find("\n\n");
  std::string reason = shortened.substr(0, blank);
  if (reason.size() > room) reason = with_names_shortened(reason, kShortestNameBytes);
  if (reason.size() > room) return cut_with_mark(reason, room);
  if (blank == std::string::npos) return reason;
  const std::string_view following = std::string_view(shortened).substr(blank);
  const size_t left = room - reason.size();
  if (following.size() <= left)
    reason += following;
  else if (left >= 2 + kLeastFollowingBytes + kCutMark.size())
    reason += cut_with_mark(following, left);
  return reason;
}

std::string psx_shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // Doubled, so that a name holding a backslash reads apart from an escaped byte.
      out += "\\\\";
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 ? shown_sequence_length(text, i) : 0;
    if (length == 0) {
      escape_byte(&out, c);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string psx_shown_lines(std::string_view text) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    out += psx_shown_text(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::string psx_unshown_text(std::string_view shown) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' && hex(shown[i + 2]) >= 0 &&
               hex(shown[i + 3]) >= 0) {
      out += static_cast<char>(hex(shown[i + 2]) * 16 + hex(shown[i + 3]));
      i += 3;
    } else {
      out += shown[i];
    }
  }
  return out;
}
