#pragma once
// Load-speed features of the CD-ROM controller: the speed divisor, the instant-read budget, warm
// routes (recorded Setloc sequences served at their own rate), read bursts, the load queries the
// host frame asks, and the boost that pulls far deadlines close after a state load.
#include "core/cpu_context.h"

// Sets the live divisor directly (1 native, n faster, 0 instant).
void cdrom_set_speed(int divisor);
// The game's divisor; it replaces the live one once the game proper starts.
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
// Instant-mode budget in sectors per 60 Hz frame, clamped to 1..4,096.
void cdrom_set_instant_rate(int budget);
int cdrom_get_instant_rate();
// The live divisor and the game's.
int cdrom_get_speed();
int cdrom_get_game_speed();

// Registers one warm route; invalid routes and a seventeenth route are ignored.
void cdrom_register_warm_route(i32 arm_lba, const i32 *lbas, u32 count, u32 rate);
void cdrom_warm_route_set_enabled(int enabled);
// Route statistics as JSON members without braces (truncated to size, always terminated).
void cdrom_warm_route_stats_json(char *buffer, int size);

struct CdromBurst {
  u32 first_frame;
  u32 last_frame;
  i64 start_ms;
  i64 last_ms;
  u32 sectors;
  i32 rate;
  i32 divisor;
};
constexpr int CDROM_BURST_RING = 128;
// Copies bursts newest first; returns how many.
int cdrom_get_bursts(CdromBurst *out, int capacity);
u32 cdrom_get_burst_total();

int cdrom_data_read_active();
int cdrom_fmv_stream_pending();
int cdrom_xa_stream_active();

// Post-load boost: 180 vblanks in which no controller deadline lies more than 4,096 cycles ahead.
int cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
