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
  // The thread the work runs on, once it has begun.
  std::atomic<int> worker{0};
  // Work that watches another program make the calls notes each look it takes (steady clock, ms);
  // 0 for work that makes its calls itself.
  std::atomic<long long> looked_ms{0};
  // When the thread that draws last found the worker waiting for a processor.
  mutable std::atomic<long long> at_work_ms{0};
};

// Starts body on the stop's job type; the folder counts as answering from now.
void psx_long_work_start(PsxLongWork *w, std::function<void()> body);

// For the work, as it goes: a call on its folder answered; a step begins with the bytes of its
// whole (0: not counted); the bytes of the step done so far, each count an answer too.
void psx_long_work_answered(PsxLongWork *w);
// For work that watches another program make the calls: a look taken. A watcher that has not
// looked for a while and is waiting for a processor has not been able to hear an answer.
void psx_long_work_looked(PsxLongWork *w);
void psx_long_work_step(PsxLongWork *w, int step, std::uint64_t total);
void psx_long_work_count(PsxLongWork *w, std::uint64_t done);
bool psx_long_work_cancelled(const PsxLongWork &w);

// For the thread that draws: true once the work has ended; progress is filled either way, and
// says no silence once the work has ended.
bool psx_long_work_poll(const PsxLongWork &w, PsxLongWorkProgress<> *progress);
// The same from counts the caller already knows to have ended or not.
void psx_long_work_progress(const PsxLongWork &w, bool ended, PsxLongWorkProgress<> *progress);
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

// Long work done one item after another, each known by a key (a disc image read for its CRC-32 for
// each row of the roster): items that read the player's files do not compete for one disk, and
// each row asks for its own item's progress. An item is long work of its own, on the stop's job
// type, with its own Cancel. A cancelled item no longer holds the queue: the next one begins while
// it winds down on its thread (or stays held there by a folder that does not answer). Once the stop
// has begun no item begins. A queue is never freed (its items' threads may outlive every caller),
// and a child made by fork() forgets the parent's threads: the item one of them was doing waits
// again at the head of the queue, and begins at the child's next add.
struct PsxLongWorkQueue;
using PsxLongWorkBody = std::function<void(PsxLongWork *)>;

PsxLongWorkQueue *psx_long_work_queue_new();
// Adds body under key unless an item of that key waits or is under way (and is not cancelled), and
// begins the first item waiting when none is under way. True when added.
bool psx_long_work_queue_add(PsxLongWorkQueue *q, const std::string &key, PsxLongWorkBody body);
// What the queue knows of key's item: -1 none (or cancelled), 0 waiting its turn, 1 under way;
// progress is its progress then, and nothing counted otherwise.
int psx_long_work_queue_find(PsxLongWorkQueue *q, const std::string &key, PsxLongWorkProgress<> *progress);
// The item under way: false when none is.
bool psx_long_work_queue_under_way(PsxLongWorkQueue *q, std::string *key, PsxLongWorkProgress<> *progress);
// Whether an item waits or is under way (cancelled items winding down are not counted).
bool psx_long_work_queue_busy(PsxLongWorkQueue *q);
// Cancels key's item: dropped if it waits, told to stop if under way; the next item begins.
void psx_long_work_queue_cancel(PsxLongWorkQueue *q, const std::string &key);
// Cancels every item; none begins until the next add.
void psx_long_work_queue_cancel_all(PsxLongWorkQueue *q);
// Waits up to ms for every item that has begun (cancelled or not) to end. False when one is still
// under way then; *left names their keys, parted by ", ".
bool psx_long_work_queue_wait_ms(PsxLongWorkQueue *q, long ms, std::string *left = nullptr);
