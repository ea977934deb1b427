#pragma once
// The replay self-check: every few hundred frames a raw snapshot is taken, a short span of pad
// input is recorded with per-frame digests, and the span is replayed from the snapshot several
// times; the digests must match frame by frame.
#include "core/cpu_context.h"
#include "state/core_polls.h"
#include "state/savestate_config.h"

struct SelfcheckSettings {
  u32 interval;
  u32 span;
  int fault;
  u32 prime;
  int mash;
  u32 mash_rate;
  u32 mash_seed;
};
// Reads the PSX_RB_SELFCHECK family as initialisation does (for start-up and tests).
SelfcheckSettings psx_selfcheck_read_settings();

void psx_selfcheck_note_pad(int port, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog);
int psx_selfcheck_mash_override(u16 *out_word);
void psx_selfcheck_finish_frame(int multitap_missing);
void psx_selfcheck_flush_load();
int psx_selfcheck_phase();
// While a window is open (snapshot pending through replaying) presents may wait.
int psx_selfcheck_defer_present();
// While recording or replaying the machine re-simulates and live input must not reach it.
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
// While replaying (or about to), the pads take the recorded input instead of live input.
int psx_selfcheck_replay_input();
void psx_selfcheck_counts(u32 *passed, u32 *failed);
// Back to off with nothing kept (tests).
void psx_selfcheck_reset_for_tests();
