/* Shared by gte_mesh.c and its host test: a small mesh projected by the GTE through COP2
 * (rotation, translation, screen offset and H set with CTC2; vertices loaded with LWC2; RTPT,
 * NCLIP and AVSZ3; results stored with SWC2, MFC2 and CFC2) and drawn through GP0 as flat
 * triangles, skipping the ones NCLIP finds facing away.
 *
 * Projection: RT = identity, TR = (0, 0, 1000), H = 1000, offset (160, 120), ZSF3 = 0x555,
 * DQA = DQB = 0. A vertex with model z 0 has SZ 1000 and q = 1.0, one with z 1000 has SZ 2000
 * and q = 0.5. */
#ifndef PSX_GUEST_GTE_MESH_H
#define PSX_GUEST_GTE_MESH_H

#include "../guest_rt.h"

#define GTE_MESH_TRIANGLES 4
/* Per triangle, GTE_MESH_WORDS words from GTE_MESH_OUT_ADDR + 4 * GTE_MESH_WORDS * i:
 * SXY0, SXY1, SXY2, SZ1, SZ2, SZ3 (after RTPT), FLAG (after RTPT), MAC0 (after NCLIP),
 * OTZ (after AVSZ3), and 1 when the triangle was drawn, else 0. */
#define GTE_MESH_WORDS 10
#define GTE_MESH_OUT_ADDR 0x80180000u
#define GTE_MESH_BACKGROUND 0x00101010u

/* Model vertices (x, y, z), three per triangle. */
static const int gte_mesh_vertices[GTE_MESH_TRIANGLES * 3][3] = {
    {-40, -30, 0},    {40, -30, 0},    {-40, 30, 0},    /* upper-left half of a quad */
    {40, -30, 0},     {40, 30, 0},     {-40, 30, 0},    /* lower-right half */
    {-260, 40, 1000}, {-180, 40, 1000}, {-260, 100, 1000}, /* farther: half size */
    {60, -30, 0},     {60, 30, 0},     {100, -30, 0},   /* facing away: culled */
};

/* Flat colours of the triangles (GP0 0x20 command colour). */
static const unsigned int gte_mesh_colours[GTE_MESH_TRIANGLES] = {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu};

#endif
