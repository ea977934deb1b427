// Serial-port register writes are not logged by this build's debug server.
#include "debug/sio_hooks.h"

void debug_server_log_sio_write(u32, u32, u32) {}
