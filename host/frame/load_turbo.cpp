// Load turbo, FMV skip and the audio hand-off of the host frame.
#include "host/frame/load_turbo.h"

#include <SDL.h>

#include "core/bios_hle.h"
#include "core/memory.h"
#include "debug/bus_hooks.h"
#include "core/frame_counter.h"
#include "devices/mdec/mdec.h"
#include "devices/pad.h"
#include "disc/cdrom.h"
#include "disc/cdrom_speed.h"
#include "host/audio/audio_out.h"
#include "host/startup/startup_settings.h"

uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;

namespace {

// The load run stops counting here; a run that got this far keeps the turbo on.
constexpr uint32_t LOAD_RUN_CAP = 0xFFFFF;
// A load must last this many frames before the turbo starts: short reads (a sound effect, a
// menu file) stay at real time.
constexpr uint32_t LOAD_RUN_BEFORE_TURBO = 3;
// Frames the FMV skip stays engaged after MDEC activity with XA audio playing.
constexpr int FMV_HOLD_WITH_XA = 4;
// The pad word with Start pressed (buttons are active low).
constexpr uint16_t PAD_START_PRESSED = 0xFFF7;

uint32_t s_load_run = 0;
int s_release_run = 0;
LoadTransitionEntry s_transitions[LOAD_TRANSITION_RING];
uint64_t s_transition_total = 0;
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;
int s_fmv_hold = 0;
uint64_t s_last_mdec_count = 0;
uint64_t (*s_decode_counter)() = nullptr;

uint64_t decode_count() { return s_decode_counter ? s_decode_counter() : mdec_get_decode_count(); }

void note_transition(int read, int load, int turbo) {
  if (read == s_prev_read && load == s_prev_load && turbo == s_prev_turbo) return;
  LoadTransitionEntry &e = s_transitions[s_transition_total % LOAD_TRANSITION_RING];
  e = LoadTransitionEntry{};
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.host_ms = static_cast<uint32_t>(SDL_GetTicks64());
  e.load_run = static_cast<uint16_t>(s_load_run > 0xFFFF ? 0xFFFF : s_load_run);
  e.read = static_cast<uint8_t>(read);
  e.load = static_cast<uint8_t>(load);
  e.turbo = static_cast<uint8_t>(turbo);
  s_transition_total++;
  s_prev_read = read;
  s_prev_load = load;
  s_prev_turbo = turbo;
}

int load_turbo(int netplay_active, int resim) {
  const int loading =
      fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active()) ? 1 : 0;
  int turbo = 0;
  if (!g_turbo_loads_enabled || netplay_active || resim) {
    s_load_run = 0;
    s_release_run = 0;
  } else if (loading) {
    const bool passed_cap = s_load_run > LOAD_RUN_CAP;
    if (!passed_cap) s_load_run++;
    if (s_load_run > LOAD_RUN_BEFORE_TURBO || passed_cap || s_release_run > 0) {
      turbo = 1;
      s_release_run = g_turbo_load_release_frames;
    }
  } else {
    s_load_run = 0;
    if (s_release_run > 0) {
      s_release_run--;
      turbo = 1;
    }
  }
  // The skipped BIOS boot runs at full speed until the game proper starts.
  if (psx_bios_hle_boot_skip_enabled() && !fntrace_is_game_started()) turbo = 1;
  note_transition(cdrom_data_read_active(), loading, turbo);
  return turbo;
}

int fmv_skip(int netplay_active, int resim) {
  if (!g_auto_skip_fmv || netplay_active || resim) return 0;
  const uint64_t count = decode_count();
  const bool changed = count != s_last_mdec_count;
  s_last_mdec_count = count;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool skip = false;
  if (changed && xa) {
    s_fmv_hold = FMV_HOLD_WITH_XA;
    skip = true;
  } else if (changed && g_fmv_skip_no_xa) {
    s_fmv_hold = g_fmv_skip_no_xa_hold;
    skip = s_fmv_hold > 0;
  } else if (s_fmv_hold > 0) {
    s_fmv_hold--;
    skip = s_fmv_hold > 0 && (xa || g_fmv_skip_no_xa);
  }
  if (!skip) return 0;
  if (g_fmv_skip_total_table) {
    // The game ends a movie once its end counter reaches the movie's total.
    const uint32_t movie = psx_read_byte(g_fmv_skip_movie_id);
    psx_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
  } else {
    sio_set_pad_state_slot(0, PAD_START_PRESSED);
  }
  return 1;
}

}  // namespace

uint64_t load_transition_total() { return s_transition_total; }

int load_transition_get(uint64_t n, LoadTransitionEntry *out) {
  if (!out || n >= s_transition_total || s_transition_total - n > LOAD_TRANSITION_RING) return 0;
  *out = s_transitions[n % LOAD_TRANSITION_RING];
  return 1;
}

int load_transition_fields(uint64_t n, uint32_t *frame, uint32_t *host_ms, uint32_t *load_run, uint32_t *read,
                           uint32_t *load, uint32_t *turbo) {
  LoadTransitionEntry e{};
  if (!load_transition_get(n, &e)) return 0;
  *frame = e.frame;
  *host_ms = e.host_ms;
  *load_run = e.load_run;
  *read = e.read;
  *load = e.load;
  *turbo = e.turbo;
  return 1;
}

HostLoadFrame host_load_turbo_step(int netplay_active, int resim) {
  HostLoadFrame f{};
  f.turbo = load_turbo(netplay_active, resim);
  f.fmv_skip = fmv_skip(netplay_active, resim);
  return f;
}

void host_load_audio_handoff(const HostLoadFrame &f, uint64_t frame) {
  host_audio_update(f.fmv_skip, f.turbo && g_turbo_audio_sink_enabled, frame);
}

void host_load_turbo_reset() {
  s_load_run = 0;
  s_release_run = 0;
  s_prev_read = s_prev_load = s_prev_turbo = -1;
  s_fmv_hold = 0;
  s_last_mdec_count = decode_count();
}

void host_load_turbo_set_decode_counter(uint64_t (*counter)()) { s_decode_counter = counter; }

void debug_get_fmv_config(int *auto_skip, uint32_t *total_table, uint32_t *movie_id, int *no_xa_hold,
                          const char **config_path) {
  if (auto_skip) *auto_skip = g_auto_skip_fmv;
  if (total_table) *total_table = g_fmv_skip_total_table;
  if (movie_id) *movie_id = g_fmv_skip_movie_id;
  if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
  if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}
