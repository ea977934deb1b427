// Least form of the motion decoder until the device is built.
#include "devices/mdec.h"

void mdec_init() {}
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}

// No decoder answers: it never accepts input and never has output.
int mdec_dma_write_ready() { return 0; }
void mdec_dma_write_word(u32) {}
u32 mdec_dma_write_words(const u8 *, u32) { return 0; }
int mdec_dma_read_ready() { return 0; }
u32 mdec_dma_read_word() { return 0; }
void mdec_debug_dma_in_start(u32) {}
void mdec_debug_dma_in_end(u32, u32) {}
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32, u32) {}
u64 mdec_get_decode_count() { return 0; }
