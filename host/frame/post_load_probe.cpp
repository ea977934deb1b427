#include "host/frame/post_load_probe.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/vsync_query.h"
#include "disc/cdrom.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "host/startup/startup_neighbours.h"
#include "overlay/interp.h"

namespace {

constexpr int PROBE_VBLANKS = 300;
constexpr int DETAIL_FIRST = 32;
constexpr int DETAIL_EVERY = 15;
constexpr int PC_TABLE_SIZE = 8;
constexpr u32 COP0_SR = 12;
constexpr u32 COP0_CAUSE = 13;
constexpr u32 SR_IEC = 1u << 0;
constexpr u32 SR_IM2 = 1u << 10;  // the hardware interrupt line every device shares
constexpr u32 GP_WORD_A = 0x9F8;
constexpr u32 GP_WORD_B = 0xA48;

// The counters the probe reports as differences from one vblank to the next.
struct Counters {
  unsigned long long gp0, vb_raise, vb_ack, blocks, insns, pumps, stores, idle_n, idle_cyc, hz_n, hz_cyc, cycles;
  double host_ms;
};

struct PcCount {
  u32 pc;
  unsigned count;
};

struct PcTable {
  PcCount e[PC_TABLE_SIZE];
  int n;
};

struct Probe {
  int remaining = 0;
  int index = 0;
  int stall_run = 0;
  Counters last{};
  PcTable stall_pcs{}, live_pcs{};
  unsigned long long swap_tot = 0, skip_tot = 0, dirty_tot = 0, gp0_tot = 0;
};
Probe s_probe;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Counters take() {
  Counters c{};
  c.gp0 = gpu_get_gp0_count();
  c.vb_raise = g_vblank_raise_count;
  c.vb_ack = g_vblank_ack_count;
  c.blocks = g_dirty_ram_blocks_run;
  c.insns = g_dirty_ram_insns_run;
  c.pumps = g_dirty_pump_count;
  c.stores = g_guest_store_count;
  c.idle_n = g_idle_skip_count;
  c.idle_cyc = g_idle_skip_cycles;
  u64 hits = 0, cycles = 0;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  c.hz_n = hits;
  c.hz_cyc = cycles;
  c.cycles = psx_get_cycle_count();
  c.host_ms = now_ms();
  return c;
}

void count_pc(PcTable *t, u32 pc) {
  for (int i = 0; i < t->n; ++i)
    if (t->e[i].pc == pc) {
      if (t->e[i].count != ~0u) ++t->e[i].count;
      return;
    }
  if (t->n < PC_TABLE_SIZE) t->e[t->n++] = {pc, 1};
}

void print_table(const char *name, const char *why, const PcTable &t) {
  std::string line = std::string("post_load_probe ") + name + " (" + why + "):";
  char item[48];
  for (int i = 0; i < t.n; ++i) {
    std::snprintf(item, sizeof item, " 0x%08X\u00d7%u", t.e[i].pc, t.e[i].count);
    line += item;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A guest word at a RAM address, read without touching the bus (0 outside RAM).
u32 ram_word(u32 addr) {
  const u32 phys = addr & 0x1FFFFFFFu;
  if (phys + 4 > PSX_RAM_SIZE) return 0;
  const u8 *p = memory_get_ram_ptr() + phys;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

}  // namespace

void post_load_probe_arm_after_load() {
  const char *v = std::getenv("PSX_POST_LOAD_PROBE");
  if (!v || v[0] != '1') {
    s_probe.remaining = 0;
    return;
  }
  s_probe = Probe{};
  s_probe.remaining = PROBE_VBLANKS;
  s_probe.last = take();
  startup_gl_present_probe_reset();
  std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

int post_load_probe_remaining() { return s_probe.remaining; }

void post_load_probe_on_vblank(int turbo, int reached) {
  Probe &p = s_probe;
  if (p.remaining <= 0) return;
  --p.remaining;
  const int n = ++p.index;

  const Counters now = take();
  const Counters &was = p.last;
  uint64_t skips_n = 0, swaps_n = 0, marks_n = 0;
  int forced_left = 0;
  startup_gl_present_probe_take(&skips_n, &swaps_n, &marks_n, &forced_left);
  const unsigned long long skips = skips_n, swaps = swaps_n, marks = marks_n;
  p.swap_tot += swaps;
  p.skip_tot += skips;
  p.dirty_tot += marks;
  const unsigned long long gp0 = now.gp0 - was.gp0;
  p.gp0_tot += gp0;

  const PsxCpuContext *ctx = debug_cpu_ptr;
  const u32 live = ctx ? ctx->pc : 0;
  const u32 ra = ctx ? ctx->gpr[31] : 0;
  const u32 sr = ctx ? ctx->cop0[COP0_SR] : 0;
  const u32 cause = ctx ? ctx->cop0[COP0_CAUSE] : 0;
  const u32 irq_pc = psx_last_irq_check_pc();
  // The stand-in resumes where the interpreter stopped: no compiled resume point.
  const u32 resume = 0;
  const u32 func = g_debug_current_func_addr;
  const int disp = g_psx_dispatch_depth;
  const int unit = 0;

  const bool stalled = gp0 == 0;
  if (stalled) {
    ++p.stall_run;
    count_pc(&p.stall_pcs, irq_pc ? irq_pc : resume);
    count_pc(&p.stall_pcs, func);
    count_pc(&p.live_pcs, live);
  } else if (p.stall_run > 0) {
    std::fprintf(stderr,
                 "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                 "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                 n, p.stall_run, irq_pc, resume, func, live, ra, unit, disp);
    print_table("stall_pcs", "end", p.stall_pcs);
    print_table("live_pcs", "end", p.live_pcs);
    p.stall_pcs = PcTable{};
    p.live_pcs = PcTable{};
    p.stall_run = 0;
  }

  if (stalled || n <= DETAIL_FIRST || n % DETAIL_EVERY == 0 || p.remaining == 0) {
    gpu_display_info d{};
    gpu_get_display_info(&d);
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    const u32 gp = ctx ? ctx->gpr[28] : 0;
    const int gp9f8 = ctx ? static_cast<int>(ram_word(gp + GP_WORD_A)) : 0;
    const int gpa48 = ctx ? static_cast<int>(ram_word(gp + GP_WORD_B)) : 0;
    const u32 tcb = ctx ? psx_sched_current_tcb(const_cast<PsxCpuContext *>(ctx)) : 0;
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
        "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
        "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
        "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
        "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
        "hz(n=%llu cyc=%llu)\n",
        n, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc, unit, disp, turbo, reached,
        swaps, skips, marks, forced_left, 0, static_cast<unsigned>(d.width), static_cast<unsigned>(d.height),
        static_cast<unsigned>(d.display_x), static_cast<unsigned>(d.display_y), d.disabled, d.depth24, gp0,
        static_cast<int>(cd.pending_active), cd.pending_kind, static_cast<int>(cd.pending_cycles),
        static_cast<int>(cd.reading), static_cast<int>(cd.read_delay), cdrom_xa_stream_active(),
        cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(), g_interp_ds_exception, 0,
        i_stat, i_mask, now.vb_raise - was.vb_raise, 0ull, now.vb_ack - was.vb_ack, tcb, gp9f8, gpa48,
        now.blocks - was.blocks, now.insns - was.insns, now.pumps - was.pumps, now.stores - was.stores, sr,
        (sr & SR_IEC) ? 1 : 0, (sr & SR_IM2) ? 1 : 0, cause, now.cycles - was.cycles, now.host_ms - was.host_ms,
        0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0u, 0ull,
        now.idle_n - was.idle_n, now.idle_cyc - was.idle_cyc, now.hz_n - was.hz_n, now.hz_cyc - was.hz_cyc);
  }
  p.last = now;

  if (p.remaining == 0) {
    if (p.stall_run > 0) {
      print_table("stall_pcs", "done-still-stalled", p.stall_pcs);
      print_table("live_pcs", "done-still-stalled", p.live_pcs);
    }
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", n,
                 p.swap_tot, p.skip_tot, p.dirty_tot, p.gp0_tot);
  }
}
