// The state snapshot container: header, sections, compression, the VRAM mirror of raw mode, and
// a loader that validates everything before the machine is touched.
#include "state/boot_state.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/regular_file.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/vram_dirty.h"
#include "state/state_sections.h"

namespace {

constexpr u32 VRAM_ROWS = GPU_VRAM_HEIGHT;
constexpr u32 VRAM_ROW_BYTES = GPU_VRAM_WIDTH * 2;
constexpr u32 VRAM_BYTES = VRAM_ROWS * VRAM_ROW_BYTES;

u32 get32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
u64 get64(const u8 *p) { return get32(p) | (static_cast<u64>(get32(p + 4)) << 32); }
void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
void put64(u8 *p, u64 v) {
  put32(p, static_cast<u32>(v));
  put32(p + 4, static_cast<u32>(v >> 32));
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The VRAM mirror kept between raw snapshots.
struct VramMirror {
  u16 *pixels = nullptr;
  int valid = 0;
  unsigned last_dirty_rows = VRAM_ROWS;
  int last_incremental = 0;
};
VramMirror s_mirror;

u16 *mirror_pixels() {
  if (!s_mirror.pixels) s_mirror.pixels = static_cast<u16 *>(std::calloc(1, VRAM_BYTES));
  return s_mirror.pixels;
}

enum class Mode { Compressed, Backup };

struct Writer {
  u8 *buf = nullptr;
  std::size_t used = 0;
  std::size_t cap = 0;
  Mode mode = Mode::Compressed;
};

bool reserve(Writer *w, std::size_t more) {
  if (more > (std::size_t{1} << 62) - w->used) return false;
  const std::size_t need = w->used + more;
  if (need <= w->cap) return true;
  std::size_t cap = w->cap ? w->cap : 256 * 1024;
  while (cap < need) {
    if (cap > (std::size_t{1} << 61)) return false;
    cap *= 2;
  }
  u8 *p = static_cast<u8 *>(std::realloc(w->buf, cap));
  if (!p) return false;
  w->buf = p;
  w->cap = cap;
  return true;
}

bool put(Writer *w, const void *data, std::size_t n) {
  if (!reserve(w, n)) return false;
  if (n) std::memcpy(w->buf + w->used, data, n);
  w->used += n;
  return true;
}

// One section's stored form: the payload as it is, or a u32 raw length and a zlib stream.
struct Stored {
  u32 flag = 0;
  std::vector<u8> zipped;  // its first zipped_bytes are used when flag is 1
  std::size_t zipped_bytes = 0;
};

// A deflate stream kept from one save to the next. A fresh stream allocates a few hundred
// kilobytes, which the allocator hands back to the system when it is freed, so every save would
// take page faults for them again (slot saves ran at twice their time once rewind captures stopped
// allocating, which had kept the allocator from giving memory back). A reset stream writes what a
// fresh one writes.
struct KeptDeflater {
  z_stream z{};
  bool ready = false;
  KeptDeflater() = default;
  KeptDeflater(const KeptDeflater &) = delete;
  KeptDeflater &operator=(const KeptDeflater &) = delete;
  ~KeptDeflater() {
    if (ready) deflateEnd(&z);
  }
};

// Level 1 at the default window and memory level: a zlib stream (window_bits 15, as compress2
// writes) or a raw deflate one (-15).
z_stream *deflater_start(KeptDeflater *d, int window_bits) {
  if (d->ready) return deflateReset(&d->z) == Z_OK ? &d->z : nullptr;
  d->z = z_stream{};
  if (deflateInit2(&d->z, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  d->ready = true;
  return &d->z;
}

void compress_section(const u8 *payload, std::size_t n, Stored *out) {
  out->flag = 0;
  thread_local KeptDeflater kept_deflater;
  z_stream *z = deflater_start(&kept_deflater, 15);
  if (!z) return;  // the section goes in stored
  const uLong bound = deflateBound(z, static_cast<uLong>(n));
  try {
    // Kept at its largest size between saves: growing it again would zero fresh pages.
    if (out->zipped.size() < bound + 4) out->zipped.resize(bound + 4);
  } catch (const std::bad_alloc &) {
    return;  // no memory: the section goes in stored
  }
  put32(out->zipped.data(), static_cast<u32>(n));
  z->next_in = const_cast<Bytef *>(payload);
  z->avail_in = static_cast<uInt>(n);
  z->next_out = out->zipped.data() + 4;
  z->avail_out = static_cast<uInt>(bound);
  if (deflate(z, Z_FINISH) != Z_STREAM_END) return;
  out->zipped_bytes = bound - z->avail_out + 4;
  out->flag = 1;
}

// Large payloads are deflated in pieces on threads of their own and joined into one zlib stream:
// every piece but the last ends on a full flush (byte-aligned, no final block, no history
// carried over), so the raw deflate pieces concatenate, and the Adler-32 is taken over the whole
// payload. Any inflater reads the result as one stream.
constexpr std::size_t PIECE_BYTES = 512 * 1024;
constexpr u8 ZLIB_HEADER_LEVEL_1[2] = {0x78, 0x01};

struct Piece {
  const u8 *data = nullptr;
  std::size_t n = 0;
  bool last = false;
  std::vector<u8> out;
  std::size_t out_bytes = 0;
  bool ok = false;
  // Behind a pointer: the stream's state points back at it, so it must not move with the vector.
  std::unique_ptr<KeptDeflater> deflater = std::make_unique<KeptDeflater>();
};

void deflate_piece(Piece *pc) {
  pc->ok = false;
  z_stream *z = deflater_start(pc->deflater.get(), -15);
  if (!z) return;
  // The bound covers a finished stream; the flush marker of an inner piece needs a few bytes more.
  const std::size_t room = deflateBound(z, static_cast<uLong>(pc->n)) + 64;
  try {
    if (pc->out.size() < room) pc->out.resize(room);
  } catch (const std::bad_alloc &) {
    return;
  }
  z->next_in = const_cast<Bytef *>(pc->data);
  z->avail_in = static_cast<uInt>(pc->n);
  z->next_out = pc->out.data();
  z->avail_out = static_cast<uInt>(room);
  const int rc = deflate(z, pc->last ? Z_FINISH : Z_FULL_FLUSH);
  // Output space left over is what proves an inner piece's flush was written out completely.
  pc->ok = pc->last ? rc == Z_STREAM_END : (rc == Z_OK && z->avail_in == 0 && z->avail_out > 0);
  pc->out_bytes = room - z->avail_out;
}

// Joins the pieces of one payload into its stored form; false leaves the section stored raw.
bool join_pieces(const u8 *payload, std::size_t n, const Piece *pieces, std::size_t count, Stored *out) {
  std::size_t total = 4 + sizeof ZLIB_HEADER_LEVEL_1 + 4;
  for (std::size_t i = 0; i < count; ++i) {
    if (!pieces[i].ok) return false;
    total += pieces[i].out_bytes;
  }
  try {
    if (out->zipped.size() < total) out->zipped.resize(total);
  } catch (const std::bad_alloc &) {
    return false;
  }
  u8 *d = out->zipped.data();
  put32(d, static_cast<u32>(n));
  std::memcpy(d + 4, ZLIB_HEADER_LEVEL_1, sizeof ZLIB_HEADER_LEVEL_1);
  std::size_t at = 4 + sizeof ZLIB_HEADER_LEVEL_1;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(d + at, pieces[i].out.data(), pieces[i].out_bytes);
    at += pieces[i].out_bytes;
  }
  const uLong sum = adler32_z(adler32_z(0, nullptr, 0), payload, n);
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<u8>(sum >> (24 - 8 * i));
  out->zipped_bytes = at + 4;
  out->flag = 1;
  return true;
}

bool wants_compression(const Writer *w, std::size_t n) {
  return w->mode == Mode::Compressed && n >= BOOT_STATE_COMPRESS_MIN && n < (u64{1} << 32);
}

bool put_stored(Writer *w, u32 id, const u8 *payload, std::size_t n, const Stored &st) {
  u8 head[BOOT_STATE_SECTION_HEADER_BYTES];
  put32(head, id);
  put32(head + 4, st.flag);
  if (st.flag) {
    put64(head + 8, st.zipped_bytes);
    return put(w, head, sizeof head) && put(w, st.zipped.data(), st.zipped_bytes);
  }
  put64(head + 8, n);
  return put(w, head, sizeof head) && put(w, payload, n);
}

// The VRAM mirror of raw snapshots brought up to date while rows are tracked: only the rows
// written since the last raw snapshot are copied. Null when it cannot be allocated.
const u16 *refresh_vram_mirror(std::vector<u16> *scratch) {
  u16 *mirror = mirror_pixels();
  if (!mirror) return nullptr;
  unsigned dirty = gpu_vram_dirty_row_count();
  const u16 *cpu = gpu_get_vram();
  int incremental = 0;
  if (cpu) {
    if (s_mirror.valid && dirty <= VRAM_ROWS - 1) {
      const u64 *mask = gpu_vram_dirty_mask();
      for (u32 r = 0; r < VRAM_ROWS; ++r)
        if (mask[r / 64] >> (r % 64) & 1)
          std::memcpy(mirror + r * GPU_VRAM_WIDTH, cpu + r * GPU_VRAM_WIDTH, VRAM_ROW_BYTES);
      incremental = 1;
    } else {
      std::memcpy(mirror, cpu, VRAM_BYTES);
      s_mirror.valid = 1;
    }
    if (gpu_vram_dirty_verify_enabled()) {
      scratch->resize(VRAM_BYTES / 2);
      gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, scratch->data());
      if (std::memcmp(scratch->data(), mirror, VRAM_BYTES) != 0) {
        std::fprintf(stderr, "vantrel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n", dirty,
                     incremental);
        std::memcpy(mirror, scratch->data(), VRAM_BYTES);
        dirty = VRAM_ROWS;
        incremental = 0;
      }
    }
  } else {
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, mirror);
    s_mirror.valid = 1;
    dirty = VRAM_ROWS;
  }
  s_mirror.last_dirty_rows = dirty;
  s_mirror.last_incremental = incremental;
  gpu_vram_dirty_clear();
  return mirror;
}

// Section 8's payload of a slot save or a load's backup: all of VRAM read through the renderer.
const u16 *vram_source(Writer *w, std::vector<u16> *scratch) {
  scratch->resize(VRAM_BYTES / 2);
  gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, scratch->data());
  // A backup for a load does not count as a snapshot: the mirror statistics stay as they were.
  if (w->mode != Mode::Backup) {
    s_mirror.last_dirty_rows = VRAM_ROWS;
    s_mirror.last_incremental = 0;
  }
  return scratch->data();
}

// One section's payload as taken from the machine, and its stored form.
struct Payload {
  u32 id = 0;
  std::vector<u8> own;
  const u8 *data = nullptr;
  std::size_t size = 0;
  Stored stored;
};

// A slot save takes several megabytes, and so does a load (the backup of the machine, the
// inflated sections). Blocks kept from one to the next on this thread spare the page faults of
// fresh memory, which cost more than the copying itself. (Raw snapshots need none of them: they
// write into the caller's block.)
struct Kept {
  std::vector<Payload> payloads;
  std::vector<u16> vram;
  std::vector<std::vector<u8>> inflated;
  std::vector<u8> file;
  Writer slot;  // a slot file's bytes on their way to the disc
  Kept() = default;
  Kept(const Kept &) = delete;
  Kept &operator=(const Kept &) = delete;
  ~Kept() { std::free(slot.buf); }
};
Kept &kept() {
  thread_local Kept k;
  return k;
}

// Every payload, taken from the machine in table order into the kept blocks.
std::vector<Payload> *take_payloads(Writer *w, const PsxCpuContext *ctx) {
  // Every section sees the clock with the pending batch folded in and every device brought up to
  // that clock, as a device access would: the devices keep time lazily, and a state taken at
  // their last catch-up would put them behind the CPU once it is loaded.
  psx_devices_mmio_sync();
  u32 count = 0;
  const BootStateSectionDef *defs = boot_state_sections(&count);
  std::vector<Payload> &payloads = kept().payloads;
  if (payloads.size() != count) payloads.resize(count);
  for (u32 i = 0; i < count; ++i) {
    const BootStateSectionDef &d = defs[i];
    Payload &p = payloads[i];
    p.id = d.id;
    p.stored.flag = 0;
    if (d.id == BSS_VRAM) {
      const u16 *src = vram_source(w, &kept().vram);
      if (!src) return nullptr;
      p.data = reinterpret_cast<const u8 *>(src);
      p.size = VRAM_BYTES;
      continue;
    }
    const u32 n = d.bytes ? d.bytes() : 0;
    try {
      if (p.own.size() < (n ? n : 1)) p.own.resize(n ? n : 1);
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    // Writers may leave padding untouched: it must read as zero, not as the last save's bytes.
    std::memset(p.own.data(), 0, n);
    if (n && d.write) d.write(p.own.data(), ctx);
    p.data = p.own.data();
    p.size = n;
  }
  return &payloads;
}

// Compresses the payloads that want it: the large ones (RAM, VRAM, sound RAM) in pieces, the
// others whole. spread: the pieces on threads of their own, so that a save that waits for them is
// not the sum of them; else one after another on this thread, for work already off the game's
// thread that should take one processor and not all of them from the game.
void compress_payloads(const Writer *w, std::vector<Payload> &payloads, bool spread) {
  thread_local std::vector<Piece> pieces;
  std::size_t piece_count = 0;
  for (const Payload &p : payloads)
    if (wants_compression(w, p.size) && p.size > PIECE_BYTES) piece_count += (p.size + PIECE_BYTES - 1) / PIECE_BYTES;
  if (pieces.size() < piece_count) pieces.resize(piece_count);
  std::vector<std::thread> workers;
  std::size_t next = 0;
  for (Payload &p : payloads) {
    p.stored.flag = 0;
    if (!wants_compression(w, p.size)) continue;
    if (p.size <= PIECE_BYTES) {
      compress_section(p.data, p.size, &p.stored);
      continue;
    }
    for (std::size_t off = 0; off < p.size; off += PIECE_BYTES) {
      Piece &pc = pieces[next++];
      pc.data = p.data + off;
      pc.n = std::min(PIECE_BYTES, p.size - off);
      pc.last = off + pc.n == p.size;
      if (!spread) {
        deflate_piece(&pc);
        continue;
      }
      try {
        workers.emplace_back(deflate_piece, &pc);
      } catch (const std::system_error &) {
        deflate_piece(&pc);  // no thread to be had: deflate it here
      }
    }
  }
  for (std::thread &t : workers) t.join();
  next = 0;
  for (Payload &p : payloads) {
    if (!wants_compression(w, p.size) || p.size <= PIECE_BYTES) continue;
    const std::size_t count = (p.size + PIECE_BYTES - 1) / PIECE_BYTES;
    join_pieces(p.data, p.size, &pieces[next], count, &p.stored);
    next += count;
  }
}

void put_header(u8 *head, u32 bios, u32 entry) {
  const u32 words[9] = {BOOT_STATE_MAGIC, BOOT_STATE_VERSION, bios, entry, BOOT_STATE_CODEGEN_HASH,
                        BOOT_STATE_ABI_TAG, BOOT_STATE_CODEGEN_VERSION, BOOT_STATE_SECTION_COUNT, 0};
  for (int i = 0; i < 9; ++i) put32(head + 4 * i, words[i]);
}

bool save_to(Writer *w, const PsxCpuContext *ctx, u32 bios, u32 entry) {
  u8 head[BOOT_STATE_HEADER_BYTES];
  put_header(head, bios, entry);
  if (!put(w, head, sizeof head)) return false;
  // First every payload; then compression; then the sections in order.
  std::vector<Payload> *taken = take_payloads(w, ctx);
  if (!taken) return false;
  std::vector<Payload> &payloads = *taken;
  compress_payloads(w, payloads, true);
  for (const Payload &p : payloads)
    if (!put_stored(w, p.id, p.data, p.size, p.stored)) return false;
  return true;
}

int save_buffer(PsxCpuContext *ctx, u32 bios, u32 entry, u8 **out, std::size_t *out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!ctx || !out || !out_size) return 0;
  Writer w;
  w.cap = 2u * 1024 * 1024;
  w.buf = static_cast<u8 *>(std::malloc(w.cap));
  if (!w.buf) return 0;
  if (!save_to(&w, ctx, bios, entry)) {
    std::free(w.buf);
    return 0;
  }
  *out = w.buf;
  *out_size = w.used;
  return 1;
}

std::size_t raw_length(const BootStateSectionDef *defs, u32 count) {
  std::size_t n = BOOT_STATE_HEADER_BYTES;
  for (u32 i = 0; i < count; ++i)
    n += BOOT_STATE_SECTION_HEADER_BYTES + (defs[i].id == BSS_VRAM ? VRAM_BYTES : (defs[i].bytes ? defs[i].bytes() : 0));
  return n;
}

// Section 8 of a raw snapshot, written into its place: from the mirror when rows are tracked,
// else read from the renderer straight into the container.
void raw_vram_into(u8 *dst) {
  if (gpu_vram_dirty_tracking()) {
    const u16 *mirror = refresh_vram_mirror(&kept().vram);
    if (mirror) std::memcpy(dst, mirror, VRAM_BYTES);
    return;
  }
  if (reinterpret_cast<std::uintptr_t>(dst) % alignof(u16) == 0) {
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, reinterpret_cast<u16 *>(dst));
  } else {
    std::vector<u16> &scratch = kept().vram;
    scratch.resize(VRAM_BYTES / 2);
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, scratch.data());
    std::memcpy(dst, scratch.data(), VRAM_BYTES);
  }
  s_mirror.last_dirty_rows = VRAM_ROWS;
  s_mirror.last_incremental = 0;
}

// A raw snapshot is rewind's and the self-check's, taken every few frames while the game runs:
// its length is known before anything is taken, so each payload is written once, straight into
// its place in the caller's block, with no block of its own on the way.
int save_raw_into(BootStateBlock *b, const PsxCpuContext *ctx, u32 bios, u32 entry) {
  b->size = 0;
  u32 count = 0;
  const BootStateSectionDef *defs = boot_state_sections(&count);
  const std::size_t total = raw_length(defs, count);
  // Whatever can fail comes first: the block keeps its bytes when the save does not happen.
  if (gpu_vram_dirty_tracking() && !mirror_pixels()) return 0;
  if (!b->data || b->capacity < total) {
    u8 *grown = static_cast<u8 *>(std::realloc(b->data, total));
    if (!grown) return 0;
    b->data = grown;
    b->capacity = total;
  }
  // Every section sees the clock with the pending batch folded in, as in every other mode.
  psx_devices_mmio_sync();
  u8 *out = b->data;
  put_header(out, bios, entry);
  std::size_t at = BOOT_STATE_HEADER_BYTES;
  for (u32 i = 0; i < count; ++i) {
    const BootStateSectionDef &d = defs[i];
    const std::size_t n = d.id == BSS_VRAM ? VRAM_BYTES : (d.bytes ? d.bytes() : 0);
    put32(out + at, d.id);
    put32(out + at + 4, 0);
    put64(out + at + 8, n);
    at += BOOT_STATE_SECTION_HEADER_BYTES;
    u8 *payload = out + at;
    if (d.id == BSS_VRAM) {
      raw_vram_into(payload);
    } else if (n) {
      // Writers may leave padding untouched: it must read as zero, not as an older snapshot's bytes.
      std::memset(payload, 0, n);
      if (d.write) d.write(payload, ctx);
    }
    at += n;
  }
  b->size = at;
  return 1;
}

void append_reason(char *reason, std::size_t size, std::size_t *len, const char *text) {
  if (!reason || size == 0) return;
  const std::size_t sep = *len ? 1 : 0;
  const std::size_t n = std::strlen(text);
  if (*len + sep + n >= size) return;  // what does not fit is dropped
  if (sep) reason[(*len)++] = ',';
  std::memcpy(reason + *len, text, n);
  *len += n;
  reason[*len] = 0;
}

// One section of a container as read, with its payload inflated when it was compressed.
struct ParsedSection {
  u32 id;
  const u8 *data;
  u32 length;
};

// Inflated payloads go to blocks of their own, or for a load to the blocks kept between loads.
struct Parsed {
  std::vector<ParsedSection> sections;
  std::vector<std::vector<u8>> own;
  std::vector<std::vector<u8>> *inflated = &own;
  std::size_t inflated_used = 0;
  double inflate_ms = 0;
};

std::string s_last_error;
const char *s_last_words = "";
int s_last_rolled_back = 0;
double s_read_ms = 0;

// A length the section's own size rule refuses, stored or inflated: the device never takes it,
// whatever else the file says.
void refuse_section_length(const BootStateSectionDef &def, u64 length, char *msg, std::size_t size) {
  std::snprintf(msg, size, "section %s: length %llu, not the length of its device's state", def.name,
                static_cast<unsigned long long>(length));
}

// Sections without an exact size rule (whose readers also take the sizes older builds wrote) are
// held to a generous multiple of what this build writes.
bool section_size_plausible(const BootStateSectionDef &def, u64 length) {
  if (!def.bytes) return length == 0;
  constexpr u64 kSlack = 4, kFloor = 64 * 1024;
  const u64 bound = static_cast<u64>(def.bytes()) * kSlack;
  return length <= (bound > kFloor ? bound : kFloor);
}

// Walks and inflates every section and checks every size rule and the set of sections present.
bool parse_container(const u8 *data, std::size_t size, Parsed *out, std::string *why) {
  const u32 version = get32(data + 4);
  const u32 count = get32(data + 28);
  std::size_t off = BOOT_STATE_HEADER_BYTES;
  u32 seen = 0;
  char msg[160];
  for (u32 i = 0; i < count; ++i) {
    if (size - off < BOOT_STATE_SECTION_HEADER_BYTES) {
      std::snprintf(msg, sizeof msg, "section %u: truncated header", i);
      return *why = msg, false;
    }
    const u32 id = get32(data + off);
    const u32 flag = get32(data + off + 4);
    const u64 stored = get64(data + off + 8);
    off += BOOT_STATE_SECTION_HEADER_BYTES;
    if (stored > BOOT_STATE_MAX_BYTES || stored > size - off) {
      std::snprintf(msg, sizeof msg, "section id %u: length %llu past the end", id,
                    static_cast<unsigned long long>(stored));
      return *why = msg, false;
    }
    const u8 *payload = data + off;
    u64 length = stored;
    off += stored;
    const BootStateSectionDef *def = boot_state_section_by_id(id);
    if (def && id < 32 && (seen >> id & 1)) {
      std::snprintf(msg, sizeof msg, "section %s: appears twice", def->name);
      return *why = msg, false;
    }
    if (id < 32) seen |= 1u << id;
    if (!def) continue;  // sections this build does not know are skipped, and never inflated
    if (flag == 1 && version >= 4) {
      if (stored < 4) {
        std::snprintf(msg, sizeof msg, "section id %u: compressed payload too short", id);
        return *why = msg, false;
      }
      const u32 raw = get32(payload);
      if (raw == 0 || raw > BOOT_STATE_MAX_BYTES) {
        std::snprintf(msg, sizeof msg, "section id %u: raw length %u out of range", id, raw);
        return *why = msg, false;
      }
      // What a compressed section claims is held to what its device can hold before any memory is
      // taken for it: a small file must not make the load inflate gigabytes.
      if (!section_size_plausible(*def, raw)) {
        std::snprintf(msg, sizeof msg, "section %s: claims %u bytes, more than its device's state", def->name, raw);
        return *why = msg, false;
      }
      if (def->bytes && def->size_ok && !def->size_ok(raw)) {
        refuse_section_length(*def, raw, msg, sizeof msg);
        return *why = msg, false;
      }
      const double t0 = now_ms();
      if (out->inflated_used == out->inflated->size()) out->inflated->emplace_back();
      std::vector<u8> &block = (*out->inflated)[out->inflated_used++];
      try {
        if (block.size() < raw) block.resize(raw);
      } catch (const std::bad_alloc &) {
        std::snprintf(msg, sizeof msg, "section id %u: no memory to inflate %u bytes", id, raw);
        return *why = msg, false;
      }
      uLongf got = raw;
      const int rc = uncompress(block.data(), &got, payload + 4, static_cast<uLong>(stored - 4));
      out->inflate_ms += now_ms() - t0;
      if (rc != Z_OK || got != raw) {
        std::snprintf(msg, sizeof msg, "section id %u: inflate failed", id);
        return *why = msg, false;
      }
      payload = block.data();
      length = raw;
    } else if (flag != 0) {
      std::snprintf(msg, sizeof msg, "section id %u: bad compressed flag %u", id, flag);
      return *why = msg, false;
    }
    if (!def->bytes) {
      if (length != 0) {
        std::snprintf(msg, sizeof msg, "section %s: %llu bytes but this build has no reader for it", def->name,
                      static_cast<unsigned long long>(length));
        return *why = msg, false;
      }
      continue;
    }
    if (def->size_ok && !def->size_ok(length)) {
      refuse_section_length(*def, length, msg, sizeof msg);
      return *why = msg, false;
    }
    out->sections.push_back({id, payload, static_cast<u32>(length)});
  }
  if ((seen & BOOT_STATE_REQUIRED_MASK) != BOOT_STATE_REQUIRED_MASK) {
    const u32 missing = BOOT_STATE_REQUIRED_MASK & ~seen;
    int first = 0;
    while (!(missing >> first & 1)) ++first;
    std::snprintf(msg, sizeof msg, "missing section %d (seen=0x%05X)", first, seen);
    return *why = msg, false;
  }
  return true;
}

// Lets go of whatever the sections of a container readied for a load that does not happen.
void unstage_sections(const Parsed &p) {
  for (const ParsedSection &s : p.sections)
    if (const BootStateSectionDef *def = boot_state_section_by_id(s.id); def->stage) def->stage(nullptr, 0, nullptr, 0);
}

// Applies parsed sections in file order; returns the index of the section a reader refused, or
// -1 when all were applied.
int apply_sections(const Parsed &p, PsxCpuContext *ctx, double *ms_ram, double *ms_vram, double *ms_spuram,
                   double *ms_other) {
  for (std::size_t i = 0; i < p.sections.size(); ++i) {
    const ParsedSection &s = p.sections[i];
    const BootStateSectionDef *def = boot_state_section_by_id(s.id);
    const double t0 = now_ms();
    const int ok = def->read(s.data, s.length, ctx);
    const double dt = now_ms() - t0;
    if (s.id == BSS_RAM) *ms_ram += dt;
    else if (s.id == BSS_VRAM) *ms_vram += dt;
    else if (s.id == BSS_SPU_RAM) *ms_spuram += dt;
    else *ms_other += dt;
    if (!ok) return static_cast<int>(i);
  }
  return -1;
}

void vram_after_load(const Parsed &p) {
  if (!gpu_vram_dirty_tracking()) {
    s_mirror.valid = 0;
    return;
  }
  for (const ParsedSection &s : p.sections)
    if (s.id == BSS_VRAM) {
      u16 *m = mirror_pixels();
      if (!m) {
        s_mirror.valid = 0;
        return;
      }
      std::memcpy(m, s.data, VRAM_BYTES);
      s_mirror.valid = 1;
      gpu_vram_dirty_clear();
    }
}

struct Capture {
  std::string path;
  u32 bios = 0;
  u32 entry = 0;
};
Capture s_capture;

bool read_whole_file(const char *path, std::vector<u8> *out, bool report) {
  std::string why;
  const PsxFileStatus status = path ? psx_read_regular_file(path, BOOT_STATE_MAX_BYTES, out, &why) : PsxFileStatus::Missing;
  if (status == PsxFileStatus::Missing) {
    if (report) std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    return false;
  }
  if (status != PsxFileStatus::Ok || out->size() < BOOT_STATE_HEADER_BYTES) {
    if (report)
      std::fprintf(stderr, "boot_state: reject — %s: %s\n", path, status == PsxFileStatus::Ok ? "too short" : why.c_str());
    out->clear();
    return false;
  }
  return true;
}

}  // namespace

int boot_state_save_buffer(PsxCpuContext *ctx, u32 bios, u32 entry, u8 **out, std::size_t *out_size) {
  return save_buffer(ctx, bios, entry, out, out_size);
}

int boot_state_save_buffer_raw(PsxCpuContext *ctx, u32 bios, u32 entry, u8 **out, std::size_t *out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!ctx || !out || !out_size) return 0;
  BootStateBlock b{};
  if (!save_raw_into(&b, ctx, bios, entry)) {
    std::free(b.data);
    return 0;
  }
  *out = b.data;
  *out_size = b.size;
  return 1;
}

std::size_t boot_state_raw_bytes() {
  u32 count = 0;
  const BootStateSectionDef *defs = boot_state_sections(&count);
  return raw_length(defs, count);
}

int boot_state_save_raw_into(PsxCpuContext *ctx, u32 bios, u32 entry, BootStateBlock *block) {
  if (!block) return 0;
  block->size = 0;
  if (!ctx) return 0;
  return save_raw_into(block, ctx, bios, entry);
}

int boot_state_save(PsxCpuContext *ctx, u32 bios, u32 entry, const char *path) {
  if (!path || !ctx) return 0;
  // The file's bytes go through a block kept on this thread, as a save's other blocks are.
  Writer &w = kept().slot;
  w.mode = Mode::Compressed;
  w.used = 0;
  if (!save_to(&w, ctx, bios, entry)) return 0;
  return psx_write_file_atomic(path, w.buf, w.used) ? 1 : 0;
}

namespace {

// The blocks of captures let go of, kept for the next capture. Never freed: a capture may be let go
// of on a thread that outlives the process's static destructors.
struct SpareBlocks {
  std::mutex lock;
  std::vector<BootStateBlock> blocks;
};
SpareBlocks &spare_blocks() {
  static SpareBlocks *s = new SpareBlocks;
  return *s;
}
// Two: a save being written and the next one taken meanwhile; more saves at once are rare enough
// to pay for fresh memory.
constexpr std::size_t kSpareCaptureBlocks = 2;

}  // namespace

BootStateCapture::~BootStateCapture() {
  if (!block.data) return;
  SpareBlocks &s = spare_blocks();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.blocks.size() < kSpareCaptureBlocks) {
      try {
        s.blocks.push_back({block.data, block.capacity, 0});
        return;
      } catch (const std::bad_alloc &) {
      }
    }
  }
  std::free(block.data);
}

std::shared_ptr<BootStateCapture> boot_state_capture(PsxCpuContext *ctx, u32 bios, u32 entry) {
  if (!ctx) return nullptr;
  std::shared_ptr<BootStateCapture> capture;
  try {
    capture = std::make_shared<BootStateCapture>();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
  {
    SpareBlocks &s = spare_blocks();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.blocks.empty()) {
      capture->block = s.blocks.back();
      s.blocks.pop_back();
    }
  }
  if (!save_raw_into(&capture->block, ctx, bios, entry)) {
    errno = ENOMEM;
    return nullptr;  // its block goes back to the spares with it
  }
  return capture;
}

int boot_state_compress_raw(const u8 *raw, std::size_t size, std::vector<u8> *out) {
  if (!raw || !out || size < BOOT_STATE_HEADER_BYTES) return 0;
  Writer w;
  w.mode = Mode::Compressed;
  try {
    const u32 count = get32(raw + 28);
    std::vector<Payload> payloads;
    std::size_t at = BOOT_STATE_HEADER_BYTES;
    for (u32 i = 0; i < count; ++i) {
      if (size - at < BOOT_STATE_SECTION_HEADER_BYTES) return 0;
      const u64 n = get64(raw + at + 8);
      at += BOOT_STATE_SECTION_HEADER_BYTES;
      if (get32(raw + at - 12) != 0 || n > size - at) return 0;  // only a raw container
      Payload &p = payloads.emplace_back();
      p.id = get32(raw + at - BOOT_STATE_SECTION_HEADER_BYTES);
      p.data = raw + at;
      p.size = static_cast<std::size_t>(n);
      at += p.size;
    }
    if (at != size || !put(&w, raw, BOOT_STATE_HEADER_BYTES)) {
      std::free(w.buf);
      return 0;
    }
    compress_payloads(&w, payloads, false);
    bool ok = true;
    for (const Payload &p : payloads) ok = ok && put_stored(&w, p.id, p.data, p.size, p.stored);
    if (ok) out->assign(w.buf, w.buf + w.used);
    std::free(w.buf);
    return ok ? 1 : 0;
  } catch (const std::bad_alloc &) {
    std::free(w.buf);
    return 0;
  }
}

namespace {

// The container's nine header words; the caller has checked that they are there.
BootStateHeader header_of(const u8 *data) {
  BootStateHeader h;
  u32 *w = &h.magic;
  for (int i = 0; i < 9; ++i) w[i] = get32(data + 4 * i);
  return h;
}

}  // namespace

int boot_state_check_buffer(const u8 *data, std::size_t size, u32 bios, u32 entry, char *reason,
                            std::size_t reason_size) {
  std::size_t len = 0;
  if (reason && reason_size) reason[0] = 0;
  if (!data || size < BOOT_STATE_HEADER_BYTES) {
    append_reason(reason, reason_size, &len, "missing_or_truncated");
    return 0;
  }
  if (size > BOOT_STATE_MAX_BYTES) {
    append_reason(reason, reason_size, &len, "too_large");
    return 0;
  }
  const BootStateHeader h = header_of(data);
  int bad = 0;
  char tmp[96];
  auto add = [&](bool mismatch, const char *fmt, auto... args) {
    if (!mismatch) return;
    ++bad;
    std::snprintf(tmp, sizeof tmp, fmt, args...);
    append_reason(reason, reason_size, &len, tmp);
  };
  add(h.magic != BOOT_STATE_MAGIC, "magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
  add(h.version != BOOT_STATE_VERSION, "version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION, BOOT_STATE_VERSION);
  add(h.bios_checksum != bios, "bios=%08X(want %08X)", h.bios_checksum, bios);
  add(h.entry_pc != entry, "entry=%08X(want %08X)", h.entry_pc, entry);
  add(h.codegen_hash != BOOT_STATE_CODEGEN_HASH, "codegen_hash=%08X(want %08X)", h.codegen_hash,
      BOOT_STATE_CODEGEN_HASH);
  add(h.abi_tag != BOOT_STATE_ABI_TAG, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag),
      static_cast<int>(BOOT_STATE_ABI_TAG));
  add(h.codegen_version != BOOT_STATE_CODEGEN_VERSION, "codegen_ver=%u(want %u)", h.codegen_version,
      BOOT_STATE_CODEGEN_VERSION);
  return bad == 0;
}

int boot_state_validate_buffer(const u8 *data, std::size_t size, u32 bios, u32 entry, char *reason,
                               std::size_t reason_size) {
  if (!boot_state_check_buffer(data, size, bios, entry, reason, reason_size)) return 0;
  Parsed p;
  std::string why;
  if (!parse_container(data, size, &p, &why)) {
    if (reason && reason_size) std::snprintf(reason, reason_size, "%s", why.c_str());
    return 0;
  }
  return 1;
}

const char *boot_state_last_error() { return s_last_error.c_str(); }
const char *boot_state_last_error_in_words() { return s_last_words; }

namespace {

// What a refused header says to a player: the checksums mean nothing to one, where the file came
// from does. A file that is no container at all keeps the technical reason.
const char *header_refusal_in_words(const u8 *data, std::size_t size, u32 bios, u32 entry) {
  if (!data || size < BOOT_STATE_HEADER_BYTES) return "";
  const BootStateHeader h = header_of(data);
  if (h.magic != BOOT_STATE_MAGIC) return "";
  if (h.bios_checksum != bios || h.entry_pc != entry) return "saved with another BIOS or game";
  if (h.version != BOOT_STATE_VERSION || h.codegen_hash != BOOT_STATE_CODEGEN_HASH ||
      h.abi_tag != BOOT_STATE_ABI_TAG || h.codegen_version != BOOT_STATE_CODEGEN_VERSION)
    return "saved by another version of the program";
  return "";
}

// Why a section refused to be readied, in a player's words.
char s_refusal_words[600];

// Readies what the sections of a parsed container need before any is applied; false, with the
// reason recorded for the player, when a section refuses.
bool stage_sections(const Parsed &p) {
  for (const ParsedSection &s : p.sections) {
    const BootStateSectionDef *def = boot_state_section_by_id(s.id);
    char why[sizeof s_refusal_words] = "";
    if (!def->stage || def->stage(s.data, s.length, why, sizeof why)) continue;
    unstage_sections(p);
    std::snprintf(s_refusal_words, sizeof s_refusal_words, "%s", why[0] ? why : "refused");
    s_last_error = std::string("section ") + def->name + ": " + s_refusal_words;
    s_last_words = s_refusal_words;
    std::fprintf(stderr, "boot_state: reject — %s\n", s_last_error.c_str());
    return false;
  }
  return true;
}

}  // namespace
int boot_state_last_load_rolled_back() { return s_last_rolled_back; }

int boot_state_load_buffer(const u8 *data, std::size_t size, u32 bios, u32 entry, PsxCpuContext *ctx) {
  const double t_start = now_ms();
  // The file read, when this load comes straight after one, counts as part of it.
  struct ReadTimeOnce {
    ~ReadTimeOnce() { s_read_ms = 0; }
  } read_time_once;
  s_last_rolled_back = 0;
  char reason[512];
  if (!boot_state_check_buffer(data, size, bios, entry, reason, sizeof reason)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    s_last_error = reason[0] ? reason : "unknown";
    s_last_words = header_refusal_in_words(data, size, bios, entry);
    return 0;
  }
  s_last_words = "";
  if (!ctx) {
    s_last_error = "no cpu context";
    return 0;
  }
  Parsed p;
  p.inflated = &kept().inflated;
  std::string why;
  if (!parse_container(data, size, &p, &why)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", why.c_str());
    s_last_error = why;
    return 0;
  }
  // What a section needs from outside the machine (the disc the state was saved with) is readied
  // before anything is applied: when it cannot be had, the load is refused with the machine as it
  // is.
  if (!stage_sections(p)) return 0;
  // A device may still refuse its payload: keep the machine as it is now so that a refusal
  // puts everything back instead of leaving half of the old state and half of the new. The
  // payloads a save would take are that backup, already in the form every reader takes.
  const double t_backup = now_ms();
  const PsxCpuContext ctx_before = *ctx;
  Writer backup_writer;
  backup_writer.mode = Mode::Backup;
  const std::vector<Payload> *backup = take_payloads(&backup_writer, ctx);
  if (!backup) {
    unstage_sections(p);
    s_last_error = "no memory for the pre-load backup";
    std::fprintf(stderr, "boot_state: reject — %s\n", s_last_error.c_str());
    return 0;
  }
  const double backup_ms = now_ms() - t_backup;
  double ms_ram = 0, ms_vram = 0, ms_spuram = 0, ms_other = 0;
  const int bad = apply_sections(p, ctx, &ms_ram, &ms_vram, &ms_spuram, &ms_other);
  if (bad >= 0) {
    const BootStateSectionDef *def = boot_state_section_by_id(p.sections[bad].id);
    s_last_error = std::string("section ") + def->name + " refused by its device";
    std::fprintf(stderr, "boot_state: reject — %s; machine restored\n", s_last_error.c_str());
    s_last_rolled_back = 1;
    *ctx = ctx_before;
    for (const Payload &b : *backup) {
      const BootStateSectionDef *bdef = boot_state_section_by_id(b.id);
      if (bdef->read && !bdef->read(b.data, static_cast<u32>(b.size), ctx))
        std::fprintf(stderr, "boot_state: restoring the machine after a refused load failed (section %s)\n",
                     bdef->name);
    }
    *ctx = ctx_before;
    unstage_sections(p);
    s_mirror.valid = 0;
    overlay_watch_invalidate_after_ram_restore();
    return 0;
  }
  // What a section that an older writer left out would have said is settled once the rest of its
  // machine is in place.
  u32 present = 0;
  for (const ParsedSection &s : p.sections)
    if (s.id < 32) present |= 1u << s.id;
  boot_state_settle_absent_sections(present, ctx);
  vram_after_load(p);
  overlay_watch_invalidate_after_ram_restore();
  s_last_error.clear();
  std::fprintf(stderr,
               "savestate: load_timing read=%.1f inflate=%.1f backup=%.1f apply_ram=%.1f apply_vram=%.1f "
               "apply_spuram=%.1f apply_other=%.1f total=%.1f ms (file=%zu)\n",
               s_read_ms, p.inflate_ms, backup_ms, ms_ram, ms_vram, ms_spuram, ms_other,
               now_ms() - t_start + s_read_ms, size);
  return 1;
}

const u8 *boot_state_read_file(const char *path, std::size_t *size) {
  if (size) *size = 0;
  const double t0 = now_ms();
  std::vector<u8> &bytes = kept().file;
  if (!read_whole_file(path, &bytes, true)) return nullptr;
  s_read_ms = now_ms() - t0;
  if (size) *size = bytes.size();
  return bytes.data();
}

int boot_state_load(const char *path, u32 bios, u32 entry, PsxCpuContext *ctx) {
  std::size_t size = 0;
  const u8 *bytes = boot_state_read_file(path, &size);
  if (!bytes) {
    s_last_error = "cannot read the state file";
    s_last_words = "";
    s_last_rolled_back = 0;
    return 0;
  }
  return boot_state_load_buffer(bytes, size, bios, entry, ctx);
}

int boot_state_peek_cpu_context_buffer(const u8 *data, std::size_t size, u32 *out_pc, u32 *out_sp, u32 *out_ra) {
  if (!data || size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) return 0;
  const u32 version = get32(data + 4);
  const u32 count = get32(data + 28);
  std::size_t off = BOOT_STATE_HEADER_BYTES;
  for (u32 i = 0; i < count; ++i) {
    if (size - off < BOOT_STATE_SECTION_HEADER_BYTES) return 0;
    const u32 id = get32(data + off);
    const u32 flag = get32(data + off + 4);
    const u64 stored = get64(data + off + 8);
    off += BOOT_STATE_SECTION_HEADER_BYTES;
    if (stored > BOOT_STATE_MAX_BYTES || stored > size - off) return 0;
    const u8 *payload = data + off;
    off += stored;
    if (id != BSS_CPU) continue;
    // The architectural words, alone (older writers) or followed by the units' ready cycles.
    const BootStateSectionDef *def = boot_state_section_by_id(BSS_CPU);
    u8 cpu[PSX_CPU_ARCH_BYTES + 64];
    if (flag == 0 && def->size_ok(stored) && stored <= sizeof cpu) {
      std::memcpy(cpu, payload, static_cast<std::size_t>(stored));
    } else if (flag == 1 && version >= 4 && stored >= 4 && def->size_ok(get32(payload)) && get32(payload) <= sizeof cpu) {
      const u32 raw = get32(payload);
      uLongf got = raw;
      if (uncompress(cpu, &got, payload + 4, static_cast<uLong>(stored - 4)) != Z_OK || got != raw) return 0;
    } else {
      return 0;
    }
    if (out_sp) *out_sp = get32(cpu + 29 * 4);
    if (out_ra) *out_ra = get32(cpu + 31 * 4);
    if (out_pc) *out_pc = get32(cpu + 32 * 4);
    return 1;
  }
  return 0;
}

int boot_state_peek_cpu_context(const char *path, u32 *out_pc, u32 *out_sp, u32 *out_ra) {
  std::vector<u8> bytes;
  if (!read_whole_file(path, &bytes, false)) return 0;
  return boot_state_peek_cpu_context_buffer(bytes.data(), bytes.size(), out_pc, out_sp, out_ra);
}

void boot_state_prepare_buffers() {
  u32 count = 0;
  const BootStateSectionDef *defs = boot_state_sections(&count);
  Kept &k = kept();
  if (k.payloads.size() != count) k.payloads.resize(count);
  std::size_t compressed = 0;
  std::size_t file = BOOT_STATE_HEADER_BYTES;
  try {
    for (u32 i = 0; i < count; ++i) {
      const u32 n = defs[i].bytes ? defs[i].bytes() : 0;
      file += BOOT_STATE_SECTION_HEADER_BYTES + 4 + n;
      if (defs[i].id == BSS_VRAM) {
        if (k.vram.size() < VRAM_BYTES / 2) k.vram.resize(VRAM_BYTES / 2);
      } else if (k.payloads[i].own.size() < n) {
        k.payloads[i].own.resize(n);
      }
      // A slot's sections come inflated in table order, one block each.
      if (n < BOOT_STATE_COMPRESS_MIN) continue;
      if (compressed == k.inflated.size()) k.inflated.emplace_back();
      if (k.inflated[compressed].size() < n) k.inflated[compressed].resize(n);
      ++compressed;
    }
    // A slot file is at most its payloads plus what deflate adds to data it cannot shrink.
    file += file / 256 + 4096;
    if (k.file.size() < file) k.file.resize(file);
  } catch (const std::bad_alloc &) {
    // Nothing lost: the blocks grow when a save or load first needs them.
  }
  // The first slot save's capture too.
  SpareBlocks &s = spare_blocks();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.blocks.empty()) return;
  const std::size_t raw = raw_length(defs, count);
  if (u8 *block = static_cast<u8 *>(std::malloc(raw))) {
    std::memset(block, 0, raw);
    try {
      s.blocks.push_back({block, raw, 0});
    } catch (const std::bad_alloc &) {
      std::free(block);
    }
  }
}

unsigned boot_state_last_vram_dirty_rows() { return s_mirror.last_dirty_rows; }
int boot_state_last_vram_incremental() { return s_mirror.last_incremental; }
void boot_state_vram_mirror_reset() {
  s_mirror.valid = 0;
  s_mirror.last_dirty_rows = VRAM_ROWS;
  s_mirror.last_incremental = 0;
}

void boot_state_set_capture(const char *path, u32 bios, u32 entry) {
  s_capture.path = path ? std::string(path).substr(0, 511) : std::string();
  s_capture.bios = bios;
  s_capture.entry = entry;
}

void boot_state_trigger_capture(PsxCpuContext *ctx) {
  if (s_capture.path.empty()) return;
  const std::string path = s_capture.path;
  s_capture.path.clear();  // fires once
  boot_state_save(ctx, s_capture.bios, s_capture.entry, path.c_str());
}
