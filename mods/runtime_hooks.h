#pragma once
// The mod runtime's per-frame hook for its plugins.

// Calls the vblank callback of every plugin of the committed mod plan, in plan order.
extern "C" void mod_runtime_on_vblank();
