// Save-state requests: staged by hotkeys, menus, the debug server and start-up, carried out by the
// emulation thread at a safe point where the machine can be resumed from one guest PC.
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "core/file_reads.h"
#include "core/stop_deadline.h"
#include "core/write_worker.h"

#include "core/exceptions.h"
#include "core/shown_text.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/overlay_state.h"
#include "disc/cdrom_speed.h"
#include "state/boot_state.h"
#include "state/core_polls.h"
#include "state/savestate.h"

namespace {

constexpr u32 DEFER_LIMIT_MS = 2000;
// How long a save's failure is shown (the front end's notices last 2 s) before the notice of the
// writes still waiting may take its place.
constexpr double kFailureShownMs = 2500;

// A slot's save as it is written: the machine and its picture taken on the game's thread, the
// slot file's bytes compressed from that machine by a job of its own, and the files written by the
// worker.
struct SlotWrite {
  int slot = -1;
  std::string path, thumb_path;
  std::shared_ptr<BootStateCapture> machine;  // a raw container: a load of the slot takes it
  std::vector<u8> bytes, thumb;
  u32 pc = 0, sp = 0, ra = 0, return_tcb = 0;
  // The file's bytes are told to the stop once both the compression has ended and the write's
  // number is known, by whichever of the two comes second.
  std::mutex lock;
  bool made = false;        // the compression has ended
  bool compressed = false;  // bytes are made (false after the compression ran out of memory)
  unsigned long write_id = 0;
};
struct SlotWriteResult {
  bool ran = false;  // the write was made (the worker may refuse it before)
  bool ok = false;
  bool picture = false;  // it was the picture that could not be written
  int err = 0;
  std::string error;
};

// A slot's file read for a load by the worker, off the game's thread: the load is carried out once
// the bytes are here.
struct SlotRead {
  int slot = -1;
  bool ended = false;
  bool ok = false;
  std::vector<u8> bytes;
  std::string error;
};

struct Requests {
  int save_pending = -1;
  int load_pending = -1;
  u8 *blob = nullptr;
  std::size_t blob_size = 0;
  int defer_slot = -1;
  double defer_start_ms = 0;
  int save_failed = 0;
  int load_failed = 0;
  int load_completed = 0;
  u32 last_save_pc = 0;
  u32 generation = 0;
  int status_pending = 0;
  int last_ok = 0;
  const char *last_op = "";
  int last_slot = -1;
  // The newest save of each slot while its files are being written: a load of the slot takes
  // the machine from here, as the save took it, and never an older file.
  std::shared_ptr<const SlotWrite> in_flight[SAVESTATE_SLOTS];
  // The read of the slot a load waits for (a later load's read replaces an earlier one's).
  std::shared_ptr<SlotRead> read;
  // Until when the notice of a save that failed stays on screen: the notices of writes still
  // waiting do not take its place meanwhile.
  double failure_shown_until_ms = 0;
};
Requests s_req;
SavestateFrontendHooks s_hooks{};

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_vector(u32 pc) { return pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u; }
bool in_ram(u32 a) { return (a & 0x1F800000u) == 0; }
bool in_scratchpad(u32 a) {
  const u32 p = a & 0x1FFFFFFFu;
  return p >= 0x1F800000u && p <= 0x1F8003FFu;
}

void notify(int op, int slot, int ok) {
  if (s_hooks.notify) s_hooks.notify(op, slot, ok);
}

void finish(int ok) {
  ++s_req.generation;
  s_req.status_pending = 0;
  s_req.last_ok = ok;
}

void set_status_fields(const char *op, int slot) {
  s_req.status_pending = 1;
  s_req.last_op = op;
  s_req.last_slot = slot;
}

bool netplay_refuses() {
  if (!g_psx_host_hooks.psx_netplay_active()) return false;
  if (g_psx_host_hooks.psx_netplay_is_host()) std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
  else std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
  return true;
}

int stage_save(int slot) {
  if (!savestate_is_configured()) {
    savestate_set_status_detail("save rejected: storage is not configured");
    savestate_diag("save_reject", slot, "reason=not_configured");
    return 0;
  }
  if (slot < 0 || slot >= SAVESTATE_SLOTS) {
    savestate_set_status_detail("save rejected: invalid slot %d", slot);
    savestate_diag("save_reject", slot, "reason=invalid_slot");
    return 0;
  }
  s_req.save_failed = 0;
  s_req.last_save_pc = 0;
  s_req.defer_slot = -1;
  s_req.save_pending = slot;
  savestate_set_status_detail("save slot %d requested", slot);
  savestate_diag("save_request", slot, "outcome=staged");
  set_status_fields("save", slot);
  return 1;
}

// Has the worker read the slot's file (behind the folder's preparation at the start): the game
// goes on meanwhile, told once a second what the load waits for.
void read_slot_for_load(int slot) {
  char path[PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) return;
  auto read = std::make_shared<SlotRead>();
  read->slot = slot;
  s_req.read = read;
  const std::string file = path;
  psx_file_read_later(
      savestate_folder_target(), "slot " + std::to_string(slot + 1) + " (read)",
      [read, file](std::string *error, int *) {
        std::vector<unsigned char> bytes;
        const PsxFileStatus st = psx_read_regular_file(file.c_str(), SAVESTATE_SLOT_MAX_BYTES, &bytes, error);
        read->ok = st == PsxFileStatus::Ok && !bytes.empty();
        read->bytes.assign(bytes.begin(), bytes.end());
        if (st == PsxFileStatus::Missing || (st == PsxFileStatus::Ok && bytes.empty())) *error = "the slot is empty";
        else if (!read->ok && error->empty()) *error = "the file could not be read";
        read->error = *error;
        return read->ok;
      },
      [read](const PsxWriteOutcome &) { read->ended = true; },
      [read](int seconds) {
        if (s_req.read != read || read->ended) return;
        char text[128];
        std::snprintf(text, sizeof text, "Loading slot %d: the folder has not answered for %d s", read->slot + 1,
                      seconds);
        std::fprintf(stderr, "savestate: %s\n", text);
        if (s_hooks.notice) s_hooks.notice(text, 1500);
      });
}

int stage_load(int slot) {
  if (!savestate_is_configured()) {
    savestate_set_status_detail("load rejected: storage is not configured");
    savestate_diag("load_reject", slot, "reason=not_configured");
    return 0;
  }
  if (slot < 0 || slot >= SAVESTATE_SLOTS) {
    savestate_set_status_detail("load rejected: invalid slot %d", slot);
    savestate_diag("load_reject", slot, "reason=invalid_slot");
    return 0;
  }
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    savestate_set_status_detail("load rejected: HLE scheduler is disabled");
    savestate_diag("load_reject", slot, "reason=hle_scheduler_disabled");
    return 0;
  }
  s_req.load_pending = slot;
  s_req.load_failed = 0;
  s_req.load_completed = 0;
  s_req.read.reset();
  // The file is read now, off the game's thread, unless a save of the slot still being written
  // holds it in memory.
  if (!s_req.in_flight[slot] && psx_write_worker_off_thread()) read_slot_for_load(slot);
  savestate_set_status_detail("load slot %d requested", slot);
  savestate_diag("load_request", slot, "outcome=staged");
  set_status_fields("load", slot);
  return 1;
}

void drop_blob() {
  std::free(s_req.blob);
  s_req.blob = nullptr;
  s_req.blob_size = 0;
}

u32 sp_of(const PsxCpuContext *ctx) { return ctx ? ctx->gpr[29] : 0; }
u32 ra_of(const PsxCpuContext *ctx) { return ctx ? ctx->gpr[31] : 0; }

void fill_admission(SavestateAdmission *a, const PsxCpuContext *ctx, u32 hint, u32 resolved) {
  *a = SavestateAdmission{};
  a->hle_scheduler = psx_hle_scheduler_enabled() ? 1 : 0;
  a->boundary_active = psx_scheduler_snapshot_boundary_active() ? 1 : 0;
  a->hint_pc = hint;
  a->resolved_pc = resolved;
  a->cpu_pc = ctx ? ctx->pc : 0;
  const u32 sp = sp_of(ctx);
  const bool pc_good = resolved != 0 && psx_is_dispatchable(resolved) && !is_vector(resolved) && in_ram(resolved);
  const bool sp_ram = sp != 0 && (sp & 3u) == 0 && in_ram(sp);
  a->flat_candidate = a->hle_scheduler && !a->boundary_active && ctx && pc_good && sp_ram &&
                      psx_scheduler_disk_snapshot_ready() && g_psx_dispatch_depth == 1 && g_call_unit_depth == 0;
  if (!ctx) a->guest_context_safe = 0;
  else if (a->boundary_active) a->guest_context_safe = savestate_flat_context_ok(resolved, sp) ? 1 : 0;
  else a->guest_context_safe = pc_good && sp_ram;
  a->irq_site_safe = resolved ? (psx_irq_resume_context_snapshot_safe_at(resolved) ? 1 : 0) : 0;
  a->resume_dispatchable = resolved != 0 && psx_is_dispatchable(resolved) && !is_vector(resolved);
}

// The picture goes in place first: the slot that then appears always has its own picture beside
// it, and a picture newer than its slot is known to belong to a save that did not end. A slot
// that is then not written gets its old picture back: the two fail together.
SlotWriteResult write_slot_files(const SlotWrite &w) {
  SlotWriteResult r;
  r.ran = true;
  // The folder is made here, off the game's thread, for a save that comes before the start's own
  // preparation of the folder has ended.
  savestate_make_folder_of(w.thumb_path);
  SavestateKeptPicture kept;
  savestate_picture_keep(w.thumb_path.c_str(), &kept);
  errno = 0;
  if (!psx_write_file_atomic(w.thumb_path.c_str(), w.thumb.data(), w.thumb.size(), &r.error)) {
    r.err = errno;
    r.picture = true;
    if (r.error.empty()) r.error = "cannot write the slot's picture";
    return r;
  }
  errno = 0;
  if (!psx_write_file_atomic(w.path.c_str(), w.bytes.data(), w.bytes.size(), &r.error)) {
    r.err = errno;
    savestate_picture_put_back(w.thumb_path.c_str(), kept);
    return r;
  }
  r.ok = true;
  return r;
}

// Slot files' bytes whose making has not ended or whose write has no number yet: the stop's
// record waits for them.
std::mutex s_making_lock;
std::condition_variable s_made;
int s_making = 0;

// What the slot file is to hold, for the stop to leave the next start should the write not end:
// told once the compression has ended and the write has its number, whichever comes last. The
// caller holds w->lock.
void tell_stop_contents(const std::shared_ptr<SlotWrite> &w) {
  if (!w->made || !w->write_id) return;
  if (w->compressed)
    psx_write_worker_note_contents(w->write_id, std::shared_ptr<const std::vector<u8>>(w, &w->bytes));
  std::lock_guard<std::mutex> hold(s_making_lock);
  --s_making;
  s_made.notify_all();
}

// The slot file's bytes made from the machine taken, off the game's thread.
void compress_slot(const std::shared_ptr<SlotWrite> &w) {
  std::vector<u8> bytes;
  const bool ok = boot_state_compress_raw(w->machine->block.data, w->machine->block.size, &bytes) != 0;
  std::lock_guard<std::mutex> hold(w->lock);
  w->bytes = std::move(bytes);
  w->compressed = ok;
  w->made = true;
  tell_stop_contents(w);
}

// The save's end, said on the game's thread.
void finish_slot_write(const SlotWrite &w, const SlotWriteResult &r) {
  const int slot = w.slot;
  if (slot >= 0 && slot < SAVESTATE_SLOTS && s_req.in_flight[slot].get() == &w) s_req.in_flight[slot].reset();
  long long bytes = 0;
  if (r.ok) {
    bytes = static_cast<long long>(w.bytes.size());
    s_req.last_save_pc = w.pc;
    s_req.save_failed = 0;
    savestate_view_note_saved(slot, w.thumb);
    savestate_set_status_detail("saved slot %d", slot);
    finish(1);
  } else {
    s_req.last_save_pc = 0;
    s_req.save_failed = 1;
    // The player reads this on screen: the system's reason, when the disk gave one.
    // A write the worker refused before it began says the worker's cause.
    savestate_set_status_detail("save rejected: %s%s", r.picture ? "cannot write its picture" : "cannot write the slot",
                                r.err ? (std::string(": ") + std::strerror(r.err)).c_str()
                                      : (r.picture || r.error.empty() ? "" : (": " + r.error).c_str()));
    s_req.failure_shown_until_ms = now_ms() + kFailureShownMs;
    finish(0);
  }
  std::fprintf(stderr, "savestate: %s slot %d (slot %d on screen) @ pc=0x%08X -> %s%s%s\n",
               r.ok ? "SAVED" : "SAVE FAILED", slot, slot + 1, w.pc,
               psx_shown_text(w.path).c_str(), r.ok || r.error.empty() ? "" : ": ",
               r.ok ? "" : psx_shown_text(r.error).c_str());
  savestate_diag("save_write", slot,
                 "outcome=%s path=\"%s\" bytes=%lld pc=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X",
                 r.ok ? "success" : "failed", w.path.c_str(), bytes, w.pc, w.sp, w.ra, w.return_tcb);
  notify(0, slot, r.ok ? 1 : 0);
}

// One line for every write that waits, said by the oldest slot save among them, so that the
// notices of several never take turns on the screen; and not over a failure still shown.
void say_writes_waiting(int slot, int seconds) {
  const std::string mine = "slot " + std::to_string(slot + 1);
  const std::vector<PsxWriteWaiting> waiting = psx_write_worker_waiting();
  std::string names;
  int longest = seconds;
  bool oldest_slot = false, seen_slot = false;
  std::vector<std::string> named;
  for (const PsxWriteWaiting &w : waiting) {
    // Two saves of one slot under way are one name on the line.
    if (std::find(named.begin(), named.end(), w.what) == named.end()) {
      named.push_back(w.what);
      names += (names.empty() ? "" : ", ") + w.what;
    }
    longest = std::max(longest, w.seconds);
    if (!seen_slot && w.what.rfind("slot ", 0) == 0) {
      seen_slot = true;
      oldest_slot = w.what == mine;
    }
  }
  if (waiting.empty()) names = mine, oldest_slot = true;
  if (!oldest_slot) return;
  const std::string text = "Saving " + names + ": the folder has not answered for " + std::to_string(longest) + " s";
  std::fprintf(stderr, "savestate: %s\n", text.c_str());
  if (s_hooks.notice && now_ms() >= s_req.failure_shown_until_ms) s_hooks.notice(text.c_str(), 1500);
}

// Returns true when the poll may go on to the load half.
bool save_half(PsxCpuContext *ctx, u32 hint) {
  const int slot = s_req.save_pending;
  const u32 resolved = savestate_resolve_resume_pc(ctx, hint);
  SavestateAdmission a;
  fill_admission(&a, ctx, hint, resolved);
  int decision = savestate_admission_decide(&a);
  const char *reason = savestate_admission_reason(&a);
  const u32 site = psx_irq_resume_context_snapshot_site();
  if (decision == 1) {
    std::fprintf(stderr, "savestate: admitting slot %d (slot %d on screen) at scheduler boundary (hint=0x%08X "
                 "resolved=0x%08X)\n",
                 slot, slot + 1, hint, resolved);
    savestate_diag("save_admission", slot, "outcome=unwind_to_flat_scheduler hint=0x%08X resolved=0x%08X sp=0x%08X ra=0x%08X",
                   hint, resolved, sp_of(ctx), ra_of(ctx));
    psx_scheduler_snapshot_at(resolved);
    decision = 2;  // the unwind did not happen: wait like a deferral
  }
  const bool at_boundary_wait = a.hle_scheduler && !a.boundary_active;
  if (decision == 2) {
    const double now = now_ms();
    if (s_req.defer_slot != slot) {
      s_req.defer_slot = slot;
      s_req.defer_start_ms = now;
      std::fprintf(stderr, "savestate: deferring slot %d (slot %d on screen) — %s [%s] (hint=0x%08X resolved=0x%08X "
                   "safe=%d site=%d)\n",
                   slot, slot + 1, at_boundary_wait ? "waiting for scheduler snapshot boundary" : "no safe resume PC", reason, hint,
                   resolved, a.irq_site_safe, site);
      savestate_diag("save_defer", slot, "reason=%s hint=0x%08X resolved=0x%08X sp=0x%08X ra=0x%08X", reason, hint,
                     resolved, sp_of(ctx), ra_of(ctx));
    }
    if (now - s_req.defer_start_ms < DEFER_LIMIT_MS) return false;
    s_req.save_pending = -1;
    s_req.defer_slot = -1;
    s_req.last_save_pc = 0;
    s_req.save_failed = 1;
    savestate_set_status_detail("save rejected: no serializable scheduler boundary within 2s");
    finish(0);
    std::fprintf(stderr, "savestate: SAVE FAILED slot %d (slot %d on screen) — %s [%s] (hint=0x%08X resolved=0x%08X "
                 "safe=%d site=%d)\n",
                 slot, slot + 1, at_boundary_wait ? "no scheduler snapshot boundary" : "no safe resume PC", reason, hint,
                 resolved, a.irq_site_safe, site);
    savestate_diag("save_reject", slot, "reason=bounded_timeout last=%s hint=0x%08X resolved=0x%08X", reason, hint,
                   resolved);
    notify(0, slot, 0);
    return true;
  }
  s_req.save_pending = -1;
  s_req.defer_slot = -1;
  if (hint == 0 && hint != resolved)
    std::fprintf(stderr, "savestate: slot %d (slot %d on screen) resume_pc was 0 — using fallback pc=0x%08X\n", slot,
                 slot + 1, resolved);
  char path[PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) {
    s_req.last_save_pc = 0;
    s_req.save_failed = 1;
    finish(0);
    notify(0, slot, 0);
    return true;
  }
  PsxCpuContext copy = *ctx;
  copy.pc = resolved;
  u32 bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  // The machine and its picture are taken now, in memory; the files are written off the frame
  // (core/write_worker.h), so that a folder that crawls or hangs never holds the picture still.
  auto written = std::make_shared<SlotWrite>();
  written->slot = slot;
  written->path = path;
  written->pc = resolved;
  written->sp = copy.gpr[29];
  written->ra = copy.gpr[31];
  written->return_tcb = psx_scheduler_snapshot_return_tcb();
  char thumb_path[PATH_MAX];
  if (!savestate_thumb_path(slot, thumb_path, sizeof thumb_path)) {
    SlotWriteResult r;
    r.picture = true;
    r.error = "no folder for the slot's picture";
    finish_slot_write(*written, r);
    return true;
  }
  written->machine = boot_state_capture(&copy, bios, entry);
  if (!written->machine) {
    SlotWriteResult r;
    r.err = errno;
    finish_slot_write(*written, r);
    return true;
  }
  written->thumb_path = thumb_path;
  savestate_thumb_bytes(&written->thumb);
  s_req.in_flight[slot] = written;
  // The frame pays for the capture alone: the file's bytes are compressed by a job of their own,
  // which the write waits for on the worker's thread.
  {
    std::lock_guard<std::mutex> hold(s_making_lock);
    ++s_making;
  }
  const std::shared_ptr<PsxStopJob> compressing = psx_stop_job_start([written] { compress_slot(written); });
  auto result = std::make_shared<SlotWriteResult>();
  const unsigned long id = psx_write_worker_post(
      path, "slot " + std::to_string(slot + 1),
      [written, compressing, result](std::string *error, int *err) {
        // Compression cannot hang as a folder can: it is waited for to its end.
        while (!psx_stop_job_wait_ms(compressing, 1000)) {
        }
        bool compressed = false;
        {
          std::lock_guard<std::mutex> hold(written->lock);
          compressed = written->compressed;
        }
        if (!compressed) {
          result->ran = true;
          result->err = ENOMEM;
          result->error = "no memory to compress the state";
        } else {
          *result = write_slot_files(*written);
        }
        *error = result->error;
        *err = result->err;
        return result->ok;
      },
      [written, result](const PsxWriteOutcome &o) {
        SlotWriteResult r = *result;
        if (!o.ok && (r.ok || !r.ran)) {
          r.ok = false;  // the worker refused the write before it began: its cause is the save's
          r.err = o.err;
          r.error = o.error;
        }
        finish_slot_write(*written, r);
      },
      [slot](int seconds) { say_writes_waiting(slot, seconds); });
  std::lock_guard<std::mutex> hold(written->lock);
  written->write_id = id;
  tell_stop_contents(written);
  return true;
}

// How far a failed load got: refused before anything was applied, or applied and put back when a
// device refused its section (the container loader restores the machine then).
const char *apply_outcome(bool load_tried) {
  return load_tried && boot_state_last_load_rolled_back() ? ", applied and rolled back" : ", rejected before apply";
}

void load_failed(int slot) {
  s_req.load_failed = 1;
  notify(1, slot, 0);
  finish(0);
}

void load_half(PsxCpuContext *ctx) {
  const int slot = s_req.load_pending;
  std::shared_ptr<const SlotWrite> kept_for_load;  // a save still being written, loaded from memory
  s_req.load_pending = -1;  // a load is tried once
  const double t0 = now_ms();
  u32 bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  u32 pc = 0, sp = 0, ra = 0;
  const bool blob = s_req.blob != nullptr;
  if (blob) {
    const std::size_t n = s_req.blob_size;
    const bool peek = boot_state_peek_cpu_context_buffer(s_req.blob, n, &pc, &sp, &ra) && savestate_flat_context_ok(pc, sp);
    const bool ok = peek && ctx && boot_state_load_buffer(s_req.blob, n, bios, entry, ctx);
    drop_blob();
    if (!ok) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X, resume=0x%08X sp=0x%08X ra=0x%08X%s)\n",
                   n, entry, pc, sp, ra, apply_outcome(peek && ctx));
      savestate_set_status_detail("load rejected: %s", peek ? boot_state_last_error() : "invalid guest PC or stack");
      load_failed(slot);
      return;
    }
  } else {
    char path[PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (slot %d on screen) (no path)\n", slot, slot + 1);
      load_failed(slot);
      return;
    }
    std::size_t n = 0;
    const u8 *bytes = nullptr;
    std::shared_ptr<SlotRead> read;
    if (const std::shared_ptr<const SlotWrite> writing = s_req.in_flight[slot]) {
      bytes = writing->machine->block.data;
      n = writing->machine->block.size;
      kept_for_load = writing;
    } else if (psx_write_worker_off_thread()) {
      read = s_req.read;
      if (!read || read->slot != slot) {
        // The save it would have come from ended since: its file is read now.
        s_req.load_pending = slot;
        read_slot_for_load(slot);
        return;
      }
      if (!read->ended) {
        s_req.load_pending = slot;  // tried once the file is here
        return;
      }
      s_req.read.reset();
      bytes = read->ok ? read->bytes.data() : nullptr;
      n = read->ok ? read->bytes.size() : 0;
      if (!read->ok)
        std::fprintf(stderr, "savestate: slot %d (slot %d on screen) could not be read: %s\n", slot, slot + 1,
                     psx_shown_text(read->error).c_str());
    } else {
      bytes = boot_state_read_file(path, &n);
    }
    const bool peek =
        bytes && boot_state_peek_cpu_context_buffer(bytes, n, &pc, &sp, &ra) && savestate_flat_context_ok(pc, sp);
    savestate_diag("load_preflight", slot, "outcome=%s path=\"%s\" pc=0x%08X sp=0x%08X ra=0x%08X",
                   peek ? "accepted" : "rejected", path, pc, sp, ra);
    if (!peek || !ctx || !boot_state_load_buffer(bytes, n, bios, entry, ctx)) {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (slot %d on screen) %s (resume=0x%08X sp=0x%08X ra=0x%08X%s)\n",
                   slot, slot + 1, psx_shown_text(path).c_str(), pc, sp, ra, apply_outcome(peek && ctx));
      if (read && !read->ok)
        savestate_set_status_detail("load rejected: cannot read the slot: %s", psx_shown_text(read->error).c_str());
      else if (!peek) savestate_set_status_detail("load rejected: invalid guest PC or stack");
      else {
        // The player reads this on screen: where the slot came from, in words, when that is the
        // reason; the checksums stay in the log line above.
        const char *words = boot_state_last_error_in_words();
        savestate_set_status_detail("load rejected: state apply failed (%s)",
                                    words[0] ? words : boot_state_last_error());
      }
      savestate_diag("load_apply", slot, "outcome=failed path=\"%s\"", path);
      load_failed(slot);
      return;
    }
  }
  const double t_boot = now_ms();
  if (!savestate_flat_context_ok(ctx->pc, ctx->gpr[29])) {
    std::fprintf(stderr,
                 "savestate: LOAD FAILED slot %d (slot %d on screen) — resume pc=0x%08X sp=0x%08X ra=0x%08X "
                 "(null/undispatchable/unserializable)%s\n",
                 slot, slot + 1, ctx->pc, ctx->gpr[29], ctx->gpr[31], blob ? " [blob]" : "");
    load_failed(slot);
    return;
  }
  savestate_set_status_detail("loaded slot %d", slot);
  savestate_diag("load_apply", slot, "outcome=success pc=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X", ctx->pc,
                 ctx->gpr[29], ctx->gpr[31], psx_scheduler_snapshot_return_tcb());
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  ++s_req.generation;
  s_req.load_completed = 1;
  s_req.status_pending = 0;
  s_req.last_ok = 1;
  if (s_hooks.loaded) s_hooks.loaded();
  const double t_front = now_ms();
  savestate_diag("load_resume", slot, "outcome=ready_for_flat_redispatch pc=0x%08X", ctx->pc);
  std::fprintf(stderr, "savestate: LOADED slot %d (slot %d on screen) -> resuming pc=0x%08X (boot=%.1f frontend=%.1f "
               "poll_total=%.1f ms)%s\n",
               slot, slot + 1, ctx->pc, t_boot - t0, t_front - t_boot, t_front - t0, blob ? " [blob]" : "");
  notify(1, slot, 1);
  psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

void savestate_set_frontend_hooks(const SavestateFrontendHooks *hooks) { s_hooks = hooks ? *hooks : SavestateFrontendHooks{}; }
const SavestateFrontendHooks *savestate_frontend_hooks() { return &s_hooks; }

int savestate_flat_context_ok(u32 pc, u32 sp) {
  return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && !is_vector(pc) && in_ram(pc) && sp != 0 &&
         (sp & 3u) == 0 && (in_ram(sp) || in_scratchpad(sp));
}

u32 savestate_resolve_resume_pc(const PsxCpuContext *ctx, u32 hint) {
  const u32 candidates[] = {
      psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
      hint,
      ctx ? ctx->pc : 0u,
      psx_compiled_irq_resume_pc(),
      psx_last_irq_check_pc(),
      0u,  // netplay rollback sticky PC: no rollback netplay in this system
      ctx ? ctx->gpr[31] : 0u,
  };
  for (u32 pc : candidates)
    if ((pc & 0x7FFFFFFFu) != 0 && (pc & 3u) == 0 && pc != 0xBFC00180u && pc != 0x80000080u && pc != 0x80000000u &&
        psx_is_dispatchable(pc))
      return pc;
  return 0;
}

int savestate_admission_pc_matches_cpu(u32 resolved, u32 cpu_pc) {
  return cpu_pc != 0 && (cpu_pc & 0x1FFFFFFFu) == (resolved & 0x1FFFFFFFu);
}

int savestate_admission_decide(const SavestateAdmission *a) {
  if (a->hle_scheduler && !a->boundary_active) return a->flat_candidate ? 1 : 2;
  if (!a->guest_context_safe || !a->irq_site_safe) return 2;
  if (a->hint_pc == 0 && !savestate_admission_pc_matches_cpu(a->resolved_pc, a->cpu_pc)) return 2;
  return a->resume_dispatchable ? 0 : 2;
}

const char *savestate_admission_reason(const SavestateAdmission *a) {
  if (a->hle_scheduler && !a->boundary_active) return "waiting_flat_scheduler";
  if (!a->guest_context_safe) return "unsafe_guest_context";
  if (!a->irq_site_safe) return "dirty_pump_site";
  if (a->hint_pc == 0 && !savestate_admission_pc_matches_cpu(a->resolved_pc, a->cpu_pc)) return "no_hint_stale_fallback";
  return a->resume_dispatchable ? "ok" : "resume_pc_not_dispatchable";
}

int savestate_request_save(int slot) {
  if (netplay_refuses()) return 0;
  return stage_save(slot);
}
int savestate_request_load(int slot) {
  if (netplay_refuses()) return 0;
  return stage_load(slot);
}
int savestate_request_save_protocol(int slot) { return stage_save(slot); }
int savestate_request_load_protocol(int slot) {
  drop_blob();
  return stage_load(slot);
}

int savestate_request_load_blob_protocol(const u8 *data, std::size_t size) {
  if (!savestate_is_configured()) {
    std::fprintf(stderr, "savestate: load_blob — not configured\n");
    return 0;
  }
  if (!data || size == 0 || size > BOOT_STATE_MAX_BYTES) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  u8 *copy = static_cast<u8 *>(std::malloc(size));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
    return 0;
  }
  std::memcpy(copy, data, size);
  drop_blob();
  s_req.blob = copy;
  s_req.blob_size = size;
  s_req.load_failed = 0;
  s_req.load_completed = 0;
  s_req.load_pending = 0;  // a blob reports slot 0
  return 1;
}

int savestate_slot_saving(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS && s_req.in_flight[slot] ? 1 : 0; }

bool savestate_wait_slot_bytes_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(s_making_lock);
  return s_made.wait_until(hold, deadline, [] { return s_making == 0; });
}

const std::vector<u8> *savestate_slot_saving_picture(int slot) {
  return savestate_slot_saving(slot) ? &s_req.in_flight[slot]->thumb : nullptr;
}

int savestate_pending() { return s_req.save_pending >= 0 || s_req.load_pending >= 0; }
u32 savestate_finished_count() { return s_req.generation; }

int savestate_take_load_completed() {
  const int v = s_req.load_completed;
  s_req.load_completed = 0;
  return v;
}
int savestate_take_load_failed() {
  const int v = s_req.load_failed;
  s_req.load_failed = 0;
  return v;
}
int savestate_take_save_failed() {
  const int v = s_req.save_failed;
  s_req.save_failed = 0;
  return v;
}
u32 savestate_last_save_pc() { return s_req.last_save_pc; }

int savestate_status_json(char *buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  return std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                       s_req.generation, s_req.status_pending, s_req.last_ok, s_req.last_op, s_req.last_slot);
}

void savestate_poll(PsxCpuContext *ctx, u32 hint) {
  if (s_req.save_pending >= 0 && !save_half(ctx, hint)) return;
  if (s_req.load_pending >= 0) load_half(ctx);
}

void savestate_poll_irq_return(PsxCpuContext *ctx, u32 ret) {
  if (s_req.save_pending < 0 || !ctx) return;
  const u32 sp = ctx->gpr[29];
  if (ret == 0 || (ret & 3u) || !psx_is_dispatchable(ret) || is_vector(ret) || !in_ram(ret)) return;
  if (sp == 0 || (sp & 3u) || !(in_ram(sp) || in_scratchpad(sp)) || !psx_scheduler_disk_snapshot_ready()) return;
  savestate_diag("save_admission", s_req.save_pending,
                 "outcome=irq_return_to_flat_scheduler resolved=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X", ret, sp,
                 ctx->gpr[31], psx_scheduler_snapshot_return_tcb());
  psx_scheduler_snapshot_at(ret);
}
