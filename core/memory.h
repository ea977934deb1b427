#pragma once
// The guest memory bus: every guest load and store goes through these accessors.
#include "core/cpu_context.h"

constexpr u32 PSX_RAM_SIZE = 2u * 1024 * 1024;
constexpr u32 PSX_SCRATCHPAD_SIZE = 1024;
constexpr u32 PSX_BIOS_SIZE = 512u * 1024;

u32 psx_read_word(u32 addr);
u16 psx_read_half(u32 addr);
u8 psx_read_byte(u32 addr);
void psx_write_word(u32 addr, u32 value);
void psx_write_half(u32 addr, u16 value);
void psx_write_byte(u32 addr, u8 value);

u8 *memory_get_ram_ptr();
u8 *memory_get_scratchpad_ptr();
