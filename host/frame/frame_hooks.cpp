// Least form of what the core uses of the host frame.
#include "host/frame/frame_hooks.h"

// No stack profile is sampled yet: nothing to insert into the report.
int stack_profile_json(char *, int) { return 0; }
