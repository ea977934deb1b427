// What the core uses of the host frame is implemented with the host frame's diagnostics
// (host/frame/frame_diag.cpp).
#include "host/frame/frame_hooks.h"
