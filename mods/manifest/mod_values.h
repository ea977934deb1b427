#pragma once
// Text forms shared by manifests, selections and plans: semantic versions and their order,
// dependency constraints, canonical integer texts, hexadecimal byte texts, identifiers and
// SHA-256 texts. Stateless, so any thread may call them.
#include <cstdint>
#include <string>
#include <vector>

namespace VantrelV4 {

struct ParsedSemver {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};

// Three dot-separated decimal numbers, optionally "-" and a pre-release text. The pre-release
// holds only ASCII letters, digits, "." and "-": a version becomes a folder name, so "/", "\"
// and other bytes that could leave the package folder are never accepted.
ParsedSemver parse_semver(const std::string &text);
// Negative, zero or positive as a orders before, equal to or after b. Pre-releases compare as
// plain byte strings; an invalid text makes the two whole texts compare by bytes.
int compare_semver(const std::string &a, const std::string &b);
// "", "*", ">=v", "<=v", ">v", "<v", "^v", or an exact text.
bool version_satisfies(const std::string &version, const std::string &constraint);

// The exact "%ld" text of a signed 64-bit number: "0", or digits without a leading zero after
// an optional "-"; "-0", "+5", blanks and out-of-range numbers are refused.
bool parse_canonical_int64(const std::string &text, std::int64_t &out);
// Hexadecimal byte text; "_" and white space are skipped. The empty text is no bytes.
bool parse_hex_bytes(const std::string &text, std::vector<std::uint8_t> &out);
std::string hex_bytes(const std::vector<std::uint8_t> &bytes);
// SHA-256 of the text's bytes, 64 lower-case hexadecimal digits.
std::string fingerprint_text(const std::string &text);

// 1 to 96 bytes of a-z, 0-9, "-", "_", "."; not beginning or ending with ".".
bool valid_id(const std::string &text);
// Exactly 64 bytes of 0-9 and a-f.
bool valid_sha256(const std::string &text);
// A relative file name inside a package or archive that cannot leave its folder.
bool safe_archive_name(const std::string &text);
// Begins with "https://" or "http://".
bool valid_web_address(const std::string &text);

}  // namespace VantrelV4
