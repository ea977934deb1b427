// Shared INI-style text reading and the single-key writer.
#include "config/ini_text.h"

#include "core/shown_text.h"
#include "core/atomic_file.h"
#include "core/regular_file.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Wider than is_blank, as it also takes carriage returns and line feeds. The cast is needed
// because std::isspace is undefined for negative values, which a plain char above 0x7F may have.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The result points into the caller's text and copies nothing, so it is valid only as long as that
// text is.
std::string_view trim_view(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  // Comparing sizes first stops "vol" from matching "volume". The length is passed on because a
  // view need not end in NUL, and empty views skip the call since their data pointer may be null.
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// A section line, after leading spaces and tabs: its name up to the first "]".
bool section_name(std::string_view line, std::string_view *name) {
  // The name is not trimmed inside the brackets, so "[ video ]" does not match "video". Without a
  // closing bracket the rest of the line is the name.
  line = skip_blanks(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  *name = close == std::string_view::npos ? line : line.substr(0, close);
  return true;
}

// A body line that sets key, or did before it was commented out with "#".
bool line_sets_key(std::string_view line, std::string_view key) {
  line = skip_blanks(line);
  if (!line.empty() && line.front() == '#') line = skip_blanks(line.substr(1));
  // Matching the start of the line is not enough: for the key "volume", "volume_left = 3" passes
  // here but fails below, where "_left" stands in place of the "=". "# Volume = 5" passes both
  // tests.
  if (line.size() < key.size() || !equal_nocase(line.substr(0, key.size()), key)) return false;
  line = skip_blanks(line.substr(key.size()));
  return !line.empty() && line.front() == '=';
}

// Comment lines count as text, so ini_kv_write puts a new key below a section's closing comments.
bool holds_text(const std::string &line) {
  for (char c : line)
    if (!is_blank(c)) return true;
  return false;
}

}  // namespace

// Also cuts the text: at most max bytes are kept.
std::string ini_lower(std::string_view text, size_t max) {
  std::string out(text.substr(0, std::min(max, text.size())));
  for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ini_read_whole(const char *path, std::string *out) {
  out->clear();
  return path && psx_read_regular_file(path, kPsxTextFileLimit, out) == PsxFileStatus::Ok;
}

// Guards ini_read_file against taking some other kind of file for settings. Empty or blank text is
// usable, and unrecognised lines alone are not: "hello" by itself fails, but passes together with
// one "[video]" line.
bool ini_text_usable(const std::string &text) {
  // Text editors never write a NUL byte; a file holding one is binary data, not settings.
  if (text.find('\0') != std::string::npos) return false;
  bool any_line = false;
  for (const std::string &line : ini_split_lines(text)) {
    const IniLine l = ini_parse_line(line, "#;");
    if (l.kind == IniLineKind::other) {
      any_line = true;
      continue;
    }
    // One section, key or comment line makes it a file of this form, however damaged.
    if (l.kind != IniLineKind::skip || !trim_view(line).empty()) return true;
  }
  return !any_line;
}

// Tells the caller what became of the file as well as whether it was read: refused means it still
// stands at its path, set_aside that it was kept under another name. A null or empty path counts
// as missing.
IniFileStatus ini_read_file(const char *path, std::string *text) {
  text->clear();
  if (!path || !*path) return IniFileStatus::missing;
  std::string why;
  const PsxFileStatus status = psx_read_regular_file(path, kPsxTextFileLimit, text, &why);
  if (status == PsxFileStatus::Missing) return IniFileStatus::missing;
  // Something that is not a regular file is reported and left in place; it never reaches the
  // set-aside step below.
  if (status == PsxFileStatus::NotRegular) {
    std::fprintf(stderr, "vantrel: %s is not read: %s\n", psx_shown_text(path).c_str(), psx_shown_text(why).c_str());
    return IniFileStatus::refused;
  }
  if (status == PsxFileStatus::Ok) {
    if (ini_text_usable(*text)) return IniFileStatus::ok;
    why = "it is not a text file of settings lines";
    // The content was read but rejected, so it is dropped before control falls through to the
    // set-aside step, and the caller gets no text from it.
    text->clear();
  }
  std::string kept_as, not_kept;
  if (!psx_set_aside_bad_file(path, &kept_as, &not_kept)) {
    std::fprintf(stderr, "vantrel: %s cannot be read (%s), and it is left where it is: %s\n",
                 psx_shown_text(path).c_str(), psx_shown_text(why).c_str(), psx_shown_text(not_kept).c_str());
    return IniFileStatus::refused;
  }
  std::fprintf(stderr, "vantrel: %s cannot be read (%s); it was kept as %s and the defaults are used instead\n",
               psx_shown_text(path).c_str(), psx_shown_text(why).c_str(), psx_shown_text(kept_as).c_str());
  return IniFileStatus::set_aside;
}

// Each piece keeps its line feed, so joining them gives the text back exactly. With max 4,
// "abcde\nf" becomes "abcd", "e\n" and "f". max must be at least 1, or start would not advance.
std::vector<std::string> ini_split_reads(const std::string &text, size_t max) {
  std::vector<std::string> reads;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > max) end = start + max;
    reads.emplace_back(text, start, end - start);
    start = end;
  }
  return reads;
}

// A final line feed does not add an empty line: "a\n" gives one line, "a\n\n" gives two. A
// carriage return is dropped only right before a line feed.
std::vector<std::string> ini_split_lines(const std::string &text) {
  std::vector<std::string> lines;
  lines.reserve(64);
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// The views in the result point into line, so the caller must keep that text alive while using
// them. A null comment_marks means no line is a comment.
IniLine ini_parse_line(std::string_view line, const char *comment_marks) {
  IniLine out{IniLineKind::skip, {}, {}, {}};
  line = trim_view(line);
  if (line.empty() || (comment_marks && std::strchr(comment_marks, line.front()))) return out;
  if (line.front() == '[') {
    line.remove_prefix(1);
    const size_t close = line.find(']');
    out.kind = IniLineKind::section;
    out.section = close == std::string_view::npos ? line : line.substr(0, close);
    return out;
  }
  // Only the first "=" separates, so "a = b = c" has the key "a" and the value "b = c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    out.kind = IniLineKind::other;
    return out;
  }
  out.kind = IniLineKind::key_value;
  out.key = trim_view(line.substr(0, eq));
  out.value = trim_view(line.substr(eq + 1));
  return out;
}

// Entries keep file order and repeated keys, and a section that appears twice contributes both
// times. Keys above the first header are left out. Only "#" starts a comment here, so ";a = 1" is
// an entry with the key ";a".
std::vector<std::pair<std::string, std::string>> ini_section_entries(const std::string &text,
                                                                     const char *section) {
  std::vector<std::pair<std::string, std::string>> out;
  bool selected = false;
  for (const std::string &raw : ini_split_lines(text)) {
    const IniLine l = ini_parse_line(raw, "#");
    if (l.kind == IniLineKind::section) {
      selected = equal_nocase(l.section, section);
    } else if (l.kind == IniLineKind::key_value && selected) {
      std::string_view v = l.value;
      // A "#" anywhere in the value starts a comment, even without a space before it: "a#b" is
      // read as "a" and "#fff" as empty.
      const size_t hash = v.find('#');
      if (hash != std::string_view::npos) v = trim_view(v.substr(0, hash));
      out.emplace_back(std::string(l.key), std::string(v));
    }
  }
  return out;
}

// Changes one key and rewrites the whole file, adding the section or the file itself when absent.
// A null value is written as an empty one.
bool ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
  std::string text;
  ini_read_whole(path, &text);
  std::vector<std::string> lines = ini_split_lines(text);
  char formatted[768];
  std::snprintf(formatted, sizeof formatted, "%s = %s", key, value ? value : "");
  const std::string new_line(formatted);
  const std::string section_line = std::string("[") + section + "]";

  if (lines.empty()) {
    lines = {section_line, new_line};
  } else {
    // lines.size() stands for "not found". The first section with this name is used, even if the
    // name comes again later.
    size_t open = lines.size();
    std::string_view name;
    for (size_t i = 0; i < lines.size(); ++i)
      if (section_name(lines[i], &name) && equal_nocase(name, section)) {
        open = i;
        break;
      }
    if (open == lines.size()) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(section_line);
      lines.push_back(new_line);
    } else {
      size_t end = open + 1;
      while (end < lines.size() && !section_name(lines[end], &name)) ++end;
      size_t hit = end, last_text = open;
      for (size_t i = open + 1; i < end; ++i) {
        if (hit == end && line_sets_key(lines[i], key)) hit = i;
        if (holds_text(lines[i])) last_text = i;
      }
      if (hit != end) {
        // The whole line goes, including its indentation, a leading "#" and any comment after the
        // value.
        lines[hit] = new_line;
      } else {
        // After the section's last line with text, so its trailing blank lines stay after it.
        lines.insert(lines.begin() + std::ptrdiff_t(last_text + 1), new_line);
      }
    }
  }
  std::string out;
  // Each line ends in a bare line feed, so CRLF endings are turned into LF and an unfinished last
  // line gains one.
  for (const std::string &l : lines) out += l + "\n";
  return psx_write_file_atomic(path, out);
}
