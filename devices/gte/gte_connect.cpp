// Hands the engine to the interpreter's coprocessor-2 table at machine construction.
#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "overlay/interp.h"

void gte_connect_interpreter() {
  g_interp_cop2 = InterpCop2Ops{gte_execute, gte_read_data, gte_read_ctrl, gte_write_data, gte_write_ctrl,
                                gte_precision_store_word};
}
