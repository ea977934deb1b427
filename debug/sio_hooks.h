#pragma once
// Diagnostic hooks the serial port and the memory-card protocol call.
#include "core/cpu_context.h"

// At the start of every serial-port register write.
void debug_server_log_sio_write(u32 addr, u32 value, u32 width);
// Arms the memory-card data-write watch: the next guest store whose low byte equals value is
// logged with the card state.
void card_data_writes_arm(u8 value, u32 card_state, u32 data_index, u32 slot);
// A completed memory-card sector read.
void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_index, const u8 data[128]);
