#pragma once
// Standard output and error once a stop has been asked for: the orderly end must not wait on a
// reader that never comes (a paused pager, a stalled log collector). What cannot be written at
// once is dropped from then on.

// Notes the calling thread as the one that runs the machine and installs the handler of the
// signal that wakes it. Called once, from that thread, before any stop can be asked for.
void psx_stop_streams_install();

// Async-signal-safe: from now on writes to standard output and error no longer wait, and the
// machine's thread, when it waits inside such a write, is woken to see that. Repeated calls do
// the work once.
void psx_stop_streams_release();
