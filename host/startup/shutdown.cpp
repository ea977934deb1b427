// Shutdown sequence. The exit hooks registered at machine construction (game options, memory
// cards, crash trace) still run after it.
#include "host/startup/shutdown.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/log_lines.h"
#include "core/regular_file.h"
#include "core/sha256.h"
#include "core/shown_text.h"
#include "core/stop_deadline.h"
#include "core/stop_streams.h"
#include "core/write_worker.h"

#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "disc/image_crc.h"
#include "host/frame/frame_events.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/startup_neighbours.h"
#include "host/startup/window_down.h"
#include "state/savestate.h"
#include "state/savestate_config.h"

// Whether the stop's wait ended with some of the player's writes still under way: the exit's
// verdict counts them as lost, whichever road (the game's, the launcher's) began the stop.
static bool s_player_writes_left = false;

// What the line that says the window is closed adds.
static constexpr char kWindowDownWhy[] = "the program ends once its files are written or the stop's time is up";

// The writes the stop began with, each on its thread (core/stop_deadline.h keeps them for the
// stop's wait): a folder that hangs holds its own files, and a healthy folder's are written
// meanwhile. The capture file, last of the capture's steps, which run in their order on one thread,
// is named when it is not written.
static std::shared_ptr<PsxStopJob> s_capture;

void shutdown_wait() {
  static bool waited = false;
  if (waited) return;
  waited = true;
  // A road that has not begun the stop (a plain exit) gets its clock here.
  psx_stop_deadline_start();
  // The cards' last tries, asked for as the stop began; their writer's wait says after a second
  // what it waits for, and names what it could not write.
  memcard_flush_all();
  // The player's other files handed to the write worker (a slot, the settings, Play's files).
  std::string left;
  s_player_writes_left = !psx_write_worker_wait_until_stop_deadline(&left);
  // Each was still under way: the folder may yet complete it, as the record's check then finds.
  if (s_player_writes_left)
    std::fprintf(stderr, "vantrel: not confirmed written as the game ended: %s (the folder did not answer)\n",
                 left.c_str());
  // Every write the stop began, and the save folder's log lines (those of the writes that ended
  // above among them): a process that ended first would leave them unwritten.
  psx_stop_wait_for_its_jobs(kPsxStopMarginMs);
  psx_log_lines_wait_until(psx_stop_deadline());
  if (s_capture && !psx_stop_job_done(s_capture)) {
    std::fprintf(stderr, "vantrel: the overlay capture file was NOT written: %s\n",
                 psx_stop_write_unfinished_reason().c_str());
    std::fflush(stderr);
  }
}

void shutdown_start_write(std::function<void()> work) { psx_stop_job_start(std::move(work)); }

void shutdown_begin() {
  static bool begun = false;
  if (begun) return;
  begun = true;
  // Every road into the stop has begun it by now; one that has not gets its clock here.
  psx_stop_deadline_start();
  startup_take_window_down(kWindowDownWhy);
  // The disc images' CRC-32 reading (begun by the launcher) is a read: cancelled, never waited for.
  VantrelV4::image_crc_end_for_stop(0, nullptr);
  memcard_flush_begin();
  game_options_save_begin();
  psx_crash_trace_dump_at_stop();
  shutdown_record_unsaved_cards_early();
  // The capture writer threads must finish before the capture file is written.
  s_capture = psx_stop_job_start([] {
    startup_overlay_autocapture_shutdown();
    startup_overlay_capture_wait_pending();
    startup_overlay_capture_write_json();
  });
}

void shutdown_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  shutdown_begin();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  startup_autocompile_shutdown();
  // Every write goes on at once, and one wait until the one deadline covers them all.
  shutdown_wait();
  // Audio device, ring audio buffer and gamepad: each only when it exists (never headless).
  host_frame_shutdown();
  debug_server_shutdown();
}

void shutdown_and_exit(int status) {
  psx_soft_exit_orderly_stop_begun();
  shutdown_runtime();
  std::exit(status);
}

// What the last run could not save, one line a file (a memory card, the game options, the
// settings), in the debug output folder (the card folder may be the very folder that cannot be
// written). Each line is the message as shown text, so that a path holding a line break stays on
// its line and reads back as it was; a record from before has no first line naming its form and
// holds the messages as they were. The first line is kept as the older program wrote it, so that
// either reads the other's record.
static constexpr char kUnsavedCardsFile[] = "psx_unsaved_cards.txt";
static constexpr char kUnsavedCardsForm[] = "# psx_unsaved_cards 2: one card a line, as shown text";
// Beside it, for a card or a slot the stop could not confirm as written: the digest of what its
// newest write carries (the game no longer changed it once the stop began), the file, the record's
// line and the line to say instead when the file does not hold that, tab-separated, each as shown
// text (which holds no tab). The next start looks at the file itself: one that holds what the stop
// waited for was written, and nothing is said of it. A program that knows no such file shows the
// record's line, which is true as it stands.
static constexpr char kUnsavedCardsCheckFile[] = "psx_unsaved_cards.check";
// (A check left without its record, or beside a record of other lines, judges nothing.)
static constexpr char kUnsavedCardsCheckForm[] = "# psx_unsaved_cards check 1: digest, card, line, line if not written";

namespace {
struct CardCheck {
  std::string digest, card, line, lost_line;
};
}  // namespace

static std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// The lines of a file after its form line, or none when it is missing, unreadable or of another
// form; taken once (the file is removed).
static bool take_form_lines(const char *name, const char *form, std::vector<std::string> *lines, std::string *raw) {
  char path[4096];
  if (!psx_report_file_path(name, path, sizeof path)) return false;
  std::vector<unsigned char> bytes;
  // Two cards, the options, the settings and every slot, each named by a path that may be shown
  // four bytes to a byte, twice in a check.
  if (psx_read_regular_file(path, 1024 * 1024, &bytes) != PsxFileStatus::Ok) return false;
  ::unlink(path);
  std::string text(bytes.begin(), bytes.end());
  const std::size_t form_len = std::strlen(form);
  if (text.compare(0, form_len, form) != 0 || (text.size() != form_len && text[form_len] != '\n')) {
    if (raw) *raw = text;
    return false;
  }
  for (std::size_t start = form_len + 1; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

static std::string hex_digest(const void *data, std::size_t size) {
  unsigned char sum[32];
  psx_sha256_compute(data, size, sum);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : sum) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The whole file's digest, as a card image's is taken (empty when it cannot be read): a slot file
// is far larger than a card, and neither is larger than this.
static std::string file_digest(const std::string &path) {
  std::vector<unsigned char> bytes;
  if (path.empty() || psx_read_regular_file(path.c_str(), 256ull * 1024 * 1024, &bytes) != PsxFileStatus::Ok) return "";
  return hex_digest(bytes.data(), bytes.size());
}

std::string shutdown_take_unsaved_cards_notice() {
  std::vector<CardCheck> checks;
  std::vector<std::string> check_lines;
  if (take_form_lines(kUnsavedCardsCheckFile, kUnsavedCardsCheckForm, &check_lines, nullptr))
    for (const std::string &l : check_lines) {
      const std::vector<std::string> f = split_fields(l);
      if (f.size() == 4) checks.push_back({f[0], psx_unshown_text(f[1]), f[2], f[3]});
    }
  std::vector<std::string> lines;
  std::string raw;
  std::vector<std::string> said;
  if (take_form_lines(kUnsavedCardsFile, kUnsavedCardsForm, &lines, &raw)) {
    for (const std::string &line : lines) {
      std::string shown = line;
      for (const CardCheck &c : checks) {
        if (c.line != line) continue;
        // The card file tells for itself whether the write the stop could not wait for got there.
        shown = file_digest(c.card) == c.digest ? "" : c.lost_line;
        break;
      }
      if (!shown.empty()) said.push_back(psx_unshown_text(shown));
    }
  } else {
    while (!raw.empty() && raw.back() == '\n') raw.pop_back();
    std::size_t start = 0;
    while (start < raw.size()) {
      const std::size_t end = std::min(raw.find('\n', start), raw.size());
      if (end > start) said.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
  }
  if (said.empty()) return "";
  std::string text = "When the game last ended, ";
  for (std::size_t i = 0; i < said.size(); ++i) text += (i ? "; " : "") + said[i];
  return text + ".";
}

namespace {
struct RecordOutcome {
  std::string check_why, why;
  bool check_ok = true, ok = false;
};
struct RecordPaths {
  std::string record, checks;
};
}  // namespace

static bool record_paths(RecordPaths *p) {
  char path[4096], check_path[4096];
  if (!psx_report_file_path(kUnsavedCardsFile, path, sizeof path) ||
      !psx_report_file_path(kUnsavedCardsCheckFile, check_path, sizeof check_path))
    return false;
  p->record = path;
  p->checks = check_path;
  return true;
}

// Whole or not at all. The record goes first, so that on a slow folder the next start hears what the
// stop said as early as can be; its checks, which only spare the next start a line the card file
// belies, come after.
static RecordOutcome write_record_files(const RecordPaths &p, const std::string &lines, const std::string &checks) {
  RecordOutcome o;
  o.ok = psx_write_file_atomic(p.record, std::string(kUnsavedCardsForm) + "\n" + lines, &o.why);
  if (o.ok && !checks.empty())
    o.check_ok = psx_write_file_atomic(p.checks, std::string(kUnsavedCardsCheckForm) + "\n" + checks, &o.check_why);
  return o;
}

static std::string check_line(const std::string &digest, const std::string &path, const std::string &unsure,
                              const std::string &lost) {
  return digest + "\t" + psx_shown_text(path) + "\t" + psx_shown_text(unsure) + "\t" + psx_shown_text(lost) + "\n";
}

// The verdict's line for a card: NOT written (its saves lost), or not confirmed written when its
// write was still under way; the stop and the record for the next start say it in these words.
static std::string card_verdict_line(int port, const std::string &path, const std::string &reason, bool unsure) {
  const std::string card = "memory card " + std::to_string(port + 1);
  if (unsure)
    return card + " was not confirmed written to " + path + " (" + reason + "): the saves made in this run may not be on it";
  return card + " was NOT written to " + path + " (" + reason +
         "): the saves made in this run since its last successful write are lost";
}

static std::string slot_verdict_line(const PsxWriteLeft &w, bool unsure) {
  const std::string reason = psx_stop_write_unfinished_reason();
  if (unsure) return w.what + " was not confirmed written to " + w.target + " (" + reason + "): the state saved in it may not be there";
  return w.what + " was NOT written to " + w.target + " (" + reason + "): the state saved in it in this run is lost";
}

// The game options' line: NOT written (lost), or not confirmed written when the stop's write of them
// was still under way as its time ran out (the folder may complete it yet).
static std::string options_verdict_line(const std::string &path, const std::string &reason, bool unsure) {
  if (unsure)
    return "the game options were not confirmed written to " + path + " (" + reason +
           "): the options chosen in this run may not be there";
  return "the game options were NOT written to " + path + " (" + reason + "): the options chosen in this run are lost";
}

// NOT written (lost), or not confirmed written when the newest change's write was still under way:
// the folder may complete it yet. What that write carries is made on its writer thread, from the
// file as it then stands, so the next start has nothing to look for and says the same.
static std::string settings_verdict_line(const std::string &path, const std::string &reason, bool unsure) {
  if (unsure)
    return "the settings were not confirmed written to " + path + " (" + reason +
           "): the changes made in the settings menu may not be there";
  return "the settings were NOT written to " + path + " (" + reason + "): the changes made in the settings menu are lost";
}

namespace {
// The record as it stands: its lines and their checks.
struct Record {
  std::string lines, checks;
  bool operator==(const Record &) const = default;
};
}  // namespace

// The slots the worker still writes: each named with the check that lets the next start look at
// the file. Settings and other files without contents told are named by their own lines.
static void add_slots_left(const std::vector<PsxWriteLeft> &left, Record *r) {
  for (const PsxWriteLeft &w : left) {
    if (!w.contents) continue;
    const std::string unsure = slot_verdict_line(w, true);
    r->lines += psx_shown_text(unsure) + "\n";
    r->checks += check_line(hex_digest(w.contents->data(), w.contents->size()), w.target, unsure, slot_verdict_line(w, false));
  }
}

// The record written as the stop begins, while the stop's other writes run, and what it holds
// (set on its thread before its write begins, under the lock).
static std::shared_ptr<PsxStopJob> s_early_record;
static std::mutex s_early_lock;
static auto s_early_lines = std::make_shared<Record>();
static auto s_early_outcome = std::make_shared<RecordOutcome>();

void shutdown_record_unsaved_cards_early() {
  static bool once = false;
  if (once) return;
  once = true;
  RecordPaths paths;
  if (!record_paths(&paths)) return;
  // In the words the verdict uses should nothing in it reach its file before the deadline, the
  // commonest end on a folder that hangs: the verdict then finds it written and need not write its
  // own in the stop's last moment.
  Record r;
  const std::string unfinished = psx_stop_write_unfinished_reason();
  for (int port = 0; port < 2; ++port) {
    std::string path, digest;
    if (!memcard_unsaved(port, &path, nullptr) || !memcard_unsaved_digest(port, &digest)) continue;
    const std::string unsure = card_verdict_line(port, path, unfinished, true);
    r.lines += psx_shown_text(unsure) + "\n";
    r.checks += check_line(digest, path, unsure, card_verdict_line(port, path, unfinished, false));
  }
  std::string path, reason;
  bool under_way = false;
  if (VantrelV4::user_settings_unsaved(&path, &reason, &under_way))
    r.lines += psx_shown_text(settings_verdict_line(path, reason, under_way)) + "\n";
  if (r.lines.empty() && psx_write_worker_left().empty()) return;
  auto lines = s_early_lines;
  auto outcome = s_early_outcome;
  // A save taken a moment before the stop often has its file's bytes still being made (longer on a
  // busy machine): the record waits for them on its own thread, so that it names the newest save of
  // each slot with what to look for, rather than leaving that to the stop's last moment.
  s_early_record = psx_stop_job_start([paths, r, lines, outcome]() mutable {
    savestate_wait_slot_bytes_until(psx_stop_deadline());
    add_slots_left(psx_write_worker_left(), &r);
    if (r.lines.empty()) return;
    {
      std::lock_guard<std::mutex> hold(s_early_lock);
      *lines = r;
    }
    *outcome = write_record_files(paths, r.lines, r.checks);
  });
}

// Within the stop's time and its margin: a record cut short by a full disk would tell the next start
// less than was lost, or nothing.
static void write_unsaved_record(const std::string &lines, const std::string &checks) {
  RecordPaths paths;
  if (!record_paths(&paths)) {
    std::fprintf(stderr, "vantrel: the record for the next start (%s) could not be written: no debug output folder\n",
                 kUnsavedCardsFile);
    return;
  }
  // The one written as the stop began says just this: once it is there, it stands.
  bool same = false;
  {
    std::lock_guard<std::mutex> hold(s_early_lock);
    same = *s_early_lines == Record{lines, checks};
  }
  if (s_early_record && same && psx_stop_job_wait(s_early_record, kPsxStopMarginMs) && s_early_outcome->ok &&
      s_early_outcome->check_ok)
    return;
  auto outcome = std::make_shared<RecordOutcome>();
  const bool early = s_early_record != nullptr;
  const bool ended = psx_stop_run_bounded(
      [paths, lines, checks, outcome, early] {
        // The checks of the record written as the stop began go first: on a full folder their room
        // is this record's, and checks left beside another record would judge the wrong lines.
        ::unlink(paths.checks.c_str());
        RecordOutcome o = write_record_files(paths, lines, checks);
        // On a full folder the record written as the stop began holds the room this one needs: it
        // goes, as this one says more.
        if (!o.ok && early && ::unlink(paths.record.c_str()) == 0) o = write_record_files(paths, lines, checks);
        *outcome = o;
      },
      kPsxStopMarginMs);
  // A write left running still owns the outcome: only one that ended is read.
  const RecordOutcome said = ended ? *outcome : RecordOutcome{"", psx_stop_write_unfinished_reason(), true, false};
  if (!said.check_ok)
    std::fprintf(stderr, "vantrel: the card checks for the next start could not be written to %s: %s\n",
                 psx_shown_text(paths.checks).c_str(), psx_shown_text(said.check_why).c_str());
  if (!said.ok)
    std::fprintf(stderr, "vantrel: the record for the next start could not be written to %s: %s%s\n",
                 psx_shown_text(paths.record).c_str(), psx_shown_text(said.why).c_str(),
                 s_early_record ? " (the one written as the stop began may be there)" : "");
}

// Every file reached its place after all: the record (the one written as the stop began, or the
// verdict's) goes, so that it tells the next start nothing (were it left, its checks would find the
// files written).
static void remove_record() {
  RecordPaths paths;
  if (!record_paths(&paths)) return;
  const std::shared_ptr<PsxStopJob> early = s_early_record;
  psx_stop_run_bounded(
      [paths, early] {
        psx_stop_job_wait(early, kPsxStopMarginMs);
        ::unlink(paths.record.c_str());
        ::unlink(paths.checks.c_str());
      },
      kPsxStopMarginMs);
}

// Only the streams the program says its last words on: a stream of a file in a folder that hangs
// may be held inside a write, and flushing it would hold the end with it.
static void flush_last_words() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// Ends the process once the verdict is out: at once when something was lost, or when a write of
// the stop is still under way on its thread (the statics' destructors must not run under it), else
// through the usual exit. status is what the program was ending with when nothing was lost.
static void end_after_verdict(bool lost, int status) {
  if (lost) status = kExitSavesNotWritten;
  else if (psx_stop_jobs_unfinished() == 0 && psx_write_worker_unfinished() == 0) return;
  flush_last_words();
  // _exit skips the exit hook that would hand this on to a socket.
  psx_stop_streams_drain();
  ::_exit(status);
}

// exit_status: the status exit() was given, or main returned.
static void exit_verdict(int exit_status) {
  // The road of a stop signal comes here without the stop's beginning.
  startup_take_window_down(kWindowDownWhy);
  // The stop's wait, when the road here has not made it (once a process, whatever the road).
  shutdown_wait();
  struct Line {
    int port;  // -1: not a card
    std::string text;
    bool unsure;  // the write was still under way
  };
  std::vector<Line> lines;
  std::string checks;
  for (int port = 0; port < 2; ++port) {
    std::string path, reason, digest;
    if (!memcard_unsaved(port, &path, &reason)) continue;
    if (!memcard_write_under_way(port, &digest)) {
      lines.push_back({port, card_verdict_line(port, path, reason, false), false});
      continue;
    }
    const std::string unsure = card_verdict_line(port, path, reason, true);
    lines.push_back({port, unsure, true});
    checks += check_line(digest, path, unsure, card_verdict_line(port, path, reason, false));
  }
  std::string path, reason, carried;
  if (game_options_unsaved(&path, &reason)) {
    if (game_options_write_unfinished(&carried)) {
      // The next start looks at the file: one that holds what the write carried got it after all.
      const std::string unsure = options_verdict_line(path, reason, true);
      lines.push_back({-1, unsure, true});
      checks += check_line(hex_digest(carried.data(), carried.size()), path, unsure,
                           options_verdict_line(path, reason, false));
    } else {
      lines.push_back({-1, options_verdict_line(path, reason, false), false});
    }
  }
  bool under_way = false;
  if (VantrelV4::user_settings_unsaved(&path, &reason, &under_way))
    lines.push_back({-1, settings_verdict_line(path, reason, under_way), false});
  // The slots still being written were named as the stop waited for them; they count here and go
  // in the record, each with its check.
  Record slots;
  add_slots_left(psx_write_worker_left(), &slots);
  if (lines.empty() && slots.lines.empty()) {
    if (s_early_record) remove_record();
    return end_after_verdict(s_player_writes_left, exit_status);
  }
  std::string record;
  for (const Line &l : lines) record += psx_shown_text(l.text) + "\n";
  // In the order the record written as the stop began holds them: cards, settings, then slots.
  write_unsaved_record(record + slots.lines, checks + slots.checks);
  // The final look, after every other write of the stop: a card whose write ended meanwhile was
  // written, and is not named (its record's check tells the next start so too).
  int said = slots.lines.empty() ? 0 : 1;
  for (const Line &l : lines) {
    std::string text = l.text;
    if (l.unsure && l.port >= 0) {
      // A write that has just left the disk counts, within what the record's write had.
      memcard_wait_write_under_way(l.port, psx_stop_deadline() + std::chrono::milliseconds(kPsxStopMarginMs));
      std::string path, reason;
      if (!memcard_unsaved(l.port, &path, &reason)) continue;
      if (!memcard_write_under_way(l.port, nullptr)) text = card_verdict_line(l.port, path, reason, false);
    }
    std::fprintf(stderr, "vantrel: %s\n", psx_shown_text(text).c_str());
    ++said;
  }
  if (!said) remove_record();
  end_after_verdict(said != 0 || s_player_writes_left, exit_status);
}


// glibc's on_exit, unlike atexit, hands the hook the status the program is ending with, which the
// verdict keeps when it has to end the process itself.
void shutdown_install_exit_verdict() {
  ::on_exit([](int status, void *) { exit_verdict(status); }, nullptr);
}
