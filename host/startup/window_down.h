#pragma once
// The game's window leaves the screen as the stop begins, before anything the stop waits for: a
// folder that does not answer may hold the stop's writes until its deadline, and a call it holds in
// the kernel keeps the process (and its window with it) past the end. A window left up meanwhile
// would be a dead one, neither drawn nor closable.

// Notes the window system's connection of the game's window once it is up, for the stop signal that
// is never acted on.
void startup_note_window_connection();
// Takes the game's window off the screen, once, and says so on standard error with `why`.
void startup_take_window_down(const char *why);
// Called once the game's window is up, before its first frame: what stood in for it between the
// launcher and the game goes (set by the launcher's hand-off; null without one).
extern void (*g_startup_game_window_up)();
// The window that stands in for the game's while the start waits on work of its own is
// g_startup_wait_shown (host/startup/start_wait.h).
