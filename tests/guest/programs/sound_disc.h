/* Outputs of sound_disc.c in guest RAM: a program that plays a looping tone and reads the disc
 * for ever, as a game streams data while its music plays. */
#ifndef PSX_GUEST_SOUND_DISC_H
#define PSX_GUEST_SOUND_DISC_H

#include "../guest_rt.h"

#define SOUND_DISC_VBLANKS_ADDR GUEST_USER_ADDR(0)  /* vblank interrupts taken */
#define SOUND_DISC_SPU_IRQS_ADDR GUEST_USER_ADDR(1) /* SPU interrupts taken (one a loop of the tone) */
#define SOUND_DISC_ROUNDS_ADDR GUEST_USER_ADDR(2)   /* runs of SOUND_DISC_RUN sectors read */
#define SOUND_DISC_SECTORS_ADDR GUEST_USER_ADDR(3)  /* sectors read in all */
#define SOUND_DISC_HASH_ADDR GUEST_USER_ADDR(4)     /* FNV-1a over every data word read, in order */
#define SOUND_DISC_ERRORS_ADDR GUEST_USER_ADDR(5)   /* runs given up (a command or sector never answered) */

#define SOUND_DISC_FIRST_LBA 16u /* runs start here and move on by a run each time */
#define SOUND_DISC_LBAS 40u      /* ... within this many sectors */
#define SOUND_DISC_RUN 8u

/* Where the tone's ADPCM blocks are built in RAM, and where they go in sound RAM (also the SPU
 * interrupt address: the voice passes it once a loop). */
#define SOUND_DISC_DATA_ADDR 0x80100000u
#define SOUND_DISC_SECTOR_BUFFER 0x80110000u
#define SOUND_DISC_SRAM_ADDR 0x1000u
#define SOUND_DISC_BLOCKS 8u

#endif
