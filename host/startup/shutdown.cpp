// Shutdown sequence. The exit hooks registered at machine construction (game options, memory
// cards, crash trace) still run after it.
#include "host/startup/shutdown.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/regular_file.h"
#include "core/stop_streams.h"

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
  startup_autocompile_shutdown();
  // The capture writer threads must finish before the capture file is written.
  startup_overlay_autocapture_shutdown();
  startup_overlay_capture_wait_pending();
  startup_overlay_capture_write_json();
  // Audio device, ring audio buffer and gamepad: each only when it exists (never headless).
  host_frame_shutdown();
  debug_server_shutdown();
}

// What the last run could not save, one line a card, in the debug output folder (the card folder
// may be the very folder that cannot be written).
static constexpr char kUnsavedCardsFile[] = "psx_unsaved_cards.txt";

std::string shutdown_take_unsaved_cards_notice() {
  char path[4096];
  if (!psx_report_file_path(kUnsavedCardsFile, path, sizeof path)) return "";
  std::vector<unsigned char> bytes;
  if (psx_read_regular_file(path, 16384, &bytes) != PsxFileStatus::Ok) return "";
  ::unlink(path);
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return "";
  std::string notice = "When the game last ended, ";
  for (char &c : text)
    if (c == '\n') c = ' ';
  return notice + text + ".";
}

void shutdown_exit_verdict() {
  bool unsaved = false;
  std::FILE *record = nullptr;
  for (int port = 0; port < 2; ++port) {
    std::string path, reason;
    if (!memcard_unsaved(port, &path, &reason)) continue;
    // One more try: the disk may have room again by now.
    memcard_flush(port);
    if (!memcard_unsaved(port, &path, &reason)) continue;
    char line[1200];
    std::snprintf(line, sizeof line,
                  "memory card %d was NOT written to %s (%s): the saves made in this run since its last "
                  "successful write are lost",
                  port + 1, path.c_str(), reason.c_str());
    std::fprintf(stderr, "vantrel: %s\n", line);
    // For the next start, which tells the player again (the launcher's notice line).
    if (!unsaved) record = psx_report_file_open(kUnsavedCardsFile, "wb");
    if (record) std::fprintf(record, "%s\n", line);
    unsaved = true;
  }
  if (record) std::fclose(record);
  if (!unsaved) return;
  std::fflush(nullptr);
  // _exit skips the exit hook that would hand this on to a socket.
  psx_stop_streams_drain();
  ::_exit(kExitSavesNotWritten);
}
