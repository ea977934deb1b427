#pragma once
// Text that comes from outside (a file name written in a cue sheet, a path handed to the user)
// and is shown to the user: a terminal acts on control bytes and escape sequences, so they are
// shown as \xNN instead, and so are bytes that are not UTF-8. Everything else, non-ASCII
// letters included, is kept.
#include <string>
#include <string_view>

std::string psx_shown_text(std::string_view text);

// The same for a text of several lines (a joined list of reasons, a parser's message quoting the
// file): each line is shown as above, and the line breaks between them are kept.
std::string psx_shown_lines(std::string_view text);
