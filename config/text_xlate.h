#pragma once
// In-game text translation: the game's own text in guest RAM, glyph-code labels and VRAM
// rectangles replaced from TOML tables in the project's "translations" folder.

#include "core/cpu_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets the tables folder (<project_root>/translations) and the language, then loads the
// tables. PSX_LANG, when set and not empty, wins over the given language.
void text_xlate_init(const char *project_root, const char *language);

// The hook called on every entry into a translated guest function: captures the Shift-JIS text
// records a0..a3 point to and redirects known ones to a translated copy below the guest stack.
void text_xlate_on_dispatch(PsxCpuContext *ctx, u32 func);

// The "xlate" debug report for sub-command sub ("stats" when null): "reload", "stats", "vpatch",
// "glyph", "todo" or anything else (every captured record). Returns the length of the whole
// text, which is cut to capacity.
int text_xlate_debug_json(const char *sub, char *buffer, int capacity);

// Switches language (PSX_LANG still wins); the tables reload when the language changes.
void text_xlate_set_language(const char *language);

#ifdef __cplusplus
}
#endif
