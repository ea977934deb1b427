#pragma once
// The interface's images, loaded when the launcher starts and freed when it ends; a slot whose
// `id` is 0 was not loaded and draws as a placeholder or nothing.
#include "launcher/window/launcher_platform.h"

extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5],
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherPadInfo g_pads[8];
extern int g_pad_count;
