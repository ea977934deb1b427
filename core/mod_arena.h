#pragma once
// Guest-visible memory for mods at addresses that hold no RAM, and the kernel-body bless.
#include "core/cpu_context.h"

constexpr u32 PSX_MOD_ARENA_SIZE = 1024u * 1024;
constexpr u32 PSX_MOD_MEMORY_BASE = 0x9F000000u;
constexpr u32 PSX_MOD_GPU_DMA_MEMORY_BASE = 0x80F00000u;

// Bump allocators; 0 on failure. Nothing is ever freed.
u32 psx_mod_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);
// Where a GPU DMA word at this address lives: the 24-bit arena form or a RAM offset.
u32 psx_mod_gpu_dma_resolve_address(u32 addr);

// Bus decode: host pointer to the arena bytes of a width-byte access, or null when the access
// does not lie wholly inside an arena's allocated part.
u8 *mod_arena_gpu_dma_lookup(u32 addr, u32 width);
u8 *mod_arena_memory_lookup(u32 phys, u32 width);

// Kernel-body bless: a translated kernel routine may run natively only while its RAM copy is
// what the ROM holds; verdicts are forgotten when something writes into a body.
// 1 when the translated kernel body entered at this RAM offset may run natively.
int psx_kernel_bless_dispatchable(u32 addr);
// Something other than a CPU store replaced [addr, addr + len) of RAM.
void psx_kernel_bless_note_range(u32 addr, u32 len);
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();
// A CPU store at this RAM offset (the code-coherency hook calls it for the kernel area).
void psx_kernel_bless_store_check(u32 ram_off);

struct PsxKernelBlessStats {
  u64 body_count;
  u64 verified;
  u64 mismatched;
  u64 native_hits;
  u64 verifies;
  u64 invalidations;
};
void psx_kernel_bless_stats(PsxKernelBlessStats *out);
