#pragma once
// JSON string text: the one escape that everything the program writes as JSON goes through (the
// debug server's replies, the last-run report, the capture files and status fragments).
//
// The convention, which the program's own JSON reader decodes back:
//  - `"` and `\` are escaped with a backslash; the control characters U+0000-U+001F and U+007F
//    are written as \u00XX; U+2028 and U+2029 as \u2028 and \u2029 (a JavaScript reader, or a
//    line-based tool, would take them for line ends).
//  - Every other character of well-formed UTF-8 is written as it is.
//  - A byte that is not part of well-formed UTF-8 (a file name in another encoding, such as 0xFF)
//    is written as the escape of an unpaired low surrogate, \uDC80 to \uDCFF for the bytes 0x80
//    to 0xFF. No text holds such a code point, so a reader tells the byte apart from every
//    character (0xFF is \uDCFF, the letter U+00FF is itself). This is the "surrogateescape"
//    convention of Python: os.fsencode(json.loads(reply)["path"]) gives back the bytes.
#include <cstddef>
#include <string>
#include <string_view>

// The first code point an escaped byte stands for: the byte b (0x80 to 0xFF) is PSX_JSON_BYTE_BASE + b.
constexpr unsigned PSX_JSON_BYTE_BASE = 0xDC00u;

// Writes the escaped text (no quotes) into dst, NUL-terminated, within size bytes. A character or
// escape that does not fit whole is left out with all that follows, never cut in two. Returns the
// bytes written. Async-signal-safe: no allocation, no locale.
size_t psx_json_escape_into(char *dst, size_t size, std::string_view text);

// The escaped text whole.
std::string psx_json_escaped(std::string_view text);
