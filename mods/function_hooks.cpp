// Least form of the mod function hooks: no mod runtime registers any hook yet.
#include "mods/function_hooks.h"

void psx_mod_function_entry(PsxCpuContext *ctx, u32 pc) {
  (void)ctx;
  (void)pc;
}
