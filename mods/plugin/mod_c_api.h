#pragma once
// The C interface through which plugins read their options and resources and reach guest
// memory, the mod memory arenas and display facts.
#include "core/cpu_context.h"

typedef void (*PsxModFunctionEntryFn)(u32 *registers, u32 address);

extern "C" {
int psx_mod_game_started(void);
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *buffer,
                         u32 size);
int psx_mod_current_resource_path(const char *resource_id, char *buffer, u32 size);
u8 psx_mod_read_byte(u32 address);
u16 psx_mod_read_half(u32 address);
u32 psx_mod_read_word(u32 address);
void psx_mod_write_byte(u32 address, u32 value);
void psx_mod_write_half(u32 address, u32 value);
void psx_mod_write_word(u32 address, u32 value);
void psx_mod_write_code_word(u32 address, u32 value);
u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment);
u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment);
int psx_mod_widescreen_x_margin(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);
int psx_mod_register_function_entry_plugin(const char *name, u32 address, PsxModFunctionEntryFn callback);
}
