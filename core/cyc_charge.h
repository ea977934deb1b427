#pragma once
// The charging side of the guest clock: how interpreted (and stand-in) code hands the cycles it
// spends to the clock without servicing the devices after every instruction.
#include "core/cpu_context.h"

extern int g_event_step_conservative;  // defined with the clock


// Charges n cycles by the charge protocol: into the running native code's local accumulator,
// else into the batch, which is folded into the clock when it reaches its limit.
extern "C" void psx_cyc_charge(u32 n);

// Folds n cycles (plus any open batch) into the clock at once, servicing the devices when the
// next service cycle is reached.
void psx_cyc_fold(u32 n);

// One instruction's cycle: the interpreter's hot charge. Under the load fast-path limit the clock
// simply grows; otherwise the batch is folded in and the devices serviced when due.
void psx_cyc_charge_insn();
