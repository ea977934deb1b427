// Commands whose subsystem is not part of this build yet: each answers with a fixed refusal.
// What remains: the OpenGL performance aggregates.
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"

static void not_available(int id) { dbg_reply_error(id, "not available in this build"); }

#define NOT_AVAILABLE(name) \
  void handle_##name(int id, const char *) { not_available(id); }

NOT_AVAILABLE(frame_perf)
