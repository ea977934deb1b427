// Intro ordering-table notebook for translated game code.
#include "devices/intro_ot_hints.h"

static u32 s_wood_batch_ot, s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box;
static u32 s_sibling_ot_hint;

// The intro keeps its ordering tables in one 32 KiB window; anything else is a stray value.
static bool accepted(u32 address) { return address >= 0x800F0000u && address <= 0x800F7FFFu && (address & 3) == 0; }

extern "C" {

void psx_qm_note_wood_batch_ot(u32 address) {
  if (accepted(address)) s_wood_batch_ot = address;
}

void psx_qm_note_wood_batch_ot_tagged(u32 address, u32 tag) {
  if (!accepted(address)) return;
  s_wood_batch_ot = address;
  if (tag == QM_OT_TAG_CODE) s_wood_batch_ot_code = address;
  else if (tag == QM_OT_TAG_GLOW) s_wood_batch_ot_glow = address;
  else if (tag == QM_OT_TAG_BOX) s_wood_batch_ot_box = address;
}

u32 psx_qm_wood_batch_ot() {
  if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
  if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
  if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
  return s_wood_batch_ot;
}

void psx_qm_note_sibling_ot_hint(u32 address) {
  if (accepted(address)) s_sibling_ot_hint = address;
}

u32 psx_qm_sibling_ot_hint() { return s_sibling_ot_hint; }

}  // extern "C"
