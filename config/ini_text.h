#pragma once
// The one reader and writer of the INI-style text files that the launcher and the running game
// share (keybinds.ini, input.ini, config.ini): line splitting, line classification and the
// single-key writer that keeps every other line of a hand-edited file as it was.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The whole file as text; false (and an empty text) when it is missing, is no regular file, or is
// larger than any such file can be.
bool ini_read_whole(const char *path, std::string *out);

enum class IniFileStatus {
  ok,         // text holds the file
  missing,    // no file: the caller writes its defaults
  set_aside,  // the file could not be used and was kept as "<path>.bad": the caller writes defaults
  refused,    // a folder, pipe or device, or a bad file that could not be moved: leave it alone
};

// Reads a settings file that its reader replaces by defaults when it has none. A file that
// cannot be read, is far too large, or is not of this form at all (binary data, no line of
// INI form) is kept as "<path>.bad" first; the user is told on stderr in every case but "ok"
// and "missing".
IniFileStatus ini_read_file(const char *path, std::string *text);

// False for text holding a NUL byte, or in which no line is a section, key or comment line.
bool ini_text_usable(const std::string &text);

// The text as a line reader with a buffer of max characters sees it: each piece ends at a newline
// or after max characters, whichever comes first.
std::vector<std::string> ini_split_reads(const std::string &text, size_t max);

// Lines at each newline, a carriage return before the newline dropped; text after the last
// newline is a last line when it is not empty.
std::vector<std::string> ini_split_lines(const std::string &text);

enum class IniLineKind { skip, section, key_value, other };

struct IniLine {
  IniLineKind kind;
  std::string_view section;  // section lines: the text after "[" up to the first "]" (or the end)
  std::string_view key;      // key lines: the text before the first "=", trailing blanks removed
  std::string_view value;    // key lines: the text after it, blanks at both ends removed
};

// Classifies one line after removing white space at both ends: empty lines and lines whose first
// character is one of comment_marks are skipped. The views point into line.
IniLine ini_parse_line(std::string_view line, const char *comment_marks);

// The key lines of every section whose name equals section ignoring case, in file order, as
// config.ini's readers see them: "#" starts a comment (a whole line, or the rest of a value).
std::vector<std::pair<std::string, std::string>> ini_section_entries(const std::string &text,
                                                                     const char *section);

// Sets "key = value" in the first section of that name (ignoring case), replacing the first line
// of the key (a commented-out "# key = ..." line too) and keeping every other line; creates the
// section or the file when missing. Written through a temporary file and a rename. False when
// the file could not be written (the old file is then unchanged).
bool ini_kv_write(const char *path, const char *section, const char *key, const char *value);

// ASCII lower case of at most max characters.
std::string ini_lower(std::string_view text, size_t max = std::string::npos);
