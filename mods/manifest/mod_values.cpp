/*
 * Parses, compares and checks the text forms used in manifests. Version constraints rest on
 * compare_semver, which rests on parse_semver; the hexadecimal and integer parsers stand alone.
 * Bad input is reported through a false result or a cleared valid flag, not by an exception, and
 * the caller decides on the message.
 */
#include "mods/manifest/mod_values.h"

#include <charconv>
#include <filesystem>

#include "core/sha256.h"

namespace VantrelV4 {
namespace {

// A non-empty run of ASCII digits whose value fits a signed 64-bit number; leading zeros allowed.
bool parse_component(const std::string &text, std::int64_t &out) {
  if (text.empty()) return false;
  // from_chars would accept a leading minus sign, so the digits are checked first.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

bool prerelease_char_ok(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-';
}

int compare_bytes(const std::string &a, const std::string &b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares instead of subtracting, because a 64-bit difference narrowed to int could lose its
// sign.
template <typename T>
int compare_numbers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Searching from position 0 backwards tries only the start of the text, not the rest of it.
bool starts_with(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Splits at the first dash, so "1.20.3-rc-1" gives the core "1.20.3" and the pre-release "rc-1".
// valid is set last: an early return may leave some numbers filled, so check valid before using
// them.
ParsedSemver parse_semver(const std::string &text) {
  ParsedSemver v;
  std::string core = text;
  const std::size_t dash = text.find('-');
  if (dash != std::string::npos) {
    core = text.substr(0, dash);
    v.prerelease = text.substr(dash + 1);
    for (char c : v.prerelease)
      if (!prerelease_char_ok(c)) return v;
    // A version names a folder: two dots in a row are refused wherever they stand.
    if (v.prerelease.find("..") != std::string::npos) return v;
  }
  std::int64_t *parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string::npos)) return v;
    const std::string piece = core.substr(start, last ? std::string::npos : dot - start);
    if (!parse_component(piece, *parts[i])) return v;
    // After the last number dot is npos and this wraps to 0, which is harmless because the loop
    // ends.
    start = dot + 1;
  }
  v.valid = true;
  return v;
}

int compare_semver(const std::string &a, const std::string &b) {
  const ParsedSemver pa = parse_semver(a);
  const ParsedSemver pb = parse_semver(b);
  if (!pa.valid || !pb.valid) return compare_bytes(a, b);
  if (int r = compare_numbers(pa.major, pb.major)) return r;
  if (int r = compare_numbers(pa.minor, pb.minor)) return r;
  if (int r = compare_numbers(pa.patch, pb.patch)) return r;
  const bool ra = !pa.prerelease.empty();
  const bool rb = !pb.prerelease.empty();
  // With equal numbers a pre-release comes before its release: 1.0.0-rc is lower than 1.0.0.
  if (ra != rb) return ra ? -1 : 1;
  // Byte order is not numeric order: "rc.10" sorts before "rc.9".
  return compare_bytes(pa.prerelease, pb.prerelease);
}

bool version_satisfies(const std::string &version, const std::string &constraint) {
  if (constraint.empty() || constraint == "*") return true;
  // The two-character operators must be tried before ">" and "<", or ">=1.0.0" would be compared
  // with the text "=1.0.0".
  if (starts_with(constraint, ">=")) return compare_semver(version, constraint.substr(2)) >= 0;
  if (starts_with(constraint, "<=")) return compare_semver(version, constraint.substr(2)) <= 0;
  if (starts_with(constraint, ">")) return compare_semver(version, constraint.substr(1)) > 0;
  if (starts_with(constraint, "<")) return compare_semver(version, constraint.substr(1)) < 0;
  if (starts_with(constraint, "^")) {
    const std::string rest = constraint.substr(1);
    const ParsedSemver v = parse_semver(version);
    const ParsedSemver r = parse_semver(rest);
    // Same major number and not lower: "^1.2.0" accepts 1.9.0 but neither 1.1.9 nor 2.0.0.
    return v.valid && r.valid && v.major == r.major && compare_semver(version, rest) >= 0;
  }
  return version == constraint;
}

bool parse_canonical_int64(const std::string &text, std::int64_t &out) {
  if (text.empty()) return false;
  const char *end = text.data() + text.size();
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return false;
  // out is written before the canonical test, so "007" stores 7 and still returns false.
  out = value;
  // Writing the number back and comparing refuses other spellings: "-0" reads as 0, whose text is
  // "0".
  return ptr == end && text == std::to_string(value);
}

// Separators are dropped before pairing, so "3C_0 2" gives the bytes 3C and 02. An odd digit count
// leaves out untouched, while a bad character leaves it with the bytes read so far.
bool parse_hex_bytes(const std::string &text, std::vector<std::uint8_t> &out) {
  std::string digits;
  for (char c : text) {
    if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      continue;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]);
    const int lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Writes the high half of each byte first, in lower case, so the bytes 0f and a0 become "0fa0".
std::string hex_bytes(const std::vector<std::uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string fingerprint_text(const std::string &text) {
  u8 digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return hex_bytes(std::vector<std::uint8_t>(digest, digest + 32));
}

bool valid_id(const std::string &text) {
  if (text.empty() || text.size() > 96) return false;
  // Refusing a dot at either end also rules out "." and ".." as ids.
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

// Upper case is refused, which matches the output of hex_bytes and lets hashes be compared as
// plain text.
bool valid_sha256(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool safe_archive_name(const std::string &text) {
  if (text.empty() || text.size() > 512) return false;
  if (text[0] == '/' || text[0] == '\\') return false;
  const bool letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  if (text.size() >= 2 && letter && text[1] == ':') return false;
  // A NUL or control byte would make the name on disk differ from the name that was checked.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  // Inner steps are resolved before the check: "a/../b" becomes "b" and passes, "a/../../b"
  // becomes "../b" and is refused.
  const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
  for (const std::filesystem::path &part : normal) {
    const std::string s = part.string();
    // A trailing slash yields an empty last part, so "dir/" is refused as well.
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

// The test is case-sensitive and looks at the prefix only; what follows it is not examined.
bool valid_web_address(const std::string &text) {
  return starts_with(text, "https://") || starts_with(text, "http://");
}

}  // namespace VantrelV4
