#pragma once
// Text that comes from outside (a file name written in a cue sheet, a path handed to the user)
// and is shown to the user: a terminal acts on control bytes and escape sequences, so they are
// shown as \xNN instead, and so are bytes that are not UTF-8, the line and paragraph separators
// and the marks that reorder text; a backslash is shown doubled, so the shown text is one line
// that reads back to the very bytes (psx_unshown_text). Everything else, non-ASCII letters
// included, is kept.
#include <string>
#include <string_view>

std::string psx_shown_text(std::string_view text);
// The bytes a psx_shown_text gave back; a backslash that starts no escape is kept as it is.
std::string psx_unshown_text(std::string_view shown);

// The same for a text of several lines (a joined list of reasons, a parser's message quoting the
// file): each line is shown as above, and the line breaks between them are kept.
std::string psx_shown_lines(std::string_view text);

// A message for a record of `size` bytes (its terminator included) whose first paragraph, up to a
// blank line, says why: the message whole when it fits. Otherwise the quoted names in it are
// shortened to their ends, the cut marked "…", so that the reason stays whole, and what follows
// the reason is cut, marked "…", where the record ends. No character is ever cut in two.
std::string psx_fit_shown_message(std::string_view text, size_t size);
