// Whole-block execution against the instruction-by-instruction run: each program runs once in the
// stand-in's fast mode, where blocks run whole, and once with the conservative event step, which
// takes the general path for every instruction. Registers, memory, the clock, the load timing and
// the instruction count must come out the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_checksum_kernel.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/cyc_charge.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/gte/pgxp.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "devices/sio_internal.h"
#include "guest/quiet_devices.h"
#include "mips_asm.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

using namespace mips;

namespace {

constexpr u32 CODE = 0x80010000u;
constexpr u32 DATA = 0x80020000u;
constexpr u32 RET = 0x80000400u;
constexpr u32 VECTOR = 0x80000080u;

constexpr u32 xor_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 38); }
constexpr u32 sh(u32 rt, int off, u32 base) { return i_type(41, base, rt, static_cast<u32>(off)); }
constexpr u32 sb(u32 rt, int off, u32 base) { return i_type(40, base, rt, static_cast<u32>(off)); }
constexpr u32 blez(u32 rs, int off) { return i_type(6, rs, 0, static_cast<u32>(off)); }
constexpr u32 sllv(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 4); }
constexpr u32 lbu(u32 rt, int off, u32 base) { return i_type(36, base, rt, static_cast<u32>(off)); }
constexpr u32 lhu(u32 rt, int off, u32 base) { return i_type(37, base, rt, static_cast<u32>(off)); }
constexpr u32 sltiu(u32 rt, u32 rs, int imm) { return i_type(11, rs, rt, static_cast<u32>(imm)); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return i_type(12, rs, rt, imm); }

struct Outcome {
  u32 gpr[32];
  u32 epc, cause;
  u64 cycles;
  u64 insns;
  u8 reg_delay[32];
  u8 delay_reg, last_load_reg, pending_load_reg;
  std::vector<u8> data;
  std::vector<u8> code;
  u32 i_mask, i_stat;
  // With the precise-vertex shadow on: the shadows of the registers (HI and LO included) and of
  // the data words (the table's page and the page after it), as the hooks see them; and the
  // registers' shadow entries and live bits as they are, whether or not they count (a generation as
  // its distance from the one in force, as each run starts a new one; ~0 for generation 0, never
  // current).
  std::vector<std::vector<i64>> shadow;
  std::vector<PGXPValue> reg_entries;
  u64 live;
};

// A shadow as a comparable row: plain ones are all alike, whatever stale fields they keep.
std::vector<i64> shadow_row(const PGXPValue *v) {
  if (v == nullptr || v->flags == 0) return {0};
  return {v->flags, v->x, v->y, v->z, v->raw, v->generation == pgxp_test_generation()};
}

struct Case {
  const char *name;
  std::vector<u32> code;  // at CODE; ends by returning through ra
  u32 a0;                 // loop count or argument
  u32 repeats;            // dispatches of the program, one after another
  void (*prepare)() = nullptr;  // device state to start from, after the machine's reset
};

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "block-test", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

// The precise-vertex shadow: off, on, or on with CPU-mode arithmetic.
enum Shadow { NO_SHADOW, SHADOW, SHADOW_CPU };

Outcome run(const Case &c, bool conservative, Shadow shadow = NO_SHADOW) {
  PsxCpuContext ctx;
  quiet_devices::reset_machine(&ctx);
  // Exceptions go to the RAM vector below, not the ROM's.
  ctx.cop0[PSX_COP0_SR] = 0;
  interp_ld_delay_discard();
  psx_bios_activate(&kBackend);
  u8 *ram = memory_get_ram_ptr();
  std::memset(ram, 0, PSX_RAM_SIZE);
  for (u32 i = 0; i < 256; ++i) {
    const u32 v = i * 0x9E3779B9u + 7;
    std::memcpy(ram + (DATA & 0x1FFFFF) + 4 * i, &v, 4);
  }
  // Plain words two pages on, which the quiet loops below load.
  for (u32 i = 0; i < 256; ++i) {
    const u32 v = i * 0x85EBCA6Bu + 3;
    std::memcpy(ram + (DATA & 0x1FFFFF) + 0x2000 + 4 * i, &v, 4);
  }
  std::memcpy(ram + (CODE & 0x1FFFFF), c.code.data(), 4 * c.code.size());
  // Exceptions count themselves in k0 and return to the caller.
  const u32 handler[] = {addiu(26, 26, 1), lui(27, RET >> 16), ori(27, 27, RET & 0xFFFF), jr(27), nop()};
  std::memcpy(ram + (VECTOR & 0x1FFFFF), handler, sizeof handler);
  if (shadow) {
    // Every other data word carries a screen position; the programs' loads, arithmetic and stores
    // carry them on.
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(shadow == SHADOW_CPU);
    pgxp_invalidate_all();
    for (u32 i = 0; i < PGXP_REG_COUNT; ++i) pgxp_test_set_reg(i, PGXPValue{});
    for (u32 i = 0; i < 256; i += 2) {
      u32 v;
      std::memcpy(&v, ram + (DATA & 0x1FFFFF) + 4 * i, 4);
      const i32 x = static_cast<i32>(((v & 0xFFFF) << 16) | (i * 0x1111u & 0xFFFF));
      const i32 y = static_cast<i32>((v & 0xFFFF0000u) | 0x8000u);
      pgxp_test_set_reg(20, PGXPValue{x, y, static_cast<u16>(i), PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID, v,
                                      pgxp_test_generation()});
      psx_pgxp_store(&ctx, (0x2Bu << 26) | (20u << 16), DATA + 4 * i, v);
    }
    pgxp_test_set_reg(20, PGXPValue{});
  }

  sio_init();
  if (c.prepare) c.prepare();
  g_event_step_conservative = conservative ? 1 : 0;
  const u64 insns0 = g_standin_insns_run;
  for (u32 k = 0; k < c.repeats; ++k) {
    ctx.gpr[4] = c.a0;
    ctx.gpr[5] = DATA;
    ctx.gpr[6] = 0x1F801074u;  // I_MASK
    ctx.gpr[7] = 0x1F801070u;  // I_STAT
    psx_standin_dispatch_call(&ctx, CODE, RET);
  }
  g_event_step_conservative = 0;

  Outcome o{};
  std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
  o.epc = ctx.cop0[PSX_COP0_EPC];
  o.cause = ctx.cop0[PSX_COP0_CAUSE];
  o.cycles = psx_get_cycle_count();
  o.insns = g_standin_insns_run - insns0;
  std::memcpy(o.reg_delay, ctx.reg_delay, sizeof o.reg_delay);
  o.delay_reg = ctx.delay_reg;
  o.last_load_reg = ctx.last_load_reg;
  o.pending_load_reg = ctx.pending_load_reg;
  o.data.assign(ram + (DATA & 0x1FFFFF), ram + (DATA & 0x1FFFFF) + 1024);
  o.code.assign(ram + (CODE & 0x1FFFFF), ram + (CODE & 0x1FFFFF) + 4 * c.code.size());
  o.i_mask = i_mask;
  o.i_stat = i_stat;
  if (shadow) {
    for (u32 i = 0; i < PGXP_REG_COUNT; ++i) o.shadow.push_back(shadow_row(pgxp_test_reg(i)));
    for (u32 a = 0; a < 1024; a += 4) o.shadow.push_back(shadow_row(pgxp_test_mem(DATA + a)));
    for (u32 a = 0x1000; a < 0x1400; a += 4) o.shadow.push_back(shadow_row(pgxp_test_mem(DATA + a)));
    o.reg_entries.assign(g_pgxp_regs, g_pgxp_regs + PGXP_REG_COUNT);
    for (PGXPValue &v : o.reg_entries) v.generation = v.generation == 0 ? ~0u : pgxp_test_generation() - v.generation;
    o.live = g_pgxp_live;
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
  }
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  memory_set_sr_ptr(nullptr);
  g_interp_whole_machine = 0;
  return o;
}

std::vector<u32> checksum_kernel() {
  const u8 *ram = memory_get_ram_ptr();
  put_checksum_kernel(CODE, DATA);
  std::vector<u32> words(15);
  std::memcpy(words.data(), ram + (CODE & 0x1FFFFF), 4 * words.size());
  return words;
}

// v0 += the word at a1 + t0 for t0 from a0 words down, in a loop whose body is the given words
// (t2 holds the loaded word before them, read at offset `load_at` from a1 + t0); `before` runs
// once ahead of the loop.
std::vector<u32> loop_with(std::vector<u32> body, std::vector<u32> before = {}, int load_at = 0) {
  std::vector<u32> w = {sll(8, 4, 2), addiu(2, 0, 0)};
  w.insert(w.end(), before.begin(), before.end());
  const u32 top = static_cast<u32>(w.size());
  w.push_back(addiu(8, 8, -4));
  w.push_back(addu(9, 5, 8));
  w.push_back(lw(10, load_at, 9));
  for (u32 x : body) w.push_back(x);
  w.push_back(bne(8, 0, static_cast<int>(top) - static_cast<int>(w.size()) - 1));
  w.push_back(addiu(3, 3, 1));
  w.push_back(jr(31));
  w.push_back(nop());
  return w;
}

// t4 = the I/O register at `reg` (t4 is free in loop_with's loop).
std::vector<u32> io_base(u32 reg) { return {lui(12, reg >> 16), ori(12, 12, reg & 0xFFFF)}; }

std::vector<u32> concat(std::vector<u32> a, const std::vector<u32> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same load reads RAM and I_STAT by turns (t5 flips between the two addresses), so the block
// is timed for one kind of memory and finds the other.
std::vector<u32> load_flipping_between_ram_and_istat() {
  return {lui(13, 0x1F80),       ori(13, 13, 0x1070),  lui(14, DATA >> 16), xor_(14, 14, 13),
          sll(8, 4, 2),          addiu(2, 0, 0),       addiu(8, 8, -4),     xor_(13, 13, 14),
          lw(11, 0, 13),         addiu(12, 12, 1),     addu(2, 2, 11),      bne(8, 0, -6),
          addiu(3, 3, 1),        jr(31),               nop()};
}

// v0 += I_STAT shifted by the pass count, so that the pass at which a line rises shows.
std::vector<u32> polled_istat_sum() {
  return loop_with({lw(11, 0, 7), addiu(12, 12, 1), sllv(11, 11, 8), addu(2, 2, 11)});
}

// The same for a halfword load, between RAM and I_STAT (a device the halfword load never times).
std::vector<u32> halfword_flipping_between_ram_and_istat() {
  std::vector<u32> w = load_flipping_between_ram_and_istat();
  w[8] = lhu(11, 2, 13);
  return w;
}

// Serial port 0 as a pad driver uses it, with the port's own pacing on the clock: the five bytes
// of a pad poll (a table at DATA + 0x3000), each one after polling STAT (a halfword) for room,
// then for the answer, then I_STAT for the acknowledge's line 7 (at most 2000 reads), which is
// cleared at the port and at I_STAT. The answers go to DATA + 0x100; v0 folds them in with the
// STAT read after each acknowledge and what is left of each acknowledge wait; v1 counts the STAT
// reads: a read that saw the port's state at another cycle changes them.
std::vector<u32> pad_poll_exchange() {
  std::vector<u32> w = {lui(12, 0x1F80), ori(12, 12, 0x1040), addiu(2, 0, 0), addiu(3, 0, 0), lui(9, DATA >> 16),
                        ori(9, 9, 0x3000), addiu(8, 0, 5), addiu(13, 0, 0x1003), sh(13, 0xA, 12)};
  const auto here = [&] { return static_cast<int>(w.size()); };
  const auto to = [&](int target) { return target - here() - 1; };
  const int top = here();
  w.push_back(lbu(14, 0, 9));
  const int room = here();
  w.insert(w.end(), {lhu(15, 4, 12), addiu(3, 3, 1), andi(15, 15, 1)});
  w.push_back(beq(15, 0, to(room)));
  w.insert(w.end(), {nop(), sb(14, 0, 12)});
  const int answer = here();
  w.insert(w.end(), {lhu(15, 4, 12), addiu(3, 3, 1), andi(15, 15, 2)});
  w.push_back(beq(15, 0, to(answer)));
  w.insert(w.end(), {nop(), lbu(24, 0, 12), sll(25, 2, 5), sb(24, -0x2F00, 9), addu(2, 25, 24), addiu(16, 0, 2000)});
  const int ack = here();
  w.insert(w.end(), {lw(15, 0, 7), addiu(16, 16, -1), andi(15, 15, 0x80)});
  const int got_branch = here();
  w.insert(w.end(), {0u, nop()});
  w.push_back(bne(16, 0, to(ack)));
  w.push_back(nop());
  const int none_branch = here();
  w.insert(w.end(), {0u, nop()});
  const int got = here();
  w[got_branch] = bne(15, 0, got - got_branch - 1);
  w.insert(w.end(), {lhu(25, 4, 12), nop(), addu(2, 2, 25), lhu(25, 0xA, 12), nop(), ori(25, 25, 0x10), sh(25, 0xA, 12),
                     addiu(25, 0, -129), sw(25, 0, 7)});
  const int next = here();
  w[none_branch] = beq(0, 0, next - none_branch - 1);
  w.insert(w.end(), {addu(2, 2, 16), addiu(9, 9, 1), addiu(8, 8, -1)});
  w.push_back(bne(8, 0, to(top)));
  w.insert(w.end(), {nop(), sh(0, 0xA, 12), jr(31), nop()});
  return w;
}

// The serial port and the root counters on the clock, with their events (the other devices keep no
// time), the counters as at power-on.
void serial_port_and_counters_on_the_clock() {
  static const PsxClockDeviceOps ops = [] {
    PsxClockDeviceOps o = quiet_devices::kOps;
    o.sio_advance = sio_advance;
    o.sio_cycles_to_irq = sio_cycles_to_irq;
    o.timers_advance = timers_advance;
    o.timers_cycles_to_irq = timers_cycles_to_irq;
    return o;
  }();
  psx_clock_set_device_ops(&ops);
  timers_init();
}

// A pad on console port 1 and the poll's bytes in RAM.
void pad_on_the_clock() {
  serial_port_and_counters_on_the_clock();
  sio_set_pad_connected(0, 1);
  const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  std::memcpy(memory_get_ram_ptr() + (DATA & 0x1FFFFF) + 0x3000, poll, sizeof poll);
}

// Root counter 0 set to interrupt when it reaches 600, then I_STAT polled until line 4 shows; v1
// counts the reads.
std::vector<u32> timer_armed_then_polled() {
  std::vector<u32> w = {lui(12, 0x1F80), ori(12, 12, 0x1100), addiu(3, 0, 0), addiu(13, 0, 600), sw(13, 8, 12),
                        addiu(13, 0, 0x18), sw(13, 4, 12)};
  const int top = static_cast<int>(w.size());
  w.insert(w.end(), {lw(15, 0, 7), addiu(3, 3, 1), andi(15, 15, 0x10)});
  w.push_back(beq(15, 0, top - static_cast<int>(w.size()) - 1));
  w.insert(w.end(), {nop(), jr(31), nop()});
  return w;
}

std::vector<Case> block_cases() {
  return {
      // Loads, ALU work, a store and two loops, long enough to cross device events.
      {"checksum kernel", checksum_kernel(), 120, 3},
      // The loaded word is read by the next instruction: its result must wait a step.
      {"load used at once", loop_with({addu(2, 2, 10), sll(11, 2, 1)}), 200, 1},
      // The next instruction writes the loaded register: that write wins.
      {"delay-slot write wins", loop_with({addiu(10, 0, 5), addu(2, 2, 10)}), 200, 1},
      // Back-to-back loads, the second into the same register and then into another.
      {"back-to-back loads", loop_with({lw(10, 4, 9), lw(11, 8, 9), addu(2, 2, 10), addu(2, 2, 11)}), 200, 1},
      // A load whose register is untouched for a while, then stores of each width.
      {"stores of each width",
       loop_with({addiu(12, 12, 3), xor_(13, 12, 4), sw(10, 0x100, 9), sh(12, 0x200, 9), sb(13, 0x300, 9),
                  addu(2, 2, 10)}),
       200, 1},
      // A store to a device register inside the block.
      {"device store", loop_with({sw(8, 0, 6), addu(2, 2, 10)}), 50, 1},
      // A load from a device register inside the block (I_STAT, used at once).
      {"device load", loop_with({lw(11, 0, 7), addu(2, 2, 11)}), 50, 1},
      // Polled registers read with nothing naming the result at once: I_STAT, then GPUSTAT.
      {"polled load written at once", loop_with({lw(11, 0, 7), addiu(12, 12, 1), addu(2, 2, 11)}), 200, 1},
      {"gpustat load", loop_with(concat(io_base(0x1F801814u), {lw(11, 0, 12), addiu(13, 13, 1), addu(2, 2, 11)})),
       200, 1},
      // The serial port has work in flight, so each I_STAT read ticks it: its interrupt comes due
      // at one read inside a block (by the count of port accesses, or an acknowledge due now),
      // and that read and the ones after it see line 7.
      {"polled load meets a serial interrupt counted down", polled_istat_sum(), 200, 1,
       [] {
         sio_irq_pending = 1;
         sio_irq_countdown = 37;
       }},
      {"polled load meets a serial acknowledge due", polled_istat_sum(), 200, 1,
       [] {
         sio_pending_ack = 1;
         sio_ack_remaining = 0;
         sio_pending_ack_irq_en = 1;
       }},
      // A device store while the timing state holds the load's credits.
      {"device store after a load", loop_with({addiu(12, 12, 1), addiu(13, 13, 1), sw(8, 0, 6), addu(2, 2, 10)}),
       50, 1},
      {"load flipping between RAM and I_STAT", load_flipping_between_ram_and_istat(), 100, 2},
      // A device that is not a polled register: the block stops there.
      {"timer load", loop_with(concat(io_base(0x1F801100u), {lw(11, 0, 12), addiu(13, 13, 1), addu(2, 2, 11)})), 50,
       1},
      // A store and then a device load: the block stops at the load with the store's timing behind it.
      {"store then device load", loop_with({sw(10, 0x100, 9), addiu(12, 12, 1), lw(11, 0, 7), addu(2, 2, 11)}), 50, 1},
      // The block rewrites an instruction ahead of it in the same block: the new word runs.
      {"store into its own code",
       {lui(12, 0x2442), ori(12, 12, 2), lui(13, CODE >> 16), ori(13, 13, CODE & 0xFFFF), sw(12, 24, 13),
        addiu(2, 0, 0), addiu(2, 2, 1), blez(0, 2), nop(), nop(), jr(31), nop()},
       0, 2},
      // The same with a load's credits in the timing state the store leaves behind.
      {"store into its own code after a load",
       {lui(12, 0x2442), ori(12, 12, 2), lui(13, CODE >> 16), ori(13, 13, CODE & 0xFFFF), lw(10, 0, 5),
        addiu(14, 14, 1), sw(12, 36, 13), addiu(2, 0, 0), addu(2, 2, 10), addiu(2, 2, 1), blez(0, 2), nop(), nop(),
        jr(31), nop()},
       0, 2},
      // Halfword and byte loads, each form, of words whose halves and bytes have either sign,
      // written at once and read two instructions on.
      {"halfword and byte loads",
       loop_with({lh(11, 2, 9), lhu(12, 0, 9), lb(13, 3, 9), lbu(14, 1, 9), addu(2, 2, 11), addu(2, 2, 12),
                  addu(2, 2, 13), xor_(2, 2, 14), lb(15, 2, 9), lh(24, 0, 9), addu(2, 2, 15), addu(2, 2, 24)}),
       200, 1},
      // Each form read by the next instruction, which must still see the register's old value.
      {"halfword and byte loads used at once",
       loop_with({lb(11, 3, 9), addu(2, 2, 11), lhu(12, 2, 9), sll(13, 12, 3), addu(2, 2, 13), lbu(10, 1, 9),
                  addu(2, 2, 10), lh(14, 2, 9), xor_(2, 2, 14)}),
       200, 1},
      // Partial loads around another load's result in flight: into the same register (the later
      // load wins), through the register the word load is still filling (its old value is the
      // base), as the second instruction after a word load, loading the value its register already
      // holds (the word load lands there all the same), and a byte load whose register the next
      // instruction writes (that write wins).
      {"partial loads in a load's delay slot",
       loop_with({lb(10, 1, 9), addu(2, 2, 10), sw(9, 0x1000, 9), lw(13, 0x1000, 9), lbu(14, 1, 13),
                  lh(15, 2, 13), addu(2, 2, 14), addu(2, 2, 15), lw(24, 0x1000, 9), addu(25, 24, 0),
                  lbu(16, 0x2000, 9), addu(2, 2, 24), lbu(11, 3, 9), addiu(11, 0, 7), addu(2, 2, 11)}),
       200, 1},
      // The vertex copy of a display-list builder: a word and a halfword moved to a packet.
      {"vertex copy",
       loop_with({lh(12, 4, 9), addiu(11, 10, 4), addu(13, 11, 0), sw(13, 0x200, 9), sh(12, 0x204, 9)}), 200, 1},
      // A halfword load that reads RAM and I_STAT by turns, and a byte load from the scratchpad.
      {"halfword load flipping between RAM and I_STAT", halfword_flipping_between_ram_and_istat(), 100, 2},
      {"byte load from the scratchpad",
       loop_with(concat(io_base(0x1F800010u), {lbu(11, 0, 12), addiu(13, 13, 1), addu(2, 2, 11)})), 50, 1},
      // A misaligned load and a misaligned jump in the middle of a block fault where they are.
      // The same for a halfword load in a loop that has run as blocks before its address turns odd
      // (when t0 reaches 16).
      {"misaligned halfword load",
       loop_with({addiu(12, 8, -16), sltiu(12, 12, 1), addu(12, 12, 9), lh(11, 0, 12), addu(2, 2, 11)}), 40, 1},
      {"misaligned load", {addiu(2, 0, 1), addiu(9, 5, 2), lw(10, 0, 9), addiu(2, 2, 1), jr(31), nop()}, 0, 1},
      {"misaligned jump", {addiu(2, 0, 1), addiu(9, 5, 2), addiu(2, 2, 1), jr(9), nop()}, 0, 1},
      // A device write that starts an event sooner than the next service the clock had planned:
      // the poll that follows sees the counter's interrupt when it comes.
      {"timer armed, then I_STAT polled", timer_armed_then_polled(), 0, 2, serial_port_and_counters_on_the_clock},
      // A pad poll through the serial port, polling its STAT while each byte shifts.
      {"pad poll through the serial port", pad_poll_exchange(), 0, 3, pad_on_the_clock},
  };
}

void expect_same(const Outcome &fast, const Outcome &general) {
  for (int r = 1; r < 32; ++r) EXPECT_EQ(fast.gpr[r], general.gpr[r]) << "register " << r;
  EXPECT_EQ(fast.epc, general.epc);
  EXPECT_EQ(fast.cause, general.cause);
  EXPECT_EQ(fast.cycles, general.cycles);
  EXPECT_EQ(fast.insns, general.insns);
  for (int r = 0; r < 32; ++r) EXPECT_EQ(fast.reg_delay[r], general.reg_delay[r]) << "credits of " << r;
  EXPECT_EQ(fast.delay_reg, general.delay_reg);
  EXPECT_EQ(fast.last_load_reg, general.last_load_reg);
  EXPECT_EQ(fast.pending_load_reg, general.pending_load_reg);
  EXPECT_EQ(fast.data, general.data);
  EXPECT_EQ(fast.code, general.code);
  EXPECT_EQ(fast.i_mask, general.i_mask);
  EXPECT_EQ(fast.i_stat, general.i_stat);
  ASSERT_EQ(fast.shadow.size(), general.shadow.size());
  for (size_t i = 0; i < fast.shadow.size(); ++i)
    EXPECT_EQ(fast.shadow[i], general.shadow[i]) << (i < PGXP_REG_COUNT ? "shadow of register " : "shadow of word ")
                                                 << (i < PGXP_REG_COUNT ? i : i - PGXP_REG_COUNT);
  ASSERT_EQ(fast.reg_entries.size(), general.reg_entries.size());
  for (size_t i = 0; i < fast.reg_entries.size(); ++i) {
    const PGXPValue &f = fast.reg_entries[i], &g = general.reg_entries[i];
    EXPECT_TRUE(std::memcmp(&f, &g, sizeof f) == 0)
        << "shadow entry of register " << i << ": x " << f.x << "/" << g.x << " y " << f.y << "/" << g.y << " z "
        << f.z << "/" << g.z << " flags " << f.flags << "/" << g.flags << " raw " << f.raw << "/" << g.raw
        << " generations back " << f.generation << "/" << g.generation;
  }
  EXPECT_EQ(fast.live, general.live) << "live bits";
}

TEST(InterpBlocks, WholeBlocksMatchTheInstructionByInstructionRun) {
  for (const Case &c : block_cases()) {
    SCOPED_TRACE(c.name);
    expect_same(run(c, false), run(c, true));
  }
}

// With the precise-vertex shadow on, blocks still run whole, and the shadow they leave is the one
// the instruction-by-instruction run leaves: every followed instruction noted once, in order, with
// its operands as it found them (a load's result still in flight included). Most blocks run
// quietly, their notes applied at once; the cases below are the ones where that would go wrong if
// it were applied where it must not be: a register carrying a precise value when the block starts
// or made exact by a LUI inside it, a load or store on a page with precise words, a block left
// half way, a LUI the block reads first on its next run.
std::vector<Case> shadow_cases() {
  std::vector<Case> cases = block_cases();
  // Shadowed words moved by loads, halfword and word stores and arithmetic, with the loaded word
  // used at once, a second load in flight, and the register rebuilt by LUI/ORI in between.
  cases.push_back({"words copied and rebuilt",
                   loop_with({lw(11, 8, 9), sw(10, 0x104, 9), addu(12, 11, 0), sh(11, 0x206, 9), lui(13, 0x1234),
                              ori(13, 13, 0x5678), sw(13, 0x300, 9), or_(14, 10, 0), sw(14, 0x10, 9)}),
                   60, 2});
  // The loaded word read two instructions on, as the load lands: by arithmetic and by a store.
  cases.push_back({"loaded word read as it lands",
                   loop_with({addu(2, 2, 10), addu(12, 10, 0), sw(12, 0x108, 9), lw(11, 4, 9), addu(2, 2, 11),
                              sw(11, 0x10c, 9)}),
                   60, 1});
  // From here on, loops whose own load reads a page that never holds a precise word (t1 = a1 + t0,
  // the load at t1 + 0x2000), with t7 made an exact integer by a LUI before the loop: live when the
  // loop's block first starts.
  const auto quiet_loop = [](std::vector<u32> body) {
    return loop_with(std::move(body), {lui(15, 0x4000), beq(0, 0, 1), nop()}, 0x2000);
  };
  // t7 moved on and stored (to the page after the table, which then holds precise words).
  cases.push_back({"register live at the block's start", quiet_loop({addu(14, 15, 0), sw(14, 0x1100, 9)}), 40, 1});
  // A LUI read later in the same block, moved into a register and stored.
  cases.push_back({"LUI read in its block", quiet_loop({lui(13, 0x1234), addu(14, 13, 0), sw(14, 0x1200, 9)}), 40, 1});
  // A LUI the block reads first: its next run starts with that register live.
  cases.push_back({"LUI read on the next run", quiet_loop({addu(14, 13, 0), sw(14, 0x1200, 9), lui(13, 0x2345)}), 40, 1});
  // A LUI into the register the block before loaded a precise word into, one whose register is
  // then overwritten, and one left live at the block's end (the loop is two blocks).
  cases.push_back({"LUI over a precise word",
                   quiet_loop({lw(13, 0, 9), beq(0, 0, 1), nop(), lui(13, 0x1234), lui(12, 0x2345), addiu(12, 12, 8),
                               lui(11, 0x5678)}),
                   40, 1});
  // A plain word stored over the table's precise words, after t7 was overwritten in the block.
  cases.push_back({"store to a page with precise words",
                   quiet_loop({addiu(15, 0, 5), addu(2, 2, 10), sw(2, 0, 9), sh(10, 0x80, 9), sb(2, 0x101, 9)}), 40, 1});
  // A precise word loaded from the table, after t7 was overwritten, and stored to the page after it.
  cases.push_back({"load from a page with precise words",
                   quiet_loop({addiu(15, 0, 5), lw(11, 0, 9), addu(2, 2, 10), sw(11, 0x1300, 9)}), 40, 1});
  // A register the block before made precise, overwritten before a load from the table's page:
  // the notes up to that load are applied when the block starts noting there.
  cases.push_back({"precise register overwritten before a live page",
                   quiet_loop({lw(13, 0, 9), beq(0, 0, 1), nop(), addiu(13, 0, 5), lw(11, 4, 9), sw(11, 0x1300, 9)}),
                   40, 1});
  // Byte loads from a page without precise words keep a block quiet; a halfword load there gives
  // its register an exact high half, which the block then moves and stores.
  cases.push_back({"byte loads in a quiet block",
                   quiet_loop({lbu(11, 0x2001, 9), lb(12, 0x2002, 9), addu(2, 2, 11), sb(12, 0x1300, 9)}), 40, 1});
  cases.push_back({"halfword load off the precise pages",
                   quiet_loop({lh(11, 0x2002, 9), addu(12, 11, 0), sw(12, 0x1300, 9), sh(11, 0x1340, 9)}), 40, 1});
  // Halfword loads whose registers only halfword stores read (the block runs quietly), written at
  // once and (the last, read by the next instruction) after the load delay.
  cases.push_back({"halfword loads stored as halfwords",
                   quiet_loop({lhu(11, 0x2002, 9), lh(12, 0x2000, 9), addiu(13, 13, 1), sh(11, 0x1340, 9),
                               sh(12, 0x1380, 9), lh(14, 0x2000, 9), sh(14, 0x13c0, 9)}),
                   40, 1});
  // A LUI and then a halfword load into one register (the load's shadow is the one that stays),
  // and a halfword load and then a LUI into one register stored as a halfword (its x is exact),
  // each in a block of its own that starts afresh every time round.
  cases.push_back({"LUI then halfword load",
                   quiet_loop({lui(11, 0x1234), lh(11, 0x2002, 9), addiu(2, 2, 1), sh(11, 0x1340, 9), beq(0, 0, 1),
                               nop(), addiu(13, 13, 1)}),
                   40, 1});
  cases.push_back({"halfword load then LUI",
                   quiet_loop({lh(12, 0x2000, 9), addiu(2, 2, 1), lui(12, 0x5678), sh(12, 0x1380, 9), beq(0, 0, 1),
                               nop(), addiu(13, 13, 1)}),
                   40, 1});
  // Pointer steps (s0 made exact before the loop, 24 bytes below a 64 KiB boundary, which its
  // steps then cross; s2 a precise word loaded from the table, with a fraction in x, staying inside
  // its 64 KiB; s1 never live): noted as they
  // are at the end of each pass, where a scratchpad store (t4 holds its base) lets the pass go on,
  // and where a device load leaves it; two steps of one pointer in one block, and a step of a
  // pointer the block then overwrites (loaded afresh in the block before, so live every time).
  const auto pointer_loop = [](std::vector<u32> body) {
    return loop_with(std::move(body), {lui(16, 0x8001), ori(16, 16, 0xFFE8), lw(18, 8, 5), lui(12, 0x1F80),
                                       beq(0, 0, 1), nop()},
                     0x2000);
  };
  cases.push_back({"pointer steps",
                   pointer_loop({addiu(16, 16, 8), addiu(17, 17, -2), addu(2, 2, 10), addiu(18, 18, 4)}), 40, 1});
  cases.push_back({"pointer step before a scratchpad store",
                   pointer_loop({addiu(16, 16, 8), addiu(18, 18, 4), addu(2, 2, 10), sw(2, 0x10, 12), addiu(17, 17, 3)}),
                   40, 1});
  cases.push_back({"pointer stepped then overwritten", pointer_loop({lw(18, 8, 5), beq(0, 0, 1), nop(), addiu(18, 18, 4), addu(2, 2, 10), addu(18, 10, 0)}),
                   40, 1});
  cases.push_back({"two steps of one pointer", pointer_loop({addiu(18, 18, 8), addu(2, 2, 10), addiu(18, 18, -4)}),
                   40, 1});
  cases.push_back({"pointer step before a device load",
                   pointer_loop({addiu(16, 16, 8), addiu(18, 18, 4), addu(2, 2, 10), lw(11, 0, 7), addu(2, 2, 11)}), 20,
                   1});
  // A quiet block left half way, at a device load, after a LUI and an overwritten LUI.
  cases.push_back({"quiet block left at a device load",
                   quiet_loop({addiu(15, 0, 5), lui(13, 0x1234), addiu(13, 13, 8), lui(12, 0x5678), lw(11, 0, 7),
                               addu(2, 2, 11)}),
                   20, 1});
  return cases;
}

TEST(InterpBlocks, WholeBlocksCarryThePreciseVertexShadowAsTheInstructionByInstructionRun) {
  for (const Shadow mode : {SHADOW, SHADOW_CPU}) {
    SCOPED_TRACE(mode == SHADOW ? "shadow on" : "shadow on with CPU-mode arithmetic");
    for (const Case &c : shadow_cases()) {
      SCOPED_TRACE(c.name);
      const u64 blocks_before = g_interp_whole_blocks, quiet_before = g_interp_quiet_blocks;
      const Outcome fast = run(c, false, mode);
      const u64 blocks_run = g_interp_whole_blocks - blocks_before, quiet_run = g_interp_quiet_blocks - quiet_before;
      expect_same(fast, run(c, true, mode));
      if (std::string(c.name) == "checksum kernel") {
        EXPECT_GT(blocks_run, 100u);
        // Without CPU-mode arithmetic nothing the kernel computes carries a precise value: its
        // loop runs quietly (with it, the table pointer that a LUI made exact stays exact).
        if (mode == SHADOW) {
          EXPECT_GT(quiet_run, blocks_run / 2);
        }
      }
    }
  }
}

// The pad poll above really talks to the pad and waits on the port: the pad's answers arrive, and
// STAT is read many times while each byte shifts.
TEST(InterpBlocks, PadPollFixtureWaitsOnTheSerialPort) {
  Case pad{};
  for (const Case &c : block_cases())
    if (std::string(c.name) == "pad poll through the serial port") pad = c;
  ASSERT_NE(pad.prepare, nullptr);
  pad.repeats = 1;
  const Outcome o = run(pad, false);
  const std::vector<u8> answers(o.data.begin() + 0x100, o.data.begin() + 0x105);
  EXPECT_EQ(answers, (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_GT(o.gpr[3], 5u * 20u);
}

// Loops that poll I_STAT or GPUSTAT run as whole blocks: the read brings nothing up to date while
// no device event is due.
TEST(InterpBlocks, LoopsPollingIStatOrGpustatRunAsWholeBlocks) {
  for (const u32 reg : {0x1F801070u, 0x1F801814u}) {
    SCOPED_TRACE(reg);
    const Case poll = {"poll", loop_with(concat(io_base(reg), {lw(11, 0, 12), addiu(13, 13, 1), addu(2, 2, 11)})),
                       400, 1};
    const u64 before = g_interp_whole_blocks;
    run(poll, false);
    EXPECT_GT(g_interp_whole_blocks, before + 300);
  }
}

// Code found not to be a block (here, a loop that reads a timer) is looked at afresh once other
// code is loaded over it: the new loop runs as blocks.
TEST(InterpBlocks, CodeLoadedOverCodeThatWasNotABlockRunsAsBlocks) {
  const Case poll = {"device poll", loop_with(concat(io_base(0x1F801100u), {lw(11, 0, 12), addu(2, 2, 11)})), 50, 1};
  const Case plain = {"plain loop", loop_with({addu(2, 2, 10), sll(11, 2, 1)}), 200, 1};
  run(poll, false);
  const u64 before = g_interp_whole_blocks;
  run(plain, false);
  EXPECT_GT(g_interp_whole_blocks, before + 100);
}

}  // namespace
