#pragma once
// The thread that runs the overlay start-up worker while the launcher stage goes on. An
// exception escaping the worker is kept and reported only when the game is about to start.
#include <exception>
#include <thread>

#include "overlay/startup/overlay_worker.h"

class OverlayWorkerThread {
 public:
  OverlayWorkerThread() = default;
  OverlayWorkerThread(const OverlayWorkerThread &) = delete;
  OverlayWorkerThread &operator=(const OverlayWorkerThread &) = delete;
  // Leaving start-up early (launcher closed, relaunch, another failure) joins the worker and
  // discards whatever it failed with.
  ~OverlayWorkerThread() { discard(); }

  void start(OverlayWorkerInputs in);
  // Joins the worker; when it failed prints "vantrel: overlay cache init failed: ..." and
  // returns false.
  bool join();
  void discard();

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};
