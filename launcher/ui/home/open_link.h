#pragma once
// Opens a web address in the desktop's browser (xdg-open from an argument vector, never a shell).
// Only http:// and https:// addresses without spaces or control characters are opened; returns
// false for anything else or when the opener could not be started.
bool ui_link_allowed(const char *url);
bool ui_open_url(const char *url);
