/* A game's view of its disc, for ever: it polls the drive's status with Getstat, counting the
 * answers that report an opened lid, then reads the volume descriptor (sector 16) and keeps the
 * volume identifier it found, so that a test can tell from the game's memory which disc it has
 * been reading and whether the lid opened under it. Interrupts stay masked; every wait is a
 * polled one with a bound. */
#include "disc_watch.h"
#include "cd_guest.h"

#define DMA_CD_MADR (*(volatile guest_u32 *)0x1F8010B0u)
#define DMA_CD_BCR (*(volatile guest_u32 *)0x1F8010B4u)
#define DMA_CD_CHCR (*(volatile guest_u32 *)0x1F8010B8u)
#define DMA_DPCR (*(volatile guest_u32 *)0x1F8010F0u)

#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_SETMODE 0x0E

#define SECTOR_BUFFER 0x80100000u
#define STAT_SHELL_OPEN 0x10u

/* Sends a command and takes its first answer's status byte; -1 when the drive answered with an
 * error (INT5) or not at all. */
static int ask(unsigned char cmd, const unsigned char *params, int count) {
  while (CD_STATUS & 0x80u) {
  }
  CD_STATUS = 0;
  for (int i = 0; i < count; ++i) CD_PORT2 = params[i];
  CD_STATUS = 0;
  CD_PORT1 = cmd;
  for (int i = 0; i < CD_WAIT_LOOPS; ++i) {
    const unsigned t = irq_type();
    if (t == 0) continue;
    int stat = -1;
    if (CD_STATUS & 0x20u) stat = CD_PORT1;
    drain_response();
    ack_irq();
    if (t == 3) return stat;
    if (t == 5) return -1;
  }
  return -1;
}

static int read_descriptor(void) {
  const guest_u32 msf = DISC_WATCH_LBA + 150u;
  const unsigned char setloc[3] = {to_bcd(msf / 4500u), to_bcd((msf / 75u) % 60u), to_bcd(msf % 75u)};
  const unsigned char mode[1] = {0x80};
  if (ask(CMD_SETMODE, mode, 1) < 0 || ask(CMD_SETLOC, setloc, 3) < 0 || ask(CMD_READN, 0, 0) < 0) return 0;
  int got = 0;
  for (int i = 0; i < CD_WAIT_LOOPS; ++i) {
    const unsigned t = irq_type();
    if (t == 0) continue;
    drain_response();
    ack_irq();
    got = t == 1;
    break;
  }
  if (got) {
    CD_STATUS = 0;
    CD_PORT3 = 0x80u; /* want data */
    DMA_DPCR = 0x00008000u | DMA_DPCR;
    DMA_CD_MADR = SECTOR_BUFFER & 0x1FFFFFu;
    DMA_CD_BCR = (1u << 16) | 512u;
    DMA_CD_CHCR = 0x11000000u;
    int i = 0;
    while ((DMA_CD_CHCR & 0x01000000u) && i < CD_WAIT_LOOPS) ++i;
    CD_STATUS = 0;
    CD_PORT3 = 0;
    got = !(DMA_CD_CHCR & 0x01000000u);
  }
  /* Pause ends the stream; its second answer (INT2) comes once the drive has stopped. */
  if (ask(CMD_PAUSE, 0, 0) >= 0) {
    for (int i = 0; i < CD_WAIT_LOOPS; ++i) {
      const unsigned t = irq_type();
      if (t == 0) continue;
      drain_response();
      ack_irq();
      if (t == 2 || t == 5) break;
    }
  }
  return got;
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  CD_STATUS = 1;
  CD_PORT2 = 0x1Fu;
  CD_PORT3 = 0x1Fu | 0x40u;
  CD_STATUS = 0;
  CD_PORT3 = 0;
  for (;;) {
    const int stat = ask(CMD_GETSTAT, 0, 0);
    if (stat >= 0) {
      GUEST_WORD(DISC_WATCH_LAST_STAT_ADDR) = (guest_u32)stat;
      if (stat & STAT_SHELL_OPEN) GUEST_WORD(DISC_WATCH_SHELL_OPEN_ADDR) += 1;
    }
    if (read_descriptor()) {
      const volatile guest_u32 *id = (const volatile guest_u32 *)(SECTOR_BUFFER + 40u);
      for (int i = 0; i < DISC_WATCH_VOLUME_ID_BYTES / 4; ++i) GUEST_WORD(DISC_WATCH_VOLUME_ID_ADDR + 4u * i) = id[i];
    } else {
      GUEST_WORD(DISC_WATCH_FAILED_READS_ADDR) += 1;
    }
    GUEST_WORD(DISC_WATCH_ROUNDS_ADDR) += 1;
  }
  return 0;
}
