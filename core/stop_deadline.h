#pragma once
// One deadline for the whole stop. Every write the stop makes or waits for (the memory cards, the
// game options, a save still being written, the run's reports, the record for the next start, the
// capture file) takes its time from the same budget, so that a folder that crawls or hangs cannot
// stretch the stop write by write: whatever the folder does, the stop ends in order shortly after
// the deadline, and a write still under way then is left to its thread and named as not done.
#include <chrono>

// The whole stop's budget, counted from the moment the stop begins.
constexpr int kPsxStopDeadlineSeconds = 15;

// Starts the stop's clock; the first call fixes the deadline, later calls keep it.
void psx_stop_deadline_start();
bool psx_stop_deadline_started();
// The moment the stop must be over; before the stop has begun, now plus the whole budget.
std::chrono::steady_clock::time_point psx_stop_deadline();
// Milliseconds left until the deadline (0 once it has passed); the whole budget before the stop.
long psx_stop_deadline_left_ms();

// Tests that play several stops in one process.
void psx_stop_deadline_reset_for_tests();
