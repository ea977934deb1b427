// The overlay cache scan: the index of object files in the two flavour folders of this game and
// code-generation tag, the ABI sweep, and the lazy manifest index through which dispatch finds
// a file to load for a guest address.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/code_coherency.h"
#include "core/memory.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/overlay_loader.h"

// Slots 0 to s_cache_idx_count - 1 are in use. Lazy records refer to a file by its slot number, so
// any move of slots must be followed by a rebuild of the lazy index.
OverlayCacheFile s_cache_idx[OVERLAY_CACHE_IDX_CAP];
int s_cache_idx_count = 0;
static OverlayLazyManifest s_lazy_storage[OVERLAY_LAZY_CAP];
OverlayLazyManifest *s_lazy = s_lazy_storage;
int s_lazy_count = 0;
int s_lazy_man_overflow = 0;
// Head of the record chain for each entry hash, as an index into s_lazy; -1 marks an empty chain.
// New records go to the front, so the matching tail stays the first one added.
i32 s_lazy_entry_head[65536];
static i32 s_lazy_entry_tail[65536];
i32 s_lazy_bundle_head[OVERLAY_CACHE_IDX_CAP];
// One chain per 4 KiB page of the 2 MiB of RAM, running through s_lazy_range_links. Links are
// appended at the tail, so a page lists its records in the order they were indexed.
i32 s_lazy_page_head[512];
static i32 s_lazy_page_tail[512];
static OverlayLink s_lazy_links_storage[OVERLAY_LAZY_LINK_CAP];
OverlayLink *s_lazy_range_links = s_lazy_links_storage;
int s_lazy_link_count = 0;
u32 s_exact_entry_bitmap[16384];

static char s_last_msg[256];

// Prints nothing: it formats into the single buffer overlay_loader_last_msg returns, so each
// message replaces the one before and is cut at 255 characters.
void loader_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}

const char *overlay_loader_last_msg() { return s_last_msg; }
const char *overlay_loader_arch_abi() { return "linux-x64"; }

const u8 *overlay_ram() {
  static const u8 *ram = nullptr;
  if (!ram) ram = memory_get_ram_ptr();
  return ram;
}

// The last path component carries the code-generation version, its hash and the config hash, so
// objects built under other values sit in another folder. warn_on_cgtag_mismatch formats the same
// component by itself and must be changed along with it.
void overlay_tag_dir(char *out, size_t size, const char *flavour) {
  std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", s_cache_dir, s_game_id, flavour, "linux-x64",
                OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH, s_config_hash, 0u);
}

int cache_index_find_path(const char *path) {
  for (int i = 0; i < s_cache_idx_count; ++i)
    if (std::strcmp(s_cache_idx[i].path, path) == 0) return i;
  return -1;
}

// An indexed file answers with the flavour recorded during the walk; any other path is judged by
// its components, 2 for gcc, 1 for tcc and 0 for neither.
int overlay_path_flavor(const char *path) {
  const int i = cache_index_find_path(path);
  if (i >= 0) return s_cache_idx[i].flavor;
  if (path_component_eq(path, "gcc")) return 2;
  if (path_component_eq(path, "tcc")) return 1;
  return 0;
}

// Looks for a marker in the file that shares the object's name but ends in .resident. Only its
// first 255 bytes are searched, and a null path, another extension or a file that cannot be opened
// gives 0.
int cache_path_is_bios_resident(const char *path) {
  char p[800];
  std::snprintf(p, sizeof p, "%s", path ? path : "");
  const size_t n = std::strlen(p);
  if (n <= 2 || std::strcmp(p + n - 3, ".so") != 0) return 0;
  p[n - 3] = '\0';
  if (n - 3 + sizeof(".resident") > sizeof p) return 0;
  std::strcat(p, ".resident");
  FILE *f = std::fopen(p, "rb");
  if (!f) return 0;
  char buf[256];
  const size_t got = std::fread(buf, 1, 255, f);
  std::fclose(f);
  buf[got] = '\0';
  // The marker may follow binary bytes: search the bytes, not a C string.
  static const char kMark[] = "vantrel bios resident shard v1";
  const size_t m = sizeof kMark - 1;
  for (size_t i = 0; i + m <= got; ++i)
    if (std::memcmp(buf + i, kMark, m) == 0) return 1;
  return 0;
}

namespace {

struct WalkCtx {
  u8 flavor;
};

int add_posix_cache_file(const OverlayPosixCacheFile *f, void *user) {
  const auto *w = static_cast<const WalkCtx *>(user);
  if (s_cache_idx_count >= OVERLAY_CACHE_IDX_CAP) {
    loader_log(
        "*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run interpreted. "
        "Raise CACHE_IDX_CAP.",
        OVERLAY_CACHE_IDX_CAP, f->path);
    return 1;
  }
  // The index is not emptied between scans, so this check keeps a rescan from adding a file twice.
  if (cache_index_find_path(f->path) >= 0) return 0;
  if (const char *why = psx_overlay_posix_untrusted_reason(f->path, 0)) {
    loader_log("untrusted overlay object %s skipped: %s", f->path, why);
    return 0;
  }
  OverlayCacheFile &r = s_cache_idx[s_cache_idx_count++];
  std::memset(&r, 0, sizeof r);
  r.region = f->region;
  r.region_crc = f->region_crc;
  r.mtime = f->mtime;
  r.flavor = w->flavor;
  std::snprintf(r.path, sizeof r.path, "%s", f->path);
  r.bios_resident = cache_path_is_bios_resident(r.path);
  return 0;
}

struct SweepCtx {
  int kept = 0;
  int rejected = 0;
  int skipped = 0;  // objects whose ABI could not be asked yet (no valid manifest)
};

// The .ranges companion of an object path; false when the path does not end in ".so".
bool manifest_path(const char *so, char *out, size_t size) {
  std::snprintf(out, size, "%s", so);
  const size_t n = std::strlen(out);
  if (n < 3 || std::strcmp(out + n - 3, ".so") != 0) return false;
  std::snprintf(out + n - 3, size - (n - 3), ".ranges");
  return true;
}

// Asks one object for its ABI tag by loading it and calling its overlay_abi function. An object
// that cannot be loaded, lacks the function or returns another tag is taken out of the in-memory
// index; its file stays on disk.
int posix_abi_sweep_file(const OverlayPosixCacheFile *f, void *user) {
  auto *s = static_cast<SweepCtx *>(user);
  // Opening an object runs its constructors: one without a valid manifest is never loaded, so
  // it is not opened to ask its ABI either.
  char man[800];
  int count = 0;
  OverlayManifestEntry *entries = manifest_path(f->path, man, sizeof man) ? parse_manifest(man, &count, nullptr, nullptr, nullptr) : nullptr;
  if (!entries) {
    ++s->skipped;
    return 0;
  }
  std::free(entries);
  char err[256] = "";
  void *h = psx_overlay_posix_library_open(f->path, err, sizeof err);
  u32 abi = 0;
  if (h) {
    auto fn = reinterpret_cast<u32 (*)()>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    if (fn) abi = fn();
    psx_overlay_posix_library_close(h);
    if (fn && abi == OVERLAY_ABI_TAG) {
      ++s->kept;
      return 0;
    }
    loader_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", f->path, abi, OVERLAY_ABI_TAG);
  } else {
    loader_log("ABI preflight rejecting unloadable %s: %s", f->path, err);
  }
  const int i = cache_index_find_path(f->path);
  if (i >= 0) {
    // The last slot fills the hole, which changes the order: rejecting slot 1 of 5 moves slot 4
    // there and leaves four. Slot numbers held by older lazy records go stale here, so
    // scan_cache_dir rebuilds that index after the sweep.
    s_cache_idx[i] = s_cache_idx[s_cache_idx_count - 1];
    --s_cache_idx_count;
  }
  ++s->rejected;
  return 0;
}

void abi_preflight_sweep(const char *dir) {
  char marker[OVERLAY_PATH_MAX + 32];
  // The tag is part of the marker's name, so a runtime with another ABI tag does not take this
  // marker for its own and sweeps the folder afresh.
  std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_TAG);
  struct stat st;
  if (stat(marker, &st) == 0) return;
  if (psx_overlay_posix_untrusted_reason(dir, 1)) return;
  SweepCtx s;
  psx_overlay_posix_scan_cache_dir(dir, posix_abi_sweep_file, &s);
  // No marker is written after a rejection: the rejected files remain in the folder, and the next
  // walk would add them again with no sweep to drop them.
  if (s.rejected) {
    loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", s.rejected, s.kept, dir);
    return;
  }
  // The marker says every object here was asked its ABI; one that was skipped has not been.
  if (s.skipped) return;
  if (FILE *f = std::fopen(marker, "wb")) std::fclose(f);
}

void walk_flavour(const char *flavour, u8 rank) {
  char dir[OVERLAY_PATH_MAX];
  overlay_tag_dir(dir, sizeof dir, flavour);
  struct stat st;
  if (stat(dir, &st) != 0) return;
  if (const char *why = psx_overlay_posix_untrusted_reason(dir, 1)) {
    loader_log("untrusted overlay cache folder %s skipped: %s", dir, why);
    return;
  }
  WalkCtx w{rank};
  psx_overlay_posix_scan_cache_dir(dir, add_posix_cache_file, &w);
  // The walk must come first, since the sweep drops rejected objects from the slots it filled.
  abi_preflight_sweep(dir);
}

void warn_on_cgtag_mismatch(const char *flavour) {
  char fdir[OVERLAY_PATH_MAX], own[64], other[256];
  std::snprintf(fdir, sizeof fdir, "%s/%s/%s/%s", s_cache_dir, s_game_id, flavour, "linux-x64");
  std::snprintf(own, sizeof own, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH, s_config_hash,
                0u);
  if (!psx_overlay_posix_find_other_cache_tag(fdir, own, other, sizeof other)) return;
  loader_log(
      "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile is "
      "writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
      "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
      flavour, own, flavour, other);
}

bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && *v != '0';
}

void clear_lazy_index() {
  s_lazy_count = 0;
  s_lazy_man_overflow = 0;
  s_lazy_link_count = 0;
  // Filling with 0xFF bytes makes each 32-bit head -1, the end of a chain. The records and links
  // themselves need no clearing, as no chain reaches them any more.
  std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
  std::memset(s_lazy_entry_tail, 0xFF, sizeof s_lazy_entry_tail);
  std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
  std::memset(s_lazy_page_head, 0xFF, sizeof s_lazy_page_head);
  std::memset(s_lazy_page_tail, 0xFF, sizeof s_lazy_page_tail);
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
}

// Indexes one file's manifest; false once a table overflowed.
bool index_file(int fi) {
  OverlayCacheFile &f = s_cache_idx[fi];
  f.manifest_ok = 0;
  f.funcs = 0;
  f.indexed = 0;
  char man[800];
  if (!manifest_path(f.path, man, sizeof man)) return true;
  int count = 0;
  OverlayManifestEntry *arr = parse_manifest(man, &count, nullptr, nullptr, nullptr);
  if (!arr) return true;
  f.manifest_ok = 1;
  f.funcs = count;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const OverlayManifestEntry &e = arr[i];
    if (!e.present || e.range_count < 1) continue;
    const u32 pe = e.entry & 0x1FFFFFFFu;
    exact_bit_set(pe);
    if (s_lazy_count >= OVERLAY_LAZY_CAP) {
      s_lazy_man_overflow = 1;
      ok = false;
      break;
    }
    const int ri = s_lazy_count++;
    OverlayLazyManifest &r = s_lazy[ri];
    r.file = fi;
    r.entry = e;
    r.checked_gen = 0;
    // Neither 0 (matches) nor 1 (does not match), so lazy_man_matches computes the CRC the first
    // time.
    r.check_state = 255;
    r.next_in_file = s_lazy_bundle_head[fi];
    s_lazy_bundle_head[fi] = ri;
    const u32 h = overlay_entry_hash(pe);
    r.next_in_entry = s_lazy_entry_head[h];
    s_lazy_entry_head[h] = ri;
    if (s_lazy_entry_tail[h] < 0) s_lazy_entry_tail[h] = ri;
    ++f.indexed;
    for (int k = 0; k < e.range_count && ok; ++k) {
      const u32 ps = e.start[k] & 0x1FFFFFFFu;
      overlay_watch_set_range(ps, e.length[k]);
      if (ps >= 0x200000u) continue;
      // The last byte decides the last page: a range at 0x1FF0 of 0x20 bytes ends at 0x200F and
      // covers pages 1 and 2. The parser refuses zero lengths, so the subtraction cannot wrap.
      u32 last = (ps + e.length[k] - 1) >> 12;
      if (last > 511) last = 511;
      for (u32 pg = ps >> 12; pg <= last; ++pg) {
        // A page is linked once per record even when two of its ranges share it.
        const i32 tail = s_lazy_page_tail[pg];
        if (tail >= 0 && s_lazy_range_links[tail].item == ri) continue;
        if (s_lazy_link_count >= OVERLAY_LAZY_LINK_CAP) {
          s_lazy_man_overflow = 1;
          ok = false;
          break;
        }
        const int li = s_lazy_link_count++;
        s_lazy_range_links[li] = {ri, -1};
        if (tail >= 0) s_lazy_range_links[tail].next = li;
        else s_lazy_page_head[pg] = li;
        s_lazy_page_tail[pg] = li;
      }
    }
  }
  std::free(arr);
  return ok;
}

// Until the first scan the chains must read as empty: zeroed heads would name record 0, whose
// zeroed link names itself, and a walk of such a chain never ends.
[[maybe_unused]] const bool s_lazy_index_empty_at_start = (clear_lazy_index(), true);

}  // namespace

// Order matters here: both folders are walked and swept first, then the lazy index is rebuilt from
// the slots that remain, and only then are the candidates' bits added. The gcc folder is walked
// before tcc and carries the higher rank.
void scan_cache_dir() {
  walk_flavour("gcc", 2);
  walk_flavour("tcc", 1);
  for (int i = 0; i < s_cache_idx_count; ++i) s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
  clear_lazy_index();
  for (int i = 0; i < s_cache_idx_count; ++i)
    if (!index_file(i)) break;
  // clear_lazy_index wiped the whole bitmap, so the entries of candidates already in s_cand have
  // to be set again.
  for (int c = 0; c < s_cand_n; ++c) exact_bit_set(s_cand[c].entry);
  if (s_cache_idx_count == 0) {
    warn_on_cgtag_mismatch("gcc");
    warn_on_cgtag_mismatch("tcc");
  }
  if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                 "linux-x64");
    for (int i = 0; i < s_cache_idx_count; ++i) {
      const OverlayCacheFile &f = s_cache_idx[i];
      const char *slash = std::strrchr(f.path, '/');
      std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : f.path, f.region,
                   f.funcs, f.bios_resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
  }
}

// Tells whether RAM now holds the code the record's CRC was taken from. The summed page
// generations act as a cheap key: while they equal checked_gen the last verdict is returned, and
// the CRC is computed again only after they change.
int lazy_man_matches(OverlayLazyManifest *rec) {
  const OverlayManifestEntry &e = rec->entry;
  if (!man_structurally_valid(&e)) {
    rec->check_state = 1;
    return 0;
  }
  const u32 sum = overlay_ranges_pagegen(e.start, e.length, e.range_count);
  if (rec->check_state == 1 && sum == rec->checked_gen) return 0;
  if (rec->check_state == 0 && sum == rec->checked_gen) return 1;
  const u8 *ram = overlay_ram();
  const u32 crc = overlay_ranges_crc(ram, e.start, e.length, e.range_count);
  rec->checked_gen = sum;
  s_last_crc = crc;
  // An equal CRC is not enough; each branch's delay slot must also lie within the hashed ranges,
  // or the match would say nothing about that instruction.
  if (crc != e.crc || !ranges_delay_slots_hashed(ram, e.start, e.length, e.range_count)) {
    rec->check_state = 1;
    return 0;
  }
  rec->check_state = 0;
  return 1;
}
