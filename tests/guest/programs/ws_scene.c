/* Draws the scene of ws_scene.h: each frame a background fill, the band as two flat triangles
 * projected by the GTE (RTPT), and the two HUD sprites, then waits for the vblank. Returns 0. */
#include "../guest_rt.h"
#include "gpu_guest.h"
#include "ws_scene.h"

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg : : "r"(value))
/* The two nops let a preceding LWC2 or CTC2 land in its GTE register before the command reads it. */
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\tcop2 " #word)
#define SWC2(reg, addr) __asm__ volatile("swc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")
#define LWC2(reg, addr) __asm__ volatile("lwc2 $" #reg ", 0(%0)" : : "r"(addr) : "memory")

static guest_u32 s_vectors[6][2];
static volatile guest_u32 s_sxy[3];

/* Masking lo keeps a negative value's sign bits out of the upper half: (-300, -20) packs to
   0xFFECFED4. */
static inline guest_u32 half_pair(int lo, int hi) { return ((guest_u32)lo & 0xFFFFu) | ((guest_u32)hi << 16); }

/* Takes a triangle index, 0 or 1, and reads three consecutive two-word vertices from s_vectors,
   which main() must have filled. The projected words already have the GPU's vertex layout, y above
   x, so they are passed on unchanged. */
static void band_triangle(int first) {
  const guest_u32 *v = s_vectors[3 * first];
  LWC2(0, v + 0);
  LWC2(1, v + 1);
  LWC2(2, v + 2);
  LWC2(3, v + 3);
  LWC2(4, v + 4);
  LWC2(5, v + 5);
  GTE_CMD(0x0080030); /* RTPT, sf */
  SWC2(12, &s_sxy[0]);
  SWC2(13, &s_sxy[1]);
  SWC2(14, &s_sxy[2]);
  gpu_guest_cmd(0x20000000u | WS_SCENE_BAND_COLOUR);
  gpu_guest_arg(s_sxy[0]);
  gpu_guest_arg(s_sxy[1]);
  gpu_guest_arg(s_sxy[2]);
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  /* Enables coprocessor 2; without this bit the first CTC2 would raise a coprocessor-unusable
     exception. */
  guest_set_sr(guest_get_sr() | 0x40000000u);
  /* Matrix entries have 12 fraction bits, so 0x1000 is 1.0. */
  CTC2(0x00001000u, 0);
  CTC2(0x00000000u, 1);
  CTC2(0x00001000u, 2);
  CTC2(0x00000000u, 3);
  CTC2(0x00001000u, 4);
  CTC2(0u, 5);
  CTC2(0u, 6);
  CTC2(1000u, 7);
  /* The screen offsets have 16 fraction bits, hence the shifts. */
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(1000u, 26);

  const int w = WS_SCENE_BAND_HALF_W, h = WS_SCENE_BAND_HALF_H;
  /* Both triangles share the diagonal from (w, -h) to (-w, h), so together they cover the
     rectangle. */
  const int corners[6][2] = {{-w, -h}, {w, -h}, {-w, h}, {w, -h}, {w, h}, {-w, h}};
  for (int i = 0; i < 6; ++i) {
    s_vectors[i][0] = half_pair(corners[i][0], corners[i][1]);
    s_vectors[i][1] = 0;
  }

  gpu_guest_display_setup();
  gpu_guest_display_on();
  for (int frame = 0; frame < WS_SCENE_FRAMES; ++frame) {
    gpu_guest_cmd(0xE1000000u);
    gpu_guest_draw_to(0, 0);
    gpu_guest_cmd(0x02000000u | WS_SCENE_BACKGROUND);
    gpu_guest_arg(0);
    gpu_guest_arg(320u | (240u << 16));
    band_triangle(0);
    band_triangle(1);
    /* This sprite command has a fixed 16 x 16 size, so only a position follows. */
    gpu_guest_cmd(0x78000000u | WS_SCENE_LEFT_HUD);
    gpu_guest_arg(gpu_guest_xy(0, WS_SCENE_HUD_Y));
    gpu_guest_cmd(0x78000000u | WS_SCENE_RIGHT_HUD);
    gpu_guest_arg(gpu_guest_xy(WS_SCENE_RIGHT_HUD_X, WS_SCENE_HUD_Y));
    gpu_guest_wait_vblank();
  }
  return 0;
}
