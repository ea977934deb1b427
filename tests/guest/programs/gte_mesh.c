/* Projects the mesh of gte_mesh.h with the GTE and draws it; see there for what it leaves where.
 * Returns 0. */
#include "../guest_rt.h"
#include "gpu_guest.h"
#include "gte_mesh.h"

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg : : "r"(value))
/* The two nops give a preceding CTC2 or LWC2 time to reach its GTE register before the command
   reads it. */
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\tcop2 " #word)
#define SWC2(reg, addr) __asm__ volatile("swc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")
#define LWC2(reg, addr) __asm__ volatile("lwc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")

/* The nop fills the coprocessor load delay slot, so v is not used before it holds FLAG. */
static inline guest_u32 cfc2_flag(void) {
  guest_u32 v;
  __asm__ volatile("cfc2 %0, $31\n\tnop" : "=r"(v));
  return v;
}

/* The vertex words as LWC2 wants them: x | y << 16, then z. */
static guest_u32 s_vectors[GTE_MESH_TRIANGLES * 3][2];

int main(void) {
  /* Coprocessor 2 usable. */
  guest_set_sr(guest_get_sr() | 0x40000000u);

  CTC2(0x00001000u, 0); /* RT11 = 1.0, RT12 = 0 */
  CTC2(0x00000000u, 1); /* RT13, RT21 */
  CTC2(0x00001000u, 2); /* RT22 = 1.0, RT23 */
  CTC2(0x00000000u, 3); /* RT31, RT32 */
  CTC2(0x00001000u, 4); /* RT33 = 1.0 */
  CTC2(0u, 5);
  CTC2(0u, 6);
  CTC2(1000u, 7);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(1000u, 26);
  CTC2(0u, 27);
  CTC2(0u, 28);
  /* ZSF3 is about 1/3 in 4.12, so AVSZ3 averages the depths: three of 1000 give 1365 * 3000 / 4096
     = 999. */
  CTC2(0x555u, 29);

  for (int i = 0; i < GTE_MESH_TRIANGLES * 3; ++i) {
    /* Masking x keeps its sign bits out of the y half: (-40, -30) packs to 0xFFE2FFD8. */
    s_vectors[i][0] = ((guest_u32)gte_mesh_vertices[i][0] & 0xFFFFu) | ((guest_u32)gte_mesh_vertices[i][1] << 16);
    s_vectors[i][1] = (guest_u32)gte_mesh_vertices[i][2] & 0xFFFFu;
  }

  gpu_guest_cmd(0x01000000u);
  gpu_guest_cmd(0xE1000000u);
  gpu_guest_cmd(0xE3000000u);
  gpu_guest_cmd(0xE4000000u | (239u << 10) | 319u);
  gpu_guest_cmd(0xE5000000u);
  gpu_guest_cmd(0x02000000u | GTE_MESH_BACKGROUND);
  gpu_guest_arg(0);
  gpu_guest_arg(320u | (240u << 16));

  for (int t = 0; t < GTE_MESH_TRIANGLES; ++t) {
    volatile guest_u32 *out = (volatile guest_u32 *)(GTE_MESH_OUT_ADDR + 4u * GTE_MESH_WORDS * (guest_u32)t);
    const guest_u32 *v = s_vectors[3 * t];
    LWC2(0, v + 0);
    LWC2(1, v + 1);
    LWC2(2, v + 2);
    LWC2(3, v + 3);
    LWC2(4, v + 4);
    LWC2(5, v + 5);
    GTE_CMD(0x0080030); /* RTPT, sf */
    SWC2(12, out + 0);
    SWC2(13, out + 1);
    SWC2(14, out + 2);
    SWC2(17, out + 3);
    SWC2(18, out + 4);
    SWC2(19, out + 5);
    /* FLAG has to be saved here, because NCLIP and AVSZ3 each rewrite it. */
    out[6] = cfc2_flag();
    GTE_CMD(0x0000006); /* NCLIP */
    SWC2(24, out + 7);
    GTE_CMD(0x008002D); /* AVSZ3 */
    SWC2(7, out + 8);
    /* MAC0 is twice the signed screen area: triangle 0 gives 80 * 60 = 4800 and is drawn, triangle
       3 gives -2400 and is skipped, as a zero area would be. */
    const int facing = (int)out[7] > 0;
    out[9] = (guest_u32)facing;
    if (facing) {
      gpu_guest_cmd(0x20000000u | gte_mesh_colours[t]);
      /* SXY words already have GP0's vertex layout, x low and y high, so they go out unchanged. */
      gpu_guest_arg(out[0]);
      gpu_guest_arg(out[1]);
      gpu_guest_arg(out[2]);
    }
  }
  return 0;
}
