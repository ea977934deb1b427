#pragma once
// Standard output and error at start and once a stop has been asked for: the orderly end must not
// wait on a reader that never comes (a paused pager, a stalled log collector), nor die of one that
// has left. What cannot be written at once is dropped from then on.

// The first thing the program does, before any file is opened: descriptors 0, 1 and 2 that are
// closed are opened on /dev/null, so that no file of the program's ever takes one of them (and
// receives what is written to standard error); and a write to a pipe or socket whose reader has
// gone fails with EPIPE instead of ending the program.
void psx_std_streams_prepare();

// Notes the calling thread as the one that runs the machine, installs the handler of the signal
// that wakes waiting writers and readies a relay for a socket on standard output or error. Called
// once, from that thread, before any stop can be asked for.
void psx_stop_streams_install();

// Async-signal-safe: from now on writes to standard output and error no longer wait, and every
// thread that waits inside such a write is woken to see that. Repeated calls do the work once.
void psx_stop_streams_release();

// Async-signal-safe: hands what the stop wrote for a socket on standard output or error to that
// socket, as much as it takes without waiting; the rest is dropped. Called at the very end.
void psx_stop_streams_drain();
