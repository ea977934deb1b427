#pragma once
// The launcher's reads of the player's files whose answer the window shows (a chosen BIOS judged,
// a chosen memory card read, a folder listed by the built-in picker, the files Play needs) are
// made on the read road (core/file_reads.h), each on a thread of its own: a folder that hangs or crawls holds the read, never the window, which keeps drawing, says
// each second what it waits for and closes at the close button. The answer is taken on the
// launcher's thread once it has come; one overtaken by a newer ask of the same kind is dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct LauncherModel;

// Runs on the read's own thread; what it finds it keeps in its own captures.
using LauncherReadBody = std::function<void()>;
// Runs on the launcher's thread once the body has ended, with the model the read was asked on.
using LauncherReadEnded = std::function<void(LauncherModel *m)>;

// Asks for a read: `kind` names the question ("bios", "card 1", "picker"), a newer ask of the same
// kind overtaking an older one still under way; `what` names it for the player ("the BIOS
// bios.bin"). Without the worker's threads (tools, tests without frames) the read is made and its
// answer taken before this returns, as the writes are made in place.
void launcher_read_later(LauncherModel *m, const std::string &kind, const std::string &what, LauncherReadBody body,
                         LauncherReadEnded ended);
// A read of several files in turn: its body says which it reads now, and the notice names that
// one, counting the seconds from when its read began (the folder that holds it has not answered
// for that long, whatever the files before it took). `lead` says what waits: "Reading" the file,
// or "Play waits for" it.
class LauncherReadNow {
 public:
  explicit LauncherReadNow(std::string lead = "Reading") : lead_(std::move(lead)) {}
  const std::string &lead() const { return lead_; }
  void set(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    since_ = std::chrono::steady_clock::now();
  }
  // The file read now ("" before the first), and since when.
  std::string get(std::chrono::steady_clock::time_point *since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (since) *since = since_;
    return what_;
  }

 private:
  const std::string lead_;
  mutable std::mutex mutex_;
  std::string what_;
  std::chrono::steady_clock::time_point since_{};
};
// As above, the notice naming what `now` says is read (`what` before the body has said).
void launcher_read_later(LauncherModel *m, const std::string &kind, const std::string &what,
                         std::shared_ptr<LauncherReadNow> now, LauncherReadBody body, LauncherReadEnded ended);
// Once a frame: takes the answers that have come; meanwhile the notice says each second
// "Reading <what>: the folder has not answered for N s" (with the lead of its LauncherReadNow).
void launcher_reads_poll(LauncherModel *m);
// Whether a read is waited for (the window then draws often).
bool launcher_reads_pending();
// Whether a read of this kind is waited for.
bool launcher_read_waits(const std::string &kind);
// No longer asked (the picker that asked was closed): a read of this kind still under way is no
// longer waited for, and its answer is dropped.
void launcher_read_drop(const std::string &kind);
// A launcher that opens again starts with none waited for (one left to its thread is no longer
// watched: its answer is dropped).
void launcher_reads_forget();
