#pragma once
// Guest addresses of the GPU ordering tables an intro sequence builds, noted by the game's
// translated code and asked for by other translated code later. Never cleared; a state load
// does not touch them.
#include "core/cpu_context.h"

// Tags: four ASCII letters read as a little-endian word.
constexpr u32 QM_OT_TAG_CODE = 0x45444F43u;  // "CODE"
constexpr u32 QM_OT_TAG_GLOW = 0x574F4C47u;  // "GLOW"
constexpr u32 QM_OT_TAG_BOX = 0x5F584F42u;   // "BOX_"

extern "C" {
void psx_qm_note_wood_batch_ot(u32 address);
void psx_qm_note_wood_batch_ot_tagged(u32 address, u32 tag);
u32 psx_qm_wood_batch_ot();
void psx_qm_note_sibling_ot_hint(u32 address);
u32 psx_qm_sibling_ot_hint();
}
