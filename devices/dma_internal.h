#pragma once
// State and helpers shared by the DMA controller's source files; not for other modules.
#include "devices/dma.h"
#include "devices/gpu_ll_walker.h"

struct DmaChannelRegs {
  u32 madr;
  u32 bcr;
  u32 chcr;
};

// A transfer whose device produces or consumes words over time.
struct DmaAsyncTransfer {
  u8 active;
  u8 started;      // the decoder's debug hooks were told of the start
  u32 total;       // words the transfer was started with
  u32 remaining;   // words still to move
  u32 credit;      // guest cycles accumulated and not yet spent on words (saturating)
  u32 start;       // RAM offset a CD-ROM transfer began at
};

struct DmaDelayedCompletion {
  u8 pending;
  u32 words;        // kept for diagnostics
  u32 cycles_left;
};

struct DmaControllerState {
  DmaChannelRegs channels[DMA_CHANNEL_COUNT];
  u32 dpcr;
  u32 dicr;  // as stored; bit 31 is computed on read
  DmaAsyncTransfer mdec_async[2];  // channel 0, channel 1
  DmaAsyncTransfer cdrom_async;    // channel 3
  DmaGpuLinkedList gpu_linked_list;
  DmaDelayedCompletion delayed_complete[DMA_CHANNEL_COUNT];
};

extern DmaControllerState dma_state;
// Per channel, the guest PC of the last guest store when the channel was started.
extern u32 s_dma_ch_initiator_pc[DMA_CHANNEL_COUNT];

// Register bits as this controller uses them.
constexpr u32 CHCR_TO_DEVICE = 1u << 0;
constexpr u32 CHCR_STEP_BACK = 1u << 1;
constexpr u32 CHCR_START_BUSY = 1u << 24;
constexpr u32 CHCR_TRIGGER = 1u << 28;
constexpr u32 DICR_FORCE = 1u << 15;
constexpr u32 DICR_MASTER_ENABLE = 1u << 23;
constexpr u32 DICR_FLAGS = 0x7F000000u;
constexpr u32 DICR_MASTER_FLAG = 1u << 31;
constexpr u32 DMA_RAM_MASK = 0x1FFFFCu;
constexpr u32 DMA_RAM_BYTES = 0x200000u;
// Headers one walk of channel 2 may read: a looping list ends as an aborted walk after this many.
constexpr u32 DMA_GPU_WALKER_NODE_LIMIT = 0x40000u;
// CD-ROM transfers into the top of RAM are stack and kernel work areas, not loaded code.
constexpr u32 DMA_CD_CODE_LIMIT = 0x1C0000u;

enum DmaMode : u32 { DMA_MODE_BURST = 0, DMA_MODE_BLOCK = 1, DMA_MODE_LINKED_LIST = 2 };

// Event ring kinds.
enum : u16 {
  DMA_EV_KICK = 5,
  DMA_EV_DONE = 6,
  DMA_EV_SCHED = 8,
  DMA_EV_ENQ = 9,
  DMA_EV_DEQ = 10,
};

inline u32 dma_mode(u32 chcr) { return (chcr >> 9) & 3u; }
inline bool dma_channel_enabled(int n) { return (dma_state.dpcr >> (4 * n + 3)) & 1u; }
inline u32 dma_step(u32 chcr) { return (chcr & CHCR_STEP_BACK) ? 0xFFFFFFFCu : 4u; }
inline bool dma_chcr_busy(int n) { return dma_state.channels[n].chcr & CHCR_START_BUSY; }
u32 dma_dicr_guest_view(u32 dicr);

inline u32 dma_bcr_low(u32 bcr) { return bcr & 0xFFFFu; }
inline u32 dma_bcr_high(u32 bcr) { return bcr >> 16; }

// The word count of a transfer by the general rule.
inline u32 dma_count_rule(u32 bcr, u32 chcr) {
  u32 size = dma_bcr_low(bcr) ? dma_bcr_low(bcr) : 0x10000u;
  if (dma_mode(chcr) == DMA_MODE_BLOCK) {
    u32 blocks = dma_bcr_high(bcr) ? dma_bcr_high(bcr) : 1u;
    return size * blocks;  // at most 0x10000 * 0xFFFF, fits in 32 bits
  }
  return size;
}

// Completion of channel n: busy bits cleared, flag and interrupt by DICR, trace entries.
void dma_complete_transfer(int n);
// The guest cleared CHCR bit 24: the transfer ends silently.
void dma_cancel_channel(int n);

// Channels that move all their words at the start (GPU block/burst, SPU, parallel port,
// ordering-table clear); addr is the RAM offset to start at.
void dma_start_gpu_block(u32 addr);
void dma_start_spu(u32 addr);
void dma_start_pio(u32 addr);
void dma_start_otc(u32 addr);

// Asynchronous channels (decoder input/output, CD-ROM).
void dma_start_decoder(int n, u32 addr, u32 count);
void dma_start_cdrom(u32 addr, u32 count);
void dma_advance_decoder(int n, u32 cycles);
void dma_advance_cdrom(u32 cycles);

// GPU channel.
void dma_start_gpu(u32 addr);
const DmaGpuLlOps *dma_gpu_ll_ops();
// The node filter's verdict on a node (apart from its switch): 1 when the GPU must not see it.
bool dma_gpu_ll_filter_skips(i32 rank, u32 header_address, u32 payload_words);
