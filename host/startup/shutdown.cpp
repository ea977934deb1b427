// Shutdown sequence. The exit hooks registered at machine construction (game options, memory
// cards, crash trace) still run after it.
#include "host/startup/shutdown.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
#include "core/stop_deadline.h"
#include "core/stop_streams.h"
#include "core/write_worker.h"

#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "host/frame/frame_events.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/startup_neighbours.h"
#include "state/savestate_config.h"

void shutdown_wait_for_player_writes() {
  if (std::string left; !psx_write_worker_wait_until_stop_deadline(&left))
    std::fprintf(stderr, "vantrel: not written as the game ended: %s (the folder did not answer)\n", left.c_str());
}

void shutdown_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  // Every road into the stop has begun it by now; one that has not gets its clock here.
  psx_stop_deadline_start();
  shutdown_record_unsaved_cards_early();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  shutdown_wait_for_player_writes();
  startup_autocompile_shutdown();
  // The capture writer threads must finish before the capture file is written; all of it within
  // the stop's time, as every other write of the stop.
  const bool captured = psx_stop_run_bounded([] {
    startup_overlay_autocapture_shutdown();
    startup_overlay_capture_wait_pending();
    startup_overlay_capture_write_json();
  });
  if (!captured) {
    std::fprintf(stderr, "vantrel: the overlay capture file was NOT written: %s\n",
                 psx_stop_write_unfinished_reason().c_str());
    std::fflush(stderr);
  }
  // Audio device, ring audio buffer and gamepad: each only when it exists (never headless).
  host_frame_shutdown();
  debug_server_shutdown();
}

// What the last run could not save, one line a file (a memory card, the game options, the
// settings), in the debug output folder (the card folder may be the very folder that cannot be
// written). Each line is the message as shown text, so that a path holding a line break stays on
// its line and reads back as it was; a record from before has no first line naming its form and
// holds the messages as they were. The first line is kept as the older program wrote it, so that
// either reads the other's record.
static constexpr char kUnsavedCardsFile[] = "psx_unsaved_cards.txt";
static constexpr char kUnsavedCardsForm[] = "# psx_unsaved_cards 2: one card a line, as shown text";
// Beside it, for a card the stop could not confirm as written: the digest of the card's newest
// image (the game no longer changed it once the stop began), the card file, the record's line and
// the line to say instead when the file does not hold that image, tab-separated, each as shown
// text (which holds no tab). The next start looks at the card file itself: one that holds the
// image was written, and nothing is said of it. A program that knows no such file shows the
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
  // Two cards and the options, each named by a path that may be shown four bytes to a byte.
  if (psx_read_regular_file(path, 64 * 1024, &bytes) != PsxFileStatus::Ok) return false;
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
        shown = memcard_file_digest(c.card.c_str()) == c.digest ? "" : c.lost_line;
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

// The record written as the stop begins, while the stop's other writes run.
static std::shared_ptr<PsxStopJob> s_early_record;

void shutdown_record_unsaved_cards_early() {
  static bool once = false;
  if (once) return;
  once = true;
  RecordPaths paths;
  if (!record_paths(&paths)) return;
  std::string lines, checks;
  for (int port = 0; port < 2; ++port) {
    std::string path, digest;
    if (!memcard_unsaved(port, &path, nullptr) || !memcard_unsaved_digest(port, &digest)) continue;
    const std::string card = "memory card " + std::to_string(port + 1);
    const std::string why = " (the program ended before its write was confirmed)";
    const std::string unsure = card + " was not confirmed written to " + path + why +
                               ": the saves made in this run may not be on it";
    const std::string lost =
        card + " was NOT written to " + path + why + ": the saves made in this run since its last successful write are lost";
    lines += psx_shown_text(unsure) + "\n";
    checks += check_line(digest, path, unsure, lost);
  }
  if (lines.empty()) return;
  s_early_record = psx_stop_job_start([paths, lines, checks] { write_record_files(paths, lines, checks); });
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

// Every card reached its file after all: the record (the one written as the stop began, or the
// verdict's) goes, so that it tells the next start nothing (were it left, its checks would find the
// cards written).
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

// Ends the process once the verdict is out: at once when something was lost, or when a write of
// the stop is still under way on its thread (the statics' destructors must not run under it), else
// through the usual exit. status is what the program was ending with when nothing was lost.
static void end_after_verdict(bool lost, int status) {
  if (lost) status = kExitSavesNotWritten;
  else if (psx_stop_jobs_unfinished() == 0 && psx_write_worker_unfinished() == 0) return;
  std::fflush(nullptr);
  // _exit skips the exit hook that would hand this on to a socket.
  psx_stop_streams_drain();
  ::_exit(status);
}

// exit_status: the status exit() was given, or main returned.
static void exit_verdict(int exit_status) {
  // The last tries of the cards, and the waits for writes still under way: until the stop's
  // deadline, which the stop's earlier waits share (they may have used it up).
  psx_stop_deadline_start();
  memcard_flush_all();
  struct Line {
    int port;  // -1: the game options
    std::string text;
    bool unsure;  // the card's write was still under way
  };
  std::vector<Line> lines;
  std::string checks;
  for (int port = 0; port < 2; ++port) {
    std::string path, reason, digest;
    if (!memcard_unsaved(port, &path, &reason)) continue;
    const std::string card = "memory card " + std::to_string(port + 1);
    const std::string lost = card + " was NOT written to " + path + " (" + reason +
                             "): the saves made in this run since its last successful write are lost";
    if (!memcard_write_under_way(port, &digest)) {
      lines.push_back({port, lost, false});
      continue;
    }
    const std::string unsure = card + " was not confirmed written to " + path + " (" + reason +
                               "): the saves made in this run may not be on it";
    lines.push_back({port, unsure, true});
    checks += check_line(digest, path, unsure, lost);
  }
  std::string path, reason;
  if (game_options_unsaved(&path, &reason))
    lines.push_back({-1, "the game options were NOT written to " + path + " (" + reason +
                             "): the options chosen in this run are lost",
                     false});
  if (VantrelV4::user_settings_unsaved(&path, &reason))
    lines.push_back({-1, "the settings were NOT written to " + path + " (" + reason +
                             "): the changes made in the settings menu are lost",
                     false});
  if (lines.empty()) {
    if (s_early_record) remove_record();
    return end_after_verdict(false, exit_status);
  }
  std::string record;
  for (const Line &l : lines) record += psx_shown_text(l.text) + "\n";
  write_unsaved_record(record, checks);
  // The final look, after every other write of the stop: a card whose write ended meanwhile was
  // written, and is not named (its record's check tells the next start so too).
  int said = 0;
  for (const Line &l : lines) {
    std::string text = l.text;
    if (l.unsure) {
      // A write that has just left the disk counts, within what the record's write had.
      memcard_wait_write_under_way(l.port, psx_stop_deadline() + std::chrono::milliseconds(kPsxStopMarginMs));
      std::string path, reason;
      if (!memcard_unsaved(l.port, &path, &reason)) continue;
      if (!memcard_write_under_way(l.port, nullptr))
        text = "memory card " + std::to_string(l.port + 1) + " was NOT written to " + path + " (" + reason +
               "): the saves made in this run since its last successful write are lost";
    }
    std::fprintf(stderr, "vantrel: %s\n", psx_shown_text(text).c_str());
    ++said;
  }
  if (!said) remove_record();
  end_after_verdict(said != 0, exit_status);
}


// glibc's on_exit, unlike atexit, hands the hook the status the program is ending with, which the
// verdict keeps when it has to end the process itself.
void shutdown_install_exit_verdict() {
  ::on_exit([](int status, void *) { exit_verdict(status); }, nullptr);
}
