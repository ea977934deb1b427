#pragma once
// The guest memory bus: every guest load and store goes through these accessors.
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "core/overlay_state.h"

constexpr u32 PSX_RAM_SIZE = 2u * 1024 * 1024;
constexpr u32 PSX_SCRATCHPAD_SIZE = 1024;
constexpr u32 PSX_BIOS_SIZE = 512u * 1024;

// The six accessors bound to the PsxCpuContext memory callbacks.
u32 psx_read_word(u32 addr);
u16 psx_read_half(u32 addr);
u8 psx_read_byte(u32 addr);
void psx_write_word(u32 addr, u32 value);
void psx_write_half(u32 addr, u16 value);
void psx_write_byte(u32 addr, u8 value);

// The same loads, exported for translated code.
u32 psx_guest_read_word(u32 addr);
u16 psx_guest_read_half(u32 addr);
u8 psx_guest_read_byte(u32 addr);

// Resets the bus and loads the first 524,288 bytes of the BIOS image at path. A missing or
// short file is fatal at start-up (message on stderr, exit status 1); returns only on success.
void memory_init(const char *path);
// The same in two steps, for a caller that reads the file where its folder may hold the read and
// must not end the program from there: the read (false with the fatal line on *why, its words as
// memory_init prints them), then the reset and load of the PSX_BIOS_SIZE bytes read.
bool memory_read_bios_image(const char *path, std::vector<u8> *image, std::string *why);
void memory_init_from_image(const u8 *image);
// Wrapping sum of the image's 131,072 little-endian words.
u32 memory_get_bios_checksum();
// CRC-32 of the loaded ROM image.
u32 memory_get_bios_crc32();

// The store PCs in RAM whose word stores of 0 to RAM offset 0 are dropped once the game has
// started: code of one particular game, so they come from that game's configuration (none by
// default; at most PSX_GAME_STORE_FILTER_MAX, more are ignored). A null list clears them.
constexpr u32 PSX_GAME_STORE_FILTER_MAX = 8;
void memory_set_game_store_filter_pcs(const u32 *pcs, u32 count);

// Where stores find the COP0 status register (bit 16 isolates the cache).
void memory_set_sr_ptr(u32 *sr);
u32 memory_get_sr();

// Direct views of RAM and the scratchpad; writes through them bypass every bus hook.
extern u8 *g_psx_ram;
u8 *memory_get_ram_ptr();
u8 *memory_get_scratchpad_ptr();
// Read-only view of the loaded BIOS ROM (524,288 bytes).
const u8 *memory_get_bios_ptr();

// Zeroes RAM bytes 0-15 (game-start detection).
void memory_clear_low_boot_scratch();

// The I_MASK write with the serial port's bit-7 hold; lane mask and width in bits of the store.
void interrupt_write_mask_masked(u32 value, u32 lane_mask, int width_bits);

struct PsxImaskTraceEntry {
  u32 old_mask;
  u32 new_mask;
  u32 func_addr;
  u32 store_pc;
  u8 width_bits;
  u8 bit7_set;
  u8 bit7_cleared;
  u8 in_exception;
};
constexpr int PSX_IMASK_TRACE_SIZE = 4096;
u32 memory_get_imask_bit7_set_count();
u32 memory_get_imask_bit7_clear_count();
// The 4,096-entry ring; either out-parameter may be null.
const PsxImaskTraceEntry *memory_get_imask_trace(int *out_next_idx, u32 *out_count);

// Stores to RAM word 0x79D44.
struct PsxD44Entry {
  u64 seq;
  u32 value;
  u32 prev;
  u32 pc;
  i32 dma_depth;
  i32 dma_ch;
  u32 dma_madr;
  u32 dma_bcr;
  u32 frame;
};
constexpr u32 PSX_D44_RAM_OFFSET = 0x79D44;
constexpr int PSX_D44_RING_SIZE = 32;
extern PsxD44Entry g_d44_ring[PSX_D44_RING_SIZE];
extern u64 g_d44_seq;

// Counters; they only grow.
extern u64 g_guest_store_count;
extern u64 g_mmio_access_count;
extern u64 g_shadow_mmio_hits;
// Every I/O-port access counts itself here, whichever path answers it.
inline void memory_io_count_access() {
  ++g_mmio_access_count;
  g_shadow_mmio_hits += u64(i64(g_shadow_mmio_watch));
}
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_vblank_ack_count;

// Internal to the bus (core/memory*.cpp): the I/O-port decoders, by width. addr is the guest
// address, phys the physical one.
u32 memory_io_read_word(u32 phys);
// A word read of I_STAT, I_MASK or GPUSTAT (any other address goes to memory_io_read_word).
u32 memory_io_read_polled(u32 phys);
// GPUSTAT as the GPU last built it, kept on the bus for guests that poll it; 0 while the GPU must
// build it afresh. The GPU clears it whenever anything GPUSTAT shows changes (a built word always
// has its ready bits set, so 0 is never a value).
extern u32 g_bus_gpustat;
u16 memory_io_read_half(u32 addr, u32 phys);
u8 memory_io_read_byte(u32 addr, u32 phys);
void memory_io_write_word(u32 phys, u32 value);
void memory_io_write_half(u32 addr, u32 phys, u16 value);
void memory_io_write_byte(u32 addr, u32 phys, u8 value);
void memory_io_reset();

// Puts the context in its reset state: every byte zero, no pending load, the six memory
// callbacks bound to the accessors above, pc at the reset vector and SR with BEV set.
void psx_cpu_context_reset(PsxCpuContext *ctx);
