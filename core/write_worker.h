#pragma once
// Writes of the player's files made off the thread that asked for them. The game's frame and the
// launcher's loop capture what is to be written in memory, hand the write here and go on; the
// write's end is told back on the thread that delivers (once a frame), so that "Saved" is said
// only after the write succeeded and a failure with its cause. A folder that crawls or hangs holds
// a writer thread of this worker and never the frame: after about a second without an answer the
// caller is told each second how long it has waited, and a write that never ends is named as not
// done by the stop.
//
// Writes to one target run in the order they were asked for, one at a time; writes to different
// targets run side by side on threads of their own, so that a file that hangs never holds back a
// save of another. The threads in flight are bounded: once that many writes hang, a new one fails
// at once with its cause rather than adding a thread for each press of a key.
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PsxWriteOutcome {
  bool ok = false;
  int err = 0;        // errno of the failure, 0 when the system gave none
  std::string error;  // the failure in words
};

// The write itself, on a writer thread: true when written, else false with the reason in *error
// and the errno in *err.
using PsxWriteBody = std::function<bool(std::string *error, int *err)>;
// Told on the delivering thread once the write has ended.
using PsxWriteDone = std::function<void(const PsxWriteOutcome &)>;
// Told on the delivering thread once a second, from about a second on, while the write has not
// ended: how many whole seconds it has waited.
using PsxWriteSlow = std::function<void(int seconds)>;

// The writer threads at most in flight at once.
constexpr int kPsxWriteWorkerThreads = 8;

// Off: a write runs on the caller's thread and its end is told before post returns (tools and
// tests that drive the machine without frames). The running program turns it on at start.
void psx_write_worker_set_off_thread(bool on);
bool psx_write_worker_off_thread();

// Hands a write to the worker. target names the file (writes to one target keep their order);
// what names the write for the player ("slot 3", "settings.toml"). Returns its number.
unsigned long psx_write_worker_post(const std::string &target, const std::string &what, PsxWriteBody body,
                                    PsxWriteDone done, PsxWriteSlow slow = {});

// For a background writer of its own (the memory cards'): it keeps at most one write in flight to
// each of its targets, gathering what is asked meanwhile into that write, says its own failures and
// must never write on the thread that asks. Its write runs on a writer thread even while the worker
// is off, and is never refused for want of a thread, as such a writer adds at most one per target.
// It is no one's to tell: the stop's wait leaves it to its writer, which waits for it and names
// what it could not write. False when no thread could be had: the write was not made.
bool psx_write_worker_post_background(const std::string &target, const std::string &what,
                                      std::function<void()> body);

// A job the stop neither waits for nor names, and which the player's writes never wait behind: a
// diagnostic log's lines, whose loss the player does not feel, and the reads of core/file_reads.h
// (which a feature asks for there, not here). It takes none of the bounded threads, so the caller
// keeps at most one in flight for each target (a log's lines batched, a read of each file).
unsigned long psx_write_worker_post_unwaited(const std::string &target, const std::string &what, PsxWriteBody body,
                                             PsxWriteDone done = {}, PsxWriteSlow slow = {});

// A write the player waits for that has not ended after a second or more.
struct PsxWriteWaiting {
  std::string what;
  int seconds = 0;
};
// Those writes, oldest first: one notice can name them all.
std::vector<PsxWriteWaiting> psx_write_worker_waiting();

// Tells the ends and the slow waits that are due; called once a frame by the thread that posts.
void psx_write_worker_deliver();

// Whether a write to target is queued or under way.
bool psx_write_worker_busy(const std::string &target);
// The writes not yet ended.
int psx_write_worker_unfinished();

// For the stop: waits for the writes not yet ended until psx_stop_deadline(), tells the ends that
// came, and names in *not_done (comma-separated) those still under way. True when none of those is
// left. A background writer's writes are its own to wait for and name (the cards' flush), so that
// the stop waits for each write once.
bool psx_write_worker_wait_until_stop_deadline(std::string *not_done);

// The contents a write puts in its target whole, told by its poster after the post, so that the
// stop can leave the next start what to look for in the file (a write it could not wait for may
// still have got there). The bytes are shared, not copied.
void psx_write_worker_note_contents(unsigned long id, std::shared_ptr<const std::vector<unsigned char>> contents);
// A write not yet ended, as the stop names it: the newest one asked for each target, with the
// contents its poster told (null when none).
struct PsxWriteLeft {
  std::string target, what;
  std::shared_ptr<const std::vector<unsigned char>> contents;
};
std::vector<PsxWriteLeft> psx_write_worker_left();

// Waits at most ms for every write to end and tells their ends (tests). True when none is left.
bool psx_write_worker_wait_for_tests(int ms);
