// Netplay configuration: defaults, then PSX_NETPLAY / PSX_NET_* overrides (the command line and
// the launcher come later, in start-up). The netplay layer of this build is the null one, so the
// diagnostics always report the offline mode.
#include "host/netplay/netplay_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/pad.h"
#include "host/frame/pacer.h"

extern "C" {

// Cuts the text to 63 bytes so that the terminator still fits in the 64-byte field: a 70-character
// address keeps its first 63. A null or empty text gives length 0, skips the copy and leaves an
// empty string. Bytes after the terminator keep their old contents.
void psx_netplay_set_addr(char dst[64], const char *text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > 63) n = 63;
  if (n) std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// The clearing comes first, so each field not set below starts at zero: netplay disabled, peer
// address empty, transport and mode 0. Run it before psx_netplay_apply_env, which writes only the
// fields whose variables are set and would otherwise have its values wiped.
void psx_netplay_config_defaults(NetplayConfig *cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof *cfg);
  cfg->slot_count = 2;
  cfg->input_player = -1;
  cfg->input_delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  psx_netplay_set_addr(cfg->bind_addr, "0.0.0.0:7777");
}

// Read once at start-up, at its step; not cached.
static const char *env_value(const char *name) {
  // A variable that is set but empty counts as unset, so it leaves the default in place instead of
  // being parsed as 0 or as an empty address.
  const char *v = std::getenv(name);
  return (v && v[0]) ? v : nullptr;
}

void psx_netplay_apply_env(NetplayConfig *cfg) {
  if (!cfg) return;
  const char *v;
  // Only the first character is tested, and only to switch on: "1" or "yes" enables, while "0"
  // leaves the field as it was and does not clear it. PSX_NET_FORCE_TURN works the same way.
  if ((v = env_value("PSX_NETPLAY")) && v[0] != '0') cfg->enabled = 1;
  // Parsing is decimal and stops at the first character that is not a digit, so "3x" gives 3 and
  // text with no leading number gives 0, which replaces the default.
  if ((v = env_value("PSX_NET_SLOT"))) cfg->slot = static_cast<i32>(std::strtol(v, nullptr, 10));
  if ((v = env_value("PSX_NET_SLOTS"))) cfg->slot_count = static_cast<i32>(std::strtol(v, nullptr, 10));
  if ((v = env_value("PSX_NET_INPUT_PLAYER"))) cfg->input_player = static_cast<i32>(std::strtol(v, nullptr, 10));
  if ((v = env_value("PSX_NET_DELAY"))) cfg->input_delay = static_cast<i32>(std::strtol(v, nullptr, 10));
  if ((v = env_value("PSX_NET_PREDICTION"))) cfg->prediction = static_cast<i32>(std::strtol(v, nullptr, 10));
  if ((v = env_value("PSX_NET_SESSION_ID"))) cfg->session_id = static_cast<u32>(std::strtoul(v, nullptr, 10));
  if ((v = env_value("PSX_NET_BIND"))) psx_netplay_set_addr(cfg->bind_addr, v);
  if ((v = env_value("PSX_NET_PEER"))) psx_netplay_set_addr(cfg->peer_addr, v);
  // The words match in all lower or all upper case only; with another spelling the transport keeps
  // the value it had. The mode words below match in lower case only.
  if ((v = env_value("PSX_NET_TRANSPORT"))) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
    else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
  }
  if ((v = env_value("PSX_NET_FORCE_TURN")) && v[0] != '0') cfg->force_turn = 1;
  if ((v = env_value("PSX_NET_MODE"))) {
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->mode = 1;
    else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->mode = 0;
  }
}

// Sticks rest within a few counts of centre; snapping that noise to 0x80 keeps both peers'
// inputs identical when nobody touches a stick.
static u8 stick_dead_zone(u8 v) { return (v >= 105 && v <= 151) ? 0x80 : v; }

// Marks the sample valid whatever it held before, then rewrites the sticks in place. With the
// limits at 105 and 151, a byte of 151 becomes 128 while 152 stays 152.
void psx_netplay_normalize_pad(PsxNetPad *pad) {
  if (!pad) return;
  pad->valid = 1;
  pad->lx = stick_dead_zone(pad->lx);
  pad->ly = stick_dead_zone(pad->ly);
  pad->rx = stick_dead_zone(pad->rx);
  pad->ry = stick_dead_zone(pad->ry);
  // A digital pad has no stick positions to report, so its four bytes are forced to centre even
  // where they lay outside the dead zone.
  if (pad->analog == 0) pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }


// ---- Start-button diagnostics: each switch is on only for the exact value "1". ---------------

static int exact_one_switch(int *cache, const char *name, const char *announce, bool flush) {
  // A negative cache means the environment has not been read yet. The first call stores 0 or 1, so
  // later changes to the variable go unseen and the announcement is printed at most once per
  // switch.
  if (*cache < 0) {
    const char *v = std::getenv(name);
    *cache = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    if (*cache && announce) {
      std::fputs(announce, stderr);
      if (flush) std::fflush(stderr);
    }
  }
  return *cache;
}

// These must start at -1: a 0 here would pass for a switch already read and found off.
static int s_bisect = -1, s_no_gc = -1, s_no_tiphold = -1, s_no_catchup = -1, s_no_replay = -1,
           s_spin = -1, s_consumer = -1;

int psx_start_bisect_enabled() {
  return exact_one_switch(&s_bisect, "PSX_START_BISECT",
                          "vantrel: start-bisect ON (PSX_START_BISECT=1 \xe2\x80\x94 every SDL/cap/stage/sio "
                          "Start sample; hold Start 1s offline + online; compare streams)\n",
                          true);
}
int psx_start_bisect_no_gc_update_in_admit() {
  return exact_one_switch(&s_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                          "vantrel: start-bisect NO GameControllerUpdate in admit spin\n", false);
}
int psx_start_bisect_no_tiphold_capture() {
  return exact_one_switch(&s_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                          "vantrel: start-bisect NO TipHold capture refresh\n", false);
}
int psx_start_bisect_no_catchup() {
  return exact_one_switch(&s_no_catchup, "PSX_START_BISECT_NO_CATCHUP",
                          "vantrel: start-bisect NO catch-up budget\n", false);
}
int psx_start_bisect_no_replay_produce() {
  return exact_one_switch(&s_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                          "vantrel: start-bisect NO Replay tip produce\n", false);
}
int psx_start_bisect_spin_log() { return exact_one_switch(&s_spin, "PSX_START_BISECT_SPIN", nullptr, false); }
int psx_start_consumer_enabled() {
  return exact_one_switch(&s_consumer, "PSX_START_CONSUMER",
                          "vantrel: start-consumer ON (PSX_START_CONSUMER=1 \xe2\x80\x94 per-sim Start bit at SIO "
                          "apply; hold Start offline + online; compare game-visible timelines)\n",
                          true);
}

static u32 s_bisect_lines = 0;
static u32 s_consumer_lines = 0;
static int s_consumer_frame = 0;
static bool s_consumer_noted = false;
static u32 s_consumer_last_tick = 0;
static int s_consumer_last_start = 0;

// A negative value stands for a reading that was not taken and prints as "na". The callers'
// 16-byte buffers hold the ten digits of the largest 32-bit int with its terminator.
static void value_text(char *buf, std::size_t size, int v) {
  if (v < 0) std::snprintf(buf, size, "na");
  else std::snprintf(buf, size, "%d", v);
}

void psx_start_bisect_log(const char *path, u32 sim_tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
  if (!psx_start_bisect_enabled()) return;
  char a[16], b[16], c[16], d[16];
  value_text(a, sizeof a, sdl);
  value_text(b, sizeof b, cap);
  value_text(c, sizeof c, deb);
  value_text(d, sizeof d, sio);
  // Counted after the switch test, so the n= numbers run from 1 without gaps over the printed
  // lines.
  ++s_bisect_lines;
  std::fprintf(stderr,
               "vantrel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
               "latch=%d tip_hold=%d resim=%d\n",
               s_bisect_lines, "offline", path ? path : "?", static_cast<u32>(psx_host_mono_ms()), sim_tick, a, b, c, d,
               latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
  std::fflush(stderr);
}

// Counting starts at 1, so a return of 0 tells the caller that the switch is off; the count does
// not move while it is off.
int psx_start_consumer_offline_frame() {
  if (!psx_start_consumer_enabled()) return 0;
  return ++s_consumer_frame;
}

void psx_start_consumer_note(int online, u32 sim_tick, u32 buttons) {
  if (!psx_start_consumer_enabled() || online) return;
  const int start = (buttons & 0x0008u) == 0 ? 1 : 0;  // active-low Start bit
  // Drops a repeat of the last printed sample: same tick, same Start state. A change of Start
  // within one tick is still printed, and so is an unchanged Start on a new tick. The noted flag
  // lets the first sample through even at tick 0 with Start released, which equals the initial
  // values.
  if (s_consumer_noted && s_consumer_last_tick == sim_tick && s_consumer_last_start == start) return;
  const char *edge = "-";
  // The arrow points down for a press and up for a release. For example, 0xFFFF followed by 0xFFF7
  // clears bit 3, so start goes from 0 to 1 and the down arrow is printed. The first sample has
  // nothing to compare with and keeps "-".
  if (s_consumer_noted && start != s_consumer_last_start) edge = start ? "\xe2\x86\x93" : "\xe2\x86\x91";
  ++s_consumer_lines;
  std::fprintf(stderr,
               "vantrel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               s_consumer_lines, "offline", sim_tick, 0, start, edge, buttons & 0xFFFFu, static_cast<u32>(psx_host_mono_ms()), 0);
  std::fflush(stderr);
  s_consumer_noted = true;
  s_consumer_last_tick = sim_tick;
  s_consumer_last_start = start;
}
}
