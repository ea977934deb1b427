#pragma once
// In-game text translation: VRAM patches applied to finished CPU-to-VRAM uploads.
#include "core/cpu_context.h"

// Called by the GPU after every finished CPU-to-VRAM transfer, after the renderer has the block.
// Never fails towards the GPU.
void text_xlate_vram_upload(u16 x, u16 y, u16 w, u16 h);
