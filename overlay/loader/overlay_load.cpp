// Loading overlay objects: the checks an object must pass against its manifest and the host's
// ABI, the host callback table it receives, and the registration of its functions as native
// candidates with their exact-entry and page indexes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/overlay_state.h"
#include "core/timed_loads.h"
#include "core/traps.h"
#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/widescreen.h"
#include "overlay/interp.h"
#include "overlay/datashard/data_shards.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/overlay_loader.h"

static OverlayCandidate s_cand_storage[OVERLAY_CAND_CAP];
OverlayCandidate *s_cand = s_cand_storage;
int s_cand_n = 0;
// Hash table from entry address to the head of a candidate chain. Entry 0 marks a free slot, which
// is why load_one_dll skips manifest entries at address 0.
OverlayIdxSlot s_idx[OVERLAY_IDX_SLOTS];
// Per 4 KiB page of the first 2 MiB, the ends of a list of candidates whose ranges touch it. -1
// means empty, a value set by overlay_loader_reset_all, so the lists mean nothing before the first
// reset.
i32 s_range_page_head[512];
i32 s_range_page_tail[512];
static OverlayLink s_range_links_storage[OVERLAY_RANGE_LINK_CAP];
OverlayLink *s_range_links = s_range_links_storage;
int s_range_link_n = 0;
// Set when the link pool runs out. From then on the page lists are incomplete and registration
// adds nothing more to them until a reset.
int s_range_index_overflow = 0;
u32 s_range_candidate_generation = 1;
// Candidates whose state is 0, meaning their code matched RAM when last counted.
u32 s_valid_count = 0;
// Cycle flush export of each loaded object, indexed by the dll number its candidates carry.
void (*s_dll_flush[OVERLAY_MAX_DLLS])();
int s_ndlls = 0;
u64 s_loads = 0;

int s_active = 0;
char s_cache_dir[512];
char s_game_id[64];
u32 s_config_hash = 0;
u64 g_psx_bail_resolved = 0;

static char s_loaded_paths[OVERLAY_MAX_DLLS][OVERLAY_PATH_MAX];
int s_nloaded_paths = 0;

namespace {

// Identity of an object that registered completely, kept to recognise a second copy of it. The
// entries array is a private heap copy, freed by overlay_loader_reset_all.
struct OverlayLoadedPair {
  u64 pair_id;
  OverlayManifestEntry *entries;
  int count;
  u8 flavor;
  int provenance;
};
OverlayLoadedPair s_loaded_pairs[OVERLAY_MAX_DLLS];
int s_loaded_pair_n = 0;
u64 s_cand_overflow = 0;
u64 s_pair_aliases = 0;
int s_capacity_warm_dropped = 0;

OverlayHostCallbacks s_callbacks;
// Reached through callback slot 42, so it needs static lifetime just like the callback table.
void *s_pgxp_table[5];

// Range starts are compared as physical addresses, so 0x80010000 equals 0x00010000; entry
// addresses are compared as written. Both arrays must hold at least n entries.
bool same_entries(const OverlayManifestEntry *a, const OverlayManifestEntry *b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].present != b[i].present ||
        a[i].range_count != b[i].range_count)
      return false;
    for (int r = 0; r < a[i].range_count; ++r)
      if ((a[i].start[r] & 0x1FFFFFFFu) != (b[i].start[r] & 0x1FFFFFFFu) || a[i].length[r] != b[i].length[r])
        return false;
  }
  return true;
}

// The pair id alone is not enough: flavour, provenance, count and contents must agree too, so two
// objects that share an id but differ in code are kept apart. Returns -1 when nothing matches.
int loaded_pair_find(u64 pid, const OverlayManifestEntry *e, int n, u8 flavor, int prov) {
  for (int i = 0; i < s_loaded_pair_n; ++i) {
    const OverlayLoadedPair &p = s_loaded_pairs[i];
    if (p.pair_id == pid && p.flavor == flavor && p.provenance == prov && p.count == n && same_entries(p.entries, e, n))
      return i;
  }
  return -1;
}

// The slot numbers are a contract with the compiled overlay objects: moving one makes them call
// the wrong function. Clearing first leaves unassigned slots, such as 7, null. Slots 9 to 11 hold
// addresses of variables and slot 42 the address of a table, not functions.
void fill_callbacks() {
  void **s = s_callbacks.slot;
  std::memset(s, 0, sizeof s_callbacks);
  s[0] = reinterpret_cast<void *>(overlay_dispatch_call_probed);
  s[1] = reinterpret_cast<void *>(overlay_ci_wrapper);
  s[2] = reinterpret_cast<void *>(overlay_ci_at_wrapper);
  s[3] = reinterpret_cast<void *>(psx_advance_cycles);
  s[4] = reinterpret_cast<void *>(gte_execute);
  s[5] = reinterpret_cast<void *>(psx_syscall);
  s[6] = reinterpret_cast<void *>(psx_unknown_dispatch);
  s[8] = reinterpret_cast<void *>(psx_restore_state_escape);
  s[9] = &g_psx_call_bail;
  s[10] = &g_psx_bail_first;
  s[11] = &g_psx_bail_resolved;
  // The widescreen engine's hooks: with no widescreen configured each gives the game's own value.
  s[12] = reinterpret_cast<void *>(psx_ws_backdrop_x);
  s[13] = reinterpret_cast<void *>(psx_ws_x_margin);
  s[14] = reinterpret_cast<void *>(psx_ws_sprite_tag);
  s[15] = reinterpret_cast<void *>(psx_ws_backdrop_value);
  s[16] = reinterpret_cast<void *>(psx_native_bad_entry);
  s[17] = reinterpret_cast<void *>(psx_cyc_load_word_slow);
  s[18] = reinterpret_cast<void *>(psx_cyc_load_half_slow);
  s[19] = reinterpret_cast<void *>(psx_cyc_load_byte);
  s[20] = reinterpret_cast<void *>(psx_cyc_lwc2_read);
  s[21] = reinterpret_cast<void *>(psx_icache_fetch_fn);
  s[22] = reinterpret_cast<void *>(psx_muldiv_set);
  s[23] = reinterpret_cast<void *>(psx_muldiv_stall);
  s[24] = reinterpret_cast<void *>(psx_mult_latency_s);
  s[25] = reinterpret_cast<void *>(psx_mult_latency_u);
  s[26] = reinterpret_cast<void *>(psx_gte_stall);
  s[27] = reinterpret_cast<void *>(psx_gte_read);
  s[28] = reinterpret_cast<void *>(psx_slice_block_impl);
  s[29] = reinterpret_cast<void *>(gte_read_data);
  s[30] = reinterpret_cast<void *>(gte_read_ctrl);
  s[31] = reinterpret_cast<void *>(gte_write_data);
  s[32] = reinterpret_cast<void *>(gte_write_ctrl);
  s[33] = reinterpret_cast<void *>(psx_rfe_mark_escape);
  s[34] = reinterpret_cast<void *>(psx_ws_player_x_bound);
  s[35] = reinterpret_cast<void *>(gte_precision_store_word);
  s[36] = reinterpret_cast<void *>(psx_ws_depth_bound);
  s[37] = reinterpret_cast<void *>(psx_ws_plane_nx);
  s[38] = reinterpret_cast<void *>(psx_ws_xclip_bound);
  s[39] = reinterpret_cast<void *>(psx_ws_cull_keep_result);
  s[40] = reinterpret_cast<void *>(psx_ws_aspect_cone_result);
  s[41] = reinterpret_cast<void *>(psx_ws_angle_widen);
  s_pgxp_table[0] = reinterpret_cast<void *>(psx_pgxp_load);
  s_pgxp_table[1] = reinterpret_cast<void *>(psx_pgxp_store);
  s_pgxp_table[2] = reinterpret_cast<void *>(psx_pgxp_alu);
  s_pgxp_table[3] = reinterpret_cast<void *>(psx_pgxp_muldiv);
  s_pgxp_table[4] = reinterpret_cast<void *>(psx_pgxp_cop2);
  s[42] = s_pgxp_table;
}

// Appends one candidate and enters it in the hash and page indexes. It makes no capacity check, so
// the caller must ensure that s_cand_n is below OVERLAY_CAND_CAP.
void register_candidate(const OverlayManifestEntry &e, void (*fn)(PsxCpuContext *), int dll, u8 flavor) {
  const int ci = s_cand_n++;
  OverlayCandidate &c = s_cand[ci];
  std::memset(&c, 0, sizeof c);
  c.entry = e.entry & 0x1FFFFFFFu;
  c.fn = fn;
  c.dll = dll;
  c.flavor = flavor;
  c.range_count = e.range_count;
  c.next = -1;
  for (int r = 0; r < e.range_count; ++r) {
    c.start[r] = e.start[r] & 0x1FFFFFFFu;
    c.length[r] = e.length[r];
    overlay_watch_set_range(c.start[r], c.length[r]);
  }
  c.crc = e.crc;
  // Remembers the page generation that goes with the CRC check made just below.
  c.val_gen = overlay_ranges_pagegen(c.start, c.length, c.range_count);
  const u8 *ram = overlay_ram();
  const u32 crc = overlay_ranges_crc(ram, c.start, c.length, c.range_count);
  s_last_crc = crc;
  // State 0 needs both a matching CRC and covered delay slots; anything else gives 1. A candidate
  // that does not match is still indexed below, since its code may not be in RAM yet.
  c.state = (crc != c.crc || !ranges_delay_slots_hashed(ram, c.start, c.length, c.range_count)) ? 1 : 0;
  if (c.state == 0) ++s_valid_count;

  u32 h = overlay_entry_hash(c.entry);
  // Linear probing, with the mask wrapping slot 0xFFFF round to 0.
  for (int probes = 0; probes < OVERLAY_IDX_SLOTS; ++probes, h = (h + 1) & 0xFFFFu) {
    OverlayIdxSlot &slot = s_idx[h];
    if (slot.entry == c.entry && slot.head >= 0) {
      // Highest flavour first; among equals the newest first.
      i32 *link = &slot.head;
      while (*link >= 0 && s_cand[*link].flavor > c.flavor) link = &s_cand[*link].next;
      // Walking a pointer to the link makes insertion at the head the same as anywhere else.
      // Adding flavour 1 to a chain of flavours 2, 1, 1 puts it right after the 2.
      c.next = *link;
      *link = ci;
      break;
    }
    if (slot.entry == 0) {
      slot.entry = c.entry;
      slot.head = ci;
      break;
    }
  }
  exact_bit_set(c.entry);
  for (int r = 0; r < c.range_count && !s_range_index_overflow; ++r) {
    // The page lists cover only the first 2 MiB; a range starting beyond that is still found by
    // entry address.
    if (c.start[r] >= 0x200000u) continue;
    // The - 1 keeps a range that ends on a page boundary out of the next page: start 0x10F00 with
    // length 0x100 ends in page 0x10, while length 0x200 also reaches page 0x11.
    u32 last = (c.start[r] + c.length[r] - 1) >> 12;
    if (last > 511) last = 511;
    for (u32 pg = c.start[r] >> 12; pg <= last; ++pg) {
      const i32 tail = s_range_page_tail[pg];
      // Two ranges of one candidate can share a page. Links go on at the tail, so an earlier link
      // for this candidate can only be the last one, and testing the tail is enough.
      if (tail >= 0 && s_range_links[tail].item == ci) continue;
      if (s_range_link_n >= OVERLAY_RANGE_LINK_CAP) {
        s_range_index_overflow = 1;
        break;
      }
      const int li = s_range_link_n++;
      s_range_links[li] = {ci, -1};
      if (tail >= 0) s_range_links[tail].next = li;
      else s_range_page_head[pg] = li;
      s_range_page_tail[pg] = li;
    }
  }
  // Zero is skipped on wrap, so the generation is never 0.
  if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
}

void append_loaded_path(const char *path) {
  if (s_nloaded_paths < OVERLAY_MAX_DLLS)
    std::snprintf(s_loaded_paths[s_nloaded_paths++], OVERLAY_PATH_MAX, "%s", path);
}

}  // namespace

const OverlayHostCallbacks *overlay_loader_callbacks() { return &s_callbacks; }

// An exact string comparison: the same file reached through a differently spelled path counts as
// unknown.
int loaded_path_known(const char *path) {
  for (int i = 0; i < s_nloaded_paths; ++i)
    if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
  return 0;
}

int overlay_loaded_paths_full() { return s_nloaded_paths >= OVERLAY_MAX_DLLS; }

// Adds cycles to the clock together with any batch still pending, then services the devices if
// their time has come.
extern "C" void psx_advance_cycles(u32 cycles) {
  if (g_psx_cyc_batch) {
    const u32 batch = g_psx_cyc_batch;
    // The batch is taken over and cleared before any device work runs, so it cannot be counted
    // twice.
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    // The sum may not fit in 32 bits: 0xFFFFFFF0 plus a batch of 0x20 would wrap to 0x10. In that
    // case the batch goes onto the 64-bit clock by itself and cycles follows below.
    if (static_cast<u64>(cycles) + batch > 0xFFFFFFFFull) {
      psx_cycle_count += batch;
      if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
    } else {
      cycles += batch;
    }
  }
  // Tested only after the batch is merged, so a call with 0 still flushes pending cycles: 0 with a
  // batch of 40 advances by 40.
  if (cycles == 0) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(cycles);
    return;
  }
  psx_cycle_count += cycles;
  // A next service cycle of 0 means service now. The in-service flag stops device code that
  // advances the clock from starting a nested service.
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

// Loads one object with its manifest. Returns the number of functions registered, 0 when it is
// rejected, or -1 when it duplicates a loaded pair. A handle passed in is taken over: it is closed
// on rejection or duplication and stays open on success, because the candidates point into the
// object's code.
int load_one_dll(const char *path, void *handle) {
  const u8 flavor = static_cast<u8>(overlay_path_flavor(path));
  char man[800];
  std::snprintf(man, sizeof man, "%s", path);
  size_t n = std::strlen(man);
  // The manifest sits beside the object: name.so gives name.ranges, and a path without .so simply
  // gets .ranges added.
  if (n >= 3 && std::strcmp(man + n - 3, ".so") == 0) n -= 3;
  std::snprintf(man + n, sizeof man - n, ".ranges");
  int count = 0, has_pid = 0, prov = 0;
  u64 pid = 0;
  OverlayManifestEntry *arr = parse_manifest(man, &count, &pid, &has_pid, &prov);
  auto release = [&]() {
    std::free(arr);
    psx_overlay_posix_library_close(handle);
  };
  if (!arr || count == 0) {
    loader_log("no/empty manifest %s — DLL left to interpreter", man);
    release();
    return 0;
  }
  // Worked out before the capacity checks, because a duplicate needs no candidate slots and may
  // pass even when the table is full.
  const bool duplicate = has_pid && prov != -1 && loaded_pair_find(pid, arr, count, flavor, prov) >= 0;
  const int fi = cache_index_find_path(path);
  if (fi >= 0 && !duplicate) {
    OverlayCacheFile &f = s_cache_idx[fi];
    // A file that was refused for lack of room is turned away here, before it is opened or counted
    // again.
    if (f.suppressed) {
      release();
      return 0;
    }
    const int free_slots = OVERLAY_CAND_CAP - s_cand_n;
    // An object is taken whole or not at all: with 10 slots free and 12 manifest entries, none is
    // registered and the file is suppressed.
    if (s_cand_n < OVERLAY_CAND_CAP && count > free_slots) {
      f.suppressed = 1;
      s_cand_overflow += static_cast<u64>(count);
      loader_log(
          "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
          "coverage is falling back to the interpreter",
          OVERLAY_CAND_CAP, f.path, count, free_slots);
      release();
      return 0;
    }
    if (s_cand_n >= OVERLAY_CAND_CAP) {
      // With the table already full, the loss is counted from the indexed entries, else the
      // function count, else as 1, so that it never goes unrecorded.
      const int dropped = f.indexed ? f.indexed : (f.funcs ? f.funcs : 1);
      s_capacity_warm_dropped = 1;
      s_cand_overflow += static_cast<u64>(dropped);
      f.suppressed = 1;
      loader_log(
          "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
          "coverage is falling back to the interpreter",
          OVERLAY_CAND_CAP, f.path, dropped, OVERLAY_CAND_CAP - s_cand_n);
      release();
      return 0;
    }
  }
  // The caller may have opened the object already; otherwise it is opened only now, after the
  // manifest and capacity checks.
  if (!handle) {
    char err[256] = "";
    handle = psx_overlay_posix_library_open(path, err, sizeof err);
    if (!handle) {
      loader_log("dlopen(%s) failed: %s", path, err);
      std::free(arr);
      return 0;
    }
  }
  auto abi = reinterpret_cast<u32 (*)()>(psx_overlay_posix_library_symbol(handle, "overlay_abi"));
  const u32 abi_v = abi ? abi() : 0;
  // The tag must match before overlay_init is reached, since a different ABI could read the
  // callback slots differently. A missing export is reported as 0.
  if (!abi || abi_v != OVERLAY_ABI_TAG) {
    loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path, abi_v,
               OVERLAY_ABI_TAG);
    release();
    return 0;
  }
  auto pair_fn = reinterpret_cast<u64 (*)()>(psx_overlay_posix_library_symbol(handle, "overlay_pair_id"));
  // Object and manifest must carry the same pair id, or neither may have one. An id on one side
  // only is a mismatch, as when one file of the two has been replaced.
  if ((pair_fn && (!has_pid || pair_fn() != pid)) || (!pair_fn && has_pid)) {
    loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
    release();
    return 0;
  }
  auto init = reinterpret_cast<void (*)(OverlayHostCallbacks *)>(psx_overlay_posix_library_symbol(handle, "overlay_init"));
  if (!init) {
    loader_log("no overlay_init in %s", path);
    release();
    return 0;
  }
  // Exports are checked for the whole manifest before anything is registered, so a missing
  // function rejects the object while the tables are still untouched.
  for (int i = 0; i < count; ++i) {
    if (!psx_overlay_posix_library_entry(handle, arr[i].entry)) {
      loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, arr[i].entry);
      release();
      return 0;
    }
  }
  auto flush = reinterpret_cast<void (*)()>(psx_overlay_posix_library_symbol(handle, "overlay_flush_cycles"));
  if (!flush) {
    loader_log("no ABI-v11 cycle flush export in %s", path);
    release();
    return 0;
  }
  // The duplicate has passed the same checks as a new object. It is closed and the candidates
  // already registered serve for it; recording its path makes loaded_path_known report it as
  // loaded.
  if (duplicate) {
    ++s_pair_aliases;
    loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    release();
    overlay_lazy_loader_gen_bump();
    append_loaded_path(path);
    return -1;
  }
  // The number is only borrowed here. s_ndlls moves on at the very end, so a failed load leaves it
  // for the next object.
  const int dll = s_ndlls;
  if (dll >= OVERLAY_MAX_DLLS) {
    loader_log("overlay DLL owner table full for %s", path);
    release();
    return 0;
  }
  // Covers objects that are not in the cache index, which bypass the earlier capacity checks.
  if (count > OVERLAY_CAND_CAP - s_cand_n) {
    s_cand_overflow += static_cast<u64>(count);
    loader_log(
        "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage is "
        "falling back to the interpreter",
        OVERLAY_CAND_CAP, path, count);
    release();
    return 0;
  }
  // The object gets its callbacks before any of its functions becomes a candidate, because those
  // functions call the host through them.
  init(&s_callbacks);
  s_dll_flush[dll] = flush;
  const u64 overflow_before = s_cand_overflow;
  int registered = 0;
  for (int i = 0; i < count; ++i) {
    const OverlayManifestEntry &e = arr[i];
    if (e.entry == 0 || e.range_count == 0) continue;
    auto fn = reinterpret_cast<void (*)(PsxCpuContext *)>(psx_overlay_posix_library_entry(handle, e.entry));
    if (!fn) continue;
    if (s_cand_n >= OVERLAY_CAND_CAP) {
      ++s_cand_overflow;
      continue;
    }
    if (!man_structurally_valid(&e)) continue;
    register_candidate(e, fn, dll, flavor);
    ++registered;
  }
  // Only a complete registration is remembered. If a partial one were, a later full copy would be
  // dismissed as a duplicate and its remaining functions would never be registered.
  if (registered == count && has_pid && prov != -1 && s_loaded_pair_n < OVERLAY_MAX_DLLS &&
      loaded_pair_find(pid, arr, count, flavor, prov) < 0) {
    auto *copy = static_cast<OverlayManifestEntry *>(std::malloc(sizeof(OverlayManifestEntry) * count));
    // A failed copy costs only the ability to recognise duplicates of this pair; the load itself
    // still counts.
    if (copy) {
      std::memcpy(copy, arr, sizeof(OverlayManifestEntry) * count);
      s_loaded_pairs[s_loaded_pair_n++] = {pid, copy, count, flavor, prov};
    }
  }
  if (s_cand_overflow != overflow_before)
    loader_log(
        "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back to "
        "the interpreter. Raise CAND_CAP.",
        OVERLAY_CAND_CAP, path, registered, static_cast<unsigned long long>(s_cand_overflow - overflow_before));
  else
    loader_log("loaded %s -> %d manifest candidates", path, registered);
  if (registered == 0) {
    // No candidate refers to this object, so the flush pointer must go before the object is
    // closed, or it would point into unmapped code.
    s_dll_flush[dll] = nullptr;
    release();
    return 0;
  }
  std::free(arr);
  overlay_lazy_loader_gen_bump();
  append_loaded_path(path);
  ++s_ndlls;
  ++s_loads;
  return registered;
}

// Loads the index records marked bios_resident that are not yet loaded, and returns the number of
// functions added.
int load_bios_resident_shards() {
  int total = 0;
  for (int i = 0; i < s_cache_idx_count; ++i) {
    OverlayCacheFile &f = s_cache_idx[i];
    if (!f.bios_resident || f.tried || f.suppressed || !f.manifest_ok || loaded_path_known(f.path)) continue;
    // With the path list full, a further load could not be recorded as known, so the pass ends.
    if (overlay_loaded_paths_full()) break;
    const int r = load_one_dll(f.path, nullptr);
    // A duplicate (-1) adds nothing to the total and is not marked tried, since its path is now
    // known. A rejected file is marked, so later passes over the same record skip it.
    if (r > 0) total += r;
    else if (r == 0) f.tried = 1;
  }
  return total;
}

void overlay_loader_reset_all() {
  s_active = 0;
  s_cand_n = 0;
  s_valid_count = 0;
  std::memset(s_idx, 0, sizeof s_idx);
  // Filling with 0xFF bytes gives -1 in each i32, the empty list mark; the hash table is cleared
  // to 0 instead, because there entry 0 means free.
  std::memset(s_range_page_head, 0xFF, sizeof s_range_page_head);
  std::memset(s_range_page_tail, 0xFF, sizeof s_range_page_tail);
  s_range_link_n = 0;
  s_range_index_overflow = 0;
  s_range_candidate_generation = 1;
  std::memset(s_dll_flush, 0, sizeof s_dll_flush);
  s_ndlls = 0;
  s_nloaded_paths = 0;
  // The copies are freed while the count still tells how many there are.
  for (int i = 0; i < s_loaded_pair_n; ++i) std::free(s_loaded_pairs[i].entries);
  s_loaded_pair_n = 0;
  s_cand_overflow = 0;
  s_pair_aliases = 0;
  s_capacity_warm_dropped = 0;
  s_cache_idx_count = 0;
  s_loads = 0;
}

// The order matters: the reset clears the old tables, the directory and game id are set before the
// scan, and the callbacks are filled before the resident objects load, because their init receives
// them. Null strings become empty and long ones are cut to fit.
void overlay_loader_init(const char *cache_dir, const char *game_id, u32 config_hash) {
  overlay_loader_reset_all();
  std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_dir ? cache_dir : "");
  std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
  s_config_hash = config_hash;
  fill_callbacks();
  ds_init(cache_dir, game_id);
  scan_cache_dir();
  load_bios_resident_shards();
  overlay_dispatch_init_from_env();
  // Set last, so overlay_loader_rescan does nothing until setup is complete.
  s_active = 1;
}

int overlay_loader_active() { return s_active; }
int overlay_loader_cache_file_count() { return s_cache_idx_count; }
int overlay_loader_lazy_overflow() { return s_lazy_man_overflow; }

// Picks up files added since the last scan. Candidates already registered stay in place.
void overlay_loader_rescan() {
  if (!s_active) return;
  scan_cache_dir();
  load_bios_resident_shards();
  overlay_lazy_loader_gen_bump();
}

void overlay_loader_check_cache(u32, u32) {}

// A restore can replace RAM behind earlier check results. Candidates and lazy records are only
// marked here, not hashed.
void overlay_loader_resync_validation_after_restore() {
  for (int i = 0; i < s_cand_n; ++i) s_cand[i].force_check = 1;
  for (int i = 0; i < s_lazy_count; ++i) s_lazy[i].check_state = 255;
}

void overlay_loader_shutdown_for_tests() {
  overlay_loader_reset_all();
  overlay_dispatch_reset();
}

// Copies the counters as they stand. The candidate, link and object counts are current table
// sizes, while loads, aliases and overflow add up from the last reset.
void overlay_loader_counters_load(OverlayLoaderCounters *out) {
  out->loads = s_loads;
  out->pair_aliases = s_pair_aliases;
  out->cand_overflow = s_cand_overflow;
  out->candidates = s_cand_n;
  out->valid = static_cast<int>(s_valid_count);
  out->dlls = s_ndlls;
  out->lazy_records = s_lazy_count;
  out->range_links = s_range_link_n;
  out->range_index_overflow = s_range_index_overflow;
  out->lazy_overflow = s_lazy_man_overflow;
}

// Points into the loader's own buffer, which the next overlay_loader_init overwrites.
const char *overlay_loader_cache_dir() { return s_cache_dir; }
const char *overlay_loader_game_id() { return s_game_id; }
