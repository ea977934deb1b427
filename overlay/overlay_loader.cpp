// Least form of the overlay loader: no compiled overlay object is ever registered, so every
// target falls through to the interpreter.
#include "overlay/overlay_loader.h"

int overlay_loader_dispatch(PsxCpuContext *, u32) { return 0; }
int overlay_loader_call_native(PsxCpuContext *, u32) { return 0; }
int overlay_loader_is_candidate(u32) { return 0; }
