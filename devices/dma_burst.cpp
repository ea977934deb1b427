// DMA channels whose devices are always ready: every word moves when the channel starts and
// only the completion is timed on the guest clock.
#include "core/memory.h"
#include "core/machine_hooks.h"
#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"
#include "devices/spu.h"

namespace {

constexpr int CH_GPU = 2;
constexpr int CH_SPU = 4;
constexpr int CH_PIO = 5;
constexpr int CH_OTC = 6;
// The SPU takes a word from the bus far slower than RAM delivers it.
constexpr u32 SPU_CYCLES_PER_WORD = 48;

void schedule_completion(int n, u32 words, u32 cycles) {
  DmaDelayedCompletion &d = dma_state.delayed_complete[n];
  d.pending = 1;
  d.words = words;
  d.cycles_left = cycles;
}

}  // namespace

void dma_start_gpu_block(u32 addr) {
  DmaChannelRegs &c = dma_state.channels[CH_GPU];
  const u32 step = dma_step(c.chcr);
  const u32 mode = dma_mode(c.chcr);
  u32 words;
  if (c.chcr & CHCR_TO_DEVICE) {
    // Block mode takes the fields as they stand: either being 0 sends nothing.
    words = (mode == DMA_MODE_BLOCK) ? dma_bcr_low(c.bcr) * dma_bcr_high(c.bcr)
                                     : (dma_bcr_low(c.bcr) ? dma_bcr_low(c.bcr) : 0x10000u);
    for (u32 i = 0; i < words; i++) {
      u32 w = psx_read_word(addr);
      g_psx_device_hooks.gpu_set_gp0_source(static_cast<i32>(addr));
      g_psx_device_hooks.gpu_write_gp0(w);
      addr = (addr + step) & DMA_RAM_MASK;
    }
  } else {
    // Reading from the GPU only works in block mode.
    words = (mode == DMA_MODE_BLOCK) ? dma_bcr_low(c.bcr) * dma_bcr_high(c.bcr) : 0;
    for (u32 i = 0; i < words; i++) {
      g_dma_cur_madr = addr;
      psx_write_word(addr, g_psx_device_hooks.gpu_read_gpuread());
      addr = (addr + step) & DMA_RAM_MASK;
    }
  }
  if (words == 0) {
    dma_complete_transfer(CH_GPU);
    return;
  }
  c.madr = addr;
  schedule_completion(CH_GPU, words, words);
  if (c.chcr & CHCR_TO_DEVICE) g_psx_debug_hooks.event_ring_record_aux(DMA_EV_SCHED, CH_GPU, c.chcr);
}

void dma_start_spu(u32 addr) {
  DmaChannelRegs &c = dma_state.channels[CH_SPU];
  const u32 count = dma_count_rule(c.bcr, c.chcr);
  const u32 step = dma_step(c.chcr);
  const u32 start_offset = c.madr & DMA_RAM_MASK;
  u64 cycles = static_cast<u64>(count) * SPU_CYCLES_PER_WORD;
  if (cycles > 0xFFFFFFFFull) cycles = 0xFFFFFFFFull;
  if (c.chcr & CHCR_TO_DEVICE) {
    for (u32 i = 0; i < count; i++) {
      spu_dma_write(psx_read_word(addr));
      addr = (addr + step) & DMA_RAM_MASK;
    }
    dma_audio_trace_event(8, count, start_offset);
  } else {
    for (u32 i = 0; i < count; i++) {
      g_dma_cur_madr = addr;
      psx_write_word(addr, spu_dma_read());
      addr = (addr + step) & DMA_RAM_MASK;
    }
    dma_audio_trace_event(11, count, start_offset);
  }
  c.madr = addr;
  schedule_completion(CH_SPU, count, static_cast<u32>(cycles));
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_SCHED, CH_SPU, c.chcr);
}

void dma_start_pio(u32 addr) {
  DmaChannelRegs &c = dma_state.channels[CH_PIO];
  const u32 count = dma_count_rule(c.bcr, c.chcr);
  const u32 step = dma_step(c.chcr);
  // No device sits on the parallel port: reads are discarded, writes store zeros.
  for (u32 i = 0; i < count; i++) {
    if (c.chcr & CHCR_TO_DEVICE) {
      (void)psx_read_word(addr);
    } else {
      g_dma_cur_madr = addr;
      psx_write_word(addr, 0);
    }
    addr = (addr + step) & DMA_RAM_MASK;
  }
  c.madr = addr;
  dma_complete_transfer(CH_PIO);
}

void dma_start_otc(u32 addr) {
  DmaChannelRegs &c = dma_state.channels[CH_OTC];
  const u32 count = dma_bcr_low(c.bcr) ? dma_bcr_low(c.bcr) : 0x10000u;
  // The ordering-table clear always builds the table backwards, each entry linking to the one
  // below it, and leaves MADR where the guest put it.
  for (u32 j = 0; j < count; j++) {
    u32 value = (j == count - 1) ? DMA_GPU_LL_END_MARKER : ((addr - 4) & 0xFFFFFFu);
    g_dma_cur_madr = addr;
    psx_write_word(addr, value);
    addr = (addr - 4) & DMA_RAM_MASK;
  }
  dma_complete_transfer(CH_OTC);
}

