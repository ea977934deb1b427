/*
 * Defines the overlay capture hooks; while null, their wrappers do nothing.
 */
#include "devices/dma_neighbours.h"

void (*g_dma_overlay_capture_before_hook)(u32, u32) = nullptr;
void (*g_dma_overlay_capture_on_hook)(u32, u32, const u8 *) = nullptr;
