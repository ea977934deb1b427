// What the core's check points ask of save states, rewind and the self-check.
#include "state/core_polls.h"

int psx_rewind_wants_poll();
int psx_selfcheck_wants_poll();

int psx_state_poll_wanted() { return savestate_pending() || psx_rewind_wants_poll() || psx_selfcheck_wants_poll(); }
