#pragma once
// The memory cards' writer: one thread that writes the card files for the card module, its queue,
// the waits for it and their bound. The game's thread only hands it a port; whoever needs a card on
// disk (the stop, a rebind) asks for a write and waits, for a bounded time, for one taken up after
// the asking: a card folder that hangs holds only this thread.
#include <chrono>
#include <mutex>
#include <string>

// What the writer does with a port, supplied by the card module.
struct MemcardWriterOps {
  // Writes the port's newest image to its file when the file lacks it. report_repeat: a failure
  // for the same reason as the last one is said again (the game saved since). Lines for standard
  // error go to *told: the writer prints them once it holds no lock.
  void (*write)(int port, bool report_repeat, std::string *told);
  // The port's last write failed and its image still waits: the writer tries again after a while.
  bool (*retry_due)(int port);
};

// Why a write is asked for: the game saved (every failure is said), or someone waits for the card
// to be on disk (a failure already said is not repeated).
enum class MemcardWriteKind { Save, Flush };

void memcard_writer_set_ops(const MemcardWriterOps *ops);

// Hands a write of port to the writer thread (started when this process has none yet: a forked
// child does not inherit its parent's). Returns at once; writes asked for while one runs coalesce.
void memcard_writer_queue(int port, MemcardWriteKind kind);

// Asks for a write of port and waits until a write taken up after the asking has ended (its lines
// printed too), or until `until`. After a second, waiting(port, seconds_left) is called once, with
// no lock held, to say what the caller waits for. False when the wait ran out; the write is left to
// the writer thread. Once a wait has run out, later calls return false at once until the writer has
// ended a write (a folder that hangs is not waited for again and again).
bool memcard_writer_flush(int port, MemcardWriteKind kind, std::chrono::steady_clock::time_point until,
                          void (*waiting)(int port, long seconds_left));

// A write of port is asked for and not yet ended (under way or waiting behind another).
bool memcard_writer_pending(int port);
// Waits until the write of port under way now (if any) has ended, or until `until`; the held-up
// state does not keep it from waiting. True when none is under way any longer.
bool memcard_writer_wait_current(int port, std::chrono::steady_clock::time_point until);
// A wait for the writer ran out and it has ended no write since.
bool memcard_writer_held_up();

// Held, no card file is being written: for setting up the cards anew.
std::unique_lock<std::mutex> memcard_writer_hold();
// Drops the writes asked for and answers every waiter (the cards have been set up anew); the
// caller holds memcard_writer_hold().
void memcard_writer_forget();
