// The replay self-check: snapshot, record SPAN frames of pads and digests, then reload and replay
// them (warm-up passes first, then three counted ones) and compare the digests frame by frame.
#include "state/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/threads.h"

#include "devices/pad.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "core/machine_hooks.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/state_digest.h"

namespace {

constexpr int PORTS = 8;
constexpr u32 FIRST_WINDOW = 900;
// Frames a window may wait for a safe point, to save or to reload, before it is given up. The test
// is "boundary > deadline", so a wait that starts at boundary 900 has deadline 910 and is aborted
// when the count reaches 911.
constexpr u32 DEADLINE = 10;
// The order of the parts is shared by kPartNames, the value list in take_digests() and the bare
// indexes used for the log lines (0 cpu, 1 clk, 3 ram, 5 av, 7 cd, 13 sioT). A new part goes into
// both lists at the same place: one missing from the value list would still compile, and would
// compare as zero on both sides.
constexpr int PARTS = 14;
// PSX_RB_SELFCHECK_FAULT=2 puts the devices this many cycles behind the CPU after every reload:
// the lag a state taken between two device catch-ups would carry.
constexpr int FAULT_RESTORE_DRIFT = 2;
constexpr u64 INJECTED_DRIFT_CYCLES = 1376;
constexpr const char *kPartNames[PARTS] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux",
                                           "cd",  "spad", "dma", "sioR", "sioP", "sioM", "sioT"};

struct Pad {
  u16 buttons;
  u8 lx, ly, rx, ry;
  u8 analog;
  // Set when the port was noted during the frame. The staged pads are zeroed after each frame, so
  // a port nobody reported stays 0 here and the replay leaves it alone.
  u8 valid;
};

struct Digests {
  u32 part[PARTS];
  u32 core;
};

struct Frame {
  Pad pads[PORTS];
  Digests dig;
};

// Holds more than a recorded Frame does, because the registers, pc and clock of the earlier replay
// are printed beside the current ones when two replays part.
struct ReplayFrame {
  Digests dig;
  u32 gpr[32];
  u32 pc;
  u64 cycles;
  u32 csv;
};

// The window's snapshot. Its block stays allocated from one window to the next, so that taking
// a snapshot writes into memory that is already there.
class SnapBlock {
 public:
  SnapBlock() = default;
  SnapBlock(const SnapBlock &) = delete;
  SnapBlock &operator=(const SnapBlock &) = delete;
  // Swapping makes "s = State{}" release the old block: it moves into the temporary State, whose
  // destructor frees it at the end of the statement.
  SnapBlock &operator=(SnapBlock &&o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  // The block is owned here and goes back through free(), so whatever fills block() has to
  // allocate it with the malloc family.
  ~SnapBlock() { std::free(b_.data); }
  bool empty() const { return b_.size == 0; }
  const u8 *data() const { return b_.data; }
  std::size_t size() const { return b_.size; }
  void clear() { b_.size = 0; }
  BootStateBlock *block() { return &b_; }

 private:
  BootStateBlock b_{};
};

// A window runs ARMED, SNAP_PENDING, RECORDING, then RELOAD_PENDING and REPLAYING once per pass,
// and back to ARMED after the verdict or an abort. psx_selfcheck_finish_frame() moves it along at
// frame ends, while psx_selfcheck_poll() and psx_selfcheck_flush_load() do the saving and
// reloading. The numeric order matters: the query functions further down test ranges with >= and
// <, so a new phase must be put where those tests still hold.
enum Phase { OFF = 0, ARMED = 1, SNAP_PENDING = 2, RECORDING = 3, RELOAD_PENDING = 4, REPLAYING = 5 };

struct State {
  SelfcheckSettings cfg{};
  int phase = OFF;
  PsxCpuContext *ctx = nullptr;
  u32 bios = 0, entry = 0;
  // Frames finished since init. Windows, deadlines and the index into the recorded frames are all
  // measured with it, and a reload does not turn it back.
  u32 boundary = 0;
  u32 next_window = FIRST_WINDOW;
  u32 window = 0;
  u32 deadline = 0;
  SnapBlock snap;
  u32 snap_boundary = 0;
  u32 snap_csv = 0;
  Pad staged[PORTS]{};
  std::vector<Frame> recorded;
  std::vector<ReplayFrame> kept;
  u32 replay_index = 0;
  u32 pass = 0;
  u32 prime_left = 0;
  int warming = 0;
  // Three separate counts of differing frames: drift is replay 1 against the recording, cold is
  // replay 2 against replay 1, warm is replay 3 against replay 2. Each *_first is the index of the
  // first such frame, and the parts string describes that frame alone.
  u32 drift = 0, drift_first = 0;
  std::string drift_parts;
  u32 cold = 0, cold_first = 0;
  u32 warm = 0, warm_first = 0;
  std::string warm_parts;
  u32 passed = 0, failed = 0;
  ReplayFrame post_load{};
  int load_after_present = 0;
  u32 reload_boundary = 0;  // the boundary at which the reload was set up
  u32 user_ops_at_snap = 0;  // slot saves and loads finished when the snapshot was taken
  u32 rewinds_at_snap = 0;   // rewind points loaded by then
  u32 rng = 1;
  // A cleared bit is a pressed button, so 0xFFFF means nothing is held.
  u16 mash_word = 0xFFFF;
  u32 mash_hold = 0;
  // The boundary for which the mash word was last drawn. It starts at a value the count does not
  // begin with, so that the very first frame at boundary 0 gets a draw too.
  u32 mash_latched = 0xFFFFFFFFu;
  u32 mash_edges = 0;
};
State s;

long env_long(const char *name, long fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtol(v, nullptr, 10);
}
long clamp(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

void take_digests(const PsxCpuContext *ctx, Digests *d) {
  // The digest function takes a non-const context, so it gets a copy and the live registers cannot
  // be changed through that pointer.
  PsxCpuContext copy = *ctx;
  NetplayCoreDigestParts core;
  netplay_core_digest_parts(&copy, &core);
  NetplaySioDigestParts sio;
  netplay_sio_digest_parts(&sio);
  const u32 v[PARTS] = {core.cpu,
                        core.clock,
                        core.timers,
                        core.ram,
                        core.dirty,
                        netplay_av_digest(),
                        netplay_aux_digest(),
                        netplay_cdrom_digest(),
                        netplay_spad_digest(),
                        netplay_dma_digest(),
                        sio.regs,
                        sio.pads,
                        sio.cards,
                        sio.pacing};
  std::memcpy(d->part, v, sizeof v);
  d->core = core.core;
}

// Number of parts that differ, their names joined by ",".
int compare(const Digests &a, const Digests &b, std::string *names) {
  // The list is rebuilt on each call, so one string can serve many comparisons. Digests::core is
  // not looked at here; it is there for the log. All fourteen names with their commas come to 60
  // characters, well under the cap below.
  names->clear();
  int n = 0;
  for (int i = 0; i < PARTS; ++i)
    if (a.part[i] != b.part[i]) {
      if (!names->empty()) names->push_back(',');
      names->append(kPartNames[i]);
      ++n;
    }
  if (names->size() > 127) names->resize(127);
  return n;
}

void dump_gpr_diff(const char *label, const u32 *a, const u32 *b) {
  std::string list;
  int n = 0;
  for (int r = 0; r < 32; ++r) {
    if (a[r] == b[r]) continue;
    // Counting goes on past the twelve registers that are listed, so n in the log line is the full
    // number of differences.
    ++n;
    if (n > 12) continue;
    char item[40];
    std::snprintf(item, sizeof item, "%sr%d=%08x/%08x", list.empty() ? "" : " ", r, a[r], b[r]);
    list += item;
    if (n == 12) list += " ...";
  }
  std::fprintf(stderr, "vantrel: selfcheck %s gpr_diff n=%d %s%s\n", label, n, list.empty() ? "(none)" : list.c_str(), "");
}

// Reads the registers, cycle count and vblank counter as they are now, so it has to be called at
// the point where d was taken, before the guest runs on.
void keep_frame(ReplayFrame *f, const Digests &d) {
  f->dig = d;
  std::memcpy(f->gpr, s.ctx->gpr, sizeof f->gpr);
  f->pc = s.ctx->pc;
  f->cycles = psx_cycle_count;
  f->csv = interrupts_get_cycles_since_vblank();
}

void drop_snapshot() { s.snap.clear(); }

// The common way out of a window, for a verdict as well as an abort. It lifts the overlay load
// freeze set when the window opened. The interval is counted from here, not from the window's
// start: a window that ends at boundary 1100 with an interval of 600 is followed by one at 1700 at
// the earliest.
void to_armed() {
  drop_snapshot();
  g_psx_overlay_hooks.overlay_loader_set_load_freeze(0);
  s.load_after_present = 0;
  s.warming = 0;
  s.phase = ARMED;
  s.next_window = s.boundary + s.cfg.interval;
}

void abort_window(const char *why) {
  std::fprintf(stderr, "vantrel: selfcheck win#%u aborted (%s)\n", s.window, why);
  to_armed();
}

// A slot save or load, or the load of a rewind point, is carried out at the first safe point after
// its request, most often in the frame it was asked for, so the frame step must count the finished
// ones as well as a pending one: either way the machine is no longer only the recorded one (a load
// replaced it; a save may have unwound the guest to the scheduler loop).
bool user_state_op_pending() { return savestate_pending() || psx_rewind_load_pending(); }
bool user_savestate_in_window() {
  return user_state_op_pending() || savestate_finished_count() != s.user_ops_at_snap ||
         psx_rewind_loads_done() != s.rewinds_at_snap;
}

// Asks for a reload without doing it. psx_selfcheck_flush_load() gets the first chance; if the
// next frame ends without it, the flag is dropped and psx_selfcheck_poll() takes over. The
// deadline covers both ways.
void begin_reload() {
  s.phase = RELOAD_PENDING;
  s.load_after_present = 1;
  s.reload_boundary = s.boundary;
  s.deadline = s.boundary + DEADLINE;
}

void reload(const char *via) {
  s.load_after_present = 0;
  // Reloading now would also undo the player's own load.
  if (user_savestate_in_window()) return abort_window("user savestate during replay");
  if (s.snap.empty()) return abort_window("no snap blob");
  if (!s.ctx) return abort_window("load with null cpu");
  // For the log line alone. s.pass itself is raised after the load has succeeded, and warm-up
  // passes are shown as 0.
  const int next_pass = s.warming ? 0 : static_cast<int>(s.pass) + 1;
  std::fprintf(stderr, "vantrel: selfcheck win#%u load ambient pre pass=%d via=%s irq_chk_pc=%08x code_gen=%u\n",
               s.window, next_pass, via, psx_last_irq_check_pc(), 0u);
  // The bios checksum and entry point are the same pair the snapshot was saved with.
  if (!boot_state_load_buffer(s.snap.data(), s.snap.size(), s.bios, s.entry, s.ctx))
    return abort_window("snap load failed");
  psx_cycles_resync_after_restore(s.ctx);
  if (s.cfg.fault == FAULT_RESTORE_DRIFT) {
    // The devices do not move again until the CPU has run this far past them.
    s_devices_synced_cycle = psx_cycle_count + INJECTED_DRIFT_CYCLES;
    std::fprintf(stderr, "vantrel: selfcheck win#%u restore drift injected cycles=%llu\n", s.window,
                 static_cast<unsigned long long>(INJECTED_DRIFT_CYCLES));
  }
  interrupts_resync_after_restore();
  // The distance from the last vblank is put back from the value noted beside the snapshot, after
  // the interrupt resync so that the noted value is the one that stands.
  interrupts_set_cycles_since_vblank(s.snap_csv);
  g_psx_overlay_hooks.overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();  // CD audio queued by the recorded run must not play twice
  if (const SavestateFrontendHooks *h = savestate_frontend_hooks(); h->rb_snap_loaded) h->rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s.replay_index = 0;
  s.phase = REPLAYING;
  if (s.warming) {
    std::fprintf(stderr, "vantrel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window,
                 s.ctx->pc, s.cfg.span, via);
  } else {
    ++s.pass;
    Digests d;
    take_digests(s.ctx, &d);
    // The first counted pass clears the tallies left by the previous window and keeps the state
    // right after the load as the reference for passes 2 and 3.
    if (s.pass == 1) {
      s.drift = 0;
      s.drift_parts.clear();
      s.cold = 0;
      s.warm = 0;
      s.warm_parts.clear();
      keep_frame(&s.post_load, d);
      std::fprintf(stderr,
                   "vantrel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                   "clk=%08x cyc=%llu ovl=%u freeze=%u\n",
                   s.window, s.ctx->pc, s.cfg.span, d.core, d.part[3], d.part[0], d.part[1],
                   static_cast<unsigned long long>(psx_cycle_count),
                   g_psx_overlay_hooks.overlay_loader_registered_count(),
                   g_psx_overlay_hooks.overlay_loader_load_frozen());
    } else {
      // Checks the load by itself, before any frame has been replayed. A mismatch here says that
      // two loads of the same block gave different machines, which helps to tell a load problem
      // from a replay problem. It is logged but does not count towards the verdict.
      std::string names;
      const int n = compare(s.post_load.dig, d, &names);
      std::fprintf(stderr,
                   "vantrel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                   "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu ovl=%u freeze=%u\n",
                   s.window, static_cast<int>(s.pass), s.ctx->pc, s.cfg.span, n ? "MISMATCH" : "MATCH",
                   n ? names.c_str() : "-", s.post_load.dig.core, d.core, s.post_load.dig.part[3], d.part[3],
                   s.post_load.dig.part[0], d.part[0], s.post_load.dig.part[1], d.part[1],
                   static_cast<unsigned long long>(s.post_load.cycles), static_cast<unsigned long long>(psx_cycle_count),
                   g_psx_overlay_hooks.overlay_loader_registered_count(),
                   g_psx_overlay_hooks.overlay_loader_load_frozen());
      if (n) {
        char label[48];
        std::snprintf(label, sizeof label, "win#%u post_load", s.window);
        dump_gpr_diff(label, s.post_load.gpr, s.ctx->gpr);
      }
      if (s.post_load.pc != s.ctx->pc)
        std::fprintf(stderr, "vantrel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window, s.post_load.pc,
                     s.ctx->pc);
    }
  }
  // Comes last because the guest continues from here: the phase, index and pass must already
  // describe the new replay.
  psx_scheduler_resume_at(s.ctx->pc);
}

// A window fails when the first replay differs from the recorded run (the load did not resume
// the machine that was saved) or when the second and third replays differ from each other (the
// replay is not deterministic). Replays one and two may differ while caches warm up.
// "<what>n/SPAN (first idx=i parts=p)" for a count of differing frames, "<what>0/SPAN" without.
void summarize(char (&out)[200], const char *what, u32 n, u32 first, const std::string &parts) {
  if (n)
    std::snprintf(out, sizeof out, "%s%u/%u (first idx=%u parts=%s)", what, n, s.cfg.span, first, parts.c_str());
  else
    std::snprintf(out, sizeof out, "%s0/%u", what, s.cfg.span);
}

void verdict() {
  char drift[200];
  summarize(drift, "restore-drift ", s.drift, s.drift_first, s.drift_parts);
  // The cold count is reported in both lines but does not decide the result.
  if (s.warm || s.drift) {
    ++s.failed;
    char warm[200];
    summarize(warm, "mismatched=", s.warm, s.warm_first, s.warm_parts);
    std::fprintf(stderr,
                 "vantrel: selfcheck win#%u FAIL %s; warm-resim(#2vs#3) %s; cold(#1vs#2) mismatched=%u/%u first_idx=%u "
                 "(pass=%u fail=%u)",
                 s.window, drift, warm, s.cold, s.cfg.span, s.cold_first, s.passed, s.failed);
  } else {
    ++s.passed;
    std::fprintf(stderr,
                 "vantrel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u "
                 "fail=%u)",
                 s.window, s.cfg.span, s.cfg.span, s.cold, s.cfg.span, drift, s.passed, s.failed);
  }
  if (s.cfg.mash) std::fprintf(stderr, " mash_edges=%u", s.mash_edges);
  std::fputc('\n', stderr);
  to_armed();
}

void replay_frame() {
  const u32 i = s.replay_index;
  const Frame &rec = s.recorded[i];
  // The recorded digest was taken after the frame's pads had been noted, so the replay sets the
  // same pads before it takes its own digest. The other way round, the pad state could differ
  // although the replay is right.
  for (int port = 0; port < PORTS; ++port) {
    const Pad &p = rec.pads[port];
    if (!p.valid) continue;
    if (port >= 2) sio_set_pad_config_capable(port, 0);  // behind a multitap
    sio_set_pad_state_slot(port, p.buttons);
    sio_set_pad_sticks(port, p.lx, p.ly, p.rx, p.ry);
    sio_request_pad_type(port, p.analog);
  }
  Digests d;
  take_digests(s.ctx, &d);
  std::string names;
  if (s.warming) {
    if (++s.replay_index < s.cfg.span) return;
    // With prime=2 the first warm-up pass ends with one left and reloads while still warming. The
    // second reaches 0, clears warming and sets pass to 0, so the reload after it starts counted
    // pass 1. Nothing is compared during these passes.
    if (--s.prime_left > 0) {
      std::fprintf(stderr, "vantrel: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window, s.prime_left);
    } else {
      std::fprintf(stderr, "vantrel: selfcheck win#%u ambient-prime done — starting counted resims\n", s.window);
      s.warming = 0;
      s.pass = 0;
    }
    return begin_reload();
  }
  // There is one kept slot per frame, shared by all passes. Pass 1 fills it, pass 2 compares with
  // it and then overwrites it, and pass 3 compares with what pass 2 left. In pass 2 the comparison
  // must therefore come before keep_frame(), or it would compare the frame with itself.
  if (s.pass == 1) {
    keep_frame(&s.kept[i], d);
    if (compare(rec.dig, d, &names)) {
      if (s.drift++ == 0) {
        s.drift_first = i;
        s.drift_parts = names;
      }
    }
  } else if (s.pass == 2) {
    if (compare(s.kept[i].dig, d, &names)) {
      if (s.cold++ == 0) {
        s.cold_first = i;
        std::fprintf(stderr, "vantrel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window, i,
                     names.c_str(), s.kept[i].pc, s.ctx->pc);
        char label[48];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window, i);
        dump_gpr_diff(label, s.kept[i].gpr, s.ctx->gpr);
        interrupts_log_last_vblank_irqctx("selfcheck cold");
      }
    }
    keep_frame(&s.kept[i], d);
  } else {
    const ReplayFrame &k = s.kept[i];
    if (compare(k.dig, d, &names)) {
      if (s.warm++ == 0) {
        s.warm_first = i;
        s.warm_parts = names;
      }
      // Every differing frame of pass 3 is logged, but the registers are dumped just for the
      // first, since later differences often follow from it.
      std::fprintf(stderr,
                   "vantrel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                   "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                   "raw_pc=%08x/%08x\n",
                   s.window, i, names.c_str(), k.dig.core, d.core, k.dig.part[3], d.part[3], k.dig.part[0], d.part[0],
                   k.dig.part[1], d.part[1], k.dig.part[5], d.part[5], k.dig.part[7], d.part[7], k.dig.part[13],
                   d.part[13], static_cast<unsigned long long>(k.cycles), static_cast<unsigned long long>(psx_cycle_count),
                   static_cast<long long>(psx_cycle_count - k.cycles), k.csv, interrupts_get_cycles_since_vblank(), k.pc,
                   s.ctx->pc);
      if (s.warm == 1) {
        char label[48];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s.window, i);
        dump_gpr_diff(label, k.gpr, s.ctx->gpr);
      }
    }
  }
  if (++s.replay_index < s.cfg.span) return;
  if (s.pass == 1 && s.cfg.fault == 1) {
    const u32 idx = s.cfg.span / 2;
    s.kept[idx].dig.part[3] ^= 1;  // the ram digest
    std::fprintf(stderr, "vantrel: selfcheck win#%u fault injected idx=%u\n", s.window, idx);
  }
  if (s.pass < 3) return begin_reload();
  verdict();
}

// The state must not be 0, because shifts and xors of 0 give 0 for ever. The seed is kept off 0
// when the settings are read, and the replacement value here guards the same rule.
u32 xorshift() {
  u32 x = s.rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  if (x == 0) x = 0xA5A5A5A5u;
  s.rng = x;
  return x;
}

}  // namespace

SelfcheckSettings psx_selfcheck_read_settings() {
  SelfcheckSettings c{};
  // Values out of range are pulled to the nearest limit, not refused. Text that is no number reads
  // as 0, so a span of "abc" becomes 4, while an unset or empty variable gives the default of 32.
  c.interval = static_cast<u32>(clamp(env_long("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000));
  c.span = static_cast<u32>(clamp(env_long("PSX_RB_SELFCHECK_SPAN", 32), 4, 120));
  const long fault = env_long("PSX_RB_SELFCHECK_FAULT", 0);
  c.fault = fault == FAULT_RESTORE_DRIFT ? FAULT_RESTORE_DRIFT : (fault != 0);
  c.prime = static_cast<u32>(clamp(env_long("PSX_RB_SELFCHECK_PRIME", 1), 0, 4));
  c.mash = env_long("PSX_RB_SELFCHECK_MASH", 0) != 0;
  const long rate = env_long("PSX_RB_SELFCHECK_MASH_RATE", 75);
  c.mash_rate = static_cast<u32>(rate == 0 ? 1 : clamp(rate, 1, 100));
  const char *seed = std::getenv("PSX_RB_SELFCHECK_MASH_SEED");
  unsigned long long v = (seed && *seed) ? std::strtoull(seed, nullptr, 10) : 12648430ull;
  // 0 would stop the generator, so it becomes 1; anything above 32 bits becomes 0xFFFFFFFF and is
  // not cut to its low half.
  c.mash_seed = v == 0 ? 1u : (v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v));
  return c;
}

void psx_selfcheck_init(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc) {
  const char *on = std::getenv("PSX_RB_SELFCHECK");
  // Any value that begins with '0' counts as off, so "01" does not switch the check on.
  if (!on || !*on || on[0] == '0') return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "vantrel: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  if (entry_pc == 0) {
    // Windows open only once the game proper has started, which is known by its entry point.
    std::fprintf(stderr, "vantrel: selfcheck off: it replays the game from its entry point, and this run has none (no "
                         "game description naming entry_pc)\n");
    return;
  }
  s = State{};
  s.cfg = psx_selfcheck_read_settings();
  s.ctx = ctx;
  s.bios = bios_checksum;
  s.entry = entry_pc;
  s.rng = s.cfg.mash_seed;
  s.mash_word = 0xFFFF;
  s.phase = ARMED;
  s.next_window = FIRST_WINDOW;
  // Both lists get their full size once, one entry per frame of the span. They are indexed without
  // a bounds check in replay_frame(), so the span must not change while the check is on.
  s.recorded.resize(s.cfg.span);
  s.kept.resize(s.cfg.span);
  if (g_idle_skip_enabled != 0) {
    // Idle skipping jumps the clock by host-side guesses: a replay must not depend on them.
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "vantrel: selfcheck — idle_skip forced off\n");
  }
  std::fprintf(stderr, "vantrel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s.cfg.interval, s.cfg.span, s.cfg.fault, s.cfg.prime, s.cfg.mash, s.cfg.mash_rate, s.cfg.mash_seed);
}

void psx_selfcheck_reset_for_tests() { s = State{}; }
int psx_selfcheck_enabled() { return s.phase != OFF; }
int psx_selfcheck_phase() { return s.phase; }
int psx_selfcheck_defer_present() { return s.phase >= SNAP_PENDING ? 1 : 0; }
int psx_selfcheck_resim_active() { return s.phase >= RECORDING ? 1 : 0; }
int psx_selfcheck_input_locked() { return s.phase >= RECORDING ? 1 : 0; }
int psx_selfcheck_replay_input() { return s.phase >= RELOAD_PENDING ? 1 : 0; }
// Totals since init; either pointer may be null. An aborted window adds to neither count.
void psx_selfcheck_counts(u32 *passed, u32 *failed) {
  if (passed) *passed = s.passed;
  if (failed) *failed = s.failed;
}

void psx_selfcheck_note_pad(int port, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog) {
  // Pads are already taken while the snapshot is pending, since the frame in which the snapshot
  // falls becomes recorded frame 0 and its pads may be noted before the save. A second note for a
  // port in the same frame replaces the first.
  if ((s.phase != SNAP_PENDING && s.phase != RECORDING) || port < 0 || port >= PORTS) return;
  s.staged[port] = Pad{buttons, lx, ly, rx, ry, static_cast<u8>(analog ? 1 : 0), 1};
}

int psx_selfcheck_mash_override(u16 *out_word) {
  // No mashing once the reload is pending: the recorded pads drive the replay, and the generator
  // stands still until the next window is armed.
  if (!s.cfg.mash || s.phase < ARMED || s.phase > RECORDING) return 0;
  // One draw per frame, however often the pads are read: later calls at the same boundary return
  // the same word.
  if (s.mash_latched != s.boundary) {
    s.mash_latched = s.boundary;
    const u16 before = s.mash_word;
    if (s.mash_hold > 0) {
      --s.mash_hold;
    } else {
      const u32 r1 = xorshift(), r2 = xorshift();
      // The rate is a percentage. At 75, remainders 0 to 74 press something and 75 to 99 release
      // everything; at 100 each draw presses.
      if (r1 % 100 >= s.cfg.mash_rate) {
        s.mash_word = 0xFFFF;
        s.mash_hold = r2 % 3;
      } else {
        static const u16 kButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                         0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
        u16 pressed = kButtons[xorshift() % 12];
        // Adds up to two more draws. They may hit a button already chosen, so between one and
        // three different ones result.
        for (u32 k = 0; k < r2 % 3; ++k) pressed |= kButtons[xorshift() % 12];
        if (xorshift() % 100 < 8) pressed |= 0x0008;
        s.mash_word = static_cast<u16>(~pressed);
        // The hold counts the frames after this one, so 1 to 3 here keeps the buttons down for 2
        // to 4 frames in all.
        s.mash_hold = xorshift() % 3 + 1;
      }
    }
    if (s.mash_word != before) ++s.mash_edges;
  }
  if (out_word) *out_word = s.mash_word;
  return 1;
}

void psx_selfcheck_finish_frame(int multitap_missing) {
  if (s.phase == OFF) return;
  // Ends the check until the next init. This way out does not pass through to_armed(), so it drops
  // the snapshot and lifts the load freeze itself.
  if (g_psx_host_hooks.psx_netplay_active()) {
    std::fprintf(stderr, "vantrel: selfcheck off (netplay active)\n");
    drop_snapshot();
    g_psx_overlay_hooks.overlay_loader_set_load_freeze(0);
    s.phase = OFF;
    return;
  }
  if (s.phase == REPLAYING) psx_scheduler_top_level_resume_clear();
  const u32 before = s.boundary;
  s.boundary += 1;
  switch (s.phase) {
    case ARMED:
      // A frame that fails one of these conditions just puts the window off; they are tested again
      // at the next frame end.
      if (s.boundary >= s.next_window && !multitap_missing && g_psx_debug_hooks.fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !user_state_op_pending()) {
        ++s.window;
        std::memset(s.staged, 0, sizeof s.staged);
        g_psx_overlay_hooks.overlay_loader_set_load_freeze(1);
        s.phase = SNAP_PENDING;
        s.deadline = s.boundary + DEADLINE;
      }
      break;
    case SNAP_PENDING:
      // Clears pads noted in a frame that ended without a snapshot, so that they cannot slip into
      // recorded frame 0.
      std::memset(s.staged, 0, sizeof s.staged);
      if (s.boundary > s.deadline) abort_window("no BB-edge save opportunity");
      break;
    case RECORDING: {
      if (user_savestate_in_window()) return abort_window("user savestate during record");
      // Uses the count before this frame was added, so the frame that contained the snapshot gets
      // index 0. With a snapshot at boundary 905 and a span of 32, indexes 0 to 31 are filled at
      // boundaries 906 to 937, and the reload is requested at 937.
      const u32 i = before - s.snap_boundary;
      if (i < s.cfg.span) {
        Frame &f = s.recorded[i];
        std::memcpy(f.pads, s.staged, sizeof s.staged);
        take_digests(s.ctx, &f.dig);
      }
      std::memset(s.staged, 0, sizeof s.staged);
      if (s.boundary - s.snap_boundary >= s.cfg.span) {
        s.pass = 0;
        s.prime_left = s.cfg.prime;
        s.warming = s.cfg.prime > 0;
        begin_reload();
      }
      break;
    }
    case RELOAD_PENDING:
      // No present followed the frame that set the reload up (a headless run, a skipped or held
      // frame): the next safe point reloads instead.
      if (s.load_after_present && s.boundary > s.reload_boundary) s.load_after_present = 0;
      if (s.boundary > s.deadline) abort_window("no BB-edge load opportunity");
      break;
    case REPLAYING:
      if (user_savestate_in_window()) return abort_window("user savestate during replay");
      if (s.replay_index >= s.cfg.span) return to_armed();
      replay_frame();
      break;
    default:
      break;
  }
}

void psx_selfcheck_poll(PsxCpuContext *ctx, u32 hint) {
  if (s.phase == SNAP_PENDING && ctx && !g_psx_host_hooks.psx_netplay_active()) {
    // Possible resume addresses in order of preference. The first that passes is used; if none
    // does, the phase stays as it is and the next poll tries again until the deadline.
    const u32 candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[31], ctx->pc};
    u32 pc = 0;
    for (u32 c : candidates) {
      const u32 p = c & 0x1FFFFFFFu;
      const bool rom = c >= 0xBFC00000u && c <= 0xBFCFFFFFu;
      const bool ram = (c & 0x1F800000u) == 0 && p >= 0x1000 && p <= 0x1FFFFF;
      // The address must be word-aligned, in ROM or in RAM from 0x1000 up, and one the dispatcher
      // can enter. 0x80012340, for example, passes the RAM test with p=0x12340. Of the three
      // addresses refused by value, the two in RAM would fail the range test anyway; 0xBFC00180
      // lies inside the ROM range and needs its own exclusion.
      if (c && (c & 3u) == 0 && c != 0x80000000u && c != 0x80000080u && c != 0xBFC00180u && (rom || ram) &&
          psx_is_dispatchable(c)) {
        pc = c;
        break;
      }
    }
    if (!pc) return;
    PsxCpuContext copy = *ctx;
    // The chosen address goes into a copy, because each reload resumes at the saved pc while the
    // running guest must keep its own.
    copy.pc = pc;
    if (!boot_state_save_raw_into(&copy, s.bios, s.entry, s.snap.block())) return abort_window("snap save failed");
    const std::size_t size = s.snap.size();
    s.ctx = ctx;
    s.snap_boundary = s.boundary;
    s.snap_csv = interrupts_get_cycles_since_vblank();
    // Baselines for user_savestate_in_window(): a save or load finished after this point changes a
    // count and aborts the window.
    s.user_ops_at_snap = savestate_finished_count();
    s.rewinds_at_snap = psx_rewind_loads_done();
    s.phase = RECORDING;
    std::fprintf(stderr, "vantrel: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u%s\n", s.window,
                 s.boundary, pc, size, s.cfg.span, s.snap_csv, pc != hint ? " (picked)" : "");
    return;
  }
  if (s.phase == RELOAD_PENDING && !s.load_after_present) {
    if (ctx) s.ctx = ctx;
    reload("poll");
  }
}

void psx_selfcheck_flush_load() {
  // Does the reload when the flag is still set, where psx_selfcheck_poll() acts once it is clear,
  // so a request is carried out by one of them and not by both.
  if (s.phase == RELOAD_PENDING && s.load_after_present) reload("present");
}

// Must name the same two states that psx_selfcheck_poll() acts on; a state left out here could
// wait for a poll until its deadline.
int psx_selfcheck_wants_poll() { return s.phase == SNAP_PENDING || (s.phase == RELOAD_PENDING && !s.load_after_present); }
