// Least form of the serial-port diagnostics: no debug server runs in this build, so nothing
// is logged or watched.
#include "debug/sio_hooks.h"

void debug_server_log_sio_write(u32, u32, u32) {}
void card_data_writes_arm(u8, u32, u32, u32) {}
void card_read_summary_record(u32, u8, u16, u8, u32, const u8 *) {}
