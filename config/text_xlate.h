#pragma once
// In-game text translation: the game's own text in guest RAM, glyph-code labels and VRAM
// rectangles replaced from TOML tables in the project's "translations" folder.

#ifdef __cplusplus
extern "C" {
#endif

// Sets the tables folder (<project_root>/translations) and the language, then loads the
// tables. PSX_LANG, when set and not empty, wins over the given language.
void text_xlate_init(const char *project_root, const char *language);

// Switches language (PSX_LANG still wins); the tables reload when the language changes.
void text_xlate_set_language(const char *language);

#ifdef __cplusplus
}
#endif
