// DMA controller: registers, starting, completing and cancelling channels, and the guest clock's
// view of running transfers.
#include "devices/dma.h"

#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "core/machine_hooks.h"
#include "devices/dma_diag.h"
#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"
#include "devices/mdec/mdec.h"

// Turns the guest's register stores into transfers and signals their end. A CHCR store that
// reaches the start bit either starts the channel, handing it to its device's start function, or
// cancels it. dma_advance then feeds cycles to the running decoder, linked-list and CD-ROM
// transfers and counts down delayed completions, and dma_complete_transfer frees the channel and
// raises the interrupt if DICR lets it. The state lives in dma_state, which the device code
// changes too. The cycle queries only read it, to tell how soon the next event can come.
DmaControllerState dma_state;
// g_dma_initiator_pc is overwritten by each start, so the value is kept per channel as well. The
// advance steps load it back, and words stored long after the start are still tagged with the
// store that caused them.
u32 s_dma_ch_initiator_pc[DMA_CHANNEL_COUNT];

namespace {

// Four bits per channel, priority in the low three and enable in the top one: channel 0 gets 1,
// channel 6 gets 7, and none is enabled until the guest stores DPCR.
constexpr u32 DPCR_RESET = 0x07654321u;
// DICR bits the guest may write: the unused low bits, the force bit and the enables.
constexpr u32 DICR_WRITABLE = 0x0000007Fu | DICR_FORCE | 0x00FF0000u;
// Block-mode transfers longer than the RAM can hold are guest corruption, not a request.
constexpr u32 DMA_MAX_SANE_WORDS = 0x80000u;

// The values are fixed by the hardware layout: they index dma_state.channels, pick the 16-byte
// register block and place the DICR enable (bit 16 + n) and flag (bit 24 + n).
enum Channel : int {
  CH_MDEC_IN = 0,
  CH_MDEC_OUT = 1,
  CH_GPU = 2,
  CH_CDROM = 3,
  CH_SPU = 4,
  CH_PIO = 5,
  CH_OTC = 6,
};

// The force bit is enough by itself; otherwise the master enable and at least one flag are needed.
// The channel enables are not tested here because dma_complete_transfer sets a flag only for an
// enabled channel.
bool dicr_master_flag(u32 dicr) {
  return (dicr & DICR_FORCE) || ((dicr & DICR_MASTER_ENABLE) && (dicr & DICR_FLAGS));
}

// Channel 6 has only its start, trigger and bit 30 in CHCR; it always counts backwards, so bit 1
// reads as set.
constexpr u32 OTC_CHCR_BITS = CHCR_START_BUSY | CHCR_TRIGGER | (1u << 30);
constexpr u32 OTC_CHCR_BACKWARDS = 1u << 1;

// A store of 0x41000401 to channel 6 is kept as 0x41000002; the other channels keep the value as
// it comes.
u32 stored_chcr(int n, u32 v) { return n == CH_OTC ? (v & OTC_CHCR_BITS) | OTC_CHCR_BACKWARDS : v; }

// With no size in the low half of BCR, the drive's sector length decides the count.
bool cdrom_sized_by_sector(int n, u32 bcr) { return n == CH_CDROM && dma_bcr_low(bcr) == 0; }

// The count a start is logged and checked with, including the per-channel exceptions.
u32 start_count(int n) {
  const DmaChannelRegs &c = dma_state.channels[n];
  if (cdrom_sized_by_sector(n, c.bcr)) return g_psx_device_hooks.cdrom_dma_sector_word_count();
  // A zero low half stands for the largest count, 0x10000 words.
  if (n == CH_OTC) return dma_bcr_low(c.bcr) ? dma_bcr_low(c.bcr) : 0x10000u;
  // Words per block times blocks: 16 by 32 gives 512. A zero low half gives 0 words here, not
  // 0x10000.
  if (n == CH_GPU && dma_mode(c.chcr) == DMA_MODE_BLOCK) return dma_bcr_low(c.bcr) * dma_bcr_high(c.bcr);
  return dma_count_rule(c.bcr, c.chcr);
}

// Only transfers that move words over time count as running; a pending delayed completion does
// not. CHCR already holds the new value at this point, so a CD-ROM or GPU restart that changed
// direction or left linked-list mode is treated as a fresh start.
bool transfer_running(int n) {
  switch (n) {
    case CH_MDEC_IN:
    case CH_MDEC_OUT:
      return dma_state.mdec_async[n].active;
    case CH_CDROM:
      return dma_state.cdrom_async.active && !(dma_state.channels[n].chcr & CHCR_TO_DEVICE);
    case CH_GPU:
      return dma_mode(dma_state.channels[n].chcr) == DMA_MODE_LINKED_LIST &&
             (dma_state.channels[n].chcr & CHCR_TO_DEVICE) && dma_state.gpu_linked_list.active;
    default:
      return false;
  }
}

// Expects CHCR to be stored already. A channel disabled in DPCR returns before anything is logged
// or tagged.
void start_channel(int n) {
  DmaChannelRegs &c = dma_state.channels[n];
  if (!(c.chcr & CHCR_START_BUSY) || !dma_channel_enabled(n)) return;
  // The ordering-table clear is the one channel that waits for the trigger as well.
  if (n == CH_OTC && !(c.chcr & CHCR_TRIGGER)) return;
  // The trigger drops as soon as the transfer begins, while the start bit stays set until
  // completion or cancellation.
  c.chcr &= ~CHCR_TRIGGER;

  const u32 count = start_count(n);
  // A start changes neither DICR nor i_stat, so the before and after values are the same.
  dma_trace_channel(DMA_TRACE_START, n, count, dma_dicr_guest_view(dma_state.dicr),
                    dma_dicr_guest_view(dma_state.dicr), i_stat, i_stat);
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_KICK, static_cast<u8>(n), c.chcr);
  // The id is n + 1 here and in the DMA_EV_DEQ record of dma_complete_transfer, so the two can be
  // paired.
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_ENQ, static_cast<u8>(n + 1), count);

  const bool linked_list = n == CH_GPU && dma_mode(c.chcr) == DMA_MODE_LINKED_LIST;
  // A linked list ends by its own data, so its count is not a length worth checking.
  const bool checked = !linked_list && (dma_mode(c.chcr) == DMA_MODE_BLOCK ||
                                        cdrom_sized_by_sector(n, c.bcr));
  // The limit is 2 MB of words and is itself allowed. A GPU block start with 0x400 in both halves
  // of BCR asks for 0x100000 words and halts.
  if (checked && count > DMA_MAX_SANE_WORDS) {
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                  n, count, c.madr, c.bcr, c.chcr);
    psx_fatal_halt(reason);
  }

  // These globals tell the store path which channel, address and guest store are behind a DMA
  // write, so they must be set before a start function touches RAM. They are set for a running
  // transfer too, which is the re-tagging.
  s_dma_ch_initiator_pc[n] = g_dma_initiator_pc = g_debug_last_store_pc;
  g_dma_cur_ch = n;
  g_dma_cur_madr = c.madr;
  g_dma_cur_bcr = c.bcr;
  g_dma_exec_depth++;

  const u32 addr = c.madr & DMA_RAM_MASK;
  // A running decoder, CD-ROM or linked-list transfer keeps going; the restart only re-tags it.
  if (!transfer_running(n)) {
    switch (n) {
      case CH_MDEC_IN:
      case CH_MDEC_OUT:
        dma_start_decoder(n, addr, count);
        break;
      case CH_GPU:
        // A block completion still pending would end a new linked-list walk half-way.
        dma_state.delayed_complete[n] = DmaDelayedCompletion{};
        // Only a list walked towards the GPU uses the walker; linked-list mode with the direction
        // bit clear is handled as a block transfer.
        if (linked_list && (c.chcr & CHCR_TO_DEVICE)) {
          dma_start_gpu(c.madr);
        } else {
          dma_start_gpu_block(addr);
        }
        break;
      case CH_CDROM:
        if (c.chcr & CHCR_TO_DEVICE) {
          // The drive cannot take data: the request is dropped without a completion.
          c.chcr &= ~(CHCR_START_BUSY | CHCR_TRIGGER);
        } else {
          dma_start_cdrom(addr, count);
        }
        break;
      case CH_SPU:
        dma_state.delayed_complete[n] = DmaDelayedCompletion{};
        dma_start_spu(addr);
        break;
      case CH_PIO:
        dma_state.delayed_complete[n] = DmaDelayedCompletion{};
        dma_start_pio(addr);
        break;
      case CH_OTC:
        dma_state.delayed_complete[n] = DmaDelayedCompletion{};
        dma_start_otc(addr);
        break;
      default:
        break;
    }
  }

  g_dma_exec_depth--;
  g_dma_cur_ch = -1;
}

// CHCR is stored first because start_channel and transfer_running read it from dma_state. A store
// with the start bit clear stops the channel without a completion, so no flag or interrupt
// follows.
void write_chcr(int n, u32 value) {
  value = stored_chcr(n, value);
  dma_state.channels[n].chcr = value;
  if (value & CHCR_START_BUSY) {
    start_channel(n);
  } else {
    dma_cancel_channel(n);
  }
  // Channel 6 finishes at once or not at all: its start bit never stays set.
  if (n == CH_OTC) dma_state.channels[n].chcr &= ~CHCR_START_BUSY;
}

// The mask limits both the plain bits and the acknowledgement to the lanes stored. With flags 2
// and 3 set, a byte store of 0x04000000 under mask 0xFF000000 clears flag 2, keeps flag 3 and
// leaves the enables alone.
void write_dicr(u32 value, u32 mask) {
  const u32 old = dma_state.dicr;
  const u32 istat_before = i_stat;
  const u32 writable = DICR_WRITABLE & mask;
  u32 next = (old & ~writable) | (value & writable);
  next &= ~(value & mask & DICR_FLAGS);  // writing 1 acknowledges a flag
  dma_state.dicr = next;
  // The interrupt follows the rising edge of the master flag. Acknowledging one of two flags
  // raises nothing, while setting the force bit, or the master enable with a flag still set, does
  // if the master flag was clear.
  if (!dicr_master_flag(old) && dicr_master_flag(next)) {
    psx_irq_raise(PSX_IRQ_DMA, (next & DICR_FLAGS) >> 24);
  }
  dma_trace_dicr_write(value, mask, dma_dicr_guest_view(old), dma_dicr_guest_view(next),
                       istat_before, i_stat);
}

// Channel index and register offset of a channel register address, or -1.
int channel_of(u32 addr, u32 *offset) {
  // The range ends at 0x1F8010F0, where DPCR begins, so DPCR and DICR are not taken for a channel.
  if (addr < DMA_REG_BASE || addr >= DMA_REG_BASE + 16 * DMA_CHANNEL_COUNT) return -1;
  *offset = addr & 0xFu;
  // 0x1F8010A8 gives channel 2, with offset 8 for CHCR.
  return static_cast<int>((addr - DMA_REG_BASE) >> 4);
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Counts one cycle per word: 512 words left with a credit of 100 gives 412. Decoder output costs
// more per word, so for it this is a lower bound. 0xFFFFFFFF means nothing is coming.
u32 async_irq_distance(const DmaAsyncTransfer &r) {
  if (!r.active || r.remaining == 0) return 0xFFFFFFFFu;
  return r.credit >= r.remaining ? 0 : r.remaining - r.credit;
}

// Must match the test in dma_complete_transfer, which sets a flag only when this holds.
bool completion_deliverable(int n) {
  return (dma_state.dicr & (1u << (16 + n))) && (dma_state.dicr & DICR_MASTER_ENABLE);
}

// Takes the nearest of the running transfers and delayed completions. For the decoder and CD-ROM
// it does not ask whether the device is ready, so the interrupt may come later than the result
// says.
u32 cycles_to_irq(u32 imask, bool deliverable_only) {
  if (!(imask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
  auto counts = [&](int n) { return !deliverable_only || completion_deliverable(n); };
  u32 best = 0xFFFFFFFFu;
  for (int n = 0; n < 2; n++) {
    if (counts(n)) best = min_u32(best, async_irq_distance(dma_state.mdec_async[n]));
  }
  if (counts(CH_CDROM)) best = min_u32(best, async_irq_distance(dma_state.cdrom_async));
  if (counts(CH_GPU)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&dma_state.gpu_linked_list));
  for (int n = 0; n < static_cast<int>(DMA_CHANNEL_COUNT); n++) {
    const DmaDelayedCompletion &d = dma_state.delayed_complete[n];
    if (d.pending && counts(n)) best = min_u32(best, d.cycles_left);
  }
  return best;
}

}  // namespace

// Bit 31 is worked out at each look, so with the force bit clear, acknowledging the last flag
// clears it for the guest at once.
u32 dma_dicr_guest_view(u32 dicr) {
  return (dicr & ~DICR_MASTER_FLAG) | (dicr_master_flag(dicr) ? DICR_MASTER_FLAG : 0u);
}

// Callers clear the transfer's own state first; this handles only the registers and the interrupt.
void dma_complete_transfer(int n) {
  DmaChannelRegs &c = dma_state.channels[n];
  // Clears bits 24 and 28, the start and trigger bits.
  c.chcr &= 0xEEFFFFFFu;
  const u32 dicr_before = dma_state.dicr;
  const u32 istat_before = i_stat;
  if (completion_deliverable(n)) {
    const bool was_raised = dicr_master_flag(dma_state.dicr);
    dma_state.dicr |= 1u << (24 + n);
    // If another channel's flag is still unacknowledged, the master flag is already up: this
    // completion adds its flag but raises no new interrupt.
    if (!was_raised) psx_irq_raise(PSX_IRQ_DMA, (dma_state.dicr & DICR_FLAGS) >> 24);
  }
  dma_trace_channel(DMA_TRACE_COMPLETE, n, 0, dma_dicr_guest_view(dicr_before),
                    dma_dicr_guest_view(dma_state.dicr), istat_before, i_stat);
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_DONE, static_cast<u8>(n), c.chcr);
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_DEQ, static_cast<u8>(n + 1), c.chcr);
}

// Clears the transfer's progress but leaves CHCR alone and raises nothing. finish_decoder uses it
// too, just before completing.
void dma_cancel_channel(int n) {
  switch (n) {
    case CH_MDEC_IN:
    case CH_MDEC_OUT: {
      DmaAsyncTransfer &r = dma_state.mdec_async[n];
      r.active = r.started = 0;
      r.total = r.remaining = r.credit = 0;
      break;
    }
    case CH_GPU:
      if (dma_state.gpu_linked_list.active) {
        dma_ws_end_linked_list();
        dma_gpu_ll_cancel(&dma_state.gpu_linked_list);
        g_psx_device_hooks.gpu_set_gp0_ot_rank(-1);
      }
      break;
    case CH_CDROM: {
      if (dma_cdrom_capture_is_open()) {
        // The 0 marks a capture cut short; a finished transfer passes 1. MADR shows how far it
        // got.
        finish_cdrom_dma_capture(dma_state.channels[CH_CDROM].madr & DMA_RAM_MASK, 0);
      }
      DmaAsyncTransfer &r = dma_state.cdrom_async;
      r.active = r.started = 0;
      r.total = r.remaining = r.credit = 0;
      break;
    }
    default:
      break;
  }
  // Without this a stopped channel could still complete later and raise an interrupt.
  dma_state.delayed_complete[n] = DmaDelayedCompletion{};
}

void dma_init() {
  std::memset(dma_state.channels, 0, sizeof dma_state.channels);
  std::memset(dma_state.mdec_async, 0, sizeof dma_state.mdec_async);
  std::memset(&dma_state.cdrom_async, 0, sizeof dma_state.cdrom_async);
  std::memset(&dma_state.gpu_linked_list, 0, sizeof dma_state.gpu_linked_list);
  std::memset(dma_state.delayed_complete, 0, sizeof dma_state.delayed_complete);
  dma_state.dpcr = DPCR_RESET;
  dma_state.dicr = 0;
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
}

u32 dma_read(u32 addr) {
  if (addr == DMA_REG_DPCR) return dma_state.dpcr;
  if (addr == DMA_REG_DICR) return dma_dicr_guest_view(dma_state.dicr);
  u32 off;
  int n = channel_of(addr, &off);
  if (n >= 0) {
    const DmaChannelRegs &c = dma_state.channels[n];
    switch (off) {
      case 0x0: return c.madr;
      case 0x4: return c.bcr;
      case 0x8: return c.chcr;
      // The fourth word of a channel block holds no register; it reads as 0 and is not counted as
      // open bus.
      case 0xC: return 0;
      default: break;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

void dma_write_masked(u32 word_addr, u32 value, u32 mask) {
  // Flips just the masked bits that differ: old 0x11223344 with value 0x0000AA00 and mask
  // 0x0000FF00 becomes 0x1122AA44.
  auto merge = [&](u32 old) { return old ^ ((value ^ old) & mask); };
  if (word_addr == DMA_REG_DPCR) {
    // Clearing an enable does not cancel: a running decoder, linked-list or CD-ROM transfer keeps
    // its state and pauses, since the advance steps test the enable.
    dma_state.dpcr = merge(dma_state.dpcr);
    return;
  }
  if (word_addr == DMA_REG_DICR) {
    write_dicr(value, mask);
    return;
  }
  u32 off;
  int n = channel_of(word_addr, &off);
  if (n >= 0) {
    DmaChannelRegs &c = dma_state.channels[n];
    switch (off) {
      // Decoder and CD-ROM transfers keep their position in MADR, so a store here moves their next
      // word. Their count was taken at the start, and a later BCR store does not change it.
      case 0x0: c.madr = merge(c.madr); return;
      case 0x4: c.bcr = merge(c.bcr); return;
      case 0x8:
        // Only a store that reaches the start bit's lane starts or cancels the channel.
        if (mask & CHCR_START_BUSY) {
          write_chcr(n, merge(c.chcr));
        } else {
          c.chcr = stored_chcr(n, merge(c.chcr));
        }
        return;
      case 0xC: return;
      default: break;
    }
  }
  g_io_openbus_writes++;
}

// A word store is a store to every lane.
void dma_write(u32 addr, u32 value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_advance(u32 cycles) {
  if (cycles == 0) return;
  g_dma_exec_depth++;

  if (dma_state.mdec_async[0].active) dma_advance_decoder(0, cycles);
  if (dma_state.mdec_async[1].active) dma_advance_decoder(1, cycles);

  DmaGpuLinkedList &walker = dma_state.gpu_linked_list;
  if (walker.active && dma_chcr_busy(CH_GPU) && dma_channel_enabled(CH_GPU)) {
    g_dma_cur_ch = CH_GPU;
    g_dma_cur_madr = walker.node_addr;
    g_dma_cur_bcr = dma_state.channels[CH_GPU].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[CH_GPU];
    dma_gpu_ll_advance(&walker, cycles, dma_gpu_ll_ops(), nullptr);
  }

  if (dma_cdrom_transfer_active()) dma_advance_cdrom(cycles);

  for (int n = 0; n < static_cast<int>(DMA_CHANNEL_COUNT); n++) {
    DmaDelayedCompletion &d = dma_state.delayed_complete[n];
    if (!d.pending) continue;
    // With 100 cycles left, an advance of 40 leaves 60, and a further 60 completes the channel.
    if (d.cycles_left <= cycles) {
      d = DmaDelayedCompletion{};
      dma_complete_transfer(n);
    } else {
      d.cycles_left -= cycles;
    }
  }

  g_dma_exec_depth--;
  g_dma_cur_ch = -1;
}

// Unlike the interrupt queries, this counts a decoder or CD-ROM transfer only if it is started,
// enabled and able to act now, and ignores interrupt masks. A transfer waiting for its device adds
// no event.
u32 dma_cycles_to_internal_event() {
  u32 best = 0xFFFFFFFFu;
  const DmaChannelRegs *ch = dma_state.channels;

  const DmaAsyncTransfer &in = dma_state.mdec_async[0];
  if (in.active && in.remaining > 0 && dma_chcr_busy(CH_MDEC_IN) && dma_channel_enabled(CH_MDEC_IN)) {
    // The wrong direction completes on the next advance.
    if (!(ch[CH_MDEC_IN].chcr & CHCR_TO_DEVICE) || mdec_dma_write_ready()) best = 1;
  }
  const DmaAsyncTransfer &out = dma_state.mdec_async[1];
  if (out.active && out.remaining > 0 && dma_chcr_busy(CH_MDEC_OUT) &&
      dma_channel_enabled(CH_MDEC_OUT)) {
    if (ch[CH_MDEC_OUT].chcr & CHCR_TO_DEVICE) {
      best = 1;
    } else if (mdec_dma_read_ready()) {
      // A word costs 14 cycles, so a credit of 5 leaves 9 to wait. The result is at least 1.
      best = min_u32(best, out.credit >= 14 ? 1 : 14 - out.credit);
    }
  }
  const DmaAsyncTransfer &cd = dma_state.cdrom_async;
  if (cd.active && cd.remaining > 0 && dma_chcr_busy(CH_CDROM) && dma_channel_enabled(CH_CDROM)) {
    if ((ch[CH_CDROM].chcr & CHCR_TO_DEVICE) || g_psx_device_hooks.cdrom_dma_ready()) best = 1;
  }
  if (dma_state.gpu_linked_list.active && dma_chcr_busy(CH_GPU) && dma_channel_enabled(CH_GPU)) {
    best = min_u32(best, dma_gpu_ll_cycles_to_event(&dma_state.gpu_linked_list));
  }
  for (const DmaDelayedCompletion &d : dma_state.delayed_complete) {
    if (d.pending) best = min_u32(best, d.cycles_left);
  }
  return best;
}

u32 dma_cycles_to_irq(u32 imask) { return cycles_to_irq(imask, false); }

// Leaves out channels whose DICR enable is clear, and all of them while the master enable is
// clear.
u32 dma_cycles_to_deliverable_irq(u32 imask) { return cycles_to_irq(imask, true); }

// dma_advance relies on this test, because dma_advance_cdrom does not check the start bit, enable
// or direction itself.
int dma_cdrom_transfer_active() {
  const u32 chcr = dma_state.channels[CH_CDROM].chcr;
  return dma_state.cdrom_async.active && (chcr & CHCR_START_BUSY) &&
                 dma_channel_enabled(CH_CDROM) && !(chcr & CHCR_TO_DEVICE)
             ? 1
             : 0;
}

u32 dma_get_dicr() { return dma_dicr_guest_view(dma_state.dicr); }

u32 dma_get_dpcr() { return dma_state.dpcr; }
