#pragma once
// The tail of resolution: one pass that removes duplicates, refuses records that fight over the
// same plugin name or the same bytes, and prints the plan's canonical text and fingerprint.
#include <string>

#include "mods/package/package_manager.h"

namespace VantrelV4 {

// Overlay payloads of one plan stay in memory for the whole session; their sum is bounded.
constexpr std::uint64_t kModPlanPayloadMaxBytes = 268435456;

// SHA-256 text of a byte vector.
std::string fingerprint_bytes(const ModBytes &bytes);

// Runs the consistency steps on a collected plan, then sets ok and the fingerprint, or empties
// the plan lists when any error was found.
void finish_plan(const ModPackageManager &manager, ModResolution &plan, const std::string &disc_sha256);

// The canonical text whose SHA-256 is the fingerprint.
std::string plan_canonical_text(const ModPackageManager &manager, const ModResolution &plan,
                                const std::string &disc_sha256);

}  // namespace VantrelV4
