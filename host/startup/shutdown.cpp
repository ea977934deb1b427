// Shutdown sequence. The exit hooks registered at machine construction (game options, memory
// cards, crash trace) still run after it.
#include "host/startup/shutdown.h"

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
