#include "disc/image_crc.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "core/crc32.h"
#include "core/file_identity.h"
#include "core/fork_rule.h"
#include "core/long_work.h"
#include "core/shown_text.h"
#include "disc/disc_layout.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"

namespace VantrelV4 {

namespace {

// What the file looked like: a reading is kept only while it still does.
struct FileKey {
  PsxFileIdentity id;
  bool chd = false;
  bool operator==(const FileKey &o) const { return chd == o.chd && psx_same_file_identity(id, o.id); }
};

bool key_of(const std::string &path, bool chd, FileKey *key) {
  key->id = psx_file_identity(path);
  key->chd = chd;
  return key->id.regular;
}

struct Reading {
  FileKey key;
  ImageCrcAnswer answer;
};

constexpr std::size_t kKept = 16;
constexpr u64 kChunk = 1ull << 20;
constexpr u32 kRawSectorBytes = 2352;

// The readings are long work (core/long_work.h), one image after another, each known by its path:
// a row asks for its own image's progress, and a stop or "look again" cancels them. Never
// destroyed: a reading may still be under way on its thread when the process ends.
struct Readings {
  std::mutex lock;
  std::deque<Reading> kept;  // finished readings, oldest first
  // The look of each file whose reading was asked for last: a file that looks otherwise since is
  // read afresh, its older reading cancelled. Kept until "look again": a reading that ends (a
  // cancelled one among them) never drops the look a newer reading of its file was asked with.
  std::map<std::string, FileKey> asked;
  unsigned long finished = 0;
  PsxLongWorkQueue *queue = nullptr;
};

// The readings' lock is taken before the queue's, and a reading's end takes it: a fork holds it too,
// and the child keeps what was read (its queue forgets the parent's reading and asks it again).
void hold_readings();
void release_readings();
const PsxForkHooks kForkHooks = {hold_readings, release_readings, nullptr};

Readings &readings() {
  static Readings *r = [] {
    auto *made = new Readings;
    made->queue = psx_long_work_queue_new();
    // Added after the queue's own: held before it, as a reading's end and an ask take them.
    psx_fork_rule_add(&kForkHooks);
    return made;
  }();
  return *r;
}
void hold_readings() { readings().lock.lock(); }
void release_readings() { readings().lock.unlock(); }

// Each reader gives an answer neither known nor failed when it is cancelled.
ImageCrcAnswer read_file_crc(const FileKey &key, PsxLongWork *w) {
  ImageCrcAnswer a;
  std::ifstream in(key.id.path, std::ios::binary);
  if (!in.is_open()) {
    a.failed = true;
    a.message = disc_image_unreadable_text(key.id.path, std::strerror(errno));
    return a;
  }
  psx_long_work_step(w, 0, key.id.size);
  std::vector<char> chunk(kChunk);
  u32 crc = 0xFFFFFFFFu;
  u64 done = 0;
  while (in) {
    if (psx_long_work_cancelled(*w)) return a;
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    crc = crc32_update(crc, chunk.data(), static_cast<size_t>(got));
    done += static_cast<u64>(got);
    psx_long_work_count(w, done);
  }
  a.known = true;
  a.crc = ~crc;
  return a;
}

ImageCrcAnswer read_chd_crc(const FileKey &key, PsxLongWork *w) {
  ImageCrcAnswer a;
  const DiscOpening disc = open_disc(key.id.path);
  PS1::ISOReader reader;
  if (!reader.Mount(disc.layout)) {
    a.failed = true;
    a.message = "The CHD could not be opened to compute its CRC-32.";
    return a;
  }
  const u32 count = reader.GetSectorCount();
  psx_long_work_step(w, 0, u64(count) * kRawSectorBytes);
  u8 raw[kRawSectorBytes];
  u32 crc = 0xFFFFFFFFu;
  for (u32 lba = 0; lba < count; ++lba) {
    if ((lba & 255) == 0) {
      if (psx_long_work_cancelled(*w)) return a;
      psx_long_work_count(w, u64(lba) * kRawSectorBytes);
    }
    if (!reader.ReadRawSector(lba, raw)) {
      a.failed = true;
      a.message = "The CHD opened, but a raw sector could not be decoded.";
      return a;
    }
    crc = crc32_update(crc, raw, sizeof raw);
  }
  a.known = true;
  a.crc = ~crc;
  return a;
}

void read_one(const FileKey &key, PsxLongWork *w) {
  const ImageCrcAnswer a = key.chd ? read_chd_crc(key, w) : read_file_crc(key, w);
  const bool answered = a.known || a.failed;
  // A file changed while it was read gives no answer for either state: it is read again when
  // next asked about.
  FileKey after;
  const bool same = answered && key_of(key.id.path, key.chd, &after) && after == key;
  Readings &r = readings();
  std::lock_guard<std::mutex> hold(r.lock);
  // A reading cancelled by "look again" is not kept, however far it got: the cancel and the
  // dropping of the kept readings are one step under this lock.
  if (same && !psx_long_work_cancelled(*w)) {
    if (r.kept.size() >= kKept) r.kept.pop_front();
    r.kept.push_back(Reading{key, a});
  }
  ++r.finished;
}

float fraction(const PsxLongWorkProgress<> &p) {
  return p.total > 0 ? float(double(p.done) / double(p.total)) : 0.0f;
}

}  // namespace

ImageCrcAnswer image_crc_of(const DiscOpening &disc) {
  const bool chd = disc.layout.kind == DiscImageKind::Chd;
  const std::string path = (chd ? disc.resolution.mounted : disc.resolution.data_file).string();
  ImageCrcAnswer a;
  FileKey key;
  if (!key_of(path, chd, &key)) {
    a.failed = true;
    a.message = disc_image_unreadable_text(path, "it is not a regular file");
    return a;
  }
  Readings &r = readings();
  bool older = false;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    for (const Reading &k : r.kept)
      if (k.key == key) return k.answer;
    PsxLongWorkProgress<> p;
    const int state = psx_long_work_queue_find(r.queue, path, &p);
    auto asked = r.asked.find(path);
    older = state >= 0 && asked != r.asked.end() && !(asked->second == key);
    r.asked[path] = key;
    if (state >= 0 && !older) {
      a.progress = fraction(p);
      return a;
    }
  }
  // Started outside the lock: where no thread is to be had the reading is made here, and its end
  // takes the lock.
  if (older) psx_long_work_queue_cancel(r.queue, path);
  psx_long_work_queue_add(r.queue, path, [key](PsxLongWork *w) { read_one(key, w); });
  return a;
}

unsigned long image_crc_readings_finished() {
  std::lock_guard<std::mutex> hold(readings().lock);
  return readings().finished;
}

bool image_crc_busy() { return psx_long_work_queue_busy(readings().queue); }

float image_crc_progress_of(const std::string &path) {
  PsxLongWorkProgress<> p;
  const int state = psx_long_work_queue_find(readings().queue, path, &p);
  return state < 0 ? -1.0f : fraction(p);
}

void image_crc_forget() {
  Readings &r = readings();
  std::lock_guard<std::mutex> hold(r.lock);
  r.kept.clear();
  r.asked.clear();
  psx_long_work_queue_cancel_all(r.queue);
}

float image_crc_progress() {
  PsxLongWorkProgress<> p;
  return psx_long_work_queue_under_way(readings().queue, nullptr, &p) ? fraction(p) : 0.0f;
}

bool image_crc_end_for_stop(long wait_ms, std::string *left) {
  Readings &r = readings();
  psx_long_work_queue_cancel_all(r.queue);
  return psx_long_work_queue_wait_ms(r.queue, wait_ms, left);
}

}  // namespace VantrelV4
