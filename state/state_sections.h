#pragma once
// The table of state snapshot sections, in the order a container lists them. Every device keeps
// its own snapshot code; this table only says which function writes, which reads and which
// readies a section.
#include <cstddef>

#include "core/cpu_context.h"

struct BootStateSectionDef {
  u32 id;
  const char *name;
  // Payload size; null when the device is not part of this build (its section is then written
  // empty and only an empty section is accepted back).
  u32 (*bytes)();
  void (*write)(u8 *buffer, const PsxCpuContext *ctx);
  // Applies a payload; 0 refuses it.
  int (*read)(const u8 *buffer, u32 length, PsxCpuContext *ctx);
  // Size rule checked before anything is applied; null leaves the decision to the reader.
  int (*size_ok)(u64 length);
  // Before anything of a container is applied: readies what the reader will need from outside the
  // machine (the disc the state was saved with). 0 refuses the whole container, with a sentence
  // for the player in why. A null payload lets go of what an earlier call readied. Null for a
  // section that needs nothing.
  int (*stage)(const u8 *buffer, u32 length, char *why, std::size_t why_size);
};

// The 19 sections in writing order; the VRAM entry's write is done by the container itself
// (it may come from the VRAM mirror).
const BootStateSectionDef *boot_state_sections(u32 *count);
const BootStateSectionDef *boot_state_section_by_id(u32 id);
// Once every section of a container was applied: settles what the sections older writers left out
// would have said. `present` has bit n set for each section id n below 32 the container held.
void boot_state_settle_absent_sections(u32 present, PsxCpuContext *ctx);
