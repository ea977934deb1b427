/* Shared by gte_spin.c and its host test: a quad far from the camera (SZ 5000, so one unit of a
 * rotated coordinate moves the picture 0.2 pixels) turning slowly in the screen plane, projected
 * by the GTE once per frame and sent to the GPU by DMA from a RAM packet whose vertex words were
 * stored with SWC2, so the precise-vertex shadow can follow them.
 *
 * Frame f turns by theta = 3 f / 4096 radians: RT11 = RT22 = c, RT12 = -s, RT21 = s with
 * s = 3 f and c = 4096 - s * s / 8192 (4.12 fixed point); TR = (0, 0, 5000), H = 1000, offset
 * (160, 120). */
#ifndef PSX_GUEST_GTE_SPIN_H
#define PSX_GUEST_GTE_SPIN_H

#include "../guest_rt.h"

#define GTE_SPIN_FRAMES 60
#define GTE_SPIN_STEP 3
#define GTE_SPIN_TRZ 5000
#define GTE_SPIN_H 1000
/* Per frame f, two words at GTE_SPIN_OUT_ADDR + 8 f: the s and c the frame used. */
#define GTE_SPIN_OUT_ADDR 0x80180000u
/* The frame's packet (header and five GP0 words). */
#define GTE_SPIN_PACKET_ADDR 0x80190000u

static const int gte_spin_vertices[4][2] = {{-400, -300}, {380, -320}, {-390, 310}, {410, 290}};

static inline int gte_spin_sin(int f) { return GTE_SPIN_STEP * f; }
static inline int gte_spin_cos(int f) { return 4096 - (GTE_SPIN_STEP * f) * (GTE_SPIN_STEP * f) / 8192; }

#endif
