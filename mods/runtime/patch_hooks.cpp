// Applying the committed plan: main-executable writes at the game's entry (or after a state
// load) once every guard byte matches, and disc writes and overlays inside every sector read.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/code_coherency.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/sector_patch.h"

using namespace VantrelV4;

namespace {

// Keeps a mod plan's bytes in force in two places: guest RAM and the sector buffers handed to the
// game. RAM writes wait for the dispatch of the entry address or a savestate load, and their
// guards are compared before the first byte is stored. Disc data is patched in the caller's buffer
// on each read, through indexes from sector number to plan entries, so these must be rebuilt
// whenever the plan changes. Both paths share the runtime state, whose flags say whether a plan is
// undecided, applied or rejected.
constexpr u32 kSegmentMask = 0x1FFFFFFF;
constexpr u32 kRamBytes = 0x200000;
// A raw Mode 2 sector starts with 12 sync bytes, a 4-byte header and an 8-byte subheader, so Form
// 1 user data begins at 24.
constexpr std::size_t kForm1UserOffset = 24;
constexpr std::size_t kForm1MinimumRaw = kForm1UserOffset + 2048;
constexpr std::size_t kSectorModeByte = 15;
constexpr std::size_t kSubmodeByte = 18;
constexpr u8 kSubmodeForm2 = 0x20;

// Main-executable writes patch the game's code and data in main RAM (any segment, any
// mirror). A guard read elsewhere could touch an I/O register and change device state.
bool in_guest_ram(u32 address) {
  const u32 phys = address & kSegmentMask;
  // The 2 MB of RAM appears four times in the first 8 MB: 0x80010000 and 0x00210000 both pass,
  // while 0x1F801000 does not.
  return phys < 4 * kRamBytes;
}

bool main_write_in_ram(const ModResolution::Write &w) {
  if (w.expected.empty()) return true;
  const std::uint64_t last = w.offset + w.expected.size() - 1;
  if (last > 0xFFFFFFFFull) return false;
  // Testing only the two ends is enough because both must share a segment. Without that, a range
  // from 0x80000000 to 0xA0000000 would pass although it crosses I/O space.
  return in_guest_ram(static_cast<u32>(w.offset)) && in_guest_ram(static_cast<u32>(last)) &&
         ((static_cast<u32>(w.offset) & 0xE0000000u) == (static_cast<u32>(last) & 0xE0000000u));
}

void apply_main_write(const ModResolution::Write &w) {
  const u32 base = static_cast<u32>(w.offset);
  // With fields, only their byte ranges are stored and the whole-range replacement is not used;
  // each field offset counts from the start of the write.
  if (!w.fields.empty()) {
    for (const auto &f : w.fields) {
      const u32 at = base + static_cast<u32>(f.offset);
      for (std::size_t i = 0; i < f.replace.size(); ++i) psx_write_byte(at + static_cast<u32>(i), f.replace[i]);
      dirty_ram_mark_executable_range(at & kSegmentMask, static_cast<u32>(f.replace.size()));
    }
    return;
  }
  for (std::size_t i = 0; i < w.replace.size(); ++i) psx_write_byte(base + static_cast<u32>(i), w.replace[i]);
  dirty_ram_mark_executable_range(base & kSegmentMask, static_cast<u32>(w.replace.size()));
}

// The first guest address of a main-executable guard that is outside RAM or does not hold
// its expected byte (or, with planned, the byte the plan puts there); none: true.
bool main_guards_hold(const ModResolution &plan, const std::map<u32, u8> *planned, u32 &bad) {
  for (const auto &w : plan.writes) {
    if (w.target != ModPatchTarget::main_exe) continue;
    if (!main_write_in_ram(w)) {
      bad = static_cast<u32>(w.offset);
      return false;
    }
    for (std::size_t i = 0; i < w.expected.size(); ++i) {
      const u32 at = static_cast<u32>(w.offset) + static_cast<u32>(i);
      const u8 have = psx_read_byte(at);
      if (have == w.expected[i]) continue;
      // A savestate may have been made with the patches already in RAM. A byte that differs from
      // the stock one is then accepted if it equals what the plan would store there.
      if (planned) {
        auto p = planned->find(at);
        if (p != planned->end() && p->second == have) continue;
      }
      bad = at;
      return false;
    }
  }
  return true;
}

bool apply_all_main_writes(const ModResolution &plan) {
  bool any = false;
  for (const auto &w : plan.writes)
    if (w.target == ModPatchTarget::main_exe) {
      apply_main_write(w);
      any = true;
    }
  return any;
}

// Returns false when a guard failed (the disc plan is then off for the session).
bool patch_pass(RuntimeMods &m, u32 lba, bool raw, u8 *buffer, std::size_t length) {
  const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
  const ModSectorIndex &writes = raw ? m.raw_write_index : m.user_write_index;
  const ModSectorIndex &overlays = raw ? m.raw_overlay_index : m.user_overlay_index;
  auto wi = writes.find(lba);
  auto oi = overlays.find(lba);
  if (wi == writes.end() && oi == overlays.end()) return true;
  // The length must be the sector size the index was built with, 2352 raw or 2048 user. User
  // sector 16 covers offsets 32768 up to, but not including, 34816.
  const std::uint64_t base = static_cast<std::uint64_t>(lba) * length;
  const std::uint64_t end = base + length;
  auto considered = [&](const ModResolution::Write &w) {
    return w.target == target && w.offset >= base && w.offset + w.expected.size() <= end;
  };
  if (wi != writes.end()) {
    // Guards are all compared before the loop below copies anything, so a mismatch leaves this
    // pass's buffer untouched and no guard sees a neighbouring write's new bytes.
    for (std::uint64_t i : wi->second) {
      const auto &w = m.plan.writes[i];
      if (!considered(w)) continue;
      if (std::memcmp(buffer + (w.offset - base), w.expected.data(), w.expected.size()) != 0) {
        std::fprintf(stderr,
                     "vantrel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                     "disabled)\n",
                     m.plan.fingerprint.c_str(), lba, static_cast<std::size_t>(w.offset - base));
        m.disc_plan_rejected = true;
        return false;
      }
    }
    for (std::uint64_t i : wi->second) {
      const auto &w = m.plan.writes[i];
      if (!considered(w)) continue;
      if (w.fields.empty())
        std::memcpy(buffer + (w.offset - base), w.replace.data(), w.replace.size());
      else
        for (const auto &f : w.fields)
          std::memcpy(buffer + (w.offset - base) + f.offset, f.replace.data(), f.replace.size());
    }
  }
  // Overlays go in after the writes and win where they overlap.
  if (oi != overlays.end()) {
    for (std::uint64_t i : oi->second) {
      const auto &o = m.plan.overlays[i];
      // An overlay may span sectors, so each read copies just its share. With 3000 bytes at user
      // offset 33000, sector 16 gets 1816 bytes at buffer position 232, and sector 17 gets the
      // remaining 1184 from payload position 1816.
      const std::uint64_t s = std::max(o.offset, base);
      const std::uint64_t e = std::min(o.offset + o.payload.size(), end);
      if (s < e) std::memcpy(buffer + (s - base), o.payload.data() + (s - o.offset), e - s);
    }
  }
  return true;
}

}  // namespace

extern "C" void mod_runtime_on_dispatch(u32 address) {
  RuntimeMods &m = state();
  // The stored entry address has its segment bits removed, so the dispatched one is masked too.
  // Once the state leaves undecided, later dispatches of the entry do nothing.
  if (!m.initialized || m.main_plan_state != ModMainPlanState::undecided || (address & kSegmentMask) != m.entry_pc)
    return;
  if (m.plan.writes.empty()) {
    m.main_plan_state = ModMainPlanState::applied;
    return;
  }
  u32 bad = 0;
  if (!main_guards_hold(m.plan, nullptr, bad)) {
    std::fprintf(stderr, "vantrel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 m.plan.fingerprint.c_str(), bad);
    m.main_plan_state = ModMainPlanState::rejected;
    return;
  }
  apply_all_main_writes(m.plan);
  m.main_plan_state = ModMainPlanState::applied;
  std::printf("vantrel: applied mod plan %s\n", m.plan.fingerprint.c_str());
}

extern "C" void mod_runtime_on_savestate_loaded() {
  RuntimeMods &m = state();
  if (!m.initialized || !m.plan.ok || m.main_plan_state == ModMainPlanState::rejected) return;
  if (m.main_plan_state == ModMainPlanState::undecided) {
    // Filled in the same order as the writes are applied, so where two overlap the map holds the
    // later byte, as RAM would.
    std::map<u32, u8> planned;
    for (const auto &w : m.plan.writes) {
      if (w.target != ModPatchTarget::main_exe) continue;
      const u32 base = static_cast<u32>(w.offset);
      if (w.fields.empty())
        for (std::size_t i = 0; i < w.replace.size(); ++i) planned[base + static_cast<u32>(i)] = w.replace[i];
      else
        for (const auto &f : w.fields)
          for (std::size_t i = 0; i < f.replace.size(); ++i)
            planned[base + static_cast<u32>(f.offset + i)] = f.replace[i];
    }
    u32 bad = 0;
    if (!main_guards_hold(m.plan, &planned, bad)) {
      std::fprintf(stderr,
                   "vantrel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                   m.plan.fingerprint.c_str(), bad);
      return;
    }
  }
  // A plan applied earlier comes straight here, because the load has replaced RAM and may have
  // brought back unpatched bytes.
  const bool any = apply_all_main_writes(m.plan);
  m.main_plan_state = ModMainPlanState::applied;
  if (any) std::printf("vantrel: reapplied mod plan %s after savestate restore\n", m.plan.fingerprint.c_str());
}

// Until this is called, sectors pass through unchanged; initialising the runtime or clearing it
// for netplay switches patching off again.
extern "C" void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

int mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, std::size_t length) {
  RuntimeMods &m = state();
  if (!m.initialized || !m.disc_patches_enabled || m.disc_plan_rejected || !buffer || length == 0) return 0;
  // Decided before the raw pass, which may overwrite these header bytes. Submode 0x08 counts as
  // Form 1, 0x28 as Form 2.
  const bool form1 = raw && length >= kForm1MinimumRaw && buffer[kSectorModeByte] == 2 &&
                     (buffer[kSubmodeByte] & kSubmodeForm2) == 0;
  if (!patch_pass(m, lba, raw != 0, buffer, length)) return 0;
  // The user pass works inside the raw buffer after the raw pass, so its guards see bytes the raw
  // writes and overlays have already changed.
  if (form1 && !m.disc_plan_rejected) patch_pass(m, lba, false, buffer + kForm1UserOffset, 2048);
  return 0;
}
