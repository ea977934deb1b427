#pragma once
// Reading a built-in mod's settings: a boolean is on only as "true", a number only as a whole
// positive base-10 text; anything else takes the default.
#include "core/cpu_context.h"

bool builtin_option_on(const char *package_id, const char *feature_id, const char *option_id);
u32 builtin_option_number(const char *package_id, const char *feature_id, const char *option_id, u32 fallback);
