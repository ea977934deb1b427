#pragma once
// Keeps SDL's idea of the window's size equal to the window's real size after full-screen
// requests, which a desktop without a window manager leaves unanswered.

// A full-screen or windowed request was made: the next presents compare the sizes.
void host_window_note_fullscreen_request();
// Once a present: when SDL's size differs from the window's, SDL is told the real one (the layout
// follows at the next frame's events).
void host_window_sync_size();
