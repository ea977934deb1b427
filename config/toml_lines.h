#pragma once
// Editing a TOML file line by line: a key's value is replaced where the user wrote it, so the
// comments, blank lines, key order and alignment of a hand-edited file survive a save.
#include <cstddef>
#include <string>
#include <vector>

namespace VantrelV4 {

struct TomlLines {
  std::vector<std::string> lines;  // without their '\n'; a '\r' before it stays in the line
  bool ended_with_lf = false;
};

TomlLines toml_split_lines(const std::string &text);
std::string toml_join_lines(const TomlLines &t);

bool toml_line_is_blank(const std::string &line);
bool toml_line_is_comment(const std::string &line);
bool toml_line_is_header(const std::string &line);
// The table a "[name]" header opens (blanks inside the brackets dropped); empty for anything
// else, an array-of-tables header included.
std::string toml_header_name(const std::string &line);
// True when the line assigns `key` (bare or quoted) with '='.
bool toml_line_assigns(const std::string &line, const std::string &key);

// The line index of the "[table]" header, or lines.size() when there is none.
std::size_t toml_find_table(const TomlLines &t, const std::string &table);
// One past the last line of the table that starts at `header`.
std::size_t toml_table_end(const TomlLines &t, std::size_t header);
// The line in [table] that assigns `key`, or lines.size().
std::size_t toml_find_key(const TomlLines &t, const std::string &table, const std::string &key);

// Puts `value` (TOML text) in place of the line's value; the key, the blanks around '=', a
// trailing comment and a '\r' stay. False when the old value is not a one-line scalar.
bool toml_replace_value(std::string &line, const std::string &value);

// Adds `line` to [table] after its last non-blank line, opening the table at the end of the file
// when it has none.
void toml_append_to_table(TomlLines &t, const std::string &table, const std::string &line);

}  // namespace VantrelV4
