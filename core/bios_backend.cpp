// The active BIOS backend and the registry look-ups.
#include "core/bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"

// Finds a BIOS backend in a table and keeps the chosen one as shared state for running guest code.
// Activation fills the globals below, and the call emulation takes its anchor addresses from the
// image copy among them. Until an activation succeeds, both dispatch functions return without
// running anything. The searches work on an explicit table; the shorter forms hand them the linked
// registry.
const PsxBiosBackend *psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody *psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;

// The first match in table order wins; entries without an image or an id are passed over, and a
// null id finds nothing.
const PsxBiosBackend *psx_bios_find_in(const PsxBiosBackend *const *reg, u32 count, const char *image_id) {
  if (!image_id || !reg) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    const PsxBiosBackend *b = reg[i];
    if (!b || !b->image || !b->image->image_id) continue;
    if (std::strcmp(b->image->image_id, image_id) == 0) return b;
  }
  return nullptr;
}

const PsxBiosBackend *psx_bios_bundled_in(const PsxBiosBackend *const *reg, u32 count) {
  if (!reg) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    const PsxBiosBackend *b = reg[i];
    if (b && b->image && b->image->bundled != 0) return b;
  }
  return nullptr;
}

int psx_bios_has_selectable_in(const PsxBiosBackend *const *reg, u32 count) {
  if (!reg) return 0;
  for (u32 i = 0; i < count; ++i) {
    const PsxBiosBackend *b = reg[i];
    if (b && b->image && b->image->bundled == 0) return 1;
  }
  return 0;
}

const PsxBiosBackend *psx_bios_find(const char *image_id) {
  return psx_bios_find_in(psx_bios_registry, psx_bios_registry_count, image_id);
}

const PsxBiosBackend *psx_bios_bundled() {
  return psx_bios_bundled_in(psx_bios_registry, psx_bios_registry_count);
}

int psx_bios_has_selectable() { return psx_bios_has_selectable_in(psx_bios_registry, psx_bios_registry_count); }

// A null backend or one without an image gives 0 and leaves the earlier activation untouched. The
// image is copied by value, but the kernel bodies are only pointed to, so that table must outlive
// the activation.
int psx_bios_activate(const PsxBiosBackend *backend) {
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  // Call emulation and the boot skip stay off until start-up has planned them.
  psx_bios_hle_configure(0, 0);
  return 1;
}

void psx_dispatch(PsxCpuContext *ctx, u32 pc) {
  const PsxBiosBackend *b = psx_bios_active;
  if (!b || !b->dispatch) return;
  b->dispatch(ctx, pc);
}

void psx_dispatch_call(PsxCpuContext *ctx, u32 pc, u32 return_address) {
  const PsxBiosBackend *b = psx_bios_active;
  if (!b || !b->dispatch_call) return;
  b->dispatch_call(ctx, pc, return_address);
}
