#pragma once
// The post-load probe: with PSX_POST_LOAD_PROBE=1, the 300 vblanks after a state load are
// followed on standard error (what the guest did each vblank, where it stalled), to find why a
// loaded game hangs or stutters. Nothing here changes emulation.

// Called by the state-load hook: arms the probe when PSX_POST_LOAD_PROBE begins with "1", and
// clears it otherwise.
void post_load_probe_arm_after_load();
// Called at the end of every host frame; turbo is the frame's turbo flag, reached 1 when the
// frame got to its present step.
void post_load_probe_on_vblank(int turbo, int reached);
// Vblanks still to follow (0 when disarmed).
int post_load_probe_remaining();
