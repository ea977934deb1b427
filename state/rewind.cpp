// Rewind capture and load: the settings, the per-frame count that decides when a snapshot is
// due, the capture at a safe point, and going back to a kept snapshot.
#include "state/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "devices/mdec/mdec.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu.h"
#include "core/host_resources.h"
#include "core/machine_hooks.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

// The launcher's interval cycle offers 30 as well; every step it offers is kept as chosen.
constexpr u32 kIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr u32 kDepths[] = {50, 100, 150, 200};

struct Thumb {
  u32 tick;
  std::vector<u32> pixels;
};

struct Rewind {
  int pref_enabled = -1;
  long pref_interval = -1;
  long pref_depth = -1;
  int resolved = 0;
  RewindSettings s{0, 15, 4, 50};
  int configured = 0;
  u32 bios = 0;
  u32 entry = 0;
  SnapRing *ring = nullptr;
  u32 tick = 0;
  long long last_capture = -1;
  int capture_due = 0;
  std::vector<Thumb> thumbs;
  // Thumbnail pixels for the captures to come: the whole depth's, made when rewind starts, and
  // those of the thumbnails a load dropped.
  std::vector<std::vector<u32>> spare_pixels;
  u32 selected = 0;
  int load_pending = 0;
  u32 load_tick = 0;
  u32 loads_done = 0;
};
Rewind s_rw;
// The memory room in place of the system's (tests); HOST_MEMORY_UNKNOWN reads the system's.
u64 s_room_for_tests = HOST_MEMORY_UNKNOWN;

// Room in each reserved block beyond the snapshot's length at start-up: the decoder's section
// grows while a movie plays (its queued input and unread output). Only the pages written are
// taken from the system.
constexpr std::size_t kSnapshotGrowthRoom = 1u << 20;
// Memory left over, once the ring and thumbnails are had, for what the program takes after
// rewind starts (the renderer's and the audio's buffers, the heap's growth).
constexpr u64 kRoomLeftForTheRest = u64{64} << 20;
constexpr int kMemoryNoticeMs = 5000;

template <std::size_t N>
u32 snap_to(const u32 (&table)[N], long v) {
  u32 best = table[0];
  for (u32 t : table) {
    const long d = v > static_cast<long>(t) ? v - static_cast<long>(t) : static_cast<long>(t) - v;
    const long bd = v > static_cast<long>(best) ? v - static_cast<long>(best) : static_cast<long>(best) - v;
    if (d < bd) best = t;  // equal distance keeps the smaller, found first
  }
  return best;
}

// A decimal environment number; false when unset or empty.
bool env_number(const char *name, long *out) {
  const char *v = std::getenv(name);
  if (!v || !*v) return false;
  *out = std::strtol(v, nullptr, 10);
  return true;
}

void resolve() {
  if (s_rw.resolved) return;
  s_rw.resolved = 1;
  const char *on = std::getenv("PSX_REWIND");
  if (on && *on) s_rw.s.enabled = on[0] != '0';
  else s_rw.s.enabled = s_rw.pref_enabled > 0 ? 1 : 0;
  long v = 0;
  long interval = s_rw.pref_interval >= 0 ? s_rw.pref_interval : 15;
  if (env_number("PSX_REWIND_INTERVAL", &v)) interval = v == 0 ? 1 : (v > 60 || v < 0 ? 60 : v);
  s_rw.s.interval = snap_to(kIntervals, interval);
  s_rw.s.fmv_interval = 4;
  if (env_number("PSX_REWIND_FMV_INTERVAL", &v)) s_rw.s.fmv_interval = v == 0 ? 1 : (v > 16 || v < 0 ? 16 : static_cast<u32>(v));
  long depth = s_rw.pref_depth >= 0 ? s_rw.pref_depth : 50;
  if (env_number("PSX_REWIND_DEPTH", &v)) depth = v < 0 || v > 200 ? 200 : (v < 4 ? 4 : v);
  s_rw.s.depth = snap_to(kDepths, depth);
}

void free_all() {
  rbe_snap_ring_destroy(s_rw.ring);
  s_rw.ring = nullptr;
  s_rw.thumbs.clear();
  s_rw.thumbs.shrink_to_fit();
  s_rw.spare_pixels.clear();
  s_rw.spare_pixels.shrink_to_fit();
  s_rw.selected = 0;
}

bool fmv_playing() {
  // The CD-ROM controller's XA stream flag joins here once its section is built.
  return gpu_display_is_depth24() || mdec_recently_active(8);
}

void capture(PsxCpuContext *ctx, u32 hint) {
  const u32 pc = savestate_resolve_resume_pc(ctx, hint);
  if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc)) return;  // stays due
  PsxCpuContext copy = *ctx;
  copy.pc = pc;
  // The snapshot goes straight into the block the ring lends: the one of the snapshot it replaces,
  // or a free slot's block; a capture that fails leaves the ring as it was.
  SnapRingWrite w;
  if (!rbe_snap_ring_begin_write(s_rw.ring, s_rw.tick, &w)) return;
  u8 *const lent = w.data;
  const std::size_t lent_capacity = w.capacity;
  // A reserved block cannot grow: a snapshot longer than it is written into a heap block instead.
  const bool outgrown = rbe_snap_ring_block_is_reserved(s_rw.ring, lent) && lent_capacity < boot_state_raw_bytes();
  BootStateBlock block{outgrown ? nullptr : lent, outgrown ? 0 : lent_capacity, 0};
  const int saved = boot_state_save_raw_into(&copy, s_rw.bios, s_rw.entry, &block);
  if (!saved && outgrown) {
    std::free(block.data);
    block = BootStateBlock{lent, lent_capacity, 0};
  }
  w.data = block.data;
  w.capacity = block.capacity;
  if (!rbe_snap_ring_end_write(s_rw.ring, &w, saved ? block.size : 0)) return;
  Thumb *same = nullptr;
  for (Thumb &t : s_rw.thumbs)
    if (t.tick == s_rw.tick) same = &t;
  if (same) {
    savestate_make_thumb(same->pixels.data(), 1);
  } else {
    // A full list gives its oldest entry's pixels to the new one; a list that is not full takes
    // pixels made ready before.
    std::vector<u32> px;
    if (s_rw.thumbs.size() >= s_rw.s.depth) {
      px = std::move(s_rw.thumbs.front().pixels);
      s_rw.thumbs.erase(s_rw.thumbs.begin());
    } else if (!s_rw.spare_pixels.empty()) {
      px = std::move(s_rw.spare_pixels.back());
      s_rw.spare_pixels.pop_back();
    }
    px.resize(REWIND_THUMB_PIXELS);
    savestate_make_thumb(px.data(), 1);
    s_rw.thumbs.push_back({s_rw.tick, std::move(px)});
    s_rw.selected = static_cast<u32>(s_rw.thumbs.size() - 1);
  }
  s_rw.capture_due = 0;
  s_rw.last_capture = s_rw.tick;
}

void load_point(PsxCpuContext *ctx) {
  s_rw.load_pending = 0;
  const u32 tick = s_rw.load_tick;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "vantrel: rewind load needs HLE scheduler\n");
    return;
  }
  std::size_t size = 0;
  const u8 *data = rbe_snap_ring_peek(s_rw.ring, tick, &size);
  if (!ctx || !data) {
    std::fprintf(stderr, "vantrel: rewind load of tick %u failed: %s\n", tick, ctx ? "no longer kept" : "no context");
    return;
  }
  // A point that does not load is reported and kept; the machine is unchanged (the container
  // loader puts it back when a section is refused).
  if (!boot_state_load_buffer(data, size, s_rw.bios, s_rw.entry, ctx)) {
    std::fprintf(stderr, "vantrel: rewind load of tick %u failed: %s\n", tick, boot_state_last_error());
    // A reason in a player's words (the disc the point was taken with is gone) is said with it.
    const char *words = boot_state_last_error_in_words();
    char text[700];
    if (words[0]) std::snprintf(text, sizeof text, "Rewind load failed: %s", words);
    else std::snprintf(text, sizeof text, "Rewind load failed");
    if (const SavestateFrontendHooks *h = savestate_frontend_hooks(); h->notice) h->notice(text, 2000);
    return;
  }
  // The dropped snapshots' blocks and thumbnails stay for the captures that follow.
  rbe_snap_ring_drop_after(s_rw.ring, tick);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s_rw.thumbs.size(); ++i) {
    Thumb &t = s_rw.thumbs[i];
    if (t.tick > tick) s_rw.spare_pixels.push_back(std::move(t.pixels));
    else if (kept++ != i) s_rw.thumbs[kept - 1] = std::move(t);
  }
  s_rw.thumbs.erase(s_rw.thumbs.begin() + static_cast<std::ptrdiff_t>(kept), s_rw.thumbs.end());
  if (s_rw.selected >= s_rw.thumbs.size()) s_rw.selected = s_rw.thumbs.empty() ? 0 : static_cast<u32>(s_rw.thumbs.size() - 1);
  s_rw.tick = tick;
  s_rw.last_capture = tick;
  ++s_rw.loads_done;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  const SavestateFrontendHooks *h = savestate_frontend_hooks();
  if (h->loaded) h->loaded();
  if (h->notice) h->notice("Rewind loaded", 1200);
  std::fprintf(stderr, "vantrel: rewind loaded tick %u -> resuming pc=0x%08X\n", tick, ctx->pc);
  psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

u32 psx_rewind_snap_interval(long frames) { return snap_to(kIntervals, frames); }
u32 psx_rewind_snap_depth(long count) { return snap_to(kDepths, count); }

void psx_rewind_set_enabled(int on) {
  s_rw.pref_enabled = on ? 1 : 0;
  const char *env = std::getenv("PSX_REWIND");
  if (s_rw.resolved && !(env && *env)) s_rw.s.enabled = s_rw.pref_enabled;
}

void psx_rewind_set_interval(int frames) {
  s_rw.pref_interval = psx_rewind_snap_interval(frames);
  if (s_rw.resolved) s_rw.s.interval = static_cast<u32>(s_rw.pref_interval);
}

void psx_rewind_set_depth(int count) { s_rw.pref_depth = psx_rewind_snap_depth(count); }

RewindSettings psx_rewind_settings() {
  resolve();
  return s_rw.s;
}

void psx_rewind_reset_for_tests() {
  free_all();
  s_rw = Rewind{};
  s_room_for_tests = HOST_MEMORY_UNKNOWN;
}

void psx_rewind_set_memory_room_for_tests(u64 bytes) { s_room_for_tests = bytes; }

u32 psx_rewind_depth_that_fits(u32 wanted, u64 point_bytes, u64 room) {
  if (room == HOST_MEMORY_UNKNOWN) return wanted;
  u32 best = 0;
  for (u32 d : kDepths)
    if (d <= wanted && u64{d} * point_bytes + kRoomLeftForTheRest <= room) best = d;
  return best;
}

namespace {

// The depth the memory at hand allows: the one asked for when it fits, else the largest of the
// list that does (said once, here and on screen), else none (rewind stays off, said the same way).
u32 depth_for_memory(u32 wanted, std::size_t snap_bytes) {
  const u64 page = 4096;
  const u64 point = (u64{snap_bytes} + page - 1) / page * page + u64{REWIND_THUMB_PIXELS} * sizeof(u32);
  const u64 room = s_room_for_tests != HOST_MEMORY_UNKNOWN ? s_room_for_tests : host_memory_room_bytes("");
  const u32 depth = psx_rewind_depth_that_fits(wanted, point, room);
  if (depth == wanted) return depth;
  const unsigned long long need_mib = (u64{wanted} * point + kRoomLeftForTheRest) >> 20, room_mib = room >> 20;
  char shown[96];
  if (depth) {
    std::fprintf(stderr, "vantrel: rewind depth %u needs ~%llu MiB, more than the %llu MiB this process may take; depth %u\n",
                 wanted, need_mib, room_mib, depth);
    std::snprintf(shown, sizeof shown, "Rewind depth %u: not enough memory for %u", depth, wanted);
  } else {
    std::fprintf(stderr, "vantrel: rewind off: depth %u needs ~%llu MiB, more than the %llu MiB this process may take\n",
                 wanted, need_mib, room_mib);
    std::snprintf(shown, sizeof shown, "Rewind off: not enough memory");
  }
  if (const SavestateFrontendHooks *h = savestate_frontend_hooks(); h->notice) h->notice(shown, kMemoryNoticeMs);
  return depth;
}

}  // namespace

void psx_rewind_configure(u32 bios_checksum, u32 entry_pc) {
  resolve();
  if (!s_rw.s.enabled) return;
  free_all();
  const std::size_t snap_bytes = boot_state_raw_bytes();
  // Before any of it is taken: a depth the process cannot hold would end it later, when the
  // kernel runs out of memory for it, with no word to the player.
  s_rw.s.depth = depth_for_memory(s_rw.s.depth, snap_bytes);
  if (!s_rw.s.depth) {
    s_rw.s.enabled = 0;
    s_rw.configured = 0;
    return;
  }
  s_rw.ring = rbe_snap_ring_create(s_rw.s.depth);
  if (!s_rw.ring) {
    std::fprintf(stderr, "vantrel: rewind alloc failed — disabled\n");
    s_rw.s.enabled = 0;
    s_rw.configured = 0;
    return;
  }
  // The whole depth is taken at once, its pages made ready off this thread: no capture, while
  // the ring fills or fills again after a load, pays for fresh memory.
  rbe_snap_ring_reserve(s_rw.ring, snap_bytes + kSnapshotGrowthRoom, snap_bytes);
  s_rw.thumbs.reserve(s_rw.s.depth);
  s_rw.spare_pixels.assign(s_rw.s.depth, std::vector<u32>(REWIND_THUMB_PIXELS));
  s_rw.bios = bios_checksum;
  s_rw.entry = entry_pc;
  s_rw.tick = 0;
  s_rw.last_capture = -1;
  s_rw.capture_due = 0;
  s_rw.configured = 1;
  std::fprintf(stderr, "vantrel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_rw.s.interval,
               s_rw.s.fmv_interval, s_rw.s.depth, s_rw.s.interval * s_rw.s.depth / 60.0);
}

void psx_rewind_shutdown() {
  free_all();
  s_rw.configured = 0;
  s_rw.load_pending = 0;
  s_rw.capture_due = 0;
}

int psx_rewind_enabled() {
  resolve();
  return s_rw.s.enabled && s_rw.configured && s_rw.ring;
}

void psx_rewind_note_frame() {
  if (!psx_rewind_enabled() || g_psx_host_hooks.psx_netplay_active()) return;
  s_rw.tick += 1;
  u32 interval = s_rw.s.interval;
  if (fmv_playing() && s_rw.s.fmv_interval < interval) interval = s_rw.s.fmv_interval;
  if (s_rw.last_capture < 0 || static_cast<long long>(s_rw.tick) - s_rw.last_capture >= interval) s_rw.capture_due = 1;
}

int psx_rewind_capture_due() { return s_rw.capture_due; }
u32 psx_rewind_frame_tick() { return s_rw.tick; }
const SnapRing *psx_rewind_ring() { return s_rw.ring; }
u32 psx_rewind_thumb_count() { return static_cast<u32>(s_rw.thumbs.size()); }
int psx_rewind_thumb(u32 index, u32 *tick, const u32 **pixels) {
  if (index >= s_rw.thumbs.size()) return 0;
  if (tick) *tick = s_rw.thumbs[index].tick;
  if (pixels) *pixels = s_rw.thumbs[index].pixels.data();
  return 1;
}

int psx_rewind_request_load(u32 tick) {
  if (!psx_rewind_enabled() || !rbe_snap_ring_has(s_rw.ring, tick)) return 0;
  s_rw.load_pending = 1;
  s_rw.load_tick = tick;
  return 1;
}

void psx_rewind_poll(PsxCpuContext *ctx, u32 hint) {
  if (!psx_rewind_enabled()) return;
  if (s_rw.load_pending) {
    load_point(ctx);
    return;
  }
  if (s_rw.capture_due && ctx && !g_psx_host_hooks.psx_netplay_active()) capture(ctx, hint);
}

int psx_rewind_load_pending() { return s_rw.load_pending; }
u32 psx_rewind_loads_done() { return s_rw.loads_done; }

int psx_rewind_wants_poll() { return s_rw.configured && (s_rw.load_pending || s_rw.capture_due); }
