#pragma once
// Motion decoder.
#include "core/cpu_context.h"

void mdec_init();
u32 mdec_read(u32 addr);
void mdec_write(u32 addr, u32 value);

// DMA channel 0 (input) and 1 (output).
int mdec_dma_write_ready();
void mdec_dma_write_word(u32 word);
// Takes words from a host array; returns how many it took.
u32 mdec_dma_write_words(const u8 *words, u32 count);
int mdec_dma_read_ready();
u32 mdec_dma_read_word();
// DMA notification hooks.
void mdec_debug_dma_in_start(u32 madr);
void mdec_debug_dma_in_end(u32 madr, u32 total);
void mdec_debug_dma_out_start(u32 madr);
void mdec_debug_dma_out_end(u32 madr, u32 total);
// Macroblocks decoded since start; the host frame watches it to notice a playing movie.
u64 mdec_get_decode_count();
