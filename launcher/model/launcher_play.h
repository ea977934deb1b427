#pragma once
// Play reads the files the start needs next (the disc, the BIOS) off the launcher's thread before
// the window goes: a folder that does not answer then holds a launcher that still draws, says
// what it waits for and closes at the close button, instead of the program's main thread with no
// window at all. On a folder that answers the reads take a moment and Play goes on at the next
// frame.
struct LauncherModel;

// True when the files Play needs were read since Play was last pressed for these same files (or
// there is none to read): Play goes on. Else the reads are started (or still run) and it is false.
bool launcher_play_files_answered(LauncherModel *m);
// Once a frame: true once the reads Play waited for have ended (Play is then pressed again);
// meanwhile the notice says each second what Play waits for.
bool launcher_play_poll(LauncherModel *m);
// Whether Play waits for its files (the window then draws often).
bool launcher_play_waits(const LauncherModel *m);
// A launcher that opens again starts with no wait (one left to its thread is no longer watched).
void launcher_play_forget();
