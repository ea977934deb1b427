#pragma once
// Transfer tags the DMA controller sets while a transfer runs, read by the memory map to tell DMA
// stores from CPU stores.
#include "core/cpu_context.h"

extern int g_dma_exec_depth;
extern int g_dma_cur_ch;  // -1 when none
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;
