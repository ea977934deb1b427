#pragma once
// Lines added to a log in the player's folder (writable-state.log) without the caller touching the
// folder: the line is queued and a writer of the write worker appends what is queued, so that a
// folder that hangs never holds the game's frame. Lines past the queue's bound are counted, and
// the count goes into the log once the folder answers again.
#include <chrono>
#include <cstddef>
#include <string>

// The lines at most waiting for one log; later ones are only counted.
constexpr std::size_t kPsxLogQueuedLines = 256;

// Queues line (ending in '\n') for the log at path.
void psx_log_line(const std::string &path, const std::string &line);

// Waits until every queued line is written, at most until `until` (the stop, for the lines of the
// writes it saw end; a folder that hangs holds them no longer). True when none is left.
bool psx_log_lines_wait_until(std::chrono::steady_clock::time_point until);
