/* Polls the digital pad on console port 1 once through serial port 0 (01 42 00 00 00) and keeps
 * the two button bytes. Every byte but the last is acknowledged by the pad. */
#include "pad_poll.h"
#include "sio_guest.h"

static const unsigned char kPoll[PAD_POLL_BYTES] = {0x01, 0x42, 0x00, 0x00, 0x00};

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  sio0_reset();
  sio0_select(0);

  guest_u32 acks = 0;
  unsigned char answers[PAD_POLL_BYTES];
  guest_u32 result = PAD_POLL_OK;
  int sent = 0;
  for (; sent < PAD_POLL_BYTES; ++sent) {
    const int last = sent == PAD_POLL_BYTES - 1;
    int acked;
    answers[sent] = sio0_exchange(kPoll[sent], !last, &acked);
    GUEST_WORD(PAD_POLL_ANSWER_ADDR(sent)) = answers[sent];
    if (acked) acks |= 1u << sent;
    if (!last && !acked) {
      result = sent == 0 ? PAD_POLL_NO_CONTROLLER : PAD_POLL_SHORT;
      ++sent;
      break;
    }
  }
  sio0_deselect();
  GUEST_WORD(PAD_POLL_ACKS_ADDR) = acks;

  if (result == PAD_POLL_OK) {
    if (answers[0] != 0xFF || answers[1] != 0x41 || answers[2] != 0x5A) result = PAD_POLL_BAD_ID;
    GUEST_WORD(PAD_POLL_BUTTONS_ADDR) = (guest_u32)answers[3] | ((guest_u32)answers[4] << 8);
  }
  return (int)result;
}
