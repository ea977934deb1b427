// The capture writer threads: the preserve writer that keeps code about to be overwritten by a
// CD-ROM DMA, and the periodic autocapture with its one-shot writer and its requests to the code
// provider. Both writers run at low priority and commit through the capture file's commit lock.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/frame_counter.h"
#include "core/stop_deadline.h"
#include "disc/cdrom.h"
#include "overlay/capture/capture_file.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/exec_hooks.h"
#include "overlay/interp.h"
#include "overlay/provider/code_provider.h"

namespace {

// One link of the preserve queue. It owns its snapshot until the writer commits it or gives it up;
// retries counts the failed commits.
struct PreserveNode {
  OverlayCaptureSnapshot *snap;
  PreserveNode *next;
  u32 retries;
};

// Guards the queue, the running and stop flags and the thread handle. Head and tail are both null
// when the queue is empty.
std::mutex s_preserve_mutex;
std::condition_variable s_preserve_cond;
PreserveNode *s_preserve_head = nullptr;
PreserveNode *s_preserve_tail = nullptr;
std::thread s_preserve_thread;
bool s_preserve_running = false;
bool s_preserve_stop = false;

// On Linux a nice value set for a thread id applies to that thread alone, so the emulation thread
// keeps its priority.
void lower_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10); }

u64 commit(OverlayCaptureSnapshot *s, const char *reason) {
  return write_and_commit_snapshot(s->word_count, s->selection, s->dispatch_marks, s->exec_marks, s->ram, reason,
                                   s->sequence);
}

// Commits the oldest node and frees it, or puts it back at the tail on failure. The thread returns
// only on an empty queue, so snapshots queued before a stop still get their write.
void preserve_write_thread_main() {
  lower_priority();
  for (;;) {
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    while (!s_preserve_head) {
      if (s_preserve_stop) return;
      s_preserve_cond.wait(lock);
    }
    PreserveNode *n = s_preserve_head;
    s_preserve_head = n->next;
    if (!s_preserve_head) s_preserve_tail = nullptr;
    n->next = nullptr;
    // The commit does slow file work; holding the lock through it would stall the emulation thread
    // in preserve_queue_push.
    lock.unlock();
    if (commit(n->snap, "preserve-outgoing")) {
      capture_snapshot_free(n->snap);
      delete n;
      continue;
    }
    const u32 c = ++n->retries;
    lock.lock();
    // Without a stop, a failing snapshot is retried with no limit. After a stop it is dropped once
    // it has failed five times, failures from before the stop included, so that the thread can
    // end.
    if (s_preserve_stop && c >= 5) {
      lock.unlock();
      std::fprintf(stderr, "vantrel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
      capture_snapshot_free(n->snap);
      delete n;
      continue;
    }
    // Going to the tail lets later snapshots pass one that keeps failing. The write order may then
    // differ from the capture order, which is why the commit is given the sequence number.
    if (s_preserve_tail) s_preserve_tail->next = n;
    else s_preserve_head = n;
    s_preserve_tail = n;
    lock.unlock();
    // The waits are 100, 200 and 300 ms, then 1 s after each further failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(c > 3 ? 1000 : c * 100));
  }
}

// Autocapture state (emulation thread, except the write state and the job's result).
int s_autocap_enabled = 0;
// 0 is idle, 1 is a writer running, 2 is a writer finished but not yet joined. While it is 1 the
// job belongs to the writer thread.
std::atomic<int> s_autocap_write_state{0};
// The job stays set through failed commits, so a non-null job with state 0 is one waiting for its
// retry frame.
OverlayCaptureSnapshot *s_autocap_write_job = nullptr;
std::thread s_autocap_write_thread;
int s_autocap_gate_hit = 0;
u64 s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
u64 s_autocap_last_disp = 0, s_autocap_last_delta = 0, s_autocap_last_insns = 0, s_autocap_last_insns_delta = 0;
// The earliest next snapshot, as a frame and as a time; reaching either one is enough.
u64 s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
// Signature of a committed capture the provider has not yet accepted; 0 means none is pending.
u64 s_autocap_provider_sig_pending = 0, s_autocap_provider_retry_frame = 0;
u32 s_autocap_provider_attempts = 0;
u64 s_autocap_sig_at_req = 0;
// Starts at -1, which no ordinary registered count equals, so the first request is not taken for a
// repeat.
int s_autocap_reg_at_req = -1;
u32 s_autocap_backoff = 1, s_autocap_futile = 0, s_autocap_triggers = 0;
u64 s_autocap_dropped = 0;

// A provider that keeps declining the same capture would hold every later snapshot back: after
// this many declines the request is dropped and sampling goes on.
constexpr u32 kProviderMaxAttempts = 10;

// The steady clock does not jump when the system time is changed, so differences stay usable as
// intervals.
u64 now_ms() {
  using namespace std::chrono;
  return static_cast<u64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void autocap_write_thread_main(OverlayCaptureSnapshot *job) {
  lower_priority();
  job->result = commit(job, "autocap");
  // Stored after the result: a tick that reads 2 is then sure to see the result too.
  s_autocap_write_state.store(2);
}

// The wait grows by 6 frames with each attempt and stops at 60: attempt 1 waits 6 frames, attempt
// 10 and later ones 60.
void retry_later(OverlayCaptureSnapshot *job, u64 frame) {
  ++job->attempts;
  job->retry_frame = frame + std::min<u64>(6ull * job->attempts, 60);
}

// The previous thread must have been joined, because assigning to a joinable std::thread ends the
// program.
bool start_writer(OverlayCaptureSnapshot *job) {
  job->result = 0;
  // Set before the thread exists. A fast writer could store 2 before the constructor returns, and
  // a later store of 1 would wipe that out.
  s_autocap_write_state.store(1);
  try {
    s_autocap_write_thread = std::thread(autocap_write_thread_main, job);
  } catch (...) {
    s_autocap_write_state.store(0);
    return false;
  }
  return true;
}

// Settles the pending signature in one of three ways: futile, accepted or dropped after too many
// declines. Otherwise it stays pending for a later tick.
void provider_request(const CodeProvider *p, u64 f) {
  if (!s_autocap_provider_sig_pending) return;
  if (f < s_autocap_provider_retry_frame) return;
  // A busy provider is waited for and does not use up an attempt.
  if (p && p->busy && p->busy()) return;
  const int r = static_cast<int>(overlay_loader_registered_count());
  // The same capture and the same number of registered overlays as at the last accepted request:
  // asking again would bring nothing new, so the next snapshot is pushed back instead.
  if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && r == s_autocap_reg_at_req) {
    ++s_autocap_futile;
    // The factor doubles up to 64. The first futile round makes it 2, for 600 frames or 10 s; at
    // 64 it is 19200 frames or 320 s.
    if (s_autocap_backoff <= 63) s_autocap_backoff = std::min<u32>(s_autocap_backoff * 2, 64);
    s_autocap_next_ok = f + s_autocap_backoff * 300ull;
    s_autocap_next_ok_ms = now_ms() + s_autocap_backoff * 5000ull;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    return;
  }
  // Acceptance resets the backoff and records what was asked for, to be compared with the next
  // capture.
  if (p && p->request && p->request()) {
    ++s_autocap_triggers;
    s_autocap_backoff = 1;
    s_autocap_sig_at_req = s_autocap_provider_sig_pending;
    s_autocap_reg_at_req = r;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    return;
  }
  // A missing provider counts as a decline too. Declines 1 to 9 wait 6 to 54 frames, and the tenth
  // drops the request.
  const u32 n = ++s_autocap_provider_attempts;
  if (n >= kProviderMaxAttempts) {
    ++s_autocap_dropped;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    return;
  }
  s_autocap_provider_retry_frame = f + std::min<u64>(6ull * n, 60);
}

}  // namespace

// A start that ends early (no disc, a refused mod) leaves main without the shutdown that stops the
// writer; a thread still joinable when the program's statics are destroyed would abort it.
static void preserve_writer_stop_at_exit() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (!s_preserve_running) return;
    s_preserve_stop = true;
    s_preserve_running = false;
    // Moving the handle out under the lock leaves one caller to join it. A second call finds the
    // running flag cleared and returns.
    t = std::move(s_preserve_thread);
  }
  s_preserve_cond.notify_all();
  if (!t.joinable()) return;
  // Within the stop's time: a capture folder that hangs holds the writer, never the exit. A writer
  // left running keeps its thread object with it, so no joinable thread is ever destroyed.
  auto writer = std::make_shared<std::thread>(std::move(t));
  if (!psx_stop_run_bounded([writer] { writer->join(); })) {
    std::fprintf(stderr, "vantrel: the overlay evidence still queued was NOT written: %s\n",
                 psx_stop_write_unfinished_reason().c_str());
    std::fflush(stderr);
  }
}

int preserve_writer_start() {
  // The static registers the handler once. Exit handlers run in reverse order of registration, so
  // one added after this file's statics were set up runs before they are destroyed.
  static const bool stop_registered = std::atexit(preserve_writer_stop_at_exit) == 0;
  (void)stop_registered;
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  if (!s_preserve_running) {
    // A flag left from an earlier stop would make the new thread return at its first empty queue.
    s_preserve_stop = false;
    try {
      s_preserve_thread = std::thread(preserve_write_thread_main);
      s_preserve_running = true;
    } catch (...) {
      return 0;
    }
  }
  return 1;
}

// Ownership passes only when 1 is returned. This does not start the writer, so callers run
// preserve_writer_start first.
int preserve_queue_push(OverlayCaptureSnapshot *s) {
  auto *n = new (std::nothrow) PreserveNode{s, nullptr, 0};
  if (!n) return 0;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (s_preserve_tail) s_preserve_tail->next = n;
    else s_preserve_head = n;
    s_preserve_tail = n;
  }
  s_preserve_cond.notify_one();
  return 1;
}

// Switching off only prevents new samples; a job or provider request already under way is still
// finished by the tick.
void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on != 0; }

// Runs at most one stage per call, in a fixed order: collect a finished writer, retry a failed
// job, serve the provider, then sample. The order keeps a single capture in flight at a time.
void overlay_autocapture_tick() {
  const CodeProvider *p = code_provider_active();
  const u64 f = s_frame_count;
  if (s_autocap_write_state.load() == 2) {
    s_autocap_gate_hit = 1;
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
    s_autocap_write_state.store(0);
    OverlayCaptureSnapshot *job = s_autocap_write_job;
    if (!job) return;
    if (job->result) {
      s_autocap_write_job = nullptr;
      s_autocap_provider_sig_pending = job->result;
      // The current frame lets the request below pass its retry test in this same tick.
      s_autocap_provider_retry_frame = f;
      s_autocap_provider_attempts = 0;
      provider_request(p, f);
      capture_snapshot_free(job);
    } else {
      // The failed job is kept, because the live marks it was made from have already been cleared.
      retry_later(job, f);
    }
    return;
  }
  if (s_autocap_write_job) {
    s_autocap_gate_hit = 2;
    if (s_autocap_write_state.load() != 0 || f < s_autocap_write_job->retry_frame) return;
    if (!start_writer(s_autocap_write_job)) retry_later(s_autocap_write_job, f);
    return;
  }
  if (s_autocap_provider_sig_pending) {
    s_autocap_gate_hit = 3;
    provider_request(p, f);
    return;
  }
  if (!s_autocap_enabled || !overlay_capture_is_active()) {
    s_autocap_gate_hit = 4;
    return;
  }
  if (s_autocap_write_state.load() != 0) {
    s_autocap_gate_hit = 5;
    return;
  }
  const u64 ms = now_ms();
  // Sampling waits only while both limits are unmet, so 120 frames or 2 s is enough. At 30 frames
  // per second the time limit comes first, after 60 frames.
  if (f - s_autocap_last_check <= 119 && ms - s_autocap_last_check_ms <= 1999) {
    s_autocap_gate_hit = 6;
    return;
  }
  // The returns below leave the gate at 0, so low activity, a disc load or a cooldown is reported
  // as "none".
  s_autocap_gate_hit = 0;
  s_autocap_last_check = f;
  s_autocap_last_check_ms = ms;
  // The baselines move with each sample, even one that leads to no capture, so the thresholds
  // apply to recent activity and not to a slow total.
  s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
  s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
  s_autocap_last_disp = g_dirty_window_dispatches;
  s_autocap_last_insns = g_dirty_ram_insns_run;
  s_autocap_last_sample_ms = ms;
  if (s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  if (p && p->busy && p->busy()) return;
  if (f < s_autocap_next_ok && ms < s_autocap_next_ok_ms) return;
  // Set before the allocation, so a failed attempt also waits 300 frames or 5 s. A futile request
  // later puts a longer wait in its place.
  s_autocap_next_ok_ms = ms + 5000;
  s_autocap_next_ok = f + 300;
  OverlayCaptureSnapshot *job = capture_snapshot_create(0, 0x200000);
  if (!job) return;
  s_autocap_write_job = job;
  if (start_writer(job)) {
    // The snapshot has its own copy of the marks, so the live ones can start afresh. If no thread
    // starts they are kept for the next sample.
    capture_clear_all_marks();
  } else {
    s_autocap_write_job = nullptr;
    capture_snapshot_free(job);
  }
}

void overlay_autocapture_get_status(u32 *enabled, u32 *triggers, u64 *last_delta) {
  if (enabled) *enabled = static_cast<u32>(s_autocap_enabled);
  if (triggers) *triggers = s_autocap_triggers;
  if (last_delta) *last_delta = s_autocap_last_delta;
}

u64 overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(u32 *backoff, u32 *futile) {
  if (backoff) *backoff = s_autocap_backoff;
  if (futile) *futile = s_autocap_futile;
}

// The order of the names must match the gate numbers set in overlay_autocapture_tick.
const char *overlay_autocapture_gate_name() {
  static const char *const kNames[] = {"none",       "write-join", "write-retry", "provider-pending",
                                       "disabled",   "write-busy", "interval"};
  return s_autocap_gate_hit >= 0 && s_autocap_gate_hit <= 6 ? kNames[s_autocap_gate_hit] : "none";
}

// Gives 0 both before the first sample and when no time has passed.
u64 overlay_autocapture_ms_since_sample() {
  const u64 now = now_ms();
  return s_autocap_last_sample_ms == 0 || now <= s_autocap_last_sample_ms ? 0 : now - s_autocap_last_sample_ms;
}

void overlay_autocapture_get_gates(u32 *capture_active, int *write_state, int *job_pending, int *job_attempts,
                                   int *provider_pending, int *provider_attempts) {
  if (capture_active) *capture_active = static_cast<u32>(overlay_capture_is_active());
  if (write_state) *write_state = s_autocap_write_state.load();
  if (job_pending) *job_pending = s_autocap_write_job != nullptr;
  if (job_attempts) *job_attempts = s_autocap_write_job ? static_cast<int>(s_autocap_write_job->attempts) : 0;
  if (provider_pending) *provider_pending = s_autocap_provider_sig_pending != 0;
  if (provider_attempts) *provider_attempts = static_cast<int>(s_autocap_provider_attempts);
}

// Joins the writer and frees its job without a retry or a provider request. A job waiting for its
// retry has state 0 and is left in place.
void overlay_autocapture_shutdown() {
  if (s_autocap_write_state.load() == 0) return;
  if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
  capture_snapshot_free(s_autocap_write_job);
  s_autocap_write_job = nullptr;
  s_autocap_write_state.store(0);
}

// Final drain: the autocapture job is finished first, because a failed one goes to the preserve
// queue, which the stop at the end then empties.
void overlay_capture_wait_pending() {
  if (OverlayCaptureSnapshot *job = s_autocap_write_job) {
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
    // A zero result covers a failed commit and a writer that could not be started.
    if (job->result) {
      capture_snapshot_free(job);
    } else if (!preserve_writer_start() || !preserve_queue_push(job)) {
      std::fprintf(stderr, "vantrel: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      capture_snapshot_free(job);
    }
  }
  preserve_writer_stop_at_exit();
}
