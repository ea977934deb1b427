#pragma once
// The motion decoder's state and trace as JSON, shared by the debug commands and the freeze dump.
#include <cstdio>

#include "core/cpu_context.h"
#include "devices/mdec/mdec.h"

// The state members, without braces.
int debug_mdec_state_members(char *out, size_t size, const MdecDebugState &s);
const char *debug_mdec_trace_kind_name(u32 kind);
// One trace entry as a JSON object.
int debug_mdec_trace_entry(char *out, size_t size, const MdecTraceEvent &e);
