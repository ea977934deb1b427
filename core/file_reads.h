#pragma once
// The one way to read or look at a player's file (a slot, its picture, a chosen BIOS, a folder's
// listing) from the threads the player watches: the game's frame and the launcher's loop ask, and
// go on drawing. The body runs on a thread of the write worker (core/write_worker.h), behind every
// write of the same target asked for before it, so that a read after a save finds what was saved;
// reads of other targets run side by side, so a folder that hangs holds only its own reads. The
// body keeps what it finds in its own captures and done, told on the thread that delivers (once a
// frame), hands it over: the frame reads that answer, never the file. After a second without an
// answer slow is told each second how long the read has waited, for the caller's notice.
//
// The stop neither waits for a read nor names it: nothing is lost when one is left unanswered. The
// preparation that a folder's reads wait behind goes here too (the state folder made, older slots
// moved into it, stale temporary files removed): each of its steps leaves the folder usable, so the
// stop need not wait for it either.
// Off the worker's threads (tools and tests that drive the machine without frames) the read is made
// and told before this returns. The launcher's reads go through launcher_read_later
// (launcher/model/launcher_reads.h), which adds the launcher's notice and the overtaking of an
// older ask by a newer one.
#include <sys/types.h>

#include <functional>
#include <string>

#include "core/write_worker.h"

// The read itself, on the worker's thread: true when it found what it looked for, else false with
// the reason in *error (and an errno in *err where the system gave one).
using PsxReadBody = PsxWriteBody;
using PsxReadDone = PsxWriteDone;
using PsxReadSlow = PsxWriteSlow;

// target names the file or folder read (a read waits behind the writes of the same target asked
// before it); what names the read for the player ("slot 3 (read)"). Returns its number.
unsigned long psx_file_read_later(const std::string &target, const std::string &what, PsxReadBody body,
                                  PsxReadDone done = {}, PsxReadSlow slow = {});

// A read whose asker may never make it itself, even where the worker is off: a module that asks
// from within a frame (the launcher's disc verdicts) and keeps the answer where the frame reads it,
// so no one is told. The caller keeps at most one in flight for each target; a later one asked
// while it runs follows it on the same thread.
unsigned long psx_file_read_on_thread(const std::string &target, const std::string &what, std::function<void()> body);

// The calling thread's id, for psx_thread_at_work.
pid_t psx_thread_id();
// Whether that thread of this process is at work on a processor (or waiting for one) rather than
// waiting on a call: a read that takes long while its thread computes (a large image checked on a
// busy machine) is not a folder that has stopped answering. False for a thread that has ended.
bool psx_thread_at_work(pid_t tid);
// The processor time that thread of this process has used so far, in nanoseconds, or -1 for one
// that has ended. A reader whose time grows between two looks has had calls answered in between
// (each answer is taken on a processor), however briefly each look finds it at work: a healthy
// disk on a loaded machine answers slowly, a folder that hangs not at all.
long long psx_thread_cpu_ns(pid_t tid);
