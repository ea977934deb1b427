/*
 * Runs the overlay start-up worker on its own thread and carries an exception from it to whoever
 * joins; failure_ needs no lock because it is read or cleared only while that thread is not
 * running.
 */
#include "host/startup/startup_overlay_worker.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

void OverlayWorkerThread::start(OverlayWorkerInputs in) {
  failure_ = nullptr;
  // Assigning over a thread that is still joinable ends the process, so join() or discard() must
  // come before a second start().
  thread_ = std::thread([this, in = std::move(in)]() {
    try {
      overlay_startup_worker(in);
    } catch (...) {
      // An exception leaving the thread's function would call std::terminate.
      failure_ = std::current_exception();
    }
  });
}

bool OverlayWorkerThread::join() {
  if (!thread_.joinable()) return true;
  thread_.join();
  // Emptying the slot makes a second join() return true instead of reporting the same failure
  // again.
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  if (!failure) return true;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vantrel: overlay cache init failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vantrel: overlay cache init failed: %s\n", "unknown error");
  }
  return false;
}

void OverlayWorkerThread::discard() {
  if (thread_.joinable()) thread_.join();
  failure_ = nullptr;
}
