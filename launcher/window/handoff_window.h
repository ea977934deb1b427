#pragma once
// Between Play and the game's own window: a small window that stays up while the start waits for
// the player's files (a memory card whose folder does not answer), says what it waits for, and
// gives the wait up at its close button or its Cancel.
#include <string>

// Opens it (false when no window can be opened: the start goes on without one).
bool launcher_handoff_open(const std::string &title);
// One frame: draws `what` ("" says only that the game is starting) and takes the window's events.
// False once the player closed the window or pressed Cancel, or a stop signal came.
bool launcher_handoff_frame(const char *what);
// Takes it down (the game's window is up, or the start ended); nothing when it is not open.
void launcher_handoff_close();
