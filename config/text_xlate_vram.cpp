#include "config/text_xlate_vram.h"

// No translation tables carry VRAM patches yet, so an upload is left as it is.
void text_xlate_vram_upload(u16, u16, u16, u16) {}
