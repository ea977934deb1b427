/* Turns the quad of gte_spin.h for GTE_SPIN_FRAMES frames, one projection and one DMA-drawn
 * quad a frame. Returns 0, or 1 when a DMA transfer never ended. */
#include "../guest_rt.h"
#include "gpu_guest.h"
#include "gte_spin.h"

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg : : "r"(value))
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\tcop2 " #word)
#define SWC2(reg, addr) __asm__ volatile("swc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")
#define LWC2(reg, addr) __asm__ volatile("lwc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")

#define DMA_CH2_MADR 0x1F8010A0u
#define DMA_CH2_BCR 0x1F8010A4u
#define DMA_CH2_CHCR 0x1F8010A8u
#define DMA_DPCR 0x1F8010F0u
#define CHCR_LINKED_LIST_TO_GPU 0x01000401u
#define CHCR_BUSY 0x01000000u

static guest_u32 s_vectors[4][2];

/* Packs two signed 16-bit values; the mask stops a negative lo from filling the upper half. */
static inline guest_u32 half_pair(int lo, int hi) { return ((guest_u32)lo & 0xFFFFu) | ((guest_u32)hi << 16); }

int main(void) {
  guest_set_sr(guest_get_sr() | 0x40000000u);
  for (int i = 0; i < 4; ++i) {
    s_vectors[i][0] = half_pair(gte_spin_vertices[i][0], gte_spin_vertices[i][1]);
    s_vectors[i][1] = 0;
  }
  CTC2(0u, 5);
  CTC2(0u, 6);
  CTC2((guest_u32)GTE_SPIN_TRZ, 7);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2((guest_u32)GTE_SPIN_H, 26);

  gpu_guest_cmd(0x01000000u);
  GUEST_WORD(GPU_GP1) = 0x04000002u; /* DMA to GP0 */
  gpu_guest_cmd(0xE3000000u);
  gpu_guest_cmd(0xE4000000u | (239u << 10) | 319u);
  gpu_guest_cmd(0xE5000000u);
  /* Bit 11 enables channel 2; the OR leaves the other channels' settings alone. */
  GUEST_WORD(DMA_DPCR) |= 0x800u;

  volatile guest_u32 *packet = (volatile guest_u32 *)GTE_SPIN_PACKET_ADDR;
  for (int f = 0; f < GTE_SPIN_FRAMES; ++f) {
    /* Both are 4.12 values: at f = 59, s = 177 and c = 4096 - 31329 / 8192 = 4093, the division
       truncating. */
    const int s = gte_spin_sin(f), c = gte_spin_cos(f);
    GUEST_WORD(GTE_SPIN_OUT_ADDR + 8u * (guest_u32)f) = (guest_u32)s;
    GUEST_WORD(GTE_SPIN_OUT_ADDR + 8u * (guest_u32)f + 4u) = (guest_u32)c;
    CTC2(half_pair(c, -s), 0);   /* RT11, RT12 */
    CTC2(half_pair(0, s), 1);    /* RT13, RT21 */
    CTC2(half_pair(c, 0), 2);    /* RT22, RT23 */
    CTC2(0u, 3);
    CTC2(0x1000u, 4);

    gpu_guest_cmd(0x02101010u);  /* clear */
    gpu_guest_arg(0);
    gpu_guest_arg(320u | (240u << 16));

    LWC2(0, &s_vectors[0][0]);
    LWC2(1, &s_vectors[0][1]);
    LWC2(2, &s_vectors[1][0]);
    LWC2(3, &s_vectors[1][1]);
    LWC2(4, &s_vectors[2][0]);
    LWC2(5, &s_vectors[2][1]);
    GTE_CMD(0x0080030); /* RTPT */
    /* Linked-list header: five words follow, and the link 0xFFFFFF ends the list after this
       packet. */
    packet[0] = 0x05FFFFFFu;
    packet[1] = 0x2800C0C0u;
    /* The first three corners must be stored before RTPS, which pushes its result into the same
       SXY FIFO and shifts them. */
    SWC2(12, &packet[2]);
    SWC2(13, &packet[3]);
    SWC2(14, &packet[4]);
    LWC2(0, &s_vectors[3][0]);
    LWC2(1, &s_vectors[3][1]);
    GTE_CMD(0x0080001); /* RTPS */
    /* RTPS projects only V0, and its result is the newest FIFO entry, register 14. */
    SWC2(14, &packet[5]);

    /* The DMA address is 24 bits wide, so the mask drops the segment: 0x80190000 becomes 0x190000. */
    GUEST_WORD(DMA_CH2_MADR) = GTE_SPIN_PACKET_ADDR & 0xFFFFFFu;
    GUEST_WORD(DMA_CH2_BCR) = 0;
    GUEST_WORD(DMA_CH2_CHCR) = CHCR_LINKED_LIST_TO_GPU;
    guest_u32 spins = 0;
    /* The hardware clears the busy bit when the list is done, and the packet must not be rewritten
       before that. The poll limit turns a stuck transfer into return value 1. */
    while (GUEST_WORD(DMA_CH2_CHCR) & CHCR_BUSY)
      if (++spins > 1000000u) return 1;
    gpu_guest_wait_vblank();
  }
  return 0;
}
