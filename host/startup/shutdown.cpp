// Shutdown sequence. The exit hooks registered at machine construction (game options, memory
// cards, crash trace) still run after it.
#include "host/startup/shutdown.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
#include "core/stop_streams.h"
#include "core/write_worker.h"

#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "host/frame/frame_events.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/startup_neighbours.h"
#include "state/savestate_config.h"

void shutdown_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  if (std::string left; !psx_write_worker_wait_until_stop_deadline(&left))
    std::fprintf(stderr, "vantrel: not written as the game ended: %s (the folder did not answer)\n", left.c_str());
  startup_autocompile_shutdown();
  // The capture writer threads must finish before the capture file is written.
  startup_overlay_autocapture_shutdown();
  startup_overlay_capture_wait_pending();
  startup_overlay_capture_write_json();
  // Audio device, ring audio buffer and gamepad: each only when it exists (never headless).
  host_frame_shutdown();
  debug_server_shutdown();
}

// What the last run could not save, one line a file (a memory card, the game options), in the
// debug output folder (the card folder may be the very folder that cannot be written). Each line
// is the message as shown text, so that a path holding a line break stays on its line and reads
// back as it was; a record from before has no first line naming its form and holds the messages
// as they were. The first line is kept as the older program wrote it, so that either reads the
// other's record.
static constexpr char kUnsavedCardsFile[] = "psx_unsaved_cards.txt";
static constexpr char kUnsavedCardsForm[] = "# psx_unsaved_cards 2: one card a line, as shown text";

std::string shutdown_take_unsaved_cards_notice() {
  char path[4096];
  if (!psx_report_file_path(kUnsavedCardsFile, path, sizeof path)) return "";
  std::vector<unsigned char> bytes;
  // Two cards and the options, each named by a path that may be shown four bytes to a byte.
  if (psx_read_regular_file(path, 64 * 1024, &bytes) != PsxFileStatus::Ok) return "";
  ::unlink(path);
  std::string text(bytes.begin(), bytes.end());
  std::string said;
  if (text.compare(0, std::strlen(kUnsavedCardsForm), kUnsavedCardsForm) == 0 &&
      (text.size() == std::strlen(kUnsavedCardsForm) || text[std::strlen(kUnsavedCardsForm)] == '\n')) {
    for (std::size_t start = std::strlen(kUnsavedCardsForm) + 1; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (end > start) {
        if (!said.empty()) said += ' ';
        said += psx_unshown_text(std::string_view(text).substr(start, end - start));
      }
      start = end + 1;
    }
  } else {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char &c : text)
      if (c == '\n') c = ' ';
    said = text;
  }
  if (said.empty()) return "";
  return "When the game last ended, " + said + ".";
}

// Written whole or not at all: a record cut short by a full disk would tell the next start less
// than was lost, or nothing.
static void write_unsaved_record(const std::string &lines) {
  char path[4096];
  if (!psx_report_file_path(kUnsavedCardsFile, path, sizeof path)) {
    std::fprintf(stderr, "vantrel: the record for the next start (%s) could not be written: no debug output folder\n",
                 kUnsavedCardsFile);
    return;
  }
  std::string why;
  if (!psx_write_file_atomic(path, std::string(kUnsavedCardsForm) + "\n" + lines, &why))
    std::fprintf(stderr, "vantrel: the record for the next start could not be written to %s: %s\n",
                 psx_shown_text(path).c_str(), psx_shown_text(why).c_str());
}

void shutdown_exit_verdict() {
  std::string record;
  const auto lost = [&](const std::string &line) {
    const std::string shown = psx_shown_text(line);
    std::fprintf(stderr, "vantrel: %s\n", shown.c_str());
    // For the next start, which tells the player again (the launcher's notice line).
    record += shown + "\n";
  };
  for (int port = 0; port < 2; ++port) {
    // One more try, and the wait for a write still under way: a card counts as saved only once
    // a write of its newest image has succeeded.
    memcard_flush(port);
    std::string path, reason;
    if (!memcard_unsaved(port, &path, &reason)) continue;
    lost("memory card " + std::to_string(port + 1) + " was NOT written to " + path + " (" + reason +
         "): the saves made in this run since its last successful write are lost");
  }
  std::string path, reason;
  if (game_options_unsaved(&path, &reason))
    lost("the game options were NOT written to " + path + " (" + reason + "): the options chosen in this run are lost");
  if (VantrelV4::user_settings_unsaved(&path, &reason))
    lost("the settings were NOT written to " + path + " (" + reason + "): the changes made in the settings menu are lost");
  if (record.empty()) return;
  write_unsaved_record(record);
  std::fflush(nullptr);
  // _exit skips the exit hook that would hand this on to a socket.
  psx_stop_streams_drain();
  ::_exit(kExitSavesNotWritten);
}
