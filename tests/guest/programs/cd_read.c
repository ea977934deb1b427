/* Reads sectors from the CD-ROM drive the way a loader does without a BIOS: Setmode, Setloc with
 * a BCD position, ReadN, then for every sector wait for INT1 by polling the interrupt flag
 * register, acknowledge it, raise the request register's want-data bit and let DMA channel 3
 * copy the sector into RAM. Pause ends the stream. Interrupts stay masked throughout. */
#include "cd_read.h"

#define CD_STATUS (*(volatile unsigned char *)0x1F801800u) /* index register on write */
#define CD_PORT1 (*(volatile unsigned char *)0x1F801801u)  /* response / command */
#define CD_PORT2 (*(volatile unsigned char *)0x1F801802u)  /* data / parameter, IRQ enable */
#define CD_PORT3 (*(volatile unsigned char *)0x1F801803u)  /* IRQ flag / request, acknowledge */

#define CD_STATUS_RESPONSE 0x20u
#define CD_STATUS_BUSY 0x80u
#define CD_REQUEST_WANT_DATA 0x80u
#define CD_ACK_ALL 0x1Fu
#define CD_ACK_CLEAR_PARAMS 0x40u

#define DMA_CD_MADR (*(volatile guest_u32 *)0x1F8010B0u)
#define DMA_CD_BCR (*(volatile guest_u32 *)0x1F8010B4u)
#define DMA_CD_CHCR (*(volatile guest_u32 *)0x1F8010B8u)
#define DMA_DPCR (*(volatile guest_u32 *)0x1F8010F0u)
#define DMA_DPCR_CD_ENABLE 0x00008000u
/* Start and trigger, device to RAM, addresses going up, words moved as the drive gives them. */
#define DMA_CHCR_CD_TO_RAM 0x11000000u
#define DMA_CHCR_BUSY 0x01000000u

#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_SETMODE 0x0E

/* A sector at single speed takes under 900,000 cycles; every wait loop below gives up long
 * after anything the drive may take. */
#define CD_WAIT_LOOPS 2000000

static unsigned char to_bcd(guest_u32 v) { return (unsigned char)((v / 10u) * 16u + v % 10u); }

static unsigned irq_type(void) {
  CD_STATUS = 1;
  return CD_PORT3 & 7u;
}

static void ack_irq(void) {
  CD_STATUS = 1;
  CD_PORT3 = CD_ACK_ALL;
}

/* Waits until the drive presents the interrupt type wanted; 0 when it never came. */
static int wait_irq(unsigned type) {
  for (int i = 0; i < CD_WAIT_LOOPS; ++i) {
    const unsigned t = irq_type();
    if (t == type) return 1;
    if (t != 0) return 0;
  }
  return 0;
}

/* Reads the response in the FIFO; returns its first byte (the status byte). */
static unsigned char read_response(void) {
  unsigned char first = 0;
  int n = 0;
  while (CD_STATUS & CD_STATUS_RESPONSE) {
    const unsigned char b = CD_PORT1;
    if (n++ == 0) first = b;
  }
  return first;
}

/* Sends one command with its parameters and takes its first response (INT3). */
static int command(unsigned char cmd, const unsigned char *params, int count) {
  while (CD_STATUS & CD_STATUS_BUSY) {
  }
  CD_STATUS = 0;
  for (int i = 0; i < count; ++i) CD_PORT2 = params[i];
  CD_STATUS = 0;
  CD_PORT1 = cmd;
  if (!wait_irq(3)) return 0;
  read_response();
  ack_irq();
  return 1;
}

int main(void) {
  const guest_u32 lba = GUEST_WORD(CD_READ_LBA_ADDR);
  guest_u32 count = GUEST_WORD(CD_READ_COUNT_ADDR);
  const unsigned char mode = (unsigned char)GUEST_WORD(CD_READ_MODE_ADDR);
  if (count > CD_READ_MAX_SECTORS) count = CD_READ_MAX_SECTORS;
  /* The slot holds 2,340 bytes in whole-sector mode, 2,048 otherwise. */
  const guest_u32 words = (mode & 0x20u) ? 585u : 512u;
  GUEST_WORD(CD_READ_DONE_COUNT_ADDR) = 0;

  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  /* Start from a quiet drive: no interrupt pending, parameter FIFO empty, no data wanted. */
  CD_STATUS = 1;
  CD_PORT2 = CD_ACK_ALL; /* all interrupt types enabled */
  CD_PORT3 = CD_ACK_ALL | CD_ACK_CLEAR_PARAMS;
  CD_STATUS = 0;
  CD_PORT3 = 0;

  const unsigned char setmode[1] = {mode};
  if (!command(CMD_SETMODE, setmode, 1)) return (int)(CD_READ_NO_INT3 | CMD_SETMODE);

  /* Positions are minutes, seconds and sectors in BCD, counted from the 2-second lead-in. */
  const guest_u32 msf = lba + 150u;
  const unsigned char setloc[3] = {to_bcd(msf / 4500u), to_bcd((msf / 75u) % 60u), to_bcd(msf % 75u)};
  GUEST_WORD(CD_READ_SETLOC_ADDR) = setloc[0] | (guest_u32)setloc[1] << 8 | (guest_u32)setloc[2] << 16;
  if (!command(CMD_SETLOC, setloc, 3)) return (int)(CD_READ_NO_INT3 | CMD_SETLOC);
  if (!command(CMD_READN, 0, 0)) return (int)(CD_READ_NO_INT3 | CMD_READN);

  DMA_DPCR = DMA_DPCR_CD_ENABLE | DMA_DPCR;
  for (guest_u32 n = 0; n < count; ++n) {
    if (!wait_irq(1)) return (int)(CD_READ_NO_INT1 | n);
    GUEST_WORD(CD_READ_INT1_STAT_ADDR(n)) = read_response();
    ack_irq();

    CD_STATUS = 0;
    CD_PORT3 = CD_REQUEST_WANT_DATA;
    DMA_CD_MADR = (CD_READ_DEST + n * CD_READ_STRIDE) & 0x1FFFFFu;
    DMA_CD_BCR = (1u << 16) | words;
    DMA_CD_CHCR = DMA_CHCR_CD_TO_RAM;
    int i = 0;
    while ((DMA_CD_CHCR & DMA_CHCR_BUSY) && i < CD_WAIT_LOOPS) ++i;
    if (DMA_CD_CHCR & DMA_CHCR_BUSY) return (int)(CD_READ_DMA_STUCK | n);
    CD_STATUS = 0;
    CD_PORT3 = 0;
    GUEST_WORD(CD_READ_DONE_COUNT_ADDR) = n + 1;
  }

  /* Pause stops the stream; its second response comes once the drive has stopped reading. */
  if (!command(CMD_PAUSE, 0, 0)) return (int)(CD_READ_NO_INT3 | CMD_PAUSE);
  if (!wait_irq(2)) return (int)CD_READ_NO_INT2;
  GUEST_WORD(CD_READ_PAUSE_STAT_ADDR) = read_response();
  ack_irq();
  return (int)CD_READ_OK;
}
