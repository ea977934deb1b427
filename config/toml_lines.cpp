// Line-level TOML editing shared by the settings.toml and game.toml writers.
#include "config/toml_lines.h"

namespace VantrelV4 {

namespace {

// Edits TOML as a list of lines, so that comments, spacing and order survive a changed setting.
// Text is split, a key is looked up within its table, its value is replaced in place or a new line
// is appended, and the lines are joined again. The searches return the line count when nothing is
// found, so callers must compare with it before indexing. Values and new lines are inserted
// verbatim, already written as TOML.
std::size_t first_non_blank(const std::string &line) { return line.find_first_not_of(" \t\r"); }

std::string trim_blanks(const std::string &s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Where the value of an assignment starts: just past '=' and the blanks after it; npos when the
// line assigns nothing.
std::size_t value_start(const std::string &line) {
  // For "vol = 8" the key ends at index 3, '=' is at 4 and the result is 6. With nothing after '='
  // the result is the line length, which value_end turns into npos.
  std::size_t i = first_non_blank(line);
  if (i == std::string::npos) return i;
  if (line[i] == '"' || line[i] == '\'') {
    const std::size_t close = line.find(line[i], i + 1);
    if (close == std::string::npos) return std::string::npos;
    i = close + 1;
  } else {
    i = line.find_first_of(" \t=", i);
    if (i == std::string::npos) return i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return std::string::npos;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// One past the last character of the one-line scalar starting at `i`; npos for a multi-line
// string, an array or an inline table, or an unclosed string.
std::size_t value_end(const std::string &line, std::size_t i) {
  if (i >= line.size()) return std::string::npos;
  const char c = line[i];
  if (c == '[' || c == '{') return std::string::npos;
  if (c == '"' || c == '\'') {
    // Three quotes open a multi-line string. The empty string "" has only two, so it passes on and
    // closes at once in the loop.
    if (line.compare(i, 3, std::string(3, c)) == 0) return std::string::npos;
    for (std::size_t j = i + 1; j < line.size(); ++j) {
      // A backslash escapes the next character in double quotes only; in single quotes TOML takes
      // it literally.
      if (c == '"' && line[j] == '\\') {
        ++j;
        continue;
      }
      if (line[j] == c) return j + 1;
    }
    return std::string::npos;
  }
  // A bare value stops before a comment, and the blanks or '\r' ahead of it stay outside, so
  // replacing the value keeps the comment and a CRLF ending.
  std::size_t j = line.find('#', i);
  if (j == std::string::npos) j = line.size();
  while (j > i && (line[j - 1] == ' ' || line[j - 1] == '\t' || line[j - 1] == '\r')) --j;
  return j > i ? j : std::string::npos;
}

}  // namespace

// "a\nb\n" gives two lines plus the flag, not a third empty line. A '\r' stays at the end of its
// line, so joining restores the text exactly.
TomlLines toml_split_lines(const std::string &text) {
  TomlLines t;
  t.ended_with_lf = !text.empty() && text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    t.lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return t;
}

std::string toml_join_lines(const TomlLines &t) {
  std::string out;
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    if (i) out += '\n';
    out += t.lines[i];
  }
  if (t.ended_with_lf && !t.lines.empty()) out += '\n';
  return out;
}

bool toml_line_is_blank(const std::string &line) { return first_non_blank(line) == std::string::npos; }

bool toml_line_is_comment(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '#';
}

bool toml_line_is_header(const std::string &line) {
  const std::size_t i = first_non_blank(line);
  return i != std::string::npos && line[i] == '[';
}

// Takes the text up to the first ']', so "[ video ] # x" gives "video". An array header "[[x]]"
// gives "[x" and does not match a search for "x".
std::string toml_header_name(const std::string &line) {
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
  return trim_blanks(line.substr(open + 1, close - open - 1));
}

// Users align their keys with spaces; a line missed here would gain a second assignment that
// makes the next start fail with "value already exists".
bool toml_line_assigns(const std::string &line, const std::string &key) {
  std::size_t i = first_non_blank(line);
  if (i == std::string::npos || value_start(line) == std::string::npos) return false;
  std::string name;
  if (line[i] == '"' || line[i] == '\'') {
    // The closing quote is known to exist, because value_start has already accepted the line.
    const std::size_t close = line.find(line[i], i + 1);
    name = line.substr(i + 1, close - i - 1);
  } else {
    const std::size_t end = line.find_first_of(" \t=", i);
    name = line.substr(i, end - i);
  }
  return name == key;
}

std::size_t toml_find_table(const TomlLines &t, const std::string &table) {
  for (std::size_t i = 0; i < t.lines.size(); ++i)
    if (toml_line_is_header(t.lines[i]) && toml_header_name(t.lines[i]) == table) return i;
  return t.lines.size();
}

// The end is exclusive. A sub-table header such as "[a.b]" also ends "[a]".
std::size_t toml_table_end(const TomlLines &t, std::size_t header) {
  std::size_t end = header + 1;
  while (end < t.lines.size() && !toml_line_is_header(t.lines[end])) ++end;
  return end;
}

// A missing table and a missing key give the same result, the line count. Keys above the first
// header are not searched.
std::size_t toml_find_key(const TomlLines &t, const std::string &table, const std::string &key) {
  const std::size_t header = toml_find_table(t, table);
  if (header == t.lines.size()) return header;
  const std::size_t end = toml_table_end(t, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (!toml_line_is_comment(t.lines[i]) && toml_line_assigns(t.lines[i], key)) return i;
  return t.lines.size();
}

// On false the line is unchanged. With value "10", "vol = 8  # x" becomes "vol = 10  # x".
bool toml_replace_value(std::string &line, const std::string &value) {
  const std::size_t a = value_start(line);
  if (a == std::string::npos) return false;
  const std::size_t b = value_end(line, a);
  if (b == std::string::npos) return false;
  line.replace(a, b - a, value);
  return true;
}

// Does not look for an existing assignment, so toml_find_key has to come first or the key may end
// up twice.
void toml_append_to_table(TomlLines &t, const std::string &table, const std::string &line) {
  const std::size_t header = toml_find_table(t, table);
  if (header == t.lines.size()) {
    if (!t.lines.empty() && !toml_line_is_blank(t.lines.back())) t.lines.emplace_back();
    t.lines.push_back("[" + table + "]");
    t.lines.push_back(line);
    t.ended_with_lf = true;
    return;
  }
  // After the table's last non-blank line, so blank lines before the next header stay below it.
  const std::size_t end = toml_table_end(t, header);
  // An empty table takes the line right below its header. With the header at 0, a key at 1, a
  // blank at 2 and the next header at 3, the new line goes in at 2.
  std::size_t at = header + 1;
  for (std::size_t i = header + 1; i < end; ++i)
    if (!toml_line_is_blank(t.lines[i])) at = i + 1;
  t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  // A line that became the last of the file gets a final newline, even if the text had none.
  if (at == t.lines.size() - 1) t.ended_with_lf = true;
}

}  // namespace VantrelV4
