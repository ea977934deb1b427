/* Shows a fixed picture (left half red, right half blue), then polls the digital pad on console
 * port 1 for ever (01 42 00 00 00 through serial port 0) and keeps the newest button word, so a
 * host can watch injected input arrive. It also sends the GPU an unimplemented GP0 command on
 * request, the simplest way for a host to stop a running machine with a fatal halt. */
#include "gpu_guest.h"
#include "pad_watch.h"
#include "sio_guest.h"

#define POLL_LEN 5

static const unsigned char kPoll[POLL_LEN] = {0x01, 0x42, 0x00, 0x00, 0x00};

/* One poll; the button word, or PAD_WATCH_NO_ANSWER when the pad did not answer in full. */
static guest_u32 poll_pad(void) {
  unsigned char answers[POLL_LEN];
  guest_u32 result = 0;
  sio0_select(0);
  for (int i = 0; i < POLL_LEN; ++i) {
    const int last = i == POLL_LEN - 1;
    int acked;
    answers[i] = sio0_exchange(kPoll[i], !last, &acked);
    if (!last && !acked) {
      result = PAD_WATCH_NO_ANSWER;
      break;
    }
  }
  sio0_deselect();
  if (result == PAD_WATCH_NO_ANSWER) return result;
  /* The id byte differs between digital (0x41) and analog (0x73) pads; both lead with the two
   * button bytes after 0x5A. */
  if (answers[2] != 0x5A) return PAD_WATCH_NO_ANSWER;
  return (guest_u32)answers[3] | ((guest_u32)answers[4] << 8);
}

/* GP0 0x02 fills a VRAM rectangle with one colour (24-bit BGR in the command word). */
static void fill(int x, int y, int w, int h, guest_u32 bgr) {
  gpu_guest_cmd(0x02000000u | bgr);
  gpu_guest_arg(gpu_guest_xy(x, y));
  gpu_guest_arg(gpu_guest_xy(w, h));
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  fill(0, 0, PAD_WATCH_SCREEN_W / 2, PAD_WATCH_SCREEN_H, PAD_WATCH_LEFT_BGR);
  fill(PAD_WATCH_SCREEN_W / 2, 0, PAD_WATCH_SCREEN_W / 2, PAD_WATCH_SCREEN_H, PAD_WATCH_RIGHT_BGR);
  gpu_guest_display_on();
  GUEST_WORD(PAD_WATCH_POLLS_ADDR) = 0;
  GUEST_WORD(PAD_WATCH_BUTTONS_ADDR) = PAD_WATCH_NO_ANSWER;
  GUEST_WORD(PAD_WATCH_SEEN_ADDR) = 0xFFFFu;
  GUEST_WORD(PAD_WATCH_HALT_ADDR) = 0;
  sio0_reset();
  for (;;) {
    const guest_u32 buttons = poll_pad();
    GUEST_WORD(PAD_WATCH_BUTTONS_ADDR) = buttons;
    if (buttons != PAD_WATCH_NO_ANSWER) GUEST_WORD(PAD_WATCH_SEEN_ADDR) &= buttons;
    GUEST_WORD(PAD_WATCH_POLLS_ADDR) += 1;
    if (GUEST_WORD(PAD_WATCH_HALT_ADDR) == PAD_WATCH_HALT_MAGIC) GUEST_WORD(GPU_GP0) = PAD_WATCH_BAD_GP0_WORD;
    /* A pause between polls, as a game polls once a frame rather than back to back. */
    for (volatile int i = 0; i < 2000; ++i) {
    }
  }
}
