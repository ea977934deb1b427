#pragma once
// The threads that the roads' work runs on (core/write_worker.h, core/stop_deadline.h): a thread
// that ends its work waits for the next instead of ending, a few at most, so that a watched thread
// that hands work on pays for a wake-up and not for a new thread. A new thread changes the
// process's memory map (its stack, its guard page) and costs the caller far more than the wake-up:
// on a virtual machine a few tenths of a millisecond, which a slot save's frame must not pay.
#include <functional>

// The threads kept waiting at most; past them a thread that ends its work ends.
constexpr int kPsxSpareThreadsKept = 4;

// Runs work on a thread that waits, or on a new one when none does. False when no thread could be
// had: work is then left as it was, for the caller to run it elsewhere.
bool psx_spare_thread_run(std::function<void()> &&work);

// Starts threads until n wait (at most kPsxSpareThreadsKept), at a moment that may pay for them
// (start-up), so that the first work handed on later finds one.
void psx_spare_threads_ready(int n);

// The threads waiting now.
int psx_spare_threads_waiting();
