/*
 * Defines the transfer tags in their idle state, channel -1.
 */
#include "core/dma_tags.h"

int g_dma_exec_depth = 0;
int g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
