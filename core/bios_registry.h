#pragma once
// The registry of translated BIOS backends. A setup build links the empty registry
// (core/bios_registry_empty.cpp); a product build links generated definitions instead.
#include "core/cpu_context.h"

extern const u32 psx_bios_registry_count;
extern const PsxBiosBackend *const psx_bios_registry[];
