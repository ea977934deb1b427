#pragma once
// Save-state slots: storage (files, thumbnails, the event log, the status line) and the requests
// that the emulation thread carries out at its next safe point.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "state/core_polls.h"
#include "state/savestate_config.h"

constexpr int SAVESTATE_SLOTS = 12;
constexpr int SAVESTATE_THUMB_W = 128;
constexpr int SAVESTATE_THUMB_H = 96;
constexpr u32 SAVESTATE_THUMB_MAGIC = 0x48545350u;  // "PSTH" in file order
constexpr std::size_t SAVESTATE_SLOT_MAX_BYTES = 8u * 1024 * 1024;

// Storage.
const char *savestate_dir();
const char *savestate_root_dir();
const char *savestate_bios_token();
u32 savestate_openbios_wordsum();
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc);
int savestate_is_configured();
int savestate_slot_path(int slot, char *buffer, std::size_t size);
int savestate_thumb_path(int slot, char *buffer, std::size_t size);
// The state folder's set-up and the reads of its slots are the write worker's under this target,
// so that a read never comes before the folder is made (core/write_worker.h).
std::string savestate_folder_target();
// Makes the folder a slot file goes in (on the worker's thread, before a write).
void savestate_make_folder_of(const std::string &path);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, long long *seconds);
int savestate_read_slot(int slot, u8 **data, std::size_t *size);
int savestate_write_slot(int slot, const u8 *data, std::size_t size);
int savestate_slot_compatible(int slot, char *reason, std::size_t reason_size);
// Writes the slot's picture of the current display, whole or not at all; 0 with the reason in
// *error (and errno kept) when it could not be written.
int savestate_capture_thumb(int slot, std::string *error = nullptr);
// A save writes the slot's picture before the slot, so that a slot never appears without its own
// picture. The first call keeps the picture the disk holds now; the second, for a save whose slot
// was then not written, puts that picture back with its time (or removes the new one when the
// slot had none), so that slot and picture fail together.
void savestate_thumb_keep(int slot);
void savestate_thumb_put_back(int slot);
// The same for a save written off the game's thread, by the picture's path: each save keeps its
// own, so that saves of two slots under way at once never put back each other's picture.
struct SavestateKeptPicture {
  bool known = false;    // keep was called
  bool present = false;  // the slot had a picture, read whole
  bool unread = false;   // it had one that could not be read: it is left alone
  std::vector<u8> bytes;
  timespec times[2]{};
};
void savestate_picture_keep(const char *path, SavestateKeptPicture *kept);
void savestate_picture_put_back(const char *path, const SavestateKeptPicture &kept);
// The slot picture's bytes of the current display, as its file holds them.
void savestate_thumb_bytes(std::vector<u8> *bytes);
int savestate_read_thumb(int slot, u32 *pixels, int width, int height);
// A picture file's bytes as pixels; 0 when they are no slot picture.
int savestate_thumb_pixels(const std::vector<u8> &bytes, u32 *pixels);
// What the save-state panel shows of each slot, as the worker last read the folder off the game's
// thread (a refresh asks for another read; the generation moves on when one has been told).
struct SavestateSlotView {
  bool known = false;    // read at least once
  bool present = false;  // the slot has a file
  bool picture = false;  // and its own picture, in pixels
  long long mtime = 0;
  std::vector<u32> pixels;
};
void savestate_view_refresh();
unsigned savestate_view_generation();
const SavestateSlotView &savestate_view(int slot);
// A save of the slot was written, with this picture's bytes.
void savestate_view_note_saved(int slot, const std::vector<u8> &picture);
// The 128 x 96 picture of the current display (alpha forced to 0xFF; zeros when disabled_zero
// and the display is off, opaque black otherwise).
void savestate_make_thumb(u32 *pixels, int disabled_zero);
void savestate_set_status_detail(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *savestate_last_status_detail();
void savestate_diag(const char *event, int slot, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Forgets the configuration (tests and a restart of the game).
void savestate_reset_for_tests();

// Requests.
int savestate_request_save(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const u8 *data, std::size_t size);
// Whether a save of the slot is still being written (its machine and picture kept in memory: a
// load of the slot takes them from there), and that picture as its file will hold it.
int savestate_slot_saving(int slot);
const std::vector<u8> *savestate_slot_saving_picture(int slot);
// Waits, at most until deadline, until the file bytes of every save taken so far are made and told
// to the stop (making them takes the processor a moment, and cannot hang). True when none is left.
bool savestate_wait_slot_bytes_until(std::chrono::steady_clock::time_point deadline);
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
u32 savestate_last_save_pc();
// The saves and loads the poll has finished, successes and failures alike: a reader that keeps
// the count can tell whether one was carried out since, even one asked for and done between two
// of its own looks at `savestate_pending`.
u32 savestate_finished_count();
int savestate_status_json(char *buffer, std::size_t size);

struct SavestateAdmission {
  u32 hle_scheduler;
  u32 boundary_active;
  u32 flat_candidate;
  u32 guest_context_safe;
  u32 irq_site_safe;
  u32 resume_dispatchable;
  u32 hint_pc;
  u32 resolved_pc;
  u32 cpu_pc;
};
int savestate_admission_decide(const SavestateAdmission *a);
const char *savestate_admission_reason(const SavestateAdmission *a);
int savestate_admission_pc_matches_cpu(u32 resolved, u32 cpu_pc);
int savestate_flat_context_ok(u32 pc, u32 sp);
// The resume PC a snapshot taken now would use (shared with rewind); 0 when none is usable.
u32 savestate_resolve_resume_pc(const PsxCpuContext *ctx, u32 hint);

// What the front end is told (the host fills these at start-up; null hooks are skipped).
struct SavestateFrontendHooks {
  void (*notify)(int op, int slot, int ok);
  void (*loaded)();
  void (*rb_snap_loaded)();
  // A short on-screen notice (text, milliseconds).
  void (*notice)(const char *text, int duration_ms);
};
void savestate_set_frontend_hooks(const SavestateFrontendHooks *hooks);
const SavestateFrontendHooks *savestate_frontend_hooks();
