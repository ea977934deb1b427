/* The CD-ROM controller as the guest programs that read the disc drive it: its four ports, the
 * interrupt handshake and a command that waits for its first answer. Guest-only (mipsel). */
#ifndef PSX_GUEST_CD_GUEST_H
#define PSX_GUEST_CD_GUEST_H

#define CD_STATUS (*(volatile unsigned char *)0x1F801800u)
#define CD_PORT1 (*(volatile unsigned char *)0x1F801801u)
#define CD_PORT2 (*(volatile unsigned char *)0x1F801802u)
#define CD_PORT3 (*(volatile unsigned char *)0x1F801803u)

/* A single-speed sector takes under 900,000 cycles; the waits give up long after. */
#define CD_WAIT_LOOPS 2000000

static inline unsigned char to_bcd(guest_u32 v) { return (unsigned char)((v / 10u) * 16u + v % 10u); }

static inline unsigned irq_type(void) {
  CD_STATUS = 1;
  return CD_PORT3 & 7u;
}

static inline void drain_response(void) {
  while (CD_STATUS & 0x20u) (void)CD_PORT1;
}

static inline void ack_irq(void) {
  CD_STATUS = 1;
  CD_PORT3 = 0x1Fu;
}

/* While a command waits for its answer a read may still deliver sectors (INT1); those are
 * acknowledged and skipped. */
static inline int wait_irq(unsigned type) {
  for (int i = 0; i < CD_WAIT_LOOPS; ++i) {
    const unsigned t = irq_type();
    if (t == type) return 1;
    if (t == 1 && type != 1) {
      drain_response();
      ack_irq();
      continue;
    }
    if (t != 0) return 0;
  }
  return 0;
}

static inline int command(unsigned char cmd, const unsigned char *params, int count) {
  while (CD_STATUS & 0x80u) {
  }
  CD_STATUS = 0;
  for (int i = 0; i < count; ++i) CD_PORT2 = params[i];
  CD_STATUS = 0;
  CD_PORT1 = cmd;
  if (!wait_irq(3)) return 0;
  drain_response();
  ack_irq();
  return 1;
}

#endif
