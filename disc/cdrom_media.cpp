// The drive's media section: which disc is in the drive and where its lid is.
#include "disc/cdrom_media.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/crc32.h"
#include "core/shown_text.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_reader.h"

using namespace cdrom_internal;

namespace {

// Layout: flags, cycles until the lid closes, the disc's sector count, the CRC-32 of its primary
// volume descriptor, the path's length in bytes, then the path (UTF-8, no terminator) in a field
// of fixed size, so that every snapshot of a session has the same length.
constexpr u32 MEDIA_FLAGS_AT = 0, MEDIA_LID_CYCLES_AT = 4, MEDIA_SECTORS_AT = 8, MEDIA_CRC_AT = 12,
              MEDIA_PATH_BYTES_AT = 16, MEDIA_PATH_AT = 20;
constexpr u32 MEDIA_PATH_FIELD = 4096;
constexpr u32 MEDIA_SECTION_BYTES = MEDIA_PATH_AT + MEDIA_PATH_FIELD;

constexpr u32 MEDIA_DISC_IN = 1u << 0;
constexpr u32 MEDIA_LID_CLOSING = 1u << 1;   // open, closing again at the recorded cycle
constexpr u32 MEDIA_SHELL_OPEN_SEEN = 1u << 2;  // the next Getstat still reports the opening
constexpr u32 MEDIA_LID_IRQ_WAITING = 1u << 3;  // the lid's error interrupt waits for an acknowledge

// The ISO 9660 primary volume descriptor: its volume name, size and dates differ from disc to disc.
constexpr u32 PVD_LBA = 16;

struct Fingerprint {
  u32 sectors = 0, pvd_crc = 0;
  bool operator==(const Fingerprint &o) const { return sectors == o.sectors && pvd_crc == o.pvd_crc; }
};

Fingerprint fingerprint_of(IsoReaderHandle disc) {
  Fingerprint f;
  if (!disc) return f;
  f.sectors = disc->GetSectorCount();
  u8 sector[CD_USER_BYTES] = {};
  // Read straight from the image: the fingerprint is of the disc, not of what a mod patches in.
  if (disc->ReadSector(PVD_LBA, sector)) f.pvd_crc = crc32_compute(sector, sizeof sector);
  return f;
}

struct Mounted {
  std::string path;
  Fingerprint print;
};
Mounted s_mounted;

struct Media {
  u32 flags = 0, lid_cycles = 0;
  Fingerprint print;
  std::string path;
  bool disc_in() const { return (flags & MEDIA_DISC_IN) != 0; }
};

u32 get32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

bool parse(const u8 *b, u32 n, Media *m) {
  if (!b || n < MEDIA_SECTION_BYTES) return false;
  const u32 path_bytes = get32(b + MEDIA_PATH_BYTES_AT);
  if (path_bytes > MEDIA_PATH_FIELD) return false;
  m->flags = get32(b + MEDIA_FLAGS_AT);
  m->lid_cycles = get32(b + MEDIA_LID_CYCLES_AT);
  m->print.sectors = get32(b + MEDIA_SECTORS_AT);
  m->print.pvd_crc = get32(b + MEDIA_CRC_AT);
  m->path.assign(reinterpret_cast<const char *>(b + MEDIA_PATH_AT), path_bytes);
  return true;
}

// The disc the state names is the one in the drive when their contents match, wherever each file
// lies: a game folder moved or a disc mounted from a copy still loads its states.
bool same_disc_as_drive(const Media &m) {
  if (!m.disc_in()) return iso_handle == nullptr;
  return iso_handle != nullptr && m.print == s_mounted.print;
}

std::string shown_name(const std::string &path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // The reason reaches the screen and standard error: a name's control bytes must not.
  return psx_shown_text(name.empty() ? path : name);
}

// The disc opened ahead of a load, for the payload it was opened for.
struct Staged {
  IsoReaderHandle disc = nullptr;
  std::string path;
  Fingerprint print;
};
Staged s_staged;

void drop_staged() {
  iso_close(s_staged.disc);
  s_staged = Staged{};
}

// Opens the disc a payload names; null, with the reason, when it cannot be opened or the file now
// holds another disc.
IsoReaderHandle open_recorded(const Media &m, char *why, std::size_t why_size) {
  IsoReaderHandle disc = m.path.empty() ? nullptr : iso_open(m.path.c_str());
  const std::string name = shown_name(m.path);
  if (!disc) {
    if (why && why_size) {
      if (m.path.empty())
        std::snprintf(why, why_size, "the state names no disc file");
      else
        std::snprintf(why, why_size, "the disc it was saved with cannot be opened: %s", name.c_str());
    }
    return nullptr;
  }
  if (!(fingerprint_of(disc) == m.print)) {
    iso_close(disc);
    if (why && why_size) std::snprintf(why, why_size, "%s is no longer the disc it was saved with", name.c_str());
    return nullptr;
  }
  return disc;
}

}  // namespace

u32 cdrom_media_snapshot_bytes() { return MEDIA_SECTION_BYTES; }

int cdrom_media_snapshot_size_ok(u64 length) { return length >= MEDIA_SECTION_BYTES; }

void cdrom_media_snapshot_write(u8 *b) {
  if (!b) return;
  std::memset(b, 0, MEDIA_SECTION_BYTES);
  u32 flags = 0;
  if (iso_handle) flags |= MEDIA_DISC_IN;
  if (s_lid.closing) flags |= MEDIA_LID_CLOSING;
  if (s_lid.shell_open_seen) flags |= MEDIA_SHELL_OPEN_SEEN;
  if (s_lid_irq_pending) flags |= MEDIA_LID_IRQ_WAITING;
  u32 lid_cycles = 0;
  if (s_lid.closing && s_lid.due > psx_cycle_count) {
    const u64 d = s_lid.due - psx_cycle_count;
    lid_cycles = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(d);
  }
  put32(b + MEDIA_FLAGS_AT, flags);
  put32(b + MEDIA_LID_CYCLES_AT, lid_cycles);
  if (!iso_handle) return;
  put32(b + MEDIA_SECTORS_AT, s_mounted.print.sectors);
  put32(b + MEDIA_CRC_AT, s_mounted.print.pvd_crc);
  // A path longer than the field is left out: the disc is then known by its contents alone.
  if (s_mounted.path.size() <= MEDIA_PATH_FIELD) {
    put32(b + MEDIA_PATH_BYTES_AT, static_cast<u32>(s_mounted.path.size()));
    std::memcpy(b + MEDIA_PATH_AT, s_mounted.path.data(), s_mounted.path.size());
  }
}

int cdrom_media_snapshot_stage(const u8 *b, u32 n, char *why, std::size_t why_size) {
  if (why && why_size) why[0] = 0;
  drop_staged();
  if (!b) return 1;
  Media m;
  if (!parse(b, n, &m)) {
    if (why && why_size) std::snprintf(why, why_size, "the drive's media section does not parse");
    return 0;
  }
  if (same_disc_as_drive(m) || !m.disc_in()) return 1;
  IsoReaderHandle disc = open_recorded(m, why, why_size);
  if (!disc) return 0;
  s_staged.disc = disc;
  s_staged.path = m.path;
  s_staged.print = m.print;
  return 1;
}

int cdrom_media_snapshot_read(const u8 *b, u32 n) {
  Media m;
  if (!parse(b, n, &m)) {
    drop_staged();
    return 0;
  }
  if (!same_disc_as_drive(m)) {
    IsoReaderHandle disc = nullptr;
    if (m.disc_in()) {
      if (s_staged.disc && s_staged.path == m.path && s_staged.print == m.print) {
        disc = s_staged.disc;
        s_staged.disc = nullptr;
      } else {
        disc = open_recorded(m, nullptr, 0);
        if (!disc) {
          drop_staged();
          return 0;
        }
      }
    }
    // The drive's registers, its read, the sector it holds and its audio came back with the
    // controller's section: only the disc under them changes.
    cdrom_swap_disc(disc, m.path.c_str());
    trace_cdrom('W', 0, iso_sector_count(disc), static_cast<u8>(iso_track_count(disc)));
  }
  drop_staged();
  s_lid = CdromLid{};
  s_lid.closing = (m.flags & MEDIA_LID_CLOSING) ? 1 : 0;
  s_lid.due = s_lid.closing ? psx_cycle_count + m.lid_cycles : 0;
  s_lid.shell_open_seen = (m.flags & MEDIA_SHELL_OPEN_SEEN) ? 1 : 0;
  s_lid_irq_pending = (m.flags & MEDIA_LID_IRQ_WAITING) ? 1 : 0;
  return 1;
}

const char *cdrom_media_path() { return s_mounted.path.c_str(); }

void cdrom_internal::cdrom_swap_disc(IsoReaderHandle disc, const char *path) {
  IsoReaderHandle previous = iso_handle;
  iso_handle = disc;
  iso_close(previous);
  s_mounted = Mounted{};
  if (!disc || !path) return;
  // Absolute, so that a later session started from another folder finds the same file.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  s_mounted.path = ec ? std::string(path) : full.string();
  s_mounted.print = fingerprint_of(disc);
}
