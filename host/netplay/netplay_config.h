#pragma once
// The netplay configuration record, its defaults and environment overrides, the pad-sample
// normaliser sent to peers, and the start-button diagnostics that compare the offline and
// online paths of the Start button.
#include "core/cpu_context.h"
// PsxNetPad, the 8-byte pad sample shared with the host frame.
#include "host/input/pad_sampling.h"

extern "C" {

struct NetplayConfig {
  i32 enabled;
  i32 slot;
  i32 slot_count;
  i32 local_player_count;
  i32 local_player_mask;
  i32 input_player;
  i32 input_delay;
  i32 prediction;
  i32 launcher;
  i32 force_turn;
  i32 transport;  // 0 unspecified, 1 ice, 2 lan
  i32 mode;       // 0 delay-based lockstep, 1 rollback
  u32 session_id;
  char bind_addr[64];
  char peer_addr[64];
};


void psx_netplay_config_defaults(NetplayConfig *cfg);
void psx_netplay_apply_env(NetplayConfig *cfg);
void psx_netplay_normalize_pad(PsxNetPad *pad);
void psx_netplay_release_pads();

// Copies text into a 64-byte address field, keeping at most 63 characters.
void psx_netplay_set_addr(char dst[64], const char *text);

int psx_start_bisect_enabled();
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();
void psx_start_bisect_log(const char *path, u32 sim_tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
int psx_start_consumer_enabled();
int psx_start_consumer_offline_frame();
void psx_start_consumer_note(int online, u32 sim_tick, u32 buttons);
}
