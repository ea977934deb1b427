// Load-speed features of the CD-ROM controller. Every sector still arrives with its own
// data-ready interrupt and in order; only the time between sectors shrinks. XA audio and CD-DA
// always run at the drive's own pace (the stream code decides that before asking here).
#include "disc/cdrom_speed.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "devices/dma.h"
#include "disc/cdrom_internal.h"

namespace {

using namespace cdrom_internal;

constexpr int WARM_ROUTE_MAX = 16;
constexpr u32 WARM_ROUTE_MAX_ENTRIES = 64;
constexpr i32 RATE_MAX = 4096;
// A load counts as running for this many frames after its last sector.
constexpr u32 BURST_GAP_FRAMES = 30;
constexpr int BOOST_VBLANKS = 180;
constexpr u64 BOOST_DELAY_CAP = 4096;

struct WarmRoute {
  i32 arm_lba;
  i32 lbas[WARM_ROUTE_MAX_ENTRIES];
  u32 count;
  u32 rate;
};

WarmRoute s_warm_routes[WARM_ROUTE_MAX];
u32 s_warm_routes_count = 0;
u32 s_warm_route_configured = 0, s_warm_route_enabled = 0, s_warm_route_armed = 0;
i32 s_warm_route_armed_lba = -1;
u32 s_warm_route_active = 0;
i32 s_warm_route_active_index = -1;
u32 s_warm_route_next = 0;
i32 s_warm_route_last_lba = -1;
u64 s_warm_route_matches = 0, s_warm_route_mismatches = 0, s_warm_route_sectors = 0,
    s_warm_route_consumer_waits = 0, s_warm_route_consumer_wait_cycles = 0;

CdromBurst s_bursts[CDROM_BURST_RING];
u32 s_burst_count = 0;

int s_savestate_cd_boost_vblanks = 0;

i32 clamp_rate(i64 v) { return v < 1 ? 1 : (v > RATE_MAX ? RATE_MAX : static_cast<i32>(v)); }

bool active_index_valid() {
  return s_warm_route_active_index >= 0 && static_cast<u32>(s_warm_route_active_index) < s_warm_routes_count;
}

void reset_run_state() {
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
}

i64 monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

u32 frame_now() { return static_cast<u32>(s_frame_count); }

// The three deadlines a post-load boost pulls in; returns nothing, prints only when asked.
void clamp_deadlines(bool probe) {
  const u64 now = psx_cycle_count;
  if (pending.active && pending.due > now + BOOST_DELAY_CAP) {
    const u64 d = pending.due - now;
    if (probe)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.kind,
                   static_cast<int>(d > 0x7FFFFFFFu ? 0x7FFFFFFFu : d), static_cast<int>(BOOST_DELAY_CAP));
    pending.due = now + BOOST_DELAY_CAP;
  }
  if (reading && !xa_stream_active && read_delay > static_cast<i32>(BOOST_DELAY_CAP)) {
    if (probe)
      std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay,
                   static_cast<int>(BOOST_DELAY_CAP));
    read_delay = static_cast<i32>(BOOST_DELAY_CAP);
    s_cd_timing_next_due = now + BOOST_DELAY_CAP;
  }
  if (cdrom_irq_present_due > now + BOOST_DELAY_CAP) cdrom_irq_present_due = now + BOOST_DELAY_CAP;
}

}  // namespace

namespace cdrom_internal {

int cdrom_warm_route_active() { return s_warm_route_active ? 1 : 0; }
int cdrom_warm_route_index_valid() { return active_index_valid() ? 1 : 0; }
i32 cdrom_warm_route_rate() {
  return active_index_valid() ? static_cast<i32>(s_warm_routes[s_warm_route_active_index].rate)
                              : g_instant_max_per_frame;
}

// A controller reset forgets every route; the host registers them again afterwards.
void cdrom_warm_route_reset() {
  std::memset(s_warm_routes, 0, sizeof s_warm_routes);
  s_warm_routes_count = 0;
  s_warm_route_configured = 0;
  s_warm_route_enabled = 0;
  reset_run_state();
}

void cdrom_warm_route_on_setloc(i32 x) {
  if (!s_warm_route_configured || !s_warm_route_enabled) return;
  for (u32 i = 0; i < s_warm_routes_count; ++i) {
    if (s_warm_routes[i].arm_lba != x) continue;
    reset_run_state();
    s_warm_route_armed = 1;
    s_warm_route_armed_lba = x;
    s_warm_route_last_lba = x;
    return;
  }
  if (s_warm_route_active) {
    if (x == s_warm_route_last_lba) return;
    if (active_index_valid()) {
      const WarmRoute &r = s_warm_routes[s_warm_route_active_index];
      if (s_warm_route_next < r.count && x == r.lbas[s_warm_route_next]) {
        s_warm_route_last_lba = x;
        s_warm_route_next++;
        return;
      }
    }
    s_warm_route_mismatches++;
    reset_run_state();
    return;
  }
  if (s_warm_route_armed) {
    for (u32 i = 0; i < s_warm_routes_count; ++i) {
      const WarmRoute &r = s_warm_routes[i];
      if (r.arm_lba != s_warm_route_armed_lba || r.lbas[0] != x) continue;
      s_warm_route_matches++;
      s_warm_route_armed = 0;
      s_warm_route_armed_lba = -1;
      s_warm_route_active = 1;
      s_warm_route_active_index = static_cast<i32>(i);
      s_warm_route_next = 1;
      s_warm_route_last_lba = x;
      return;
    }
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
  }
}

void cdrom_warm_route_note_wait(u32 cycles) {
  s_warm_route_consumer_waits++;
  s_warm_route_consumer_wait_cycles += cycles;
}

// Called for every sector that enters the ring.
void cdrom_note_sector_burst() {
  if (s_warm_route_active) s_warm_route_sectors++;
  const i64 now = monotonic_ms();
  const u32 f = frame_now();
  CdromBurst *b = nullptr;
  if (s_burst_count > 0) {
    CdromBurst &last = s_bursts[(s_burst_count - 1) % CDROM_BURST_RING];
    if (last.last_frame + BURST_GAP_FRAMES >= f) b = &last;
  }
  if (!b) {
    b = &s_bursts[s_burst_count % CDROM_BURST_RING];
    *b = CdromBurst{};
    b->first_frame = f;
    b->start_ms = now;
    s_burst_count++;
  }
  b->sectors++;
  b->last_frame = f;
  b->last_ms = now;
  if (s_warm_route_active) {
    b->rate = cdrom_warm_route_rate();
    b->divisor = 0;
  } else {
    b->rate = g_instant_max_per_frame;
    b->divisor = g_disc_speed_divisor;
  }
}

}  // namespace cdrom_internal

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int budget) { g_instant_max_per_frame = clamp_rate(budget); }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }
int cdrom_get_speed() { return g_disc_speed_divisor; }
int cdrom_get_game_speed() { return g_game_divisor; }

void cdrom_register_warm_route(i32 arm_lba, const i32 *lbas, u32 count, u32 rate) {
  if (count < 1 || count > WARM_ROUTE_MAX_ENTRIES || !lbas || arm_lba < 0 ||
      s_warm_routes_count >= static_cast<u32>(WARM_ROUTE_MAX))
    return;
  WarmRoute &r = s_warm_routes[s_warm_routes_count++];
  r = WarmRoute{};
  r.arm_lba = arm_lba;
  std::memcpy(r.lbas, lbas, count * sizeof(i32));
  r.count = count;
  r.rate = static_cast<u32>(clamp_rate(rate));
  s_warm_route_configured = 1;
  s_warm_route_enabled = 1;
  reset_run_state();
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_warm_route_enabled = enabled != 0 ? 1 : 0;
  if (!s_warm_route_enabled) reset_run_state();
}

void cdrom_warm_route_stats_json(char *buffer, int size) {
  if (!buffer || size <= 0) return;
  const bool active = s_warm_route_active && s_warm_route_active_index >= 0;
  i64 arm = -1, entries = 0, rate = 0;
  const WarmRoute *r = nullptr;
  if (s_warm_route_active && active_index_valid())
    r = &s_warm_routes[s_warm_route_active_index];
  else if (!s_warm_route_active && s_warm_routes_count > 0)
    r = &s_warm_routes[0];
  if (r) {
    arm = r->arm_lba;
    entries = r->count;
    rate = r->rate;
  }
  std::snprintf(buffer, static_cast<size_t>(size),
                "\"configured\":%u,\"enabled\":%u,\"armed\":%u,\"active\":%u,\"routes\":%u,\"active_route\":%d,"
                "\"arm_lba\":%" PRId64 ",\"route_entries\":%" PRId64 ",\"rate\":%" PRId64
                ",\"next_entry\":%u,\"matches\":%" PRIu64 ",\"mismatches\":%" PRIu64 ",\"sectors\":%" PRIu64
                ",\"consumer_waits\":%" PRIu64 ",\"consumer_wait_cycles\":%" PRIu64,
                s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
                s_warm_routes_count, active ? s_warm_route_active_index : -1, arm, entries, rate, s_warm_route_next,
                s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
                s_warm_route_consumer_wait_cycles);
}

int cdrom_get_bursts(CdromBurst *out, int capacity) {
  if (!out || capacity <= 0) return 0;
  int n = 0;
  for (u32 k = 0; k < s_burst_count && k < static_cast<u32>(CDROM_BURST_RING) && n < capacity; ++k)
    out[n++] = s_bursts[(s_burst_count - 1 - k) % CDROM_BURST_RING];
  return n;
}

u32 cdrom_get_burst_total() { return s_burst_count; }

int cdrom_load_in_progress() {
  if (xa_stream_active) return 0;
  if (reading) return 1;
  if (s_burst_count == 0) return 0;
  const CdromBurst &last = s_bursts[(s_burst_count - 1) % CDROM_BURST_RING];
  return last.last_frame + BURST_GAP_FRAMES >= frame_now() ? 1 : 0;
}

int cdrom_data_read_active() { return reading && !xa_stream_active ? 1 : 0; }
int cdrom_fmv_stream_pending() {
  return xa_stream_active || (reading && (mode_reg & (MODE_WHOLE_SECTOR | MODE_XA_ADPCM | MODE_XA_FILTER))) ? 1 : 0;
}
int cdrom_xa_stream_active() { return xa_stream_active ? 1 : 0; }

int cdrom_accelerate_after_savestate() {
  const char *v = psx_env_get("PSX_POST_LOAD_PROBE");
  const bool probe = v && v[0] == '1';
  s_savestate_cd_boost_vblanks = BOOST_VBLANKS;
  clamp_deadlines(probe);
  if (probe)
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", BOOST_VBLANKS,
                 static_cast<int>(BOOST_DELAY_CAP));
  return 1;
}

void cdrom_savestate_boost_vblank() {
  if (s_savestate_cd_boost_vblanks <= 0) return;
  clamp_deadlines(false);
  s_savestate_cd_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active() {
  if (s_savestate_cd_boost_vblanks <= 0) return 0;
  if (pending.active && pending.due > psx_cycle_count) return 1;
  return reading && !xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }
