// The frame record (per-frame machine state, the display ring and the fingerprint ring), the
// byte watchpoints, the dirty break and cycle watch, and the input, axis and turbo overrides.
#include "debug/frame_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "debug/cycle_watch.h"
#include "debug/debug_internal.h"
#include "debug/fntrace.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"

FrameHistoryEntry *s_frame_history = nullptr;
u64 s_history_count = 0;
u32 s_snapshot_active[4];
u32 s_snapshot_addrs[4];

DisplayRingEntry s_disp_ring[DISP_RING_SIZE];
bool s_disp_ring_started = false;
constexpr u32 kDispCropBytes = 327680;  // a 640 x 256 crop
static int s_disp_ring_switch = -1;

// One VRAM row as some frames saw it: held by every slot that saw it and, while it is the newest
// copy of its row, by s_newest_row.
struct DisplayRingRow {
  u32 refs;
  u32 gen;  // the row's write count when it was copied
  DisplayRingRow *next_free;
  u16 px[GPU_VRAM_WIDTH];
};
static DisplayRingRow *s_disp_ring_rows[DISP_RING_SIZE][GPU_VRAM_HEIGHT];
static DisplayRingRow *s_newest_row[GPU_VRAM_HEIGHT];
static DisplayRingRow *s_free_rows = nullptr;

FingerprintEntry s_fp_ring[FP_RING_SIZE];
u32 s_fp_head = 0;
u64 s_fp_total = 0;
// Fingerprint accumulators: no hook of this system feeds them, so they keep their seeds.
constexpr u64 kFnvSeed = 1469598103934665603ull;
u64 g_fp_wr_hash = kFnvSeed, g_fp_pc_hash = kFnvSeed, g_fp_mmio_hash = kFnvSeed, g_fp_sp_hash = kFnvSeed;
u64 g_fp_write_count = 0, g_fp_mmio_count = 0, g_fp_sp_count = 0;

Watchpoint s_watchpoints[8];
// Changed bytes wait here for the next reply: a client connects for one request at a time, so
// no client is connected when the frame compares them.
constexpr u32 kWatchEventsMax = 256;
static char s_watch_events[kWatchEventsMax][128];
static u64 s_watch_events_head = 0, s_watch_events_tail = 0;


int s_dirty_break_active = 0;
u32 s_dirty_break_lo = 0, s_dirty_break_hi = 0;
u64 s_dirty_break_hits = 0;
u32 s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

CycleWatch s_cyc_watch = {0, 0, 0, 0, 0, 16, 0, 0, 0, 0xFFFFFFFFu, ~0ull, {}};

int s_input_override = -1;
int s_input_frames = 0;
InputRouteStep s_input_route[INPUT_ROUTE_MAX];
u32 s_input_route_count = 0, s_input_route_index = 0, s_input_route_remaining = 0;
int s_input_route_active = 0;
int s_axis_override = 0;
u32 s_axis_st = 0x80808080u;
int s_turbo_enabled = 0;
int s_paused = 0;
static int s_fmv_quiet = 0;
static int s_fmv_quiet_switch = -1;

// ---- Stores ----

static int frame_history_ensure() {
  if (!s_frame_history)
    s_frame_history = static_cast<FrameHistoryEntry *>(std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameHistoryEntry)));
  return s_frame_history != nullptr;
}

void frame_record_init_stores() {
  // The frame history is allocated when the first frame is recorded.
  s_history_count = 0;
  std::memset(s_watchpoints, 0, sizeof s_watchpoints);
  s_watch_events_tail = s_watch_events_head;
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

// ---- Frame record ----

// Rows come from blocks of this many, kept for the process like the ring itself.
constexpr u32 kRowsPerBlock = 64;

static DisplayRingRow *row_take() {
  if (!s_free_rows) {
    auto *block = static_cast<DisplayRingRow *>(std::malloc(sizeof(DisplayRingRow) * kRowsPerBlock));
    if (!block) return nullptr;
    for (u32 i = 0; i < kRowsPerBlock; ++i) {
      block[i].next_free = s_free_rows;
      s_free_rows = &block[i];
    }
  }
  DisplayRingRow *r = s_free_rows;
  s_free_rows = r->next_free;
  return r;
}

static void row_release(DisplayRingRow *r) {
  if (r && --r->refs == 0) {
    r->next_free = s_free_rows;
    s_free_rows = r;
  }
}

void display_ring_entry_vram(const DisplayRingEntry &e, u16 *out) {
  for (u32 y = 0; y < GPU_VRAM_HEIGHT; ++y) {
    u16 *dst = out + y * GPU_VRAM_WIDTH;
    if (e.rows && e.rows[y]) {
      std::memcpy(dst, e.rows[y]->px, GPU_VRAM_WIDTH * 2);
    } else {
      std::memset(dst, 0, GPU_VRAM_WIDTH * 2);
    }
  }
}

// The slot's VRAM rows: a row written since its newest copy is copied once, every other row is
// shared with the frames before. A whole VRAM copy per slot would touch 64 MiB of fresh memory
// over the ring's first lap, most of it the same rows again.
static bool capture_vram_rows(DisplayRingRow **rows, const u16 *vram) {
  const u32 *gen = g_psx_vram_row_gen;
  for (u32 y = 0; y < GPU_VRAM_HEIGHT; ++y) {
    DisplayRingRow *cur = s_newest_row[y];
    if (!cur || cur->gen != gen[y]) {
      DisplayRingRow *fresh = row_take();
      if (!fresh) return false;
      fresh->refs = 1;  // the newest-copy reference
      fresh->gen = gen[y];
      std::memcpy(fresh->px, vram + y * GPU_VRAM_WIDTH, GPU_VRAM_WIDTH * 2);
      row_release(cur);
      s_newest_row[y] = cur = fresh;
    }
    ++cur->refs;
    row_release(rows[y]);
    rows[y] = cur;
  }
  return true;
}

static void capture_display(u32 slot) {
  // Each slot's crop is allocated the first time the slot is filled: the ring grows as frames
  // come. Its VRAM rows come from the shared row blocks.
  s_disp_ring_started = true;
  DisplayRingEntry &slot_entry = s_disp_ring[slot];
  if (!slot_entry.crop) {
    slot_entry.crop = static_cast<u16 *>(std::malloc(kDispCropBytes));
    if (!slot_entry.crop) {
      slot_entry.valid = 0;
      return;  // tried again when the slot comes round
    }
    slot_entry.rows = s_disp_ring_rows[slot];
  }
  DisplayRingEntry &e = s_disp_ring[slot];
  e.frame = static_cast<u32>(s_frame_count);
  e.valid = 0;
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.width <= 0 || d.height <= 0) return;
  const u32 w = d.width > 640 ? 640u : static_cast<u32>(d.width);
  const u32 h = d.height > 256 ? 256u : static_cast<u32>(d.height);
  e.w = static_cast<u16>(w);
  e.h = static_cast<u16>(h);
  e.depth24 = d.depth24 ? 1 : 0;
  const u16 *vram = gpu_get_vram();
  if (!vram) return;
  // No hardware renderer copy is available here: the software VRAM is the authoritative picture.
  // The area wraps at the VRAM edges like the display fetch does.
  // Row by row in at most two runs (the second after the right edge), not pixel by pixel: the
  // record runs every frame, client or not.
  const u32 x0 = static_cast<u32>(d.display_x) & (GPU_VRAM_WIDTH - 1);
  const u32 first = w < GPU_VRAM_WIDTH - x0 ? w : GPU_VRAM_WIDTH - x0;
  for (u32 row = 0; row < h; ++row) {
    const u32 y = (static_cast<u32>(d.display_y) + row) & (GPU_VRAM_HEIGHT - 1);
    const u16 *src = vram + y * GPU_VRAM_WIDTH;
    std::memcpy(e.crop + row * w, src + x0, static_cast<size_t>(first) * 2);
    if (first < w) std::memcpy(e.crop + row * w + first, src, static_cast<size_t>(w - first) * 2);
  }
  if (!capture_vram_rows(e.rows, vram)) return;  // out of memory: the slot stays invalid
  e.valid = 1;
}

void debug_server_record_frame() {
  if (s_fmv_quiet) {
    ++s_frame_count;
    s_history_count = s_frame_count;
    return;
  }
  if (!debug_server_started() || !s_cpu || !frame_history_ensure()) return;
  FrameHistoryEntry &e = s_frame_history[s_frame_count % FRAME_HISTORY_SIZE];
  e.frame = static_cast<u32>(s_frame_count);
  e.verify_pass = -1;
  e.diff_count = 0;
  std::memcpy(e.gpr, s_cpu->gpr, sizeof e.gpr);
  e.hi = s_cpu->hi;
  e.lo = s_cpu->lo;
  e.sr = s_cpu->cop0[PSX_COP0_SR];
  e.cause = s_cpu->cop0[PSX_COP0_CAUSE];
  e.epc = s_cpu->cop0[PSX_COP0_EPC];
  e.i_stat = i_stat;
  e.i_mask = i_mask;
  gpu_display_info d;
  gpu_get_display_info(&d);
  e.disp_x = static_cast<u16>(d.display_x);
  e.disp_y = static_cast<u16>(d.display_y);
  e.disp_w = static_cast<u16>(d.width);
  e.disp_h = static_cast<u16>(d.height);
  e.disp_off = d.disabled ? 1 : 0;
  e.pad_buttons = sio_get_pad_buttons();
  e.sio_stat = sio_peek_stat();
  e.sio_ctrl = sio_peek_ctrl();
  e.dispatch_count = 0;
  e.total_dispatches = s_frame_count;
  std::strcpy(e.last_func, "(no tracking)");
  for (int i = 0; i < 4; ++i) {
    e.snap_addr[i] = s_snapshot_addrs[i];
    if (s_snapshot_active[i] && s_snapshot_addrs[i]) {
      for (u32 b = 0; b < 128; ++b) e.snap[i][b] = psx_read_byte(s_snapshot_addrs[i] + b);
    } else {
      std::memset(e.snap[i], 0, 128);
    }
  }
  if (psx_env_flag("PSX_DISPLAY_RING", &s_disp_ring_switch, PsxEnvRule::OnUnlessZero))
    capture_display(static_cast<u32>(s_frame_count & (DISP_RING_SIZE - 1)));

  ++s_frame_count;
  s_history_count = s_frame_count;

  FingerprintEntry &f = s_fp_ring[s_fp_head];
  f.frame = static_cast<u32>(s_frame_count);
  f.wr_hash = g_fp_wr_hash;
  f.pc_hash = g_fp_pc_hash;
  f.write_count = g_fp_write_count;
  f.mmio_hash = g_fp_mmio_hash;
  f.mmio_count = g_fp_mmio_count;
  f.sp_hash = g_fp_sp_hash;
  f.sp_count = g_fp_sp_count;
  f.cycle = psx_get_cycle_count();
  ++s_fp_total;
  s_fp_head = (s_fp_head + 1) & (FP_RING_SIZE - 1);
}

// ---- Watchpoints ----

void debug_server_check_watchpoints() {
  if (s_fmv_quiet) return;
  for (Watchpoint &w : s_watchpoints) {
    if (!w.active) continue;
    const u8 now = psx_read_byte(w.addr);
    if (now == w.last) continue;
    // The oldest event gives way when a client has not asked for a long time.
    if (s_watch_events_head - s_watch_events_tail == kWatchEventsMax) ++s_watch_events_tail;
    std::snprintf(s_watch_events[s_watch_events_head % kWatchEventsMax], sizeof s_watch_events[0],
                  "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
                  w.addr, w.last, now, static_cast<unsigned long long>(s_frame_count));
    ++s_watch_events_head;
    w.last = now;
  }
}

void debug_server_append_watch_events() {
  for (; s_watch_events_tail < s_watch_events_head; ++s_watch_events_tail)
    debug_server_send_event(s_watch_events[s_watch_events_tail % kWatchEventsMax]);
}

// ---- Dirty break and cycle watch ----

static void cycle_watch_observe(u32 target) {
  CycleWatch &c = s_cyc_watch;
  const u32 phys = target & 0x1FFFFFFF;
  const u64 now = psx_get_cycle_count();
  if (phys == c.last_phys && now == c.last_cycle) return;
  c.last_phys = phys;
  c.last_cycle = now;
  if (c.end_phys) {
    if (!c.in_region) {
      if (phys == c.anchor_phys) {
        c.in_region = 1;
        c.region_start = now;
      }
    } else if (phys == c.end_phys) {
      c.in_region = 0;
      if (c.hits < CYC_WATCH_RING_SIZE) c.ring[c.hits] = {c.hits, phys, now - c.region_start};
      ++c.hits;
      if (c.hits >= c.max_hits) c.armed = 0;
    }
  } else if (phys == c.anchor_phys) {
    if (c.hits < c.max_hits) {
      if (c.hits < CYC_WATCH_RING_SIZE) c.ring[c.hits] = {c.hits, phys, now};
      ++c.hits;
    }
    if (c.hits >= c.max_hits) c.armed = 0;
  }
}

void debug_server_dispatch_watch_update() {
  g_psx_dispatch_watch_armed = (s_cyc_watch.armed || s_dirty_break_active) ? 1 : 0;
}

int debug_server_dirty_break_maybe_pause(u32 target, PsxCpuContext *ctx) {
  if (s_cyc_watch.armed) {
    cycle_watch_observe(target);
    if (!s_cyc_watch.armed) debug_server_dispatch_watch_update();
  }
  if (!s_dirty_break_active) return 0;
  if (target < s_dirty_break_lo || target >= s_dirty_break_hi) return 0;
  ++s_dirty_break_hits;
  s_dirty_break_active = 0;
  s_dirty_break_target = target;
  s_dirty_break_ra = ctx ? ctx->gpr[31] : 0;
  s_dirty_break_a0 = ctx ? ctx->gpr[4] : 0;
  s_dirty_break_a1 = ctx ? ctx->gpr[5] : 0;
  s_dirty_break_a2 = ctx ? ctx->gpr[6] : 0;
  s_dirty_break_a3 = ctx ? ctx->gpr[7] : 0;
  s_dirty_break_sp = ctx ? ctx->gpr[29] : 0;
  s_dirty_break_frame = static_cast<u32>(s_frame_count);
  debug_server_dispatch_watch_update();
  return 1;
}

void debug_server_wait_if_paused() {}

// ---- Input overrides ----

int debug_server_get_input_override() {
  if (s_input_route_active && s_input_route_index < s_input_route_count) {
    const int result = s_input_route[s_input_route_index].buttons;
    if (s_input_route_remaining == 0) return result;
    if (--s_input_route_remaining == 0) {
      if (++s_input_route_index < s_input_route_count) {
        s_input_route_remaining = s_input_route[s_input_route_index].frames;
      } else {
        s_input_route_active = 0;
      }
    }
    return result;
  }
  const int v = s_input_override;
  if (v >= 0 && s_input_frames > 0) {
    if (--s_input_frames == 0) s_input_override = -1;
  }
  return v;
}

int debug_server_get_axis_override(u32 *axes) {
  if (!s_axis_override) return 0;
  if (axes) *axes = s_axis_st;
  return 1;
}

int debug_server_turbo_enabled() { return s_turbo_enabled; }

void debug_server_set_fmv_quiet(int on) {
  const int allowed = psx_env_flag("PSX_DEBUG_FMV_QUIET", &s_fmv_quiet_switch, PsxEnvRule::OnUnlessZero);
  s_fmv_quiet = (on && allowed) ? 1 : 0;
}

int debug_server_fmv_quiet() { return s_fmv_quiet; }

// ---- Hooks that feed nothing in this system ----

void debug_server_log_probe() {}
void debug_server_cyc_observe() {}
void debug_server_log_call_entry_cpu() {}
