#include "disc/image_crc.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "core/fork_rule.h"
#include "core/file_identity.h"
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
  bool done = false;
  ImageCrcAnswer answer;
};

constexpr std::size_t kKept = 16;
constexpr u64 kChunk = 1ull << 20;
constexpr u32 kRawSectorBytes = 2352;

// The thread's state. It is never destroyed: the thread may still be reading when the process
// ends, and the statics it uses must outlive it.
struct Readings {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Reading> kept;    // finished readings, oldest first
  std::deque<FileKey> queued;  // waiting for the thread
  bool reading = false;
  FileKey current;
  float progress = 0;
  unsigned long finished = 0;
  // Bumped when the kept readings are dropped: a reading begun before then is not kept.
  unsigned long generation = 0, current_generation = 0;
  bool started = false;
};

Readings &readings() {
  static Readings *r = new Readings;
  return *r;
}

ImageCrcAnswer read_file_crc(const FileKey &key) {
  ImageCrcAnswer a;
  std::ifstream in(key.id.path, std::ios::binary);
  if (!in.is_open()) {
    a.failed = true;
    a.message = disc_image_unreadable_text(key.id.path, std::strerror(errno));
    return a;
  }
  std::vector<char> chunk(kChunk);
  u32 crc = 0xFFFFFFFFu;
  u64 done = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    crc = crc32_update(crc, chunk.data(), static_cast<size_t>(got));
    done += static_cast<u64>(got);
    std::lock_guard<std::mutex> hold(readings().lock);
    readings().progress = key.id.size > 0 ? float(double(done) / double(key.id.size)) : 1.0f;
  }
  a.known = true;
  a.crc = ~crc;
  return a;
}

ImageCrcAnswer read_chd_crc(const FileKey &key) {
  ImageCrcAnswer a;
  const DiscOpening disc = open_disc(key.id.path);
  PS1::ISOReader reader;
  if (!reader.Mount(disc.layout)) {
    a.failed = true;
    a.message = "The CHD could not be opened to compute its CRC-32.";
    return a;
  }
  const u32 count = reader.GetSectorCount();
  u8 raw[kRawSectorBytes];
  u32 crc = 0xFFFFFFFFu;
  for (u32 lba = 0; lba < count; ++lba) {
    if (!reader.ReadRawSector(lba, raw)) {
      a.failed = true;
      a.message = "The CHD opened, but a raw sector could not be decoded.";
      return a;
    }
    crc = crc32_update(crc, raw, sizeof raw);
    if ((lba & 255) == 0) {
      std::lock_guard<std::mutex> hold(readings().lock);
      readings().progress = float(double(lba) / double(count));
    }
  }
  a.known = true;
  a.crc = ~crc;
  return a;
}

void run() {
  Readings &r = readings();
  std::unique_lock<std::mutex> hold(r.lock);
  for (;;) {
    r.wake.wait(hold, [&] { return !r.queued.empty(); });
    r.current = r.queued.front();
    r.queued.pop_front();
    r.reading = true;
    r.progress = 0;
    r.current_generation = r.generation;
    const FileKey key = r.current;
    hold.unlock();
    ImageCrcAnswer a = key.chd ? read_chd_crc(key) : read_file_crc(key);
    // A file changed while it was read gives no answer for either state: it is read again when
    // next asked about.
    FileKey after;
    const bool same = key_of(key.id.path, key.chd, &after) && after == key;
    hold.lock();
    r.reading = false;
    if (same && r.current_generation == r.generation) {
      Reading done;
      done.key = key;
      done.done = true;
      done.answer = a;
      if (r.kept.size() >= kKept) r.kept.pop_front();
      r.kept.push_back(done);
    }
    ++r.finished;
  }
}

// A process forked from this one has no reading thread: its asks start one of its own, and the
// reading the parent's thread was making is asked again.
void before_fork() { readings().lock.lock(); }
void after_fork_parent() { readings().lock.unlock(); }
void after_fork_child() {
  Readings &r = readings();
  if (r.reading) r.queued.push_front(r.current);
  r.reading = false;
  r.started = false;
  // The parent's thread may have been waiting on the condition: the child's starts afresh.
  new (&r.wake) std::condition_variable;
}
const PsxForkHooks kForkHooks = {before_fork, after_fork_parent, after_fork_child};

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
  std::lock_guard<std::mutex> hold(r.lock);
  for (const Reading &k : r.kept)
    if (k.key == key) return k.answer;
  if (r.reading && r.current == key) {
    a.progress = r.progress;
    return a;
  }
  bool queued = false;
  for (const FileKey &q : r.queued) queued = queued || q == key;
  if (!queued) r.queued.push_back(key);
  if (!r.started) {
    psx_fork_rule_add(&kForkHooks);
    r.started = true;
    std::thread(run).detach();
  }
  r.wake.notify_one();
  return a;
}

unsigned long image_crc_readings_finished() {
  std::lock_guard<std::mutex> hold(readings().lock);
  return readings().finished;
}

bool image_crc_busy() {
  std::lock_guard<std::mutex> hold(readings().lock);
  return readings().reading || !readings().queued.empty();
}

float image_crc_progress_of(const std::string &path) {
  Readings &r = readings();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.reading && r.current.id.path == path) return r.progress;
  for (const FileKey &q : r.queued)
    if (q.id.path == path) return 0.0f;
  return -1.0f;
}

void image_crc_forget() {
  Readings &r = readings();
  std::lock_guard<std::mutex> hold(r.lock);
  r.kept.clear();
  ++r.generation;
}

float image_crc_progress() {
  std::lock_guard<std::mutex> hold(readings().lock);
  return readings().reading ? readings().progress : 0.0f;
}

}  // namespace VantrelV4
