// Memory-card image files: load, create, write back, summaries and raw views.
//
// A card file holds a player's saves, so it is never written in place: the image goes to a
// temporary file in the same folder, is flushed to disk, and is renamed over the card. A crash
// or a full disk at any moment leaves either the old card or the new one, never a torn one.
//
// Writing the whole card and waiting for the disk takes milliseconds, and a one-block save is
// dozens of sector writes: the emulation thread only marks the card dirty, and a writer thread
// writes the newest image whenever it is free, so a burst of sector writes costs one or two
// file writes and no frames. memcard_flush() hands the write to that thread too and waits for it,
// for a bounded time (the stop's deadline during the stop): a card folder that hangs (a network or
// USB folder gone away) holds only its own card's writes (devices/memcard_writer.h), never the
// other card's or the stop.
#include "devices/memcard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/log_lines.h"
#include "core/sha256.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
#include "core/state_lock.h"
#include "core/stop_deadline.h"
#include "devices/memcard_writer.h"

struct MemcardImage {
  u8 image[MEMCARD_IMAGE_BYTES];
  char *path;  // null when the port has no file
  u32 present;
  // Every change of the image (or of where it belongs) counts one; the card is saved only while
  // the count of the newest image known to be in the file equals it. A write in progress leaves
  // both as they are, so that nobody reads a card as saved before its write has succeeded.
  u64 changes;
  u64 changes_in_file;
  u32 writing;            // a write of this card is under way
  u32 failing;            // the last write to the file failed; the image is only in memory
  u32 write_protected;    // the file may not be written: the game's writes are refused
  u32 creating;           // a blank card whose file the writer creates: its first write is under way
  int create_err;         // why its creation failed (errno), 0 when it did not
  u32 protect_told;       // the player was told about the write protection
  std::string last_error;  // why the last write failed
  std::string protect_reason;
};

static MemcardImage cards[2];
// The folder the cards were set up from, whose log has the start's card lines.
static std::string &s_card_dir = *new std::string;

// The images and their flags, held only for copies; taken by the writer thread inside its write
// (devices/memcard_writer.h holds the lock order). Never destroyed: the detached writer thread
// may still take it while the process exits.
static std::mutex &s_state_mtx = *new std::mutex;
static u32 s_file_writes;  // card files written since start (diagnostics)
// Messages for the player's screen, taken by the host frame on the emulation thread.
static std::vector<std::string> &s_notices = *new std::vector<std::string>;

// How long a flush outside the stop waits for the card to reach its file; the stop's flushes wait
// until the stop's deadline instead.
constexpr int kFlushWaitSeconds = kPsxSaveWaitSeconds;

static bool valid_port(int port) { return port == 0 || port == 1; }

// A card whose creation failed before the game saved to it is taken out by the writer thread while
// the game runs, as a card pulled from the console is.
static bool present(const MemcardImage &c) { return __atomic_load_n(&c.present, __ATOMIC_ACQUIRE) != 0; }

// The card holds changes its file does not have and that this program may write.
static bool unsaved(const MemcardImage &c) {
  return c.changes != c.changes_in_file && c.path && *c.path && !c.write_protected;
}
static bool empty(const char *s) { return !s || !*s; }

static void set_path(MemcardImage &c, const char *path) {
  std::free(c.path);
  c.path = empty(path) ? nullptr : strdup(path);
}

// "%s/card%d.mcd"; a folder given with trailing slashes gets no second one.
static char *default_card_path(const char *dir, int port) {
  size_t len = std::strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  const size_t n = len + 16;
  char *p = static_cast<char *>(std::malloc(n));
  if (p) std::snprintf(p, n, "%.*s%scard%d.mcd", static_cast<int>(len), dir, (len == 1 && dir[0] == '/') ? "" : "/", port + 1);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Formatting.

static u8 frame_checksum(const u8 *frame) {
  u8 c = 0;
  for (u32 i = 0; i < MEMCARD_SECTOR_BYTES - 1; ++i) c ^= frame[i];
  return c;
}

void memcard_format_image(u8 *image) {
  std::memset(image, 0xFF, MEMCARD_IMAGE_BYTES);
  std::memset(image, 0, 64 * MEMCARD_SECTOR_BYTES);
  auto frame = [image](int n) { return image + n * MEMCARD_SECTOR_BYTES; };
  frame(0)[0] = 'M';
  frame(0)[1] = 'C';
  for (int n = 1; n <= 15; ++n) {
    // A free directory entry with no next block.
    frame(n)[0] = 0xA0;
    frame(n)[8] = 0xFF;
    frame(n)[9] = 0xFF;
  }
  for (int n = 16; n <= 35; ++n) {
    // Unused broken-sector list entries.
    std::memset(frame(n), 0xFF, 4);
    frame(n)[8] = 0xFF;
    frame(n)[9] = 0xFF;
  }
  for (int n = 0; n <= 35; ++n) frame(n)[127] = frame_checksum(frame(n));
  std::memcpy(frame(63), frame(0), MEMCARD_SECTOR_BYTES);
}

// A directory frame's block is in use when the high nibble of its first byte is 5.
static int count_used_blocks(const u8 *image, u8 *used_out) {
  int used = 0;
  for (int n = 1; n <= MEMCARD_DATA_BLOCKS; ++n) {
    const bool u = (image[n * MEMCARD_SECTOR_BYTES] & 0xF0) == 0x50;
    if (used_out) used_out[n - 1] = u ? 1 : 0;
    used += u ? 1 : 0;
  }
  return used;
}

// ---------------------------------------------------------------------------------------------
// Safe writes.

// Writes the image through a temporary file beside the card and a rename (a card that is a
// symbolic link is replaced where it really lives). Returns 0 or an errno value.
static int write_image_file(const char *card_path, const u8 *image) {
  if (empty(card_path)) return EINVAL;
  return psx_write_file_atomic(card_path, image, MEMCARD_IMAGE_BYTES) ? 0 : (errno ? errno : EIO);
}

static void post_notice(std::string text) {
  if (s_notices.size() < 16) s_notices.push_back(std::move(text));
}

static void make_card_dir(const char *dir, std::string *told = nullptr);
static std::string outcome_line(int port, const char *outcome, size_t bytes);
static void say_out(const std::string &text);
static void write_ended(int port, bool ok, int err, const std::string &why, u64 carried, const std::string &path,
                        bool retry, std::string *out, std::string *told);

// The card's folder was there at start (the program made it when missing): one removed while the
// game runs is made again, so that the save goes where the player keeps the cards instead of
// being lost at exit. write_err is the failed write's errno: a folder found there again after a
// write that missed it was made again meanwhile by the program's other writer there (the state
// folder's set-up, which runs beside the game). True when the folder is there again and the
// write is worth trying once more; *told gets the line for standard error.
static bool remake_removed_card_dir(int port, const std::string &card_path, int write_err, std::string *told) {
  const std::size_t slash = card_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string dir = card_path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // A card that is a link misses the folder it points into, which is not this one.
    struct stat card {};
    if (write_err != ENOENT || !S_ISDIR(st.st_mode) || (::lstat(card_path.c_str(), &card) == 0 && S_ISLNK(card.st_mode)))
      return false;
  } else if (errno != ENOENT) {
    return false;
  } else {
    make_card_dir(dir.c_str(), told);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  // The claim went with the old folder: another copy started now must find the new one held.
  psx_state_reclaim_folder(dir.c_str());
  *told += "vantrel: the memory card folder " + psx_shown_text(dir) +
           " was removed while the game ran: made it again for memory card " + std::to_string(port + 1) + "\n";
  std::lock_guard<std::mutex> lock(s_state_mtx);
  post_notice("Memory card folder was removed: made it again");
  return true;
}

// Prints what a card write has to say once no card lock is held: standard error may be a pipe
// that nobody reads, and a thread waiting there must not hold up the game's saves or the stop's
// flush of the cards.
static void tell(const std::string &text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The creation of a blank card failed (its folder full, read-only or gone). A card the game has
// not saved to is taken out, as if it had never been there, and the game runs without it, as it
// would have had the start waited for the write; one the game has saved to meanwhile is kept in
// memory and tried again, as any card whose write failed. One notice names both cards when the
// other's failure is still waiting to be shown. The caller holds s_state_mtx.
static void creation_failed(int port, int err, const std::string &why, std::string *out, std::string *told) {
  MemcardImage &c = cards[port];
  c.creating = 0;
  c.create_err = err;
  *told += "vantrel: card slot=" + std::to_string(port + 1) + " path=\"" + psx_shown_text(c.path ? c.path : "") +
           "\" cannot be created: " + std::strerror(err) + "\n";
  if (c.changes > 1) {
    c.failing = 1;
    c.last_error = why;
    *out = outcome_line(port, "create_failed", 0);
    *told += "vantrel: memory card " + std::to_string(port + 1) + " NOT created: " + psx_shown_text(why) +
             " (the game saved to it meanwhile: the card is kept in memory and written as soon as it can be; quitting "
             "now loses the save)\n";
    post_notice("Memory card " + std::to_string(port + 1) + " NOT created: " + std::strerror(err) +
                " (kept in memory; quitting now loses its saves)");
    return;
  }
  __atomic_store_n(&c.present, 0u, __ATOMIC_RELEASE);
  c.changes_in_file = c.changes;
  *out = outcome_line(port, "create_failed", 0);
  const int other = 1 - port;
  const std::string alone = "Memory card " + std::to_string(other + 1) + " NOT created: ";
  const std::string without = " (the game runs without it)";
  for (std::string &notice : s_notices) {
    const bool others = cards[other].create_err && notice.rfind(alone, 0) == 0 && notice.size() >= without.size() &&
                        notice.compare(notice.size() - without.size(), without.size(), without) == 0;
    if (!others) continue;
    std::string causes = std::strerror(cards[0].create_err);
    if (cards[1].create_err != cards[0].create_err) causes += std::string(", ") + std::strerror(cards[1].create_err);
    notice = "Memory cards 1 and 2 NOT created: " + causes + " (the game runs without them)";
    return;
  }
  post_notice("Memory card " + std::to_string(port + 1) + " NOT created: " + std::strerror(err) + without);
}

// Writes a card's image to its file; the card stays unsaved until a write of its newest image
// succeeds. A failure after a new save by the game is reported on stderr and on screen every time;
// a retry that fails for the same reason again is not repeated. The caller (the writer thread)
// prints *told once it has let go of it; the image is copied under s_state_mtx so the emulation
// thread can keep writing. A blank card's first write creates its file, and says so on standard
// output as the start says of the cards it found.
static void write_card(int port, bool retry, std::string *told) {
  MemcardImage &c = cards[port];
  std::vector<u8> snapshot;
  std::string path;
  u64 carried = 0;
  {
    std::lock_guard<std::mutex> lock(s_state_mtx);
    if (!unsaved(c)) return;
    snapshot.assign(c.image, c.image + MEMCARD_IMAGE_BYTES);
    path = c.path;
    carried = c.changes;
    c.writing = 1;
  }
  std::string why;
  bool ok = psx_write_file_atomic(path.c_str(), snapshot.data(), MEMCARD_IMAGE_BYTES, &why);
  int err = ok ? 0 : (errno ? errno : EIO);
  if (!ok && remake_removed_card_dir(port, path, err, told)) {
    ok = psx_write_file_atomic(path.c_str(), snapshot.data(), MEMCARD_IMAGE_BYTES, &why);
    err = ok ? 0 : (errno ? errno : EIO);
  }
  std::string out;
  write_ended(port, ok, err, why, carried, path, retry, &out, told);
  say_out(out);
}

// What a card write's end does to the card's state; the line for standard output goes to *out.
static void write_ended(int port, bool ok, int err, const std::string &why, u64 carried, const std::string &path,
                        bool retry, std::string *out, std::string *told) {
  MemcardImage &c = cards[port];
  std::lock_guard<std::mutex> lock(s_state_mtx);
  c.writing = 0;
  if (ok) {
    ++s_file_writes;
    // A path changed while the write ran counted a change: the file written is the old one.
    if (carried > c.changes_in_file) c.changes_in_file = carried;
    if (c.creating) {
      c.creating = 0;
      *out = outcome_line(port, "created_blank", MEMCARD_IMAGE_BYTES);
    }
    if (c.failing) {
      c.failing = 0;
      c.last_error.clear();
      *told += "vantrel: memory card " + std::to_string(port + 1) + " saved to " + psx_shown_text(path) +
               " (the saves that failed before are on disk now)\n";
      post_notice("Memory card " + std::to_string(port + 1) + " saved");
    }
    return;
  }
  if (c.creating) return creation_failed(port, err, why, out, told);
  const bool same = c.failing && c.last_error == why;
  c.failing = 1;
  c.last_error = why;
  if (retry && same) return;
  *told += "vantrel: memory card " + std::to_string(port + 1) + " NOT saved: " + psx_shown_text(why) +
           " (the card is kept in memory and written as soon as it can be; quitting now loses the save)\n";
  const std::size_t colon = why.rfind(": ");
  post_notice("Memory card " + std::to_string(port + 1) + " NOT saved: " +
              psx_shown_text(colon == std::string::npos ? why : why.substr(colon + 2)));
}

static void writer_write(int port, bool report_repeat, std::string *told) { write_card(port, !report_repeat, told); }

static bool writer_retry_due(int port) {
  std::lock_guard<std::mutex> lock(s_state_mtx);
  return cards[port].failing && unsaved(cards[port]);
}

static std::string writer_target(int port) {
  std::lock_guard<std::mutex> lock(s_state_mtx);
  return cards[port].path ? cards[port].path : "";
}

static const MemcardWriterOps kWriterOps = {writer_write, writer_retry_due, writer_target};

// ---------------------------------------------------------------------------------------------
// Setting up the ports.

// Printed at once, or added to *told when the caller holds a card lock.
static void report_unusable_dir(const char *dir, int err, std::string *told) {
  const std::string line =
      std::string("vantrel: memory-card folder \"") + psx_shown_text(dir) + "\" cannot be used: " + std::strerror(err) + "\n";
  if (told) *told += line;
  else tell(line);
}

// Creates the folder and every missing parent, each with mode 0755. Only "/" parts a path: a
// backslash is a letter of a name here, and a folder named with one is made as named.
static void make_card_dir(const char *dir, std::string *told) {
  char *p = strdup(dir);
  if (!p) return;
  size_t len = std::strlen(p);
  while (len > 1 && p[len - 1] == '/') p[--len] = '\0';
  for (size_t i = 1; i < len; ++i) {
    if (p[i] != '/') continue;
    p[i] = '\0';
    ::mkdir(p, 0755);
    p[i] = '/';
  }
  if (::mkdir(p, 0755) != 0 && errno != EEXIST) {
    report_unusable_dir(dir, errno, told);
  } else {
    struct stat st;
    if (::stat(p, &st) != 0) report_unusable_dir(dir, errno, told);
    else if (!S_ISDIR(st.st_mode)) report_unusable_dir(dir, ENOTDIR, told);
  }
  std::free(p);
}

// The port's start-up line for standard output; its twin goes to the card folder's log, by the log's
// writer (whole lines only), so that nobody waits on the folder for it. The caller holds the card
// lock, or sets the cards up.
static std::string outcome_line(int port, const char *outcome, size_t bytes) {
  const MemcardImage &c = cards[port];
  const u8 *img = c.image;
  const int occupied = (present(c) && img[0] == 'M' && img[1] == 'C') ? count_used_blocks(img, nullptr) : 0;
  const char *path = c.path ? c.path : "";
  char tail[160];
  std::snprintf(tail, sizeof tail, "\" bytes=%zu outcome=%s magic=%02X%02X occupied_blocks=%d\n", bytes, outcome, img[0],
                img[1], occupied);
  const std::string shown_path = psx_shown_text(path);
  const std::string line = "vantrel: card slot=" + std::to_string(port + 1) + " path=\"" + shown_path + tail;
  if (!s_card_dir.empty()) {
    const std::string &dir = s_card_dir;
    const std::string log_path = dir + (dir.back() == '/' ? "" : "/") + "writable-state.log";
    psx_log_line(log_path, "epoch=" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                               " event=card_startup slot=" + std::to_string(port) + " path=\"" + shown_path + tail);
  }
  return line;
}

static void say_out(const std::string &text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

static void report_outcome(int port, const char *outcome, size_t bytes) { say_out(outcome_line(port, outcome, bytes)); }

// A writer killed between creating its temporary file and renaming it leaves that file beside the
// card; the next start removes it.
static void remove_stale_temporaries(const char *card_path) {
  const char *slash = std::strrchr(card_path, '/');
  const std::string dir = slash ? std::string(card_path, size_t(slash - card_path) + (slash == card_path ? 1 : 0)) : ".";
  psx_atomic_remove_stale(dir.c_str());
}

// A card file the user made read-only (no write permission bits) is a write-protected card, and so
// is one whose folder another running copy of the program holds: rewriting it would undo the
// user's choice or the other copy's saves. Empty when the card may be written.
static std::string write_protection(const std::string &path) {
  struct stat st {};
  std::string why;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return "the file is read-only";
  if (psx_state_path_held_elsewhere(path.c_str(), &why)) return why.empty() ? "another running copy of the program is using its folder" : why;
  return "";
}

// Claims the card's folder for this run (see core/state_lock.h); the line to say when another copy
// holds it.
static std::string claim_card_folder(const std::string &card_path) {
  const std::size_t slash = card_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : card_path.substr(0, slash == 0 ? 1 : slash);
  std::string holder;
  if (psx_state_claim_folder(dir.c_str(), &holder)) return "";
  return "vantrel: another running copy of the program" + (holder.empty() ? "" : " (" + psx_shown_text(holder) + ")") +
         " is using the memory cards in " + psx_shown_text(dir) + ": this copy does not write to them\n";
}

namespace {
// What the start found of a port's card file.
enum class Found { Nothing, Disabled, Loaded, WrongSize, Unreadable, Missing };
struct PortLook {
  Found found = Found::Nothing;
  std::string path;  // empty: the port has no file
  std::vector<unsigned char> image;
  u64 size = 0;
  std::string said;     // lines for standard error, said as the port is set up
  std::string protect;  // why the card may not be written, empty when it may
};
// The start's look at the card files, made on a thread of its own: a card folder that hangs holds
// that thread, never the start's, which can still act on a stop. Shared with the thread, which the
// start leaves behind when a stop comes first.
struct CardsLook {
  std::string dir;  // empty: no card folder
  PortLook ports[2];
  std::string dir_said;
  std::atomic<int> reading{0};  // the port whose file is looked at now
};
}  // namespace

static void look_at_port(CardsLook &look, int port) {
  PortLook &p = look.ports[port];
  if (p.found == Found::Disabled || p.path.empty()) return;
  look.reading.store(port);
  p.said += claim_card_folder(p.path);
  remove_stale_temporaries(p.path.c_str());
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  if (psx_regular_file_size(p.path.c_str(), &p.size, &status, &why)) {
    // Only a raw image of exactly one card is used. A longer file (an image with a header, or
    // something else entirely) would be cut to a card's size by the first save: it is left as
    // it is and the slot stays empty.
    if (p.size != MEMCARD_IMAGE_BYTES) {
      p.said += "vantrel: card slot=" + std::to_string(port + 1) + " path=\"" + psx_shown_text(p.path) + "\" is " +
                std::to_string(static_cast<unsigned long long>(p.size)) + " bytes, not a raw " +
                std::to_string(MEMCARD_IMAGE_BYTES) + "-byte card image (left untouched; the slot stays empty)\n";
      p.found = Found::WrongSize;
      return;
    }
    status = psx_read_regular_file(p.path.c_str(), MEMCARD_IMAGE_BYTES, &p.image, &why);
    if (status == PsxFileStatus::Ok && p.image.size() == MEMCARD_IMAGE_BYTES) {
      p.protect = write_protection(p.path);
      p.found = Found::Loaded;
      return;
    }
    if (status == PsxFileStatus::Ok) why = "it changed size while it was read";
  }
  if (status == PsxFileStatus::Missing) {
    p.found = Found::Missing;
    return;
  }
  // The card exists but cannot be read, or is no regular file (a device would read as zeros
  // and then be replaced by a file): creating a blank one would replace the player's saves.
  p.said += "vantrel: card slot=" + std::to_string(port + 1) + " path=\"" + psx_shown_text(p.path) +
            "\" cannot be read: " + psx_shown_text(why) + " (left untouched)\n";
  p.found = Found::Unreadable;
}

static void look_at_cards(CardsLook &look) {
  if (!look.dir.empty()) make_card_dir(look.dir.c_str(), &look.dir_said);
  for (int port = 0; port < 2; ++port) look_at_port(look, port);
}

// How often the start looks whether a stop signal came while it waits for a card folder.
constexpr long kLookPollMs = 50;

bool (*memcard_start_wait_shown)(const char *what) = nullptr;

// Waits for the look at the cards, saying each second from the first on what it waits for. False
// when a stop signal came first: the look is left to its thread, and the game does not start.
// The last part of a path: what the player knows the file by.
static std::string base_name_of(const std::string &path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

static bool wait_for_look(const std::shared_ptr<CardsLook> &look) {
  const auto job = psx_stop_job_start([look] { look_at_cards(*look); });
  const auto began = std::chrono::steady_clock::now();
  long told = 0;
  while (!psx_stop_job_wait_ms(job, kLookPollMs)) {
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    const int port = look->reading.load();
    const std::string card = "memory card " + std::to_string(port + 1);
    const std::string path = psx_shown_text(look->ports[port].path);
    if (psx_soft_exit_signal_pending()) {
      tell("vantrel: the game did not start: " + card + " was not read before the stop (its folder had not answered for " +
           std::to_string(waited) + " s: " + path + ")\n");
      return false;
    }
    const std::string shown = waited < 1 ? std::string()
                                         : "Waiting for " + card + ", " + psx_shown_text(base_name_of(look->ports[port].path)) +
                                               ": the folder has not answered for " + std::to_string(waited) + " s";
    if (memcard_start_wait_shown && !memcard_start_wait_shown(shown.c_str())) {
      tell("vantrel: the game did not start: " + card + " was not read before its window was closed (its folder had "
           "not answered for " + std::to_string(waited) + " s: " + path + ")\n");
      return false;
    }
    if (waited >= 1 && waited > told) {
      told = waited;
      tell("vantrel: waiting for " + card + ": the folder has not answered for " + std::to_string(waited) + " s (" +
           path + ")\n");
    }
  }
  return true;
}

// Sets the port up from what the look found; the caller holds the card locks. True when the port's
// blank card is to be created: it is there for the game at once, and its file is the writer's
// first write.
static bool set_up_port(int port, const PortLook &p) {
  MemcardImage &c = cards[port];
  if (p.found == Found::Disabled) {
    report_outcome(port, "disabled", 0);
    return false;
  }
  set_path(c, p.path.c_str());
  if (!c.path) return false;
  tell(p.said);
  switch (p.found) {
    case Found::Loaded:
      std::memcpy(c.image, p.image.data(), MEMCARD_IMAGE_BYTES);
      c.present = 1;
      c.write_protected = p.protect.empty() ? 0 : 1;
      c.protect_reason = p.protect;
      report_outcome(port, "loaded_existing", MEMCARD_IMAGE_BYTES);
      return false;
    case Found::WrongSize:
      report_outcome(port, "rejected_invalid_size", static_cast<size_t>(p.size));
      return false;
    case Found::Missing:
      memcard_format_image(c.image);
      c.present = 1;
      c.creating = 1;
      ++c.changes;
      return true;
    default:
      report_outcome(port, "create_failed", 0);
      return false;
  }
}

int memcard_init_slots(const char *dir, const MemcardSlotConfig cfg[2]) {
  memcard_writer_set_ops(&kWriterOps);
  {
    const auto io = memcard_writer_hold();
    std::lock_guard<std::mutex> state(s_state_mtx);
    for (MemcardImage &c : cards) {
      std::free(c.path);
      c = MemcardImage{};
    }
    // A waiter of the cards set up before has been answered: nothing of theirs is written now.
    memcard_writer_forget();
    s_card_dir = empty(dir) ? "" : dir;
  }
  auto look = std::make_shared<CardsLook>();
  look->dir = empty(dir) ? "" : dir;
  int first = -1;
  for (int port = 0; port < 2; ++port) {
    PortLook &p = look->ports[port];
    if (cfg && !cfg[port].enabled) {
      p.found = Found::Disabled;
      continue;
    }
    if (cfg && !empty(cfg[port].path)) {
      p.path = cfg[port].path;
    } else if (!empty(dir)) {
      char *path = default_card_path(dir, port);
      p.path = path ? path : "";
      std::free(path);
    }
    if (first < 0 && !p.path.empty()) first = port;
  }
  look->reading.store(first < 0 ? 0 : first);
  if ((!look->dir.empty() || first >= 0) && !wait_for_look(look)) return -1;
  bool create[2] = {false, false};
  {
    const auto io = memcard_writer_hold();
    std::lock_guard<std::mutex> state(s_state_mtx);
    tell(look->dir_said);
    for (int port = 0; port < 2; ++port) create[port] = set_up_port(port, look->ports[port]);
  }
  // Said when the write ends: created, or NOT created with its cause.
  for (int port = 0; port < 2; ++port)
    if (create[port]) memcard_writer_queue(port, MemcardWriteKind::Save);
  return 0;
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

int memcard_format_file(const char *path) {
  if (empty(path)) return -1;
  u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES));
  if (!image) return -1;
  memcard_format_image(image);
  const int err = write_image_file(path, image);
  std::free(image);
  return err == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Sector access and write-back.

int memcard_is_present(int port) { return valid_port(port) && present(cards[port]) ? 1 : 0; }

int memcard_read_sector(int port, int sector, u8 out[128]) {
  if (!valid_port(port) || !present(cards[port]) || sector < 0 || sector >= MEMCARD_SECTORS) return -1;
  std::memcpy(out, cards[port].image + size_t(sector) * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
  return 0;
}

int memcard_write_sector(int port, int sector, const u8 in[128]) {
  if (!valid_port(port) || !present(cards[port]) || sector < 0 || sector >= MEMCARD_SECTORS) return -1;
  std::string told;
  {
    std::lock_guard<std::mutex> lock(s_state_mtx);
    MemcardImage &c = cards[port];
    // Taken out meanwhile: its creation failed.
    if (!c.present) return -1;
    if (!c.write_protected) {
      std::memcpy(c.image + size_t(sector) * MEMCARD_SECTOR_BYTES, in, MEMCARD_SECTOR_BYTES);
      ++c.changes;
      return 0;
    }
    if (!c.protect_told) {
      c.protect_told = 1;
      told = "vantrel: memory card " + std::to_string(port + 1) + " is write-protected (" + psx_shown_text(c.protect_reason) +
             "): the game's saves to it are refused and " + psx_shown_text(c.path) + " is left as it is\n";
      post_notice("Memory card " + std::to_string(port + 1) + " is write-protected: saves refused");
    }
  }
  tell(told);
  return -1;
}

static void ask_for_write(int port, MemcardWriteKind kind) {
  if (!valid_port(port)) return;
  {
    std::lock_guard<std::mutex> lock(s_state_mtx);
    if (!unsaved(cards[port])) return;
  }
  // A card saved meanwhile costs its writer a look, no file write.
  memcard_writer_queue(port, kind);
}

void memcard_write_later(int port) { ask_for_write(port, MemcardWriteKind::Save); }

static void say_waiting(int port, long seconds_left) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_state_mtx);
    path = cards[port].path ? cards[port].path : "";
  }
  tell("vantrel: waiting for memory card " + std::to_string(port + 1) + " to be written to " + psx_shown_text(path) +
       " (at most " + std::to_string(seconds_left) + " s)\n");
}

// Has the port's unsaved image written by the writer thread and waits for it: until the stop's
// deadline once the stop has begun, for kFlushWaitSeconds before it.
static void flush_port(int port, MemcardWriteKind kind) {
  if (!valid_port(port)) return;
  bool saved;
  {
    std::lock_guard<std::mutex> lock(s_state_mtx);
    saved = !unsaved(cards[port]);
  }
  const auto until = psx_stop_deadline_started()
                         ? psx_stop_deadline()
                         : std::chrono::steady_clock::now() + std::chrono::seconds(kFlushWaitSeconds);
  // The write that has just put the card on disk says so (a card created, a failure mended) only
  // after it counts it saved: its lines are out once the write has ended, and a stop must not end
  // the program before them. A port whose wait ran out already is not waited for again.
  if (!saved) memcard_writer_flush(port, kind, until, say_waiting);
  else if (!memcard_writer_held_up(port)) memcard_writer_wait_current(port, until);
}

void memcard_flush(int port) { flush_port(port, MemcardWriteKind::Flush); }

void memcard_flush_begin() {
  for (int port = 0; port < 2; ++port) ask_for_write(port, MemcardWriteKind::Flush);
}

void memcard_flush_all() {
  // Both writes asked for first: the second card's write need not wait for the first one's wait.
  memcard_flush_begin();
  memcard_flush(0);
  memcard_flush(1);
}

int memcard_unsaved(int port, std::string *path, std::string *reason) {
  if (!valid_port(port)) return 0;
  const bool pending = memcard_writer_pending(port);
  const bool held_up = memcard_writer_held_up(port);
  std::lock_guard<std::mutex> lock(s_state_mtx);
  const MemcardImage &c = cards[port];
  if (!unsaved(c)) return 0;
  if (path) *path = c.path;
  if (reason) {
    if ((c.writing || pending) && psx_stop_deadline_started() && psx_stop_deadline_left_ms() == 0)
      *reason = psx_stop_write_unfinished_reason();
    else if (held_up && (c.writing || pending))
      *reason = "the write did not finish within " + std::to_string(kFlushWaitSeconds) + " s";
    else if (c.writing)
      *reason = "its write had not finished";
    else
      *reason = c.last_error.empty() ? "it was not written yet" : c.last_error;
  }
  return 1;
}

std::string memcard_image_digest(const u8 *image) {
  u8 sum[32];
  psx_sha256_compute(image, MEMCARD_IMAGE_BYTES, sum);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (u8 b : sum) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string memcard_file_digest(const char *path) {
  if (empty(path)) return "";
  std::vector<unsigned char> bytes;
  if (psx_read_regular_file(path, MEMCARD_IMAGE_BYTES, &bytes) != PsxFileStatus::Ok ||
      bytes.size() != MEMCARD_IMAGE_BYTES)
    return "";
  return memcard_image_digest(bytes.data());
}

void memcard_wait_write_under_way(int port, std::chrono::steady_clock::time_point until) {
  if (valid_port(port)) memcard_writer_wait_current(port, until);
}

int memcard_unsaved_digest(int port, std::string *digest) {
  if (!valid_port(port)) return 0;
  std::lock_guard<std::mutex> lock(s_state_mtx);
  if (!unsaved(cards[port])) return 0;
  if (digest) *digest = memcard_image_digest(cards[port].image);
  return 1;
}

int memcard_write_under_way(int port, std::string *digest) {
  if (!valid_port(port)) return 0;
  std::lock_guard<std::mutex> lock(s_state_mtx);
  const MemcardImage &c = cards[port];
  if (!unsaved(c) || !c.writing) return 0;
  if (digest) *digest = memcard_image_digest(c.image);
  return 1;
}

int memcard_take_notice(std::string *text) {
  std::lock_guard<std::mutex> lock(s_state_mtx);
  if (s_notices.empty()) return 0;
  if (text) *text = s_notices.front();
  s_notices.erase(s_notices.begin());
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Views, import, export and rebinding.

int memcard_summary_path(const char *path, MemcardSummary *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->total_blocks = MEMCARD_DATA_BLOCKS;
  if (empty(path)) return 0;
  // Only a regular file is a card: opening a pipe would wait for a writer.
  PsxFileStatus status = PsxFileStatus::Ok;
  const int fd = psx_open_regular_file(path, &status);
  if (fd < 0) return 0;
  out->exists = 1;
  // One byte more than a card: a longer file is no card image, and the game leaves it alone.
  u8 *buf = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES + 1));
  if (!buf) {
    ::close(fd);
    return 0;
  }
  size_t got = 0;
  while (got < MEMCARD_IMAGE_BYTES + 1) {
    const ssize_t n = ::read(fd, buf + got, MEMCARD_IMAGE_BYTES + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  out->bytes_read = i64(std::min<size_t>(got, MEMCARD_IMAGE_BYTES));
  if (got == MEMCARD_IMAGE_BYTES && buf[0] == 'M' && buf[1] == 'C') {
    out->formatted = 1;
    out->used_blocks = count_used_blocks(buf, out->used);
  }
  std::free(buf);
  struct stat st;
  if (::stat(path, &st) == 0) out->mtime = i64(st.st_mtime);
  return 0;
}

u32 memcard_debug_file_writes() {
  std::lock_guard<std::mutex> lock(s_state_mtx);
  return s_file_writes;
}

int memcard_debug_info(int port, const char **path, u8 magic[2], int *present, int *dirty) {
  if (!valid_port(port)) return -1;
  std::lock_guard<std::mutex> lock(s_state_mtx);
  const MemcardImage &c = cards[port];
  if (path) *path = c.path ? c.path : "";
  if (magic) {
    magic[0] = c.image[0];
    magic[1] = c.image[1];
  }
  if (present) *present = static_cast<int>(c.present);
  // A card whose write is still under way is not saved yet.
  if (dirty) *dirty = unsaved(c) ? 1 : 0;
  return 0;
}

u32 memcard_debug_read_buffer(int port, u32 offset, u32 length, u8 *dst) {
  if (!valid_port(port) || !present(cards[port]) || !dst || length == 0 || offset >= MEMCARD_IMAGE_BYTES) return 0;
  const u32 n = length < MEMCARD_IMAGE_BYTES - offset ? length : MEMCARD_IMAGE_BYTES - offset;
  std::memcpy(dst, cards[port].image + offset, n);
  return n;
}

int memcard_export_raw(int port, u8 *dst) {
  if (!valid_port(port) || !present(cards[port]) || !dst) return -1;
  std::memcpy(dst, cards[port].image, MEMCARD_IMAGE_BYTES);
  return 0;
}

int memcard_import_raw(int port, const u8 *src) {
  if (!valid_port(port) || !src || empty(cards[port].path)) return -1;
  {
    std::lock_guard<std::mutex> state(s_state_mtx);
    MemcardImage &c = cards[port];
    std::memcpy(c.image, src, MEMCARD_IMAGE_BYTES);
    c.present = 1;
    ++c.changes;
  }
  flush_port(port, MemcardWriteKind::Save);
  return 0;
}

int memcard_rebind_dir(const char *dir) {
  if (empty(dir)) return -1;
  make_card_dir(dir);
  for (int port = 0; port < 2; ++port) {
    {
      std::lock_guard<std::mutex> state(s_state_mtx);
      MemcardImage &c = cards[port];
      if (!c.present && !c.path) continue;
      char *p = default_card_path(dir, port);
      if (!p) continue;
      std::free(c.path);
      c.path = p;
      ++c.changes;
      c.failing = 0;
    }
    flush_port(port, MemcardWriteKind::Save);
  }
  return 0;
}

int memcard_rebind_paths(const char *path1, const char *path2) {
  const auto io = memcard_writer_hold();
  std::lock_guard<std::mutex> state(s_state_mtx);
  if (!empty(path1)) {
    set_path(cards[0], path1);
    cards[0].failing = 0;
  }
  if (!empty(path2)) {
    set_path(cards[1], path2);
    cards[1].failing = 0;
  }
  return 0;
}

int memcard_reload_bound() {
  const auto io = memcard_writer_hold();
  std::lock_guard<std::mutex> state(s_state_mtx);
  for (MemcardImage &c : cards) {
    c.present = 0;
    c.changes_in_file = c.changes;
    if (empty(c.path)) continue;
    // The same rule as at start-up: only a regular file of exactly one card's size.
    std::vector<unsigned char> bytes;
    if (psx_read_regular_file(c.path, MEMCARD_IMAGE_BYTES, &bytes) != PsxFileStatus::Ok ||
        bytes.size() != MEMCARD_IMAGE_BYTES)
      continue;
    std::memcpy(c.image, bytes.data(), MEMCARD_IMAGE_BYTES);
    c.present = 1;
  }
  return 0;
}
