/* overlay_recurse.c: routines read from the disc into overlay RAM (the host test writes them there)
 * that recurse: deep enough to need most of the guest's RAM for their stack, or for ever. Both are
 * called from a second guest thread, so that in the host-fiber thread model they run on a fiber's
 * stack. The last two words of the sector are the run's arguments, which the host writes with the
 * routines. */
#ifndef PSX_GUEST_OVERLAY_RECURSE_H
#define PSX_GUEST_OVERLAY_RECURSE_H

#include "overlay_call.h"

/* Entries, OVERLAY_RECURSE_STRIDE apart from the start of overlay RAM:
 * 0 v0 = count(a1): calls itself a1 levels deep, 16 bytes of guest stack a level, and returns a1;
 * 1 endless(a0): returns at once when a0 is 0, else calls itself for ever. */
#define OVERLAY_RECURSE_STRIDE 0x80u
#define OVERLAY_RECURSE_ENTRY(r) (CD_READ_DEST + (r) * OVERLAY_RECURSE_STRIDE)
#define OVERLAY_RECURSE_COUNT 0u
#define OVERLAY_RECURSE_ENDLESS 1u
/* The arguments: the depth count is called with, and endless's a0 (called first). */
#define OVERLAY_RECURSE_DEPTH_ADDR (CD_READ_DEST + 0x7F8u)
#define OVERLAY_RECURSE_FOREVER_ADDR (CD_READ_DEST + 0x7FCu)
/* The recursing thread's stack: 960 KiB of it (60,000 levels of count) end well above the
 * routines' page. */
#define OVERLAY_RECURSE_STACK_TOP 0x801F0000u

#endif
