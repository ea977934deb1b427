// Intro ordering-table notes kept for translated game code.
#include <gtest/gtest.h>

#include "devices/intro_ot_hints.h"

namespace {

// The notes are process-wide and never cleared, so one test walks the whole story in order.
TEST(IntroOtHints, AcceptedAddressesAndTagPriority) {
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0u);
  EXPECT_EQ(psx_qm_sibling_ot_hint(), 0u);
  for (u32 bad : {0x800F8000u, 0x800EFFFCu, 0x800F0002u}) {
    psx_qm_note_wood_batch_ot(bad);
    psx_qm_note_sibling_ot_hint(bad);
  }
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0u);
  EXPECT_EQ(psx_qm_sibling_ot_hint(), 0u);
  psx_qm_note_sibling_ot_hint(0x800F7FFCu);
  EXPECT_EQ(psx_qm_sibling_ot_hint(), 0x800F7FFCu);

  psx_qm_note_wood_batch_ot(0x800F0100u);
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0x800F0100u);
  psx_qm_note_wood_batch_ot_tagged(0x800F0200u, QM_OT_TAG_BOX);
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0x800F0200u);
  psx_qm_note_wood_batch_ot_tagged(0x800F0300u, QM_OT_TAG_GLOW);
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0x800F0300u) << "glow outranks box";
  psx_qm_note_wood_batch_ot(0x800F0400u);
  psx_qm_note_wood_batch_ot_tagged(0x800F0500u, 0x12345678u);
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0x800F0300u) << "untagged and unknown tags only set the plain note";
  psx_qm_note_wood_batch_ot_tagged(0x800F0600u, QM_OT_TAG_CODE);
  EXPECT_EQ(psx_qm_wood_batch_ot(), 0x800F0600u);
}

}  // namespace
