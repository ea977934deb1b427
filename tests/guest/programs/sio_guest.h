/* Serial port 0 as a BIOS-less guest driver uses it: select a console port, clock bytes out one
 * at a time and wait for each device acknowledge on interrupt line 7. Guest-only (mipsel). */
#ifndef PSX_GUEST_SIO_GUEST_H
#define PSX_GUEST_SIO_GUEST_H

#include "../guest_rt.h"

#define SIO0_DATA (*(volatile unsigned char *)0x1F801040u)
#define SIO0_STAT (*(volatile unsigned short *)0x1F801044u)
#define SIO0_MODE (*(volatile unsigned short *)0x1F801048u)
#define SIO0_CTRL (*(volatile unsigned short *)0x1F80104Au)
#define SIO0_BAUD (*(volatile unsigned short *)0x1F80104Eu)

#define SIO0_STAT_TX_READY 0x0001u
#define SIO0_STAT_RX_READY 0x0002u
#define SIO0_STAT_TX_IDLE 0x0004u
#define SIO0_STAT_IRQ 0x0200u

#define SIO0_CTRL_TX_ENABLE 0x0001u
#define SIO0_CTRL_SELECT 0x0002u
#define SIO0_CTRL_ACK 0x0010u
#define SIO0_CTRL_RESET 0x0040u
#define SIO0_CTRL_ACK_IRQ 0x1000u
#define SIO0_CTRL_PORT2 0x2000u

#define PSX_IRQ_SIO0 0x080u

/* An acknowledge comes 170 cycles after the byte; a loop this long without one means the device
 * did not acknowledge at all. */
#define SIO0_ACK_TIMEOUT 20000

/* Resets the port and leaves it idle and deselected, with line 7 quiet. */
static inline void sio0_reset(void) {
  SIO0_CTRL = SIO0_CTRL_RESET;
  SIO0_MODE = 0x000D; /* 8 data bits, baud factor 1 */
  SIO0_BAUD = 0x0088; /* the console's 250 kHz controller clock */
  SIO0_CTRL = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_SIO0;
}

/* Asserts the select line of console port 1 (port 0) or 2 (port 1), acknowledge interrupts on. */
static inline void sio0_select(guest_u32 port) {
  SIO0_CTRL = (unsigned short)(SIO0_CTRL_TX_ENABLE | SIO0_CTRL_SELECT | SIO0_CTRL_ACK_IRQ |
                               (port ? SIO0_CTRL_PORT2 : 0));
}

static inline void sio0_deselect(void) { SIO0_CTRL = 0; }

/* One byte of a transfer: waits until the port can take it, clocks it out, waits for the answer
 * and then, when wait_ack is set, for the device acknowledge that raises line 7, which it clears
 * at the port (CTRL bit 4) and at the interrupt controller so the next acknowledge can be seen.
 * Returns the answer; *acked tells whether an acknowledge came. */
static inline unsigned char sio0_exchange(unsigned char byte, int wait_ack, int *acked) {
  while (!(SIO0_STAT & SIO0_STAT_TX_READY)) {
  }
  SIO0_DATA = byte;
  while (!(SIO0_STAT & SIO0_STAT_RX_READY)) {
  }
  unsigned char answer = SIO0_DATA;
  *acked = 0;
  if (wait_ack) {
    for (int i = 0; i < SIO0_ACK_TIMEOUT; ++i) {
      if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_SIO0) {
        *acked = (SIO0_STAT & SIO0_STAT_IRQ) != 0;
        SIO0_CTRL = (unsigned short)(SIO0_CTRL | SIO0_CTRL_ACK);
        GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_SIO0;
        break;
      }
    }
  }
  return answer;
}

#endif
