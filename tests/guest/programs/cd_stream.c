/* Reads a run of sectors in one ReadN stream, as a game loads a file: Setmode (double speed, data
 * only), Setloc, ReadN, then for every sector wait for INT1 by polling, acknowledge it, let DMA
 * channel 3 copy the sector into a buffer and fold its words into a running hash. Pause ends the
 * stream. Interrupts stay masked throughout. */
#include "cd_stream.h"
#include "cd_guest.h"


#define DMA_CD_MADR (*(volatile guest_u32 *)0x1F8010B0u)
#define DMA_CD_BCR (*(volatile guest_u32 *)0x1F8010B4u)
#define DMA_CD_CHCR (*(volatile guest_u32 *)0x1F8010B8u)
#define DMA_DPCR (*(volatile guest_u32 *)0x1F8010F0u)


int main(void) {
  const guest_u32 lba = GUEST_WORD(CD_STREAM_LBA_ADDR);
  const guest_u32 count = GUEST_WORD(CD_STREAM_COUNT_ADDR);
  guest_u32 hash = CD_STREAM_HASH_BASIS;
  GUEST_WORD(CD_STREAM_DONE_ADDR) = 0;

  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  CD_STATUS = 1;
  CD_PORT2 = 0x1Fu;
  CD_PORT3 = 0x5Fu;
  CD_STATUS = 0;
  CD_PORT3 = 0;

  const unsigned char setmode[1] = {0x80};
  if (!command(0x0E, setmode, 1)) return (int)(CD_STREAM_NO_INT3 | 0x0E);
  const guest_u32 msf = lba + 150u;
  const unsigned char setloc[3] = {to_bcd(msf / 4500u), to_bcd((msf / 75u) % 60u), to_bcd(msf % 75u)};
  if (!command(0x02, setloc, 3)) return (int)(CD_STREAM_NO_INT3 | 0x02);
  if (!command(0x06, 0, 0)) return (int)(CD_STREAM_NO_INT3 | 0x06);

  DMA_DPCR = 0x00008000u | DMA_DPCR;
  for (guest_u32 n = 0; n < count; ++n) {
    if (!wait_irq(1)) return (int)(CD_STREAM_NO_INT1 | (n & 0xFFu));
    drain_response();
    ack_irq();
    CD_STATUS = 0;
    CD_PORT3 = 0x80u;
    DMA_CD_MADR = CD_STREAM_BUFFER & 0x1FFFFFu;
    DMA_CD_BCR = (1u << 16) | CD_STREAM_WORDS;
    DMA_CD_CHCR = 0x11000000u;
    int i = 0;
    while ((DMA_CD_CHCR & 0x01000000u) && i < CD_WAIT_LOOPS) ++i;
    if (DMA_CD_CHCR & 0x01000000u) return (int)CD_STREAM_DMA_STUCK;
    CD_STATUS = 0;
    CD_PORT3 = 0;
    const volatile guest_u32 *w = (const volatile guest_u32 *)CD_STREAM_BUFFER;
    for (guest_u32 k = 0; k < CD_STREAM_WORDS; ++k) hash = (hash ^ w[k]) * CD_STREAM_HASH_PRIME;
    GUEST_WORD(CD_STREAM_DONE_ADDR) = n + 1;
  }
  GUEST_WORD(CD_STREAM_HASH_ADDR) = hash;
  if (!command(0x09, 0, 0)) return (int)(CD_STREAM_NO_INT3 | 0x09);
  return (int)CD_STREAM_OK;
}
