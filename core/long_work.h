#pragma once
// Long work the player waits for with the window drawn (a mod installed or removed, Play's disc
// fingerprinted and its derived disc built): it runs on the stop's job type, so that a stop that
// finds it under way keeps its deadline, and the thread that draws asks once a frame, without
// waiting, how far it is. Its step, the bytes done of the step's whole and the moment its folder
// last answered are counted by the work as it goes; a Cancel is a flag the work reads between two
// calls, and the silence of its folder is told in the same words wherever it is shown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct PsxStopJob;

// Less silence than this is a busy disk or machine, not a folder that has stopped answering.
constexpr long long kPsxLongWorkSilentMs = 1000;
// A folder that stays silent is named again on standard error this often, not every frame.
constexpr long long kPsxLongWorkRetellSeconds = 5;
// What a stop or a closed window gives work it has cancelled to take back what it made: a folder
// that answers lets it in far less, and the rest of the stop's deadline is the stop's own.
constexpr long kPsxLongWorkEndMs = 2000;

// What the thread that draws learns of the work, its step in the work's own terms.
template <class Step = int>
struct PsxLongWorkProgress {
  Step step{};
  std::uint64_t done = 0, total = 0;  // bytes of the step's whole (total 0: not counted)
  long long quiet_ms = 0;             // how long no call on the folder has answered; 0 while they do
  bool cancelled = false;
};

// Shared by the work and whoever waits for it, who may stop waiting and leave it to its thread: the
// owner that holds it is kept alive by the work's own captures while the work runs.
struct PsxLongWork {
  std::shared_ptr<PsxStopJob> job;
  std::atomic<int> step{0};
  std::atomic<std::uint64_t> done{0}, total{0};
  // The moment a call on the work's folder last answered (steady clock, ms).
  std::atomic<long long> answered_ms{0};
  std::atomic<bool> cancelled{false};
};

// Starts body on the stop's job type; the folder counts as answering from now.
void psx_long_work_start(PsxLongWork *w, std::function<void()> body);

// For the work, as it goes: a call on its folder answered; a step begins with the bytes of its
// whole (0: not counted); the bytes of the step done so far, each count an answer too.
void psx_long_work_answered(PsxLongWork *w);
void psx_long_work_step(PsxLongWork *w, int step, std::uint64_t total);
void psx_long_work_count(PsxLongWork *w, std::uint64_t done);
bool psx_long_work_cancelled(const PsxLongWork &w);

// For the thread that draws: true once the work has ended; progress is filled either way, and
// says no silence once the work has ended.
bool psx_long_work_poll(const PsxLongWork &w, PsxLongWorkProgress<> *progress);
template <class Step>
bool psx_long_work_poll(const PsxLongWork &w, PsxLongWorkProgress<Step> *progress) {
  PsxLongWorkProgress<> p;
  const bool ended = psx_long_work_poll(w, &p);
  if (progress) *progress = {static_cast<Step>(p.step), p.done, p.total, p.quiet_ms, p.cancelled};
  return ended;
}
bool psx_long_work_ended(const PsxLongWork &w);
void psx_long_work_cancel(PsxLongWork *w);
bool psx_long_work_wait_ms(const PsxLongWork &w, long ms);
// How long a stop or a closed window waits for cancelled work: kPsxLongWorkEndMs, or what is left
// of the stop's deadline when that is less.
long psx_long_work_end_wait_ms();

// Bytes as the player reads them: whole MiB from one MiB up, else whole KiB.
std::string psx_long_work_bytes(std::uint64_t bytes);
// The line a window shows of the work: the folder's silence when there is one to tell (quiet, from
// psx_long_work_quiet_line), else the step and the bytes done of the whole ("Building the derived
// disc: 12 MiB of 200 MiB"), or the step alone while its whole is not counted.
std::string psx_long_work_line(const std::string &step, std::uint64_t done, std::uint64_t total,
                               const std::string &quiet);

// The line that says the work's folder has been silent ("<doing>: the folder has not answered for
// N s"), empty while it answers. Standard error keeps it for a report at one second and then every
// kPsxLongWorkRetellSeconds; *told_s is the caller's memory of when it last said so.
std::string psx_long_work_quiet_line(const std::string &doing, long long quiet_ms, long long *told_s);
