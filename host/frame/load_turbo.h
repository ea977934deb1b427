#pragma once
// Steps 10 to 12 of the host frame: the load turbo (disc loads run faster than real time once a
// load has lasted a few frames), the load-transition ring, the automatic FMV skip, and the hand-off
// of this frame's SPU output to the device, the turbo sink or nowhere.
#include <cstdint>

// One record of the load-transition ring: 16 bytes, little-endian.
struct LoadTransitionEntry {
  uint32_t frame;
  uint32_t host_ms;
  uint16_t load_run;
  uint8_t read;
  uint8_t load;
  uint8_t turbo;
  uint8_t reserved[3];
};
static_assert(sizeof(LoadTransitionEntry) == 16, "load transitions are 16 bytes");
constexpr int LOAD_TRANSITION_RING = 512;
uint64_t load_transition_total();
int load_transition_get(uint64_t n, LoadTransitionEntry *out);
// The same entry field by field (for the debug server's table).
int load_transition_fields(uint64_t n, uint32_t *frame, uint32_t *host_ms, uint32_t *load_run, uint32_t *read,
                           uint32_t *load, uint32_t *turbo);

// Settings (start-up, settings, mods, debug server).
extern int g_turbo_loads_enabled;
extern int g_turbo_load_release_frames;
extern uint32_t g_fmv_skip_total_table;  // guest address of the per-movie end counters, 0 none
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie id byte, 0 none
extern uint16_t g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;

// The FMV skip configuration as the debug server reports it; each non-null output is filled.
// The path is the active game configuration's, "(null)" when there is none.
void debug_get_fmv_config(int *auto_skip, uint32_t *total_table, uint32_t *movie_id, int *no_xa_hold,
                          const char **config_path);

struct HostLoadFrame {
  int turbo;
  int fmv_skip;
};

// Steps 10 and 11: whether this frame runs in turbo and whether it skips an FMV. `resim` is set
// while netplay or the self-check re-simulates.
HostLoadFrame host_load_turbo_step(int netplay_active, int resim);
// Step 12: the audio update with this frame's mute and sink requests.
void host_load_audio_handoff(const HostLoadFrame &f, uint64_t frame);
// Test seam: where the MDEC decode count is read from (null restores the device).
void host_load_turbo_set_decode_counter(uint64_t (*counter)());
// Forgets the load run, the release run, the FMV hold and the noted transition values.
void host_load_turbo_reset();
