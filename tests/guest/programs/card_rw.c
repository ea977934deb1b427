/* Writes one 128-byte sector to the memory card on a console port through serial port 0, then
 * reads it back in a second selection and compares. The port and sector come from the host. */
#include "card_rw.h"
#include "sio_guest.h"

static unsigned char s_sent[CARD_RW_READ_BYTES];
static unsigned char s_answers[CARD_RW_READ_BYTES];

/* Runs one selection: every byte but the last is acknowledged by a card that follows the
 * command. Stops early when an acknowledge is missing. Returns the number of acknowledges. */
static int card_transfer(guest_u32 port, int count) {
  int acks = 0;
  sio0_select(port);
  for (int i = 0; i < count; ++i) {
    int acked;
    s_answers[i] = sio0_exchange(s_sent[i], i != count - 1, &acked);
    if (acked) ++acks;
    else if (i != count - 1) break;
  }
  sio0_deselect();
  return acks;
}

static void store_bytes(guest_u32 addr, const unsigned char *src, int count) {
  for (int i = 0; i < count; ++i) *(volatile unsigned char *)(addr + (guest_u32)i) = src[i];
}

int main(void) {
  const guest_u32 port = GUEST_WORD(CARD_RW_PORT_ADDR);
  const guest_u32 sector = GUEST_WORD(CARD_RW_SECTOR_ADDR);
  const unsigned char hi = (unsigned char)(sector >> 8), lo = (unsigned char)sector;
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  sio0_reset();

  /* Write: the checksum is the two sector bytes and the 128 data bytes XORed together. */
  unsigned char sum = hi ^ lo;
  s_sent[0] = 0x81;
  s_sent[1] = 'W';
  s_sent[2] = 0x00;
  s_sent[3] = 0x00;
  s_sent[4] = hi;
  s_sent[5] = lo;
  for (unsigned i = 0; i < 128; ++i) {
    s_sent[6 + i] = card_rw_pattern(sector, i);
    sum ^= s_sent[6 + i];
  }
  s_sent[134] = sum;
  s_sent[135] = s_sent[136] = s_sent[137] = 0x00;
  const int write_acks = card_transfer(port, CARD_RW_WRITE_BYTES);
  GUEST_WORD(CARD_RW_WRITE_ACKS_ADDR) = (guest_u32)write_acks;
  store_bytes(CARD_RW_WRITE_ANSWERS_ADDR, s_answers, CARD_RW_WRITE_BYTES);
  if (write_acks == 0) return (int)CARD_RW_NO_CARD;
  GUEST_WORD(CARD_RW_WRITE_END_ADDR) = s_answers[CARD_RW_WRITE_BYTES - 1];
  if (s_answers[CARD_RW_WRITE_BYTES - 1] != 'G') return (int)CARD_RW_WRITE_FAILED;

  /* Read back in a new selection. */
  for (int i = 0; i < CARD_RW_READ_BYTES; ++i) s_sent[i] = 0x00;
  s_sent[0] = 0x81;
  s_sent[1] = 'R';
  s_sent[4] = hi;
  s_sent[5] = lo;
  const int read_acks = card_transfer(port, CARD_RW_READ_BYTES);
  GUEST_WORD(CARD_RW_READ_ACKS_ADDR) = (guest_u32)read_acks;
  store_bytes(CARD_RW_READ_ANSWERS_ADDR, s_answers, CARD_RW_READ_BYTES);
  const unsigned char *data = &s_answers[10];
  store_bytes(CARD_RW_READ_DATA_ADDR, data, 128);
  GUEST_WORD(CARD_RW_READ_SUM_ADDR) = s_answers[138];
  GUEST_WORD(CARD_RW_READ_END_ADDR) = s_answers[139];

  unsigned char read_sum = s_answers[8] ^ s_answers[9];
  for (int i = 0; i < 128; ++i) read_sum ^= data[i];
  if (s_answers[139] != 'G' || s_answers[138] != read_sum) return (int)CARD_RW_READ_FAILED;
  for (unsigned i = 0; i < 128; ++i)
    if (data[i] != card_rw_pattern(sector, i)) return (int)CARD_RW_MISMATCH;
  return (int)CARD_RW_OK;
}
