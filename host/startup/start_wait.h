#pragma once
// The start's own looks and reads of the player's folders (game.toml, the state lock,
// settings.toml, the mods, input.ini and keybinds.ini), made off the start's thread: a folder that
// does not answer holds that read, while the start's thread draws what it waits for and takes the
// close button and the stop signal.
#include <functional>
#include <string>

// One frame of the window that stands in for the game's while the start waits: `what` says what
// it waits for ("" while it has waited under a second). False once the player closed the window or
// pressed its Cancel, or a stop signal came. Set by the program entry where a window can be shown,
// and by the launcher's hand-off to its own window; null otherwise (the wait is said on standard
// error alone).
extern bool (*g_startup_wait_shown)(const char *what);

// Tells the wait which file the work is at now (its path): the words of the wait name it.
using StartupWaitSay = std::function<void(const std::string &path)>;

// Runs work on the read road and waits for it, drawing the wait and saying each second from the
// first on which file it waits for. False when a stop signal came or the window was closed first:
// what the start was waiting for is said, and the work is left to its thread, whose answer the
// start no longer reads. work keeps what it writes to in storage that outlives the start.
bool startup_wait_for_reads(const std::string &first_path, std::function<void(const StartupWaitSay &say)> work);
