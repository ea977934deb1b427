/* Reads sectors from the CD-ROM drive the way a game does under a BIOS: the drive's interrupt
 * line is unmasked and every response (INT3 for a command, INT1 for a sector) is taken and
 * acknowledged by the interrupt handler, while main only sends commands and waits on the
 * handler's counters. Setloc, ReadN, CD_IRQ_SECTORS sectors, then Pause. */
#include "cd_irq.h"

#define CD_STATUS (*(volatile unsigned char *)0x1F801800u) /* index register on write */
#define CD_PORT1 (*(volatile unsigned char *)0x1F801801u)  /* response / command */
#define CD_PORT2 (*(volatile unsigned char *)0x1F801802u)  /* parameter, IRQ enable */
#define CD_PORT3 (*(volatile unsigned char *)0x1F801803u)  /* IRQ flag, acknowledge */

#define CD_STATUS_RESPONSE 0x20u
#define CD_STATUS_BUSY 0x80u
#define CD_ACK_ALL 0x1Fu
#define CD_ACK_CLEAR_PARAMS 0x40u
#define CD_LINE 0x4u /* interrupt line 2 */

#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09

/* Far longer than any command or sector takes. */
#define CD_WAIT_LOOPS 4000000

static unsigned char to_bcd(guest_u32 v) { return (unsigned char)((v / 10u) * 16u + v % 10u); }

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (!(GUEST_WORD(PSX_I_STAT_ADDR) & GUEST_WORD(PSX_I_MASK_ADDR) & CD_LINE)) return;
  GUEST_WORD(CD_IRQ_ENTRIES_ADDR) += 1;
  CD_STATUS = 1;
  const unsigned type = CD_PORT3 & 7u;
  while (CD_STATUS & CD_STATUS_RESPONSE) (void)CD_PORT1;
  if (type == 3) GUEST_WORD(CD_IRQ_INT3_ADDR) += 1;
  else if (type == 1) GUEST_WORD(CD_IRQ_INT1_ADDR) += 1;
  else if (type != 0) GUEST_WORD(CD_IRQ_OTHER_ADDR) += 1;
  CD_STATUS = 1;
  CD_PORT3 = CD_ACK_ALL;
  /* Writing 0 to an I_STAT bit acknowledges that line. */
  GUEST_WORD(PSX_I_STAT_ADDR) = ~CD_LINE;
}

/* Sends a command and waits until the handler has taken one more acknowledgement. */
static int command(unsigned char cmd, const unsigned char *params, int count) {
  const guest_u32 acks = GUEST_WORD(CD_IRQ_INT3_ADDR);
  while (CD_STATUS & CD_STATUS_BUSY) {
  }
  CD_STATUS = 0;
  for (int i = 0; i < count; ++i) CD_PORT2 = params[i];
  CD_STATUS = 0;
  CD_PORT1 = cmd;
  for (int i = 0; i < CD_WAIT_LOOPS; ++i)
    if (GUEST_WORD(CD_IRQ_INT3_ADDR) != acks) return 1;
  return 0;
}

int main(void) {
  GUEST_WORD(CD_IRQ_INT3_ADDR) = 0;
  GUEST_WORD(CD_IRQ_INT1_ADDR) = 0;
  GUEST_WORD(CD_IRQ_OTHER_ADDR) = 0;
  GUEST_WORD(CD_IRQ_ENTRIES_ADDR) = 0;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  /* A quiet drive: every interrupt type enabled, nothing pending, parameter FIFO empty. */
  CD_STATUS = 1;
  CD_PORT2 = CD_ACK_ALL;
  CD_PORT3 = CD_ACK_ALL | CD_ACK_CLEAR_PARAMS;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = CD_LINE;
  guest_set_sr(PSX_SR_IEC_IM2);

  const guest_u32 msf = CD_IRQ_LBA + 150u;
  const unsigned char setloc[3] = {to_bcd(msf / 4500u), to_bcd((msf / 75u) % 60u), to_bcd(msf % 75u)};
  if (!command(CMD_SETLOC, setloc, 3)) return (int)(CD_IRQ_NO_ACK | CMD_SETLOC);
  if (!command(CMD_READN, 0, 0)) return (int)(CD_IRQ_NO_ACK | CMD_READN);
  for (int i = 0; i < CD_WAIT_LOOPS && GUEST_WORD(CD_IRQ_INT1_ADDR) < CD_IRQ_SECTORS; ++i) {
  }
  const guest_u32 seen = GUEST_WORD(CD_IRQ_INT1_ADDR);
  if (!command(CMD_PAUSE, 0, 0)) return (int)(CD_IRQ_NO_ACK | CMD_PAUSE);
  if (seen < CD_IRQ_SECTORS) return (int)(CD_IRQ_NO_SECTORS | seen);
  return CD_IRQ_OK;
}
