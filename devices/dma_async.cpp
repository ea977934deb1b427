// DMA channels whose devices produce or consume words over time: motion decoder input (0) and
// output (1), CD-ROM (3). They move words under a cycle credit while their device is ready.
#include "core/machine_hooks.h"
#include "core/code_coherency.h"
#include "core/memory.h"
#include "devices/dma_diag.h"
#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"
#include "devices/mdec/mdec.h"

namespace {

// Moves words between RAM and the motion decoder or the CD-ROM drive in portions as the clock
// advances. A start function records the count, and each advance adds cycles to the credit, moves
// words while credit, count and device allow, and leaves the position in MADR for the next call.
// After the last word the transfer state is cleared and dma_complete_transfer signals the end. The
// progress records sit in dma_state, where dma.cpp also cancels them and reads them to predict
// events.
constexpr int CH_MDEC_IN = 0;
constexpr int CH_MDEC_OUT = 1;
constexpr int CH_CDROM = 3;
// Cycles the bus needs per word: the decoder takes input every cycle, output every 14.
constexpr u32 MDEC_IN_CYCLES_PER_WORD = 1;
// dma_cycles_to_internal_event uses the same 14 as a plain number; the two must change together.
constexpr u32 MDEC_OUT_CYCLES_PER_WORD = 14;

// 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF; a wrapped sum would leave a credit of only 0x10.
u32 add_saturating(u32 a, u32 b, bool *saturated) {
  u64 sum = static_cast<u64>(a) + b;
  *saturated = sum > 0xFFFFFFFFull;
  return *saturated ? 0xFFFFFFFFu : static_cast<u32>(sum);
}

// The total comes in by value because dma_cancel_channel zeroes the record. Completion goes last,
// so the channel is already idle when the interrupt is raised.
void finish_decoder(int n, u32 final_address, u32 total) {
  if (n == CH_MDEC_IN) {
    mdec_debug_dma_in_end(final_address, total);
  } else {
    mdec_debug_dma_out_end(final_address, total);
  }
  dma_cancel_channel(n);
  dma_complete_transfer(n);
}

// Input with a forward step: whole runs straight from host RAM, as many as the decoder takes.
u32 feed_decoder_bulk(DmaAsyncTransfer &r, u32 *addr, u32 budget) {
  const u8 *ram = memory_get_ram_ptr();
  u32 moved = 0;
  while (r.remaining > 0 && moved < budget && mdec_dma_write_ready()) {
    u32 run = budget - moved;
    if (run > r.remaining) run = r.remaining;
    // A run stops at the end of RAM, so the decoder is not handed host memory beyond it. With 8
    // bytes to go the run is 2 words, and the next one starts at address 0.
    const u32 to_end = (DMA_RAM_BYTES - *addr) / 4;
    if (run > to_end) run = to_end;
    const u32 taken = mdec_dma_write_words(ram + *addr, run);
    // The decoder may take fewer words than offered; taking none must end the loop or it would
    // spin.
    if (taken == 0) break;
    moved += taken;
    r.remaining -= taken;
    *addr = (*addr + taken * 4) & DMA_RAM_MASK;
  }
  return moved;
}

}  // namespace

// Only records the transfer; words move once dma_advance runs.
void dma_start_decoder(int n, u32 addr, u32 count) {
  DmaAsyncTransfer &r = dma_state.mdec_async[n];
  r.active = 1;
  r.total = r.remaining = count;
  r.credit = 0;
  if (n == CH_MDEC_IN) {
    mdec_debug_dma_in_start(addr);
  } else {
    mdec_debug_dma_out_start(addr);
  }
  r.started = 1;
}

void dma_advance_decoder(int n, u32 cycles) {
  DmaAsyncTransfer &r = dma_state.mdec_async[n];
  DmaChannelRegs &c = dma_state.channels[n];
  if (!dma_chcr_busy(n) || !dma_channel_enabled(n)) return;

  const bool input = n == CH_MDEC_IN;
  const bool to_device = c.chcr & CHCR_TO_DEVICE;
  // A direction that does not fit the channel completes at once without moving a word, even if the
  // decoder is not ready.
  if (input != to_device) {
    finish_decoder(n, c.madr & DMA_RAM_MASK, r.total);
    return;
  }
  // Waiting earns no credit, so a stalled decoder is not followed by a burst paid for with old
  // cycles.
  if (input ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;

  const u32 cost = input ? MDEC_IN_CYCLES_PER_WORD : MDEC_OUT_CYCLES_PER_WORD;
  bool saturated;
  r.credit = add_saturating(r.credit, cycles, &saturated);
  u32 budget;
  if (saturated) {
    budget = input ? 0xFFFFFFFFu : 0xFFFFFFFFu / MDEC_OUT_CYCLES_PER_WORD;
  } else {
    // Too little credit for one word is kept: 5 cycles now and 9 later buy one output word.
    if (r.credit < cost) return;
    budget = r.credit / cost;
  }

  u32 addr = c.madr & DMA_RAM_MASK;
  const u32 step = dma_step(c.chcr);
  u32 moved = 0;
  // The bulk path needs words lying upwards in RAM; a backward step goes word by word.
  if (input && step == 4) {
    moved = feed_decoder_bulk(r, &addr, budget);
  } else if (input) {
    while (r.remaining > 0 && moved < budget && mdec_dma_write_ready()) {
      mdec_dma_write_word(psx_read_word(addr));
      addr = (addr + step) & DMA_RAM_MASK;
      r.remaining--;
      moved++;
    }
  } else {
    // Output stores go through the bus tagged as DMA stores.
    const int saved_ch = g_dma_cur_ch;
    g_dma_exec_depth++;
    g_dma_cur_ch = CH_MDEC_OUT;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[CH_MDEC_OUT];
    while (r.remaining > 0 && moved < budget && mdec_dma_read_ready()) {
      g_dma_cur_madr = addr;
      psx_write_word(addr, mdec_dma_read_word());
      addr = (addr + step) & DMA_RAM_MASK;
      r.remaining--;
      moved++;
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = saved_ch;
  }
  if (moved == 0) return;
  const u64 spent = static_cast<u64>(moved) * cost;
  // 30 cycles of output credit buy 2 words for 28 and leave 2. Credit also stays if the decoder
  // stops early.
  r.credit = spent >= r.credit ? 0 : r.credit - static_cast<u32>(spent);
  c.madr = addr;
  if (r.remaining == 0) finish_decoder(n, addr, r.total);
}

void dma_start_cdrom(u32 addr, u32 count) {
  DmaAsyncTransfer &r = dma_state.cdrom_async;
  r.active = 1;
  r.started = 0;
  r.total = r.remaining = count;
  r.credit = 0;
  // MADR moves with the transfer, so the start is kept for the range reported at the end.
  r.start = addr;
  dma_cdrom_capture_open(addr, count);
  // An empty transfer still completes, and the capture just opened is closed again.
  if (count == 0) {
    finish_cdrom_dma_capture(addr, 1);
    r = DmaAsyncTransfer{};
    dma_state.delayed_complete[CH_CDROM] = DmaDelayedCompletion{};
    dma_complete_transfer(CH_CDROM);
  }
}

void dma_advance_cdrom(u32 cycles) {
  DmaAsyncTransfer &r = dma_state.cdrom_async;
  DmaChannelRegs &c = dma_state.channels[CH_CDROM];
  if (!g_psx_device_hooks.cdrom_dma_ready()) return;  // no credit while the drive has no data

  bool saturated;
  r.credit = add_saturating(r.credit, cycles, &saturated);
  g_dma_cur_ch = CH_CDROM;
  g_dma_cur_bcr = c.bcr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[CH_CDROM];

  u32 addr = c.madr & DMA_RAM_MASK;
  const u32 step = dma_step(c.chcr);
  // True only until the first word moves, so the old RAM contents are captured before they are
  // overwritten.
  if (r.remaining == r.total && addr < DMA_CD_CODE_LIMIT) {
    u64 bytes = static_cast<u64>(r.total) * 4;
    if (bytes > DMA_RAM_BYTES - addr) bytes = DMA_RAM_BYTES - addr;
    dma_overlay_capture_before(addr, static_cast<u32>(bytes));
  }

  u32 moved = 0;
  // One cycle buys one word. Readiness is asked again for each, as the drive may run out in
  // between.
  while (r.remaining > 0 && moved < r.credit && g_psx_device_hooks.cdrom_dma_ready()) {
    const u32 w = g_psx_device_hooks.cdrom_dma_read();
    g_dma_cur_madr = addr;
    psx_write_word(addr, w);
    dma_cdrom_capture_word(w);
    // Sectors loaded into RAM are where new code comes from.
    dirty_ram_mark_executable_range(addr, 4);
    r.remaining--;
    moved++;
    addr = (addr + step) & DMA_RAM_MASK;
  }
  r.credit -= moved;
  c.madr = addr;
  if (r.remaining != 0) return;

  finish_cdrom_dma_capture(addr, 1);
  const u64 total_bytes = static_cast<u64>(r.total) * 4;
  // A backward transfer is left out because its range does not begin at r.start.
  if (total_bytes != 0 && r.start < DMA_CD_CODE_LIMIT && !(c.chcr & CHCR_STEP_BACK)) {
    u64 len = total_bytes;
    if (len > DMA_RAM_BYTES - r.start) len = DMA_RAM_BYTES - r.start;
    const i32 lba = g_psx_device_hooks.cdrom_get_setloc_lba();
    // Without a known disc position only the log entry is skipped; the capture still happens.
    if (lba >= 0) cd_dma_log_append(lba, r.start, static_cast<u32>(len));
    dma_overlay_capture_on(r.start, static_cast<u32>(len), memory_get_ram_ptr() + r.start);
  }
  // Cleared only after the last use of r.total and r.start, and before the completion is
  // signalled.
  r = DmaAsyncTransfer{};
  dma_state.delayed_complete[CH_CDROM] = DmaDelayedCompletion{};
  dma_complete_transfer(CH_CDROM);
}
