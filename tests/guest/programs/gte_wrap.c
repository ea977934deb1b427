/* RTPT with TRZ at its top (0x7FFFFFFF), RT31 = RT32 = -1, RT33 = 0xAAAA and sf = 1: vertex 2
 * (-0x1000, 0, 0x6055) first overflows MAC3 upwards when its x term is added to the translation,
 * then downwards with its z term, so its depth only makes sense if every addition wraps.
 * Vertex 0 (-0x8000, 0, 0) overflows once and ends with a negative depth (a divide overflow);
 * vertex 1 repeats vertex 2. TRX and TRY saturate IR1 and IR2 (-0x8000 and 0x7FFF). */
#include "../guest_rt.h"
#include "gte_wrap.h"

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg : : "r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg : : "r"(value))
#define MFC2(reg) ({ guest_u32 v_; __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(reg) ({ guest_u32 v_; __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(v_)); v_; })

int main(void) {
  guest_set_sr(guest_get_sr() | 0x40000000u); /* coprocessor 2 usable */
  CTC2(0u, 0);
  CTC2(0u, 1);
  CTC2(0u, 2);
  CTC2(0xFFFFFFFFu, 3); /* RT31 = RT32 = -1 */
  CTC2(0x0000AAAAu, 4); /* RT33 */
  CTC2(0xFFFF0000u, 5); /* TRX = -0x10000 */
  CTC2(0x00010000u, 6); /* TRY = 0x10000 */
  CTC2(0x7FFFFFFFu, 7); /* TRZ */
  CTC2(0u, 24);         /* OFX */
  CTC2(0u, 25);         /* OFY */
  CTC2(0x1000u, 26);    /* H */
  CTC2(12u, 27);        /* DQA */
  CTC2(0xFE9u, 28);     /* DQB */
  MTC2(0x00008000u, 0); /* VX0 = -0x8000, VY0 = 0 */
  MTC2(0u, 1);
  MTC2(0x0000F000u, 2); /* VX1 = -0x1000 */
  MTC2(0x6055u, 3);
  MTC2(0x0000F000u, 4); /* VX2 = -0x1000 */
  MTC2(0x6055u, 5);
  __asm__ volatile("nop\n\tnop\n\tcop2 0x000CA030"); /* RTPT, sf = 1, lm = 0 */
  GUEST_WORD(GTE_WRAP_SZ3_ADDR) = MFC2(19);
  GUEST_WORD(GTE_WRAP_MAC0_ADDR) = MFC2(24);
  GUEST_WORD(GTE_WRAP_IR0_ADDR) = MFC2(8);
  GUEST_WORD(GTE_WRAP_SXY2_ADDR) = MFC2(14);
  GUEST_WORD(GTE_WRAP_FLAG_ADDR) = CFC2(31);
  return GTE_WRAP_OK;
}
