#pragma once
// The .ranges manifest beside every overlay object: the guest functions the object compiles,
// each with the RAM ranges its code occupies and the CRC-32 those bytes had at compile time.
#include "core/cpu_context.h"

constexpr int OVERLAY_MAX_RANGES = 16;

struct OverlayManifestEntry {
  u32 entry;  // KSEG0 form
  u32 crc;
  i32 present;
  u32 start[OVERLAY_MAX_RANGES];  // as written
  u32 length[OVERLAY_MAX_RANGES];
  i32 range_count;
};
static_assert(sizeof(OverlayManifestEntry) == 144);

// Provenance kinds: 0 no header, 1 hosted-v1, 2 orphan-v1, -1 unusable header.
// Returns a malloc'ed array (free with std::free) or null when the file is missing or invalid.
OverlayManifestEntry *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair_id, int *provenance);
// The same over text in memory (the reader of both).
OverlayManifestEntry *parse_manifest_text(const char *text, size_t len, int *count, u64 *pair_id, int *has_pair_id,
                                          int *provenance);

// An entry that can be registered: KSEG0 word-aligned entry and ranges inside 2 MiB RAM, no
// overlaps, the entry word inside a range.
int man_structurally_valid(const OverlayManifestEntry *e);

// Every branch's delay slot lies inside the ranges and is no branch itself; no branch-likely or
// coprocessor branch anywhere. ram is the 2 MiB guest RAM (null fails the rule).
int ranges_delay_slots_hashed(const u8 *ram, const u32 *start, const u32 *length, int count);

// CRC-32 of the ranges' RAM bytes concatenated in order.
u32 overlay_ranges_crc(const u8 *ram, const u32 *start, const u32 *length, int count);
// Wrapping sum of the page write generations over the ranges.
u32 overlay_ranges_pagegen(const u32 *start, const u32 *length, int count);
