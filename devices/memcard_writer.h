#pragma once
// The memory cards' writer: it has the write worker (core/write_worker.h) write the card files for
// the card module, one card at a time each, gathers what is asked while a card is written into its
// next write, and bounds the waits for it. The game's thread only hands it a port; whoever needs a
// card on disk (the stop, a rebind) asks for a write and waits, for a bounded time, for one taken
// up after the asking. Each card is written on a writer thread of its own: a card folder that
// hangs holds only its card's writes, never the other card's, the game or the stop.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>

// What the writer does with a port, supplied by the card module.
struct MemcardWriterOps {
  // Writes the port's newest image to its file when the file lacks it. report_repeat: a failure
  // for the same reason as the last one is said again (the game saved since). Lines for standard
  // error go to *told: the writer prints them once it holds no lock.
  void (*write)(int port, bool report_repeat, std::string *told);
  // The port's last write failed and its image still waits: the writer tries again after a while.
  bool (*retry_due)(int port);
  // The port's card file, which names its writes for the worker ("" when it has none).
  std::string (*target)(int port);
};

// Why a write is asked for: the game saved (every failure is said), or someone waits for the card
// to be on disk (a failure already said is not repeated).
enum class MemcardWriteKind { Save, Flush };

void memcard_writer_set_ops(const MemcardWriterOps *ops);

// Hands a write of port to the worker. Returns at once; writes asked for while one of the port
// runs coalesce into its next one. The caller holds none of the card module's locks.
void memcard_writer_queue(int port, MemcardWriteKind kind);

// Asks for a write of port and waits until a write taken up after the asking has ended (its lines
// printed too), or until `until`. After a second, waiting(port, seconds_left) is called once, with
// no lock held, to say what the caller waits for. False when the wait ran out; the write is left to
// its writer thread. Once a wait for the port has run out, later calls for it return false at once
// until a write of it has ended (a folder that hangs is not waited for again and again); the other
// port is waited for as before.
bool memcard_writer_flush(int port, MemcardWriteKind kind, std::chrono::steady_clock::time_point until,
                          void (*waiting)(int port, long seconds_left));

// A write of port is asked for and not yet ended (under way or waiting behind another).
bool memcard_writer_pending(int port);
// Waits until the write of port under way now (if any) has ended, or until `until`; the held-up
// state does not keep it from waiting. True when none is under way any longer.
bool memcard_writer_wait_current(int port, std::chrono::steady_clock::time_point until);
// A wait for the port's writes ran out and no write of it has ended since.
bool memcard_writer_held_up(int port);

// Held, no card file is being written: for setting up the cards anew.
std::unique_lock<std::shared_mutex> memcard_writer_hold();
// Drops the writes asked for and answers every waiter (the cards have been set up anew); the
// caller holds memcard_writer_hold().
void memcard_writer_forget();
