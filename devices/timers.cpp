// Root counters. The dot clock and the horizontal blank are modelled as fixed divisions of the
// CPU clock; the counters never look at the GPU and their synchronisation modes have no effect.
#include "devices/timers.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/machine_hooks.h"

u64 g_timer_irq_fired[3];

namespace {

struct RootCounter {
  u16 count;
  u32 mode;
  u16 target;
  u32 toggle;  // toggle-mode phase of the interrupt flag
};

RootCounter timers[3];
u32 timer_frac[3];  // cycles accumulated towards the next tick of a divided clock
constexpr int timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

constexpr u32 MODE_RESET_AT_TARGET = 1u << 3;
constexpr u32 MODE_IRQ_AT_TARGET = 1u << 4;
constexpr u32 MODE_IRQ_AT_WRAP = 1u << 5;
constexpr u32 MODE_REPEAT = 1u << 6;
constexpr u32 MODE_TOGGLE = 1u << 7;
constexpr u32 MODE_IRQ_REQUEST_N = 1u << 10;  // active low
constexpr u32 MODE_REACHED_TARGET = 1u << 11;
constexpr u32 MODE_REACHED_WRAP = 1u << 12;
constexpr u32 MODE_WRITABLE = 0x3FFu;

// CPU cycles per tick of the slow clock sources: the dot clock at the 320-pixel rate, one NTSC
// scan line (33,868,800 / 60 / 263, used for PAL too), and the system clock divided by 8.
constexpr u32 DOT_CLOCK_DIVIDER = 5;
constexpr u32 HBLANK_DIVIDER = 2146;
constexpr u32 SYSCLOCK_8_DIVIDER = 8;
constexpr int SCANLINES_PER_FRAME = 263;

constexpr u16 EVR_SRC_TIMER0 = 24;

bool dot_clock(int n) { return n == 0 && (timers[0].mode & 0x100u); }
bool hblank_clock(int n) { return n == 1 && (timers[1].mode & 0x100u); }
bool divided_clock(int n) { return n == 2 && (timers[2].mode & 0x200u); }

u32 divider(int n) {
  if (dot_clock(n)) return DOT_CLOCK_DIVIDER;
  if (hblank_clock(n)) return HBLANK_DIVIDER;
  if (divided_clock(n)) return SYSCLOCK_8_DIVIDER;
  return 1;
}

u32 ticks_to_target(const RootCounter &t) {
  return t.count == t.target ? 0x10000u : ((static_cast<u32>(t.target) - t.count) & 0xFFFFu);
}

u32 ticks_to_wrap(const RootCounter &t) { return 0x10000u - t.count; }

void fire(int n) {
  RootCounter &t = timers[n];
  g_timer_irq_fired[n]++;
  if (t.mode & MODE_TOGGLE) {
    // The request bit flips on every firing; only the falling edge raises the line.
    t.toggle ^= 1u;
    if (t.toggle) {
      t.mode &= ~MODE_IRQ_REQUEST_N;
      psx_irq_raise(timer_irq[n], static_cast<u32>(n));
    } else {
      t.mode |= MODE_IRQ_REQUEST_N;
    }
  } else {
    t.mode &= ~MODE_IRQ_REQUEST_N;
    psx_irq_raise(timer_irq[n], static_cast<u32>(n));
    t.mode |= MODE_IRQ_REQUEST_N;
  }
  if (!(t.mode & MODE_REPEAT)) t.mode &= ~(MODE_IRQ_AT_TARGET | MODE_IRQ_AT_WRAP);
  g_psx_debug_hooks.event_ring_record_aux(EVR_DEQ, static_cast<u8>(EVR_SRC_TIMER0 + n), t.count);
}

// Applies ticks in chunks that end on the target or the wrap, never stepping over either.
void apply_ticks(int n, u64 ticks) {
  RootCounter &t = timers[n];
  while (ticks > 0) {
    const u32 to_target = ticks_to_target(t);
    const u32 to_wrap = ticks_to_wrap(t);
    const u32 span = ticks < to_wrap ? static_cast<u32>(ticks) : to_wrap;
    const u32 step = span < to_target ? span : to_target;
    const u32 value = static_cast<u32>(t.count) + step;
    t.count = static_cast<u16>(value);
    ticks -= step;
    if (span >= to_target) {
      t.mode |= MODE_REACHED_TARGET;
      if (t.mode & MODE_IRQ_AT_TARGET) fire(n);
      if (t.mode & MODE_RESET_AT_TARGET) t.count = 0;
    }
    if (value == 0x10000u) {
      t.mode |= MODE_REACHED_WRAP;
      if (t.mode & MODE_IRQ_AT_WRAP) fire(n);
    }
  }
}

int counter_of(u32 addr, u32 *offset) {
  if (addr < TIMERS_REG_BASE || addr > TIMERS_REG_END) return -1;
  *offset = addr & 0xFu;
  return static_cast<int>((addr - TIMERS_REG_BASE) >> 4);
}

}  // namespace

void timers_init() {
  std::memset(timers, 0, sizeof timers);
  std::memset(timer_frac, 0, sizeof timer_frac);
}

u32 timers_read(u32 addr) {
  u32 off;
  int n = counter_of(addr, &off);
  if (n < 0) return 0;
  RootCounter &t = timers[n];
  switch (off) {
    case 0x0:
      return t.count;
    case 0x4: {
      // The reached flags are sticky until the guest reads them.
      u32 mode = t.mode;
      t.mode &= ~(MODE_REACHED_TARGET | MODE_REACHED_WRAP);
      return mode;
    }
    case 0x8:
      return t.target;
    default:
      return 0;
  }
}

void timers_write(u32 addr, u32 value) {
  u32 off;
  int n = counter_of(addr, &off);
  if (n < 0) return;
  RootCounter &t = timers[n];
  switch (off) {
    case 0x0:
      t.count = static_cast<u16>(value);
      break;
    case 0x4:
      t.mode = (value & MODE_WRITABLE) | MODE_IRQ_REQUEST_N;
      t.count = 0;
      t.toggle = 0;
      timer_frac[n] = 0;
      g_psx_debug_hooks.event_ring_record_aux(EVR_ENQ, static_cast<u8>(EVR_SRC_TIMER0 + n), t.target);
      break;
    case 0x8:
      t.target = static_cast<u16>(value);
      break;
    default:
      break;
  }
}

void timers_advance(u32 cycles) {
  if (cycles == 0) return;
  for (int n = 0; n < 3; n++) {
    const u32 div = divider(n);
    u64 ticks;
    if (div == 1) {
      ticks = cycles;
    } else {
      const u64 sum = static_cast<u64>(cycles) + timer_frac[n];
      timer_frac[n] = static_cast<u32>(sum % div);
      ticks = sum / div;
    }
    apply_ticks(n, ticks);
  }
}

u32 timers_cycles_to_irq(u32 mask) {
  u32 best = 0xFFFFFFFFu;
  for (int n = 0; n < 3; n++) {
    const RootCounter &t = timers[n];
    if (!(mask & (1u << timer_irq[n]))) continue;
    const bool at_target = t.mode & MODE_IRQ_AT_TARGET;
    const bool at_wrap = t.mode & MODE_IRQ_AT_WRAP;
    if (!at_target && !at_wrap) continue;
    u32 ticks = at_target ? ticks_to_target(t) : ticks_to_wrap(t);
    if (at_target && at_wrap && ticks_to_wrap(t) < ticks) ticks = ticks_to_wrap(t);
    const u64 need = static_cast<u64>(ticks) * divider(n);
    u64 cycles = need > timer_frac[n] ? need - timer_frac[n] : 0;
    if (cycles > 0xFFFFFFFFull) cycles = 0xFFFFFFFFull;
    if (cycles < best) best = static_cast<u32>(cycles);
  }
  return best;
}

void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3],
                         u32 remainders[3]) {
  for (int n = 0; n < 3; n++) {
    counts[n] = timers[n].count;
    modes[n] = timers[n].mode;
    targets[n] = timers[n].target;
    toggles[n] = timers[n].toggle;
    remainders[n] = timer_frac[n];
  }
}

void timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3],
                         const u32 toggles[3], const u32 remainders[3]) {
  for (int n = 0; n < 3; n++) {
    timers[n].count = counts[n];
    timers[n].mode = modes[n];
    timers[n].target = targets[n];
    timers[n].toggle = toggles[n];
    timer_frac[n] = remainders[n];
  }
}

void timers_get_debug(int n, u16 *count, u16 *target, u32 *mode, u64 *fired) {
  if (n < 0 || n > 2) return;
  if (count) *count = timers[n].count;
  if (target) *target = timers[n].target;
  if (mode) *mode = timers[n].mode;
  if (fired) *fired = g_timer_irq_fired[n];
}

void timers_tick(int cycles) {
  if (cycles <= 0) return;
  // A horizontal-blank counter is stepped a whole frame of scan lines at a time here.
  if (hblank_clock(1)) apply_ticks(1, SCANLINES_PER_FRAME);
  if (!dot_clock(0)) apply_ticks(0, static_cast<u64>(cycles));
  if (!hblank_clock(1)) apply_ticks(1, static_cast<u64>(cycles));
  apply_ticks(2, divided_clock(2) ? static_cast<u64>(cycles) / 8 : static_cast<u64>(cycles));
}
