// Commands whose subsystem is not part of this build yet: each answers with a fixed refusal.
// What remains: the Vulkan report and the cross-frame call-depth probe; and the overlay loader's
// shadow comparison and dispatch probe.
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"

static void not_available(int id) { dbg_reply_error(id, "not available in this build"); }

#define NOT_AVAILABLE(name) \
  void handle_##name(int id, const char *) { not_available(id); }

NOT_AVAILABLE(vk_perf)
NOT_AVAILABLE(xprobe)
NOT_AVAILABLE(xprobe_arm)
NOT_AVAILABLE(xprobe_watch)
NOT_AVAILABLE(overlay_diff_on)
NOT_AVAILABLE(overlay_diff_off)
NOT_AVAILABLE(overlay_shadow_dump)
NOT_AVAILABLE(overlay_shadow_detail)
NOT_AVAILABLE(overlay_cps_probe)
