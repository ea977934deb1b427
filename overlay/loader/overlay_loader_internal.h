#pragma once
// Tables the overlay loader's files share: the cache index and lazy manifest index built by the
// cache scan, the registered native candidates with their indexes, and the loader's switches.
// Everything here lives on the emulation thread.
#include "overlay/cache/overlay_manifest.h"
#include "overlay/cache/overlay_posix.h"
#include "overlay/overlay_loader.h"

constexpr int OVERLAY_CACHE_IDX_CAP = 4096;
constexpr int OVERLAY_LAZY_CAP = 65536;
constexpr int OVERLAY_LAZY_LINK_CAP = 524288;
constexpr int OVERLAY_CAND_CAP = 32768;
constexpr int OVERLAY_IDX_SLOTS = 65536;
constexpr int OVERLAY_RANGE_LINK_CAP = 262144;
constexpr int OVERLAY_MAX_DLLS = 4096;
constexpr u32 OVERLAY_ABI_TAG = 21;
constexpr int OVERLAY_CODEGEN_VERSION = 10;
constexpr u32 OVERLAY_CODEGEN_HASH = 0xA4319B6Fu;

struct OverlayCacheFile {
  u32 region;
  u32 region_crc;
  i64 mtime;
  i32 funcs;
  i32 indexed;
  u8 flavor;
  u8 manifest_ok;
  u8 tried;
  i32 bios_resident;
  i32 suppressed;
  char path[772];
};

struct OverlayLazyManifest {
  i32 file;
  OverlayManifestEntry entry;
  u32 checked_gen;
  u8 check_state;  // 0 matched, 1 did not, 255 never checked
  i32 next_in_entry;
  i32 next_in_file;
};

struct OverlayCandidate {
  u32 entry;  // physical
  void (*fn)(PsxCpuContext *);
  u32 start[OVERLAY_MAX_RANGES];
  u32 length[OVERLAY_MAX_RANGES];
  i32 range_count;
  u32 crc;
  u32 val_gen;
  i32 state;  // 0 valid, 1 stale, 2 blacklisted
  i32 dll;
  u8 flavor;
  i32 next;
  u32 diff_passes;
  i32 device_touch;
  u8 force_check;  // RAM was restored: the next validation computes the CRC
};

struct OverlayIdxSlot {
  u32 entry;
  i32 head;
};

struct OverlayLink {
  i32 item;
  i32 next;
};

// Cache index and lazy manifest index.
extern OverlayCacheFile s_cache_idx[OVERLAY_CACHE_IDX_CAP];
extern int s_cache_idx_count;
extern OverlayLazyManifest *s_lazy;  // OVERLAY_LAZY_CAP records
extern int s_lazy_count;
extern int s_lazy_man_overflow;
extern i32 s_lazy_entry_head[65536];
extern i32 s_lazy_bundle_head[OVERLAY_CACHE_IDX_CAP];
extern i32 s_lazy_page_head[512];
extern OverlayLink *s_lazy_range_links;  // OVERLAY_LAZY_LINK_CAP links
extern int s_lazy_link_count;
extern u32 s_exact_entry_bitmap[16384];

// Candidates.
extern OverlayCandidate *s_cand;  // OVERLAY_CAND_CAP records
extern int s_cand_n;
extern OverlayIdxSlot s_idx[OVERLAY_IDX_SLOTS];
extern i32 s_range_page_head[512];
extern i32 s_range_page_tail[512];
extern OverlayLink *s_range_links;  // OVERLAY_RANGE_LINK_CAP
extern int s_range_link_n;
extern int s_range_index_overflow;
extern u32 s_range_candidate_generation;
extern u32 s_valid_count;
extern void (*s_dll_flush[OVERLAY_MAX_DLLS])();
extern int s_ndlls;
extern int s_nloaded_paths;
extern u64 s_loads;

// Loader configuration and switches.
extern int s_active;
extern char s_cache_dir[512];
extern char s_game_id[64];
extern u32 s_config_hash;
extern u32 s_lazy_loader_gen;
extern u32 s_last_crc;
extern int s_load_freeze;

inline u32 overlay_entry_hash(u32 phys) { return (phys * 0x9E3779B1u) & 0xFFFFu; }
inline void exact_bit_set(u32 phys) {
  if ((phys & 0x1FE00003u) == 0) s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}
inline int exact_bit_test(u32 phys) { return (s_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u; }

// The loader's 256-byte last message.
void loader_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const u8 *overlay_ram();

// Cache scan (cache/overlay_cache_index.cpp).
void scan_cache_dir();
int lazy_man_matches(OverlayLazyManifest *rec);
int cache_index_find_path(const char *path);
int overlay_path_flavor(const char *path);
void overlay_tag_dir(char *out, size_t size, const char *flavour);

// Loading (loader/overlay_load.cpp).
int loaded_path_known(const char *path);
int overlay_loaded_paths_full();
void overlay_lazy_loader_gen_bump();
int load_one_dll(const char *path, void *handle);
int load_bios_resident_shards();
void overlay_loader_reset_all();
void overlay_loader_counters_load(OverlayLoaderCounters *out);

// Dispatch (loader/overlay_dispatch.cpp).
void overlay_dispatch_init_from_env();
void overlay_dispatch_reset();

// The dispatcher's switches a shadow run changes and gives back (loader/overlay_dispatch.cpp).
struct OverlayDispatchSwitches {
  int suppress_irq, native_exec;
  u64 irq_callcount, irq_suppressed;
};
void overlay_dispatch_get_switches(OverlayDispatchSwitches *out);
void overlay_dispatch_set_switches(const OverlayDispatchSwitches &in);
u64 overlay_dispatch_diffgate_interp();

// Shadow comparison (loader/overlay_shadow.cpp).
extern int g_overlay_diff_mode;  // comparison mode on
int overlay_shadow_in_progress();
int cand_selected_for_diff(const OverlayCandidate *c);
// Nonzero when this dispatch of c must be a comparison run instead of a native one; without whole,
// the entry address and a run in progress are not looked at (the inner-entry path).
int overlay_shadow_gate(const OverlayCandidate *c, u32 raw_pc, bool whole);
// The candidate whose native part a comparison run is running, null otherwise.
const OverlayCandidate *overlay_shadow_native_candidate();
void run_shadow_diff(PsxCpuContext *ctx, OverlayCandidate *c, u32 pc);
// A long jump left native code: a run it abandons (scheduler, or a target epoch at or before the
// run's own) is cleaned up.
void overlay_shadow_escape(u64 epoch, int scheduler);
void overlay_shadow_init_from_env();
void overlay_shadow_reset();
