// Save-state storage: where the twelve slots live, their files and thumbnails, the one-time move
// of older slot files into per-BIOS folders, the event log and the status line.
#include <climits>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/log_lines.h"
#include "core/memory.h"
#include "core/shown_text.h"
#include "core/state_lock.h"
#include "core/file_reads.h"
#include "core/write_worker.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

// Name of the marker file in the root folder. While it exists, migrate_legacy returns at once, so
// the move of old slot files runs a single time per root.
constexpr const char *MIGRATION_MARKER = ".pst_bios_isolated";

// Where slot files live and which program they belong to. With a BIOS token, dir is root/token;
// without one it equals root. Slot paths are rebuilt from these fields on each call, so a change
// here moves every slot at once.
struct Storage {
  int configured = 0;
  std::string root;
  std::string bios_token;
  std::string dir;
  // Empty for no disc, else "_disc" and the number. It goes into slot file names between the entry
  // address and the slot number.
  std::string disc_token;
  u32 bios_checksum = 0;
  u32 entry_pc = 0;
  u32 openbios_wordsum = 0;
  // Text for the status line; longer messages are cut to 159 characters.
  char status[160] = "";
};
Storage s_store;

// What the worker last read of the slots, for the panel (see savestate_view).
struct View {
  SavestateSlotView slots[SAVESTATE_SLOTS];
  unsigned generation = 0;
  // While reading is set, a new refresh request only sets again, and the finished read then starts
  // one more.
  bool reading = false, again = false;
};
View s_view;

// Keeps the last character even when it is a separator, so "/saves//" becomes "/saves" but "/"
// stays "/".
void strip_trailing_separators(std::string *s) {
  while (s->size() > 1 && (s->back() == '/' || s->back() == '\\')) s->pop_back();
}

// True for a folder as well as a file. Links are followed, so a link to nothing counts as missing.
bool file_exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Creates the folder and its parents (mode 0755); existing folders are fine.
void ensure_dir(std::string path) {
  strip_trailing_separators(&path);
  if (path.empty()) return;
  // Starts at 1 so the leading slash of an absolute path isn't taken for a folder. "/a/b/c" makes
  // "/a", then "/a/b", and the call after the loop makes the last part. Results are ignored: a
  // folder that could not be made shows up when a file in it is opened or written.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 8 hex digits + "_slot" + 2 digits + ".pst": slot files from before per-BIOS folders.
bool is_legacy_slot_name(const char *n) {
  // 25 characters in all, as in "state_80010000_slot03.pst". With the length fixed first, the
  // indexes below stay inside the name, and names with a disc token are too long to match.
  if (std::strlen(n) != 6 + 8 + 5 + 2 + 4 || std::strncmp(n, "state_", 6) != 0) return false;
  for (int i = 6; i < 14; ++i)
    if (!is_hex(n[i])) return false;
  return std::strncmp(n + 14, "_slot", 5) == 0 && n[19] >= '0' && n[19] <= '9' && n[20] >= '0' && n[20] <= '9' &&
         std::strcmp(n + 21, ".pst") == 0;
}

// Sorts old slot files from the root into a folder per BIOS by looking at each file's header.
// Files that can't be moved stay where they are and are counted as skipped. The marker is written
// at the end even when nothing was found, so later starts don't scan again.
void migrate_legacy(const std::string &root, u32 openbios_sum) {
  if (root.empty() || file_exists(root + "/" + MIGRATION_MARKER)) return;
  ensure_dir(root);
  int moved = 0, skipped = 0;
  if (DIR *d = opendir(root.c_str())) {
    // Names are collected before anything is renamed, because changing a folder while readdir
    // walks it may or may not show the changed entries.
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (is_legacy_slot_name(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
      const std::string src = root + "/" + name;
      struct stat st;
      // lstat, so a symbolic link is passed over and only real files are moved.
      if (lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The default for every file not shown to be from OpenBIOS: one that can't be opened, has a
      // short or different header, or is met when openbios_sum is 0.
      const char *folder = "scph1001";
      if (FILE *f = std::fopen(src.c_str(), "rb")) {
        u8 h[12];
        if (std::fread(h, 1, sizeof h, f) == sizeof h) {
          // Reads the i-th little-endian 32-bit word. The top byte is widened to u32 first, since
          // shifting a byte of 0x80 or more by 24 would overflow an int.
          auto w = [&](int i) { return h[4 * i] | (h[4 * i + 1] << 8) | (h[4 * i + 2] << 16) | (u32(h[4 * i + 3]) << 24); };
          if (w(0) == BOOT_STATE_MAGIC && w(1) == BOOT_STATE_VERSION && openbios_sum != 0 && w(2) == openbios_sum)
            folder = "openbios";
        }
        std::fclose(f);
      }
      const std::string dst_dir = root + "/" + folder;
      ensure_dir(dst_dir);
      const std::string dst = dst_dir + "/" + name;
      // The check comes first because rename silently replaces an existing target. A slot already
      // in the BIOS folder wins and the old file stays in the root.
      if (file_exists(dst) || std::rename(src.c_str(), dst.c_str()) != 0) ++skipped;
      else ++moved;
    }
  }
  std::string marker = "vantrel-pst-bios-isolated-v1\nmoved=" + std::to_string(moved) + "\nskipped=" +
                       std::to_string(skipped) + "\n";
  psx_write_file_atomic((root + "/" + MIGRATION_MARKER).c_str(), reinterpret_cast<const u8 *>(marker.data()),
                        marker.size());
  if (moved || skipped)
    std::printf("vantrel: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                root.c_str());
}

// Builds the path of a slot's file with the given extension. With dir "/saves/openbios", entry
// 0x80010000, token "_disc2", slot 3 and "pst" it gives
// "/saves/openbios/state_80010000_disc2_slot03.pst". False when not configured, when the slot is
// out of range, or when the name doesn't fit; a cut name must not be used, as it would point at
// another file.
bool slot_file_name(int slot, const char *ext, char *buffer, std::size_t size) {
  if (!s_store.configured || !buffer || size == 0 || slot < 0 || slot >= SAVESTATE_SLOTS) return false;
  const char *sep = s_store.dir.empty() ? "" : "/";
  const int n = std::snprintf(buffer, size, "%s%sstate_%08X%s_slot%02d.%s", s_store.dir.c_str(), sep,
                              s_store.entry_pc, s_store.disc_token.c_str(), slot, ext);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// Reads a whole regular file of 1 to max bytes. The size is checked before the buffer is
// allocated, so an oversized file costs no memory, and an empty file counts as a failure. After a
// false return the contents of out mean nothing.
bool read_file(const char *path, std::size_t max, std::vector<u8> *out) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::size_t>(st.st_size) > max)
    return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  out->resize(static_cast<std::size_t>(st.st_size));
  const bool ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

}  // namespace

// Call it before savestate_configure, which looks at the token to decide whether to report files
// without one. Zero or a negative number clears the token. The limit of 15 fits "_disc" and the
// ten digits of the largest int.
void savestate_set_disc_scope(int disc_number) {
  s_store.disc_token = disc_number > 0 ? "_disc" + std::to_string(disc_number) : std::string();
  if (s_store.disc_token.size() > 15) s_store.disc_token.resize(15);
}

namespace {

// The state folder made, older slot files moved into their BIOS's folder and the marker written:
// folder calls all, made on the read road (core/file_reads.h) so that a folder that hangs never
// holds the start. Loads of a slot read after it (they share its target).
void prepare_folders(const std::string &root, const std::string &dir, u32 openbios_wordsum, bool per_bios,
                     bool per_disc) {
  // Goes before the scan below, so files just moved into the BIOS folder are counted too.
  if (per_bios) migrate_legacy(root, openbios_wordsum);
  ensure_dir(dir);
  psx_atomic_remove_stale(dir.c_str());
  if (!per_disc) return;
  int older = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::size_t n = std::strlen(e->d_name);
      // "state_" and ".pst" take 10 characters together. The length test also keeps n - 4 from
      // going below zero for short names.
      if (n >= 10 && std::strncmp(e->d_name, "state_", 6) == 0 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
          !std::strstr(e->d_name, "_disc"))
        ++older;
    }
    closedir(d);
  }
  if (older)
    std::printf("vantrel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                older, dir.c_str());
}

}  // namespace

// Fills s_store, then queues the folder work. An empty root still leaves the store configured: dir
// stays empty and slot files get bare names, relative to the working directory. The status and the
// log line are set only when there is a BIOS token.
void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum) {
  s_store.bios_checksum = bios_checksum;
  s_store.entry_pc = entry_pc;
  s_store.configured = 1;
  boot_state_prepare_buffers();
  s_store.root.clear();
  s_store.bios_token.clear();
  s_store.dir.clear();
  if (!root || !*root) return;
  std::string r = root;
  strip_trailing_separators(&r);
  const bool per_bios = bios_token && *bios_token;
  s_store.root = r;
  s_store.dir = r;
  if (per_bios) {
    s_store.bios_token = std::string(bios_token).substr(0, 31);
    s_store.openbios_wordsum = openbios_wordsum;
    s_store.dir = r + "/" + s_store.bios_token;
  }
  // Copies for the queued job, which runs later and must not read s_store while this thread may
  // change it.
  const std::string dir = s_store.dir;
  const bool per_disc = per_bios && !s_store.disc_token.empty();
  // dir must be set by now, since the target is built from it.
  psx_file_read_later(savestate_folder_target(), MIGRATION_MARKER,
                      [r, dir, openbios_wordsum, per_bios, per_disc](std::string *, int *) {
                        prepare_folders(r, dir, openbios_wordsum, per_bios, per_disc);
                        return true;
                      });
  if (!per_bios) return;
  savestate_set_status_detail("ready: %s", s_store.dir.c_str());
  savestate_diag("startup", -1, "root=\"%s\" bios_dir=\"%s\" bios_token=%s entry=0x%08X", s_store.root.c_str(),
                 s_store.dir.c_str(), s_store.bios_token.c_str(), entry_pc);
}

// The key under which folder reads are queued. The folder preparation and the panel refresh both
// use it.
std::string savestate_folder_target() { return s_store.dir + "/"; }

// Makes the folder that will hold the file at path. A bare name or a file directly under "/" needs
// none.
void savestate_make_folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) ensure_dir(path.substr(0, slash));
}

void savestate_reset_for_tests() {
  s_store = Storage{};
  s_view = View{};
}

int savestate_is_configured() { return s_store.configured; }
// This pointer and those of the two functions below point into s_store and may dangle after the
// next savestate_configure, so copy the text to keep it.
const char *savestate_dir() { return s_store.dir.c_str(); }
const char *savestate_root_dir() { return s_store.root.c_str(); }
const char *savestate_bios_token() { return s_store.bios_token.c_str(); }
u32 savestate_openbios_wordsum() { return s_store.openbios_wordsum; }
// Either pointer may be null when the caller wants only the other value.
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc) {
  if (bios_checksum) *bios_checksum = s_store.bios_checksum;
  if (entry_pc) *entry_pc = s_store.entry_pc;
}

int savestate_slot_path(int slot, char *buffer, std::size_t size) { return slot_file_name(slot, "pst", buffer, size); }
int savestate_thumb_path(int slot, char *buffer, std::size_t size) {
  return slot_file_name(slot, "thumb", buffer, size);
}

// A slot being saved counts as present before its file is there. After that the answer comes from
// the view or, when the worker isn't in use or the slot is out of range, straight from the folder,
// where an empty file counts as no save.
int savestate_slot_exists(int slot) {
  if (savestate_slot_saving(slot)) return 1;
  // The running program answers from what the worker last read of the folder: the game's thread
  // never waits on it. Not read yet, the load is tried, and its read says whether there is one.
  if (psx_write_worker_off_thread() && slot >= 0 && slot < SAVESTATE_SLOTS) {
    const SavestateSlotView &v = savestate_view(slot);
    return v.known ? v.present : 1;
  }
  char path[PATH_MAX];
  struct stat st;
  return savestate_slot_path(slot, path, sizeof path) && stat(path, &st) == 0 && st.st_size > 0;
}

// Sets seconds to 0 before anything can fail, so 0 goes with every failure return.
int savestate_slot_mtime(int slot, long long *seconds) {
  if (seconds) *seconds = 0;
  char path[PATH_MAX];
  struct stat st;
  if (!savestate_slot_path(slot, path, sizeof path) || stat(path, &st) != 0 || st.st_size <= 0) return 0;
  if (seconds) *seconds = static_cast<long long>(st.st_mtime);
  return 1;
}

// Hands the caller a malloc'd copy to release with free. On failure the outputs that were passed
// are null and 0. read_file refuses empty files, so malloc is not asked for zero bytes.
int savestate_read_slot(int slot, u8 **data, std::size_t *size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  char path[PATH_MAX];
  std::vector<u8> bytes;
  if (!data || !size || !savestate_slot_path(slot, path, sizeof path) ||
      !read_file(path, SAVESTATE_SLOT_MAX_BYTES, &bytes))
    return 0;
  u8 *copy = static_cast<u8 *>(std::malloc(bytes.size()));
  if (!copy) return 0;
  std::memcpy(copy, bytes.data(), bytes.size());
  *data = copy;
  *size = bytes.size();
  return 1;
}

// Replaces a slot with bytes from outside. The path, the data and the container are checked in
// turn before the disk is touched, so a refused container leaves the old slot as it was.
int savestate_write_slot(int slot, const u8 *data, std::size_t size) {
  char path[PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 psx_shown_text(s_store.dir).c_str(), s_store.configured);
    return 0;
  }
  if (!data || size == 0) return 0;
  // A container made elsewhere is checked completely before it may replace a slot.
  char reason[256];
  if (!boot_state_validate_buffer(data, size, s_store.bios_checksum, s_store.entry_pc, reason, sizeof reason)) {
    std::fprintf(stderr, "savestate: write_slot('%s') refused: %s\n", psx_shown_text(path).c_str(), reason);
    return 0;
  }
  // The queued folder preparation may not have run yet, so the folder is made here if needed.
  if (!s_store.dir.empty()) ensure_dir(s_store.dir);
  if (!psx_write_file_atomic(path, data, size)) {
    std::fprintf(stderr, "savestate: write_slot fwrite('%s') 0/%zu failed: %s\n", psx_shown_text(path).c_str(), size,
                 std::strerror(errno));
    return 0;
  }
  return 1;
}

// Reads the whole slot file and has it checked against the configured BIOS checksum and entry
// address. Reason is emptied first, so no old text is left in it; "not_configured" and "missing"
// are set here, other reasons come from the check.
int savestate_slot_compatible(int slot, char *reason, std::size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  // Returns 0 so that each refusal can set its reason and return in one statement.
  auto say = [&](const char *t) {
    if (reason && reason_size) std::snprintf(reason, reason_size, "%s", t);
    return 0;
  };
  if (!s_store.configured) return say("not_configured");
  char path[PATH_MAX];
  std::vector<u8> bytes;
  if (!savestate_slot_path(slot, path, sizeof path) || !read_file(path, SAVESTATE_SLOT_MAX_BYTES, &bytes))
    return say("missing");
  return boot_state_check_buffer(bytes.data(), bytes.size(), s_store.bios_checksum, s_store.entry_pc, reason,
                                 reason_size);
}

void savestate_make_thumb(u32 *pixels, int disabled_zero) {
  // The picture is read from the CPU copy of VRAM. A hardware renderer draws into its own and
  // refreshes the copy only when VRAM is read through it, so one read brings it up to date.
  (void)gr_vram_read(0, 0);
  gpu_display_info d{};
  gpu_get_display_info(&d);
  // Falls back to 320x240 when the display reports no size, so the scaling still has a source
  // area.
  const u32 w = d.width > 0 ? static_cast<u32>(d.width) : 320;
  const u32 h = d.height > 0 ? static_cast<u32>(d.height) : 240;
  for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
    for (int x = 0; x < SAVESTATE_THUMB_W; ++x) {
      u32 px;
      if (d.disabled) px = disabled_zero ? 0u : 0xFF000000u;
      else px = gpu_display_pixel_argb(&d, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) | 0xFF000000u;
      pixels[y * SAVESTATE_THUMB_W + x] = px;
    }
}

// Builds the thumbnail file in memory: three words for magic, width and height, then one word per
// pixel row by row, all little-endian whatever the host. savestate_thumb_pixels reads the same
// layout, so the two must change together.
void savestate_thumb_bytes(std::vector<u8> *bytes) {
  constexpr std::size_t N = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
  std::vector<u32> px(N);
  savestate_make_thumb(px.data(), 0);
  bytes->assign(12 + 4 * N, 0);
  auto put = [&](std::size_t off, u32 v) {
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) (*bytes)[off + i] = static_cast<u8>(v >> (8 * i));
  };
  put(0, SAVESTATE_THUMB_MAGIC);
  put(4, SAVESTATE_THUMB_W);
  put(8, SAVESTATE_THUMB_H);
  for (std::size_t i = 0; i < N; ++i) put(12 + 4 * i, px[i]);
}

int savestate_capture_thumb(int slot, std::string *error) {
  char path[PATH_MAX];
  if (!savestate_thumb_path(slot, path, sizeof path)) {
    if (error) *error = "no folder for the slot's picture";
    // No system call failed on this path, so an errno left from earlier must not be reported as
    // the cause.
    errno = 0;
    return 0;
  }
  std::vector<u8> bytes;
  savestate_thumb_bytes(&bytes);
  return psx_write_file_atomic(path, bytes.data(), bytes.size(), error);
}

// Records what is at path in one of three ways: nothing there, a picture read with its times, or
// something present that could not be read. The last is marked unread so that putting back leaves
// it alone instead of deleting it.
void savestate_picture_keep(const char *path, SavestateKeptPicture *kept) {
  *kept = SavestateKeptPicture{};
  kept->known = true;
  struct stat st;
  // lstat, so a symbolic link is not followed; it fails the regular-file test and ends up as
  // unread.
  if (lstat(path, &st) != 0) return;
  kept->present = S_ISREG(st.st_mode) && read_file(path, 12 + 4 * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, &kept->bytes);
  kept->unread = !kept->present;
  kept->times[0] = st.st_atim;
  kept->times[1] = st.st_mtim;
}

// Restores what savestate_picture_keep recorded. If there was no picture then, the one there now
// is removed.
void savestate_picture_put_back(const char *path, const SavestateKeptPicture &kept) {
  if (!kept.known || kept.unread) return;
  if (!kept.present) {
    ::unlink(path);
    return;
  }
  // The old time too: a picture newer than its slot is taken for one of a save that never ended.
  PsxAtomicFile f;
  if (!psx_atomic_begin(path, &f)) return;
  // The times are set after the bytes, because writing changes the modification time, and before
  // the commit, so the file appears under its name with the old time already on it.
  if (!psx_atomic_write(&f, kept.bytes.data(), kept.bytes.size()) || ::futimens(f.fd, kept.times) != 0) {
    psx_atomic_discard(&f);
    return;
  }
  psx_atomic_commit(&f);
}

namespace {

// The picture a save in progress may have to put back.
int s_kept_slot = -1;
// Holds one slot's picture at a time; keeping another slot's replaces it.
SavestateKeptPicture s_kept;

}  // namespace

// Must run before the save writes its new thumbnail, or the new one would be kept as the old. If
// no path can be made, known stays false and putting back does nothing.
void savestate_thumb_keep(int slot) {
  s_kept_slot = slot;
  s_kept = SavestateKeptPicture{};
  char path[PATH_MAX];
  if (savestate_thumb_path(slot, path, sizeof path)) savestate_picture_keep(path, &s_kept);
}

void savestate_thumb_put_back(int slot) {
  char path[PATH_MAX];
  // A picture kept for another slot must not be written over this one.
  if (s_kept_slot != slot || !savestate_thumb_path(slot, path, sizeof path)) return;
  savestate_picture_put_back(path, s_kept);
}

namespace {

// The picture at path, when it is the slot's at slot_path (see below).
bool read_thumb_at(const char *path, const char *slot_path, u32 *pixels) {
  std::vector<u8> bytes;
  constexpr std::size_t N = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
  if (!read_file(path, 12 + 4 * N, &bytes) || bytes.size() != 12 + 4 * N) return false;
  // A picture is a slot's only beside it. A save writes its thumbnail before its slot: a
  // thumbnail newer than the slot was taken by a save that never replaced the slot, and shows
  // another moment.
  struct stat thumb_st, slot_st;
  // Seconds are compared first, nanoseconds only when they are equal. A slot at 100.5 s rejects a
  // thumbnail at 100.7 s; equal times are accepted. A missing or empty slot has no picture.
  if (stat(slot_path, &slot_st) != 0 || slot_st.st_size <= 0 || stat(path, &thumb_st) != 0 ||
      (thumb_st.st_mtim.tv_sec > slot_st.st_mtim.tv_sec ||
       (thumb_st.st_mtim.tv_sec == slot_st.st_mtim.tv_sec && thumb_st.st_mtim.tv_nsec > slot_st.st_mtim.tv_nsec)))
    return false;
  return savestate_thumb_pixels(bytes, pixels);
}

}  // namespace

// Checks the exact size and the three header words before writing to pixels, so a refused picture
// leaves them untouched. The caller provides room for SAVESTATE_THUMB_W * SAVESTATE_THUMB_H
// pixels.
int savestate_thumb_pixels(const std::vector<u8> &bytes, u32 *pixels) {
  constexpr std::size_t N = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
  if (bytes.size() != 12 + 4 * N) return 0;
  auto get = [&](std::size_t off) {
    return bytes[off] | (bytes[off + 1] << 8) | (bytes[off + 2] << 16) | (u32(bytes[off + 3]) << 24);
  };
  if (get(0) != SAVESTATE_THUMB_MAGIC || get(4) != SAVESTATE_THUMB_W || get(8) != SAVESTATE_THUMB_H) return 0;
  for (std::size_t i = 0; i < N; ++i) pixels[i] = get(12 + 4 * i);
  return 1;
}

int savestate_read_thumb(int slot, u32 *pixels, int width, int height) {
  // The caller's size must match exactly, since nothing is scaled here and a smaller buffer would
  // be overrun.
  if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H) return 0;
  char path[PATH_MAX], slot_path[PATH_MAX];
  if (!savestate_thumb_path(slot, path, sizeof path) || !savestate_slot_path(slot, slot_path, sizeof slot_path))
    return 0;
  return read_thumb_at(path, slot_path, pixels) ? 1 : 0;
}

// Returns a reference into the live table, so a later refresh or save changes what it shows. A
// slot out of range gets an entry that nothing ever fills.
const SavestateSlotView &savestate_view(int slot) {
  static const SavestateSlotView none;
  return slot >= 0 && slot < SAVESTATE_SLOTS ? s_view.slots[slot] : none;
}

unsigned savestate_view_generation() { return s_view.generation; }

// Starts one background read of every slot and publishes all results together when it ends.
// Requests made meanwhile are merged into a single further read.
void savestate_view_refresh() {
  if (!s_store.configured) return;
  if (s_view.reading) {
    s_view.again = true;
    return;
  }
  struct Paths {
    std::string slot, thumb;
  };
  // Paths are worked out here because the job must not read s_store. A slot whose path can't be
  // built keeps empty strings and is later shown as absent.
  auto paths = std::make_shared<std::vector<Paths>>(SAVESTATE_SLOTS);
  for (int slot = 0; slot < SAVESTATE_SLOTS; ++slot) {
    char a[PATH_MAX], b[PATH_MAX];
    if (savestate_slot_path(slot, a, sizeof a) && savestate_thumb_path(slot, b, sizeof b)) (*paths)[slot] = {a, b};
  }
  // Shared by the two callbacks: the job fills it, and the completion moves it into s_view. The
  // job itself never touches s_view.
  auto read = std::make_shared<std::vector<SavestateSlotView>>(SAVESTATE_SLOTS);
  s_view.reading = true;
  s_view.again = false;
  psx_file_read_later(
      savestate_folder_target(), "the slots' pictures",
      [paths, read](std::string *, int *) {
        for (int slot = 0; slot < SAVESTATE_SLOTS; ++slot) {
          const Paths &p = (*paths)[slot];
          SavestateSlotView &v = (*read)[slot];
          // Set for absent slots too: it means the folder was asked, not that a save was found.
          v.known = true;
          struct stat st;
          v.present = !p.slot.empty() && stat(p.slot.c_str(), &st) == 0 && st.st_size > 0;
          if (!v.present) continue;
          v.mtime = static_cast<long long>(st.st_mtime);
          v.pixels.resize(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
          v.picture = read_thumb_at(p.thumb.c_str(), p.slot.c_str(), v.pixels.data());
          // Pixels are kept only with a valid picture, so an empty vector goes with picture being
          // false.
          if (!v.picture) v.pixels.clear();
        }
        return true;
      },
      [read](const PsxWriteOutcome &) {
        for (int slot = 0; slot < SAVESTATE_SLOTS; ++slot) s_view.slots[slot] = std::move((*read)[slot]);
        // Lets a caller notice new contents by comparing numbers instead of the slots themselves.
        ++s_view.generation;
        s_view.reading = false;
        // reading has to be cleared before this call, or the refresh would only set again and
        // return.
        if (s_view.again) savestate_view_refresh();
      });
}

// Updates one entry from a finished save without reading the folder. The time is the present
// clock, standing in for the file's own until the next refresh, and a picture of the wrong size or
// header leaves the slot without one.
void savestate_view_note_saved(int slot, const std::vector<u8> &picture) {
  if (slot < 0 || slot >= SAVESTATE_SLOTS) return;
  SavestateSlotView &v = s_view.slots[slot];
  v.known = v.present = true;
  v.mtime = static_cast<long long>(std::time(nullptr));
  v.pixels.resize(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  v.picture = savestate_thumb_pixels(picture, v.pixels.data()) != 0;
  if (!v.picture) v.pixels.clear();
  ++s_view.generation;
}

void savestate_set_status_detail(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s_store.status, sizeof s_store.status, format, ap);
  va_end(ap);
}

const char *savestate_last_status_detail() { return s_store.status; }

// Sends one event to stderr and, when a root folder is set, to the log in that folder. Details
// beyond 511 bytes are cut.
void savestate_diag(const char *event, int slot, const char *format, ...) {
  char details[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(details, sizeof details, format, ap);
  va_end(ap);
  // The details name the state folder and slot files, whose names come from the user's disk.
  std::fprintf(stderr, "writable-state: event=%s slot=%d %s\n", event, slot, psx_shown_text(details).c_str());
  // Without a root folder there is no place for the log, so the event goes to stderr alone.
  if (s_store.root.empty()) return;
  char line[704];  // the details are at most 511 bytes
  std::snprintf(line, sizeof line, "epoch=%lld event=%s slot=%d %s\n", static_cast<long long>(std::time(nullptr)), event,
                slot, details);
  // Written by the log's writer: the game's thread never waits on the folder for a line.
  psx_log_line(s_store.root + "/writable-state.log", line);
}
