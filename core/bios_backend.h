#pragma once
// The active BIOS backend and the registry of translated backends.
#include "core/bios_registry.h"
#include "core/cpu_context.h"

// The active backend (null until activation) and a copy of its image descriptor.
extern const PsxBiosBackend *psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;

const PsxBiosBackend *psx_bios_find(const char *image_id);
const PsxBiosBackend *psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(const PsxBiosBackend *backend);

// Run guest code at pc through the active backend; nothing when none is active.
void psx_dispatch(PsxCpuContext *ctx, u32 pc);
void psx_dispatch_call(PsxCpuContext *ctx, u32 pc, u32 return_address);

// Registry search over an explicit table (the functions above use the linked registry).
const PsxBiosBackend *psx_bios_find_in(const PsxBiosBackend *const *reg, u32 count, const char *image_id);
const PsxBiosBackend *psx_bios_bundled_in(const PsxBiosBackend *const *reg, u32 count);
int psx_bios_has_selectable_in(const PsxBiosBackend *const *reg, u32 count);
