// The empty registry of a setup build. Nothing else may live in this file: a product build
// defines these symbols itself, and the archive member holding them must then never be pulled in.
#include "core/bios_registry.h"

const u32 psx_bios_registry_count = 0;
const PsxBiosBackend *const psx_bios_registry[1] = {nullptr};
