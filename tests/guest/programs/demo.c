/* The demo boot ROM: a picture that moves by itself (scrolling shaded stripes and a bouncing
 * box) and a square that answers the pad: the d-pad moves it, the face buttons colour it and
 * Start puts it back in the middle. Draws every frame into the picture that is not shown and
 * shows it at the next vblank. Never returns. */
#include "demo.h"
#include "gpu_guest.h"
#include "pad_guest.h"

#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

#define STRIPE_W 40

static const unsigned int kStripeTop[4] = {0x00802000u, 0x00206000u, 0x00600040u, 0x00404000u};
static const unsigned int kStripeBottom[4] = {0x00200800u, 0x00081800u, 0x00180010u, 0x00101000u};

static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* A flat rectangle of any size (drawing offset applied). */
static void rect(int x, int y, int w, int h, unsigned int color) {
  gpu_guest_cmd(0x60000000u | color);
  gpu_guest_arg(gpu_guest_xy(x, y));
  gpu_guest_arg((unsigned int)w | ((unsigned int)h << 16));
}

/* A quad shaded from top to bottom. */
static void shaded_quad(int x, int y, int w, int h, unsigned int top, unsigned int bottom) {
  gpu_guest_cmd(0x38000000u | top);
  gpu_guest_arg(gpu_guest_xy(x, y));
  gpu_guest_arg(top);
  gpu_guest_arg(gpu_guest_xy(x + w, y));
  gpu_guest_arg(bottom);
  gpu_guest_arg(gpu_guest_xy(x, y + h));
  gpu_guest_arg(bottom);
  gpu_guest_arg(gpu_guest_xy(x + w, y + h));
}

static void draw(int buffer_y, guest_u32 frame, int box_x, int box_y, int px, int py, unsigned int color) {
  gpu_guest_draw_to(0, buffer_y);
  /* A fill ignores the offset: clear the whole picture. */
  gpu_guest_cmd(0x02101010u);
  gpu_guest_arg(gpu_guest_xy(0, buffer_y));
  gpu_guest_arg((unsigned int)GPU_GUEST_SCREEN_W | ((unsigned int)GPU_GUEST_SCREEN_H << 16));

  /* Stripes scrolling to the left, one pixel a frame. */
  const int phase = (int)(frame % STRIPE_W);
  for (int i = 0; i <= GPU_GUEST_SCREEN_W / STRIPE_W; ++i) {
    const unsigned int k = (unsigned int)(i + (int)(frame / STRIPE_W)) & 3u;
    shaded_quad(i * STRIPE_W - phase, 0, STRIPE_W - 4, GPU_GUEST_SCREEN_H, kStripeTop[k], kStripeBottom[k]);
  }
  rect(box_x, box_y, DEMO_BOX_SIZE, DEMO_BOX_SIZE, 0x00F0F0F0u);
  /* The player's square with a dark border. */
  rect(px - 2, py - 2, DEMO_PLAYER_SIZE + 4, DEMO_PLAYER_SIZE + 4, 0x00000000u);
  rect(px, py, DEMO_PLAYER_SIZE, DEMO_PLAYER_SIZE, color);
}

/* The frame number written from the CPU into a 4 x 2 tile of VRAM outside both pictures, as games
 * keep small tables there: every frame carries one CPU-to-VRAM transfer. */
static void upload_frame_tile(guest_u32 frame) {
  gpu_guest_cmd(0x01000000u); /* flush the texture cache */
  gpu_guest_cmd(0xA0000000u);
  gpu_guest_arg(gpu_guest_xy(DEMO_TILE_X, DEMO_TILE_Y));
  gpu_guest_arg(4u | (2u << 16));
  for (int i = 0; i < 4; ++i) gpu_guest_arg((frame + (guest_u32)i) & 0x7FFF7FFFu);
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  gpu_guest_cmd(0xE1000400u); /* drawing to the displayed area allowed, no texture page */
  gpu_guest_cmd(0xE6000000u);

  int px = DEMO_PLAYER_START_X, py = DEMO_PLAYER_START_Y;
  int box_x = 10, box_y = 20, box_dx = 2, box_dy = 1;
  unsigned int color = DEMO_COLOR_IDLE;
  guest_u32 frame = 0;
  int back = 1;
  gpu_guest_show(0, DEMO_BUFFER0_Y);
  gpu_guest_display_on();

  for (;;) {
    guest_u32 buttons = 0xFFFFu;
    if (!pad_guest_read(&buttons)) buttons = 0xFFFFu;
    const guest_u32 down = ~buttons & 0xFFFFu;
    if (down & PAD_LEFT) px -= DEMO_PLAYER_STEP;
    if (down & PAD_RIGHT) px += DEMO_PLAYER_STEP;
    if (down & PAD_UP) py -= DEMO_PLAYER_STEP;
    if (down & PAD_DOWN) py += DEMO_PLAYER_STEP;
    px = clamp(px, 0, GPU_GUEST_SCREEN_W - DEMO_PLAYER_SIZE);
    py = clamp(py, 0, GPU_GUEST_SCREEN_H - DEMO_PLAYER_SIZE);
    if (down & PAD_START) {
      px = DEMO_PLAYER_START_X;
      py = DEMO_PLAYER_START_Y;
    }
    if (down & PAD_CROSS) color = DEMO_COLOR_CROSS;
    else if (down & PAD_CIRCLE) color = DEMO_COLOR_CIRCLE;
    else if (down & PAD_SQUARE) color = DEMO_COLOR_SQUARE;
    else if (down & PAD_TRIANGLE) color = DEMO_COLOR_TRIANGLE;
    else color = DEMO_COLOR_IDLE;

    box_x += box_dx;
    box_y += box_dy;
    if (box_x <= 0 || box_x >= GPU_GUEST_SCREEN_W - DEMO_BOX_SIZE) box_dx = -box_dx;
    if (box_y <= 0 || box_y >= GPU_GUEST_SCREEN_H - DEMO_BOX_SIZE) box_dy = -box_dy;

    const int buffer_y = back ? DEMO_BUFFER1_Y : DEMO_BUFFER0_Y;
    draw(buffer_y, frame, box_x, box_y, px, py, color);
    upload_frame_tile(frame);
    ++frame;
    GUEST_WORD(DEMO_FRAMES_ADDR) = frame;
    GUEST_WORD(DEMO_PLAYER_X_ADDR) = (guest_u32)px;
    GUEST_WORD(DEMO_PLAYER_Y_ADDR) = (guest_u32)py;
    GUEST_WORD(DEMO_PLAYER_COLOR_ADDR) = color;
    GUEST_WORD(DEMO_BUTTONS_ADDR) = buttons;
    GUEST_WORD(DEMO_BOX_X_ADDR) = (guest_u32)box_x;
    GUEST_WORD(DEMO_BOX_Y_ADDR) = (guest_u32)box_y;

    gpu_guest_wait_vblank();
    gpu_guest_show(0, buffer_y);
    back = !back;
  }
}
