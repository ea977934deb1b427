// ISO 9660 file access on top of the 2,048-byte sector reads: the primary volume descriptor,
// directory listings one level below the root, and file lookup and reads.
#include <cctype>
#include <cstring>

#include "disc/iso_reader.h"

namespace PS1 {

namespace {

constexpr u32 kSectorBytes = 2048;
// The primary volume descriptor sits in sector 16, after the system area.
constexpr u32 kVolumeDescriptorLba = 16;

// Compares whole names byte by byte, so "system.cnf" matches "SYSTEM.CNF". The casts keep toupper
// defined for bytes above 0x7F.
bool names_equal_ci(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ISO 9660 stores these numbers in both byte orders, little-endian half first. Only those first
// four bytes are read, one at a time, so field needs no alignment: 00 08 00 00 gives 2,048.
u32 ISOReader::Read733(const u8 *field) {
  return static_cast<u32>(field[0]) | (static_cast<u32>(field[1]) << 8) |
         (static_cast<u32>(field[2]) << 16) | (static_cast<u32>(field[3]) << 24);
}

bool ISOReader::ParseVolumeDescriptor() {
  u8 pvd[kSectorBytes];
  if (!ReadSector(kVolumeDescriptorLba, pvd)) return false;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
  volume_id.clear();
  // Drops spaces and zeros anywhere in the 32-byte field, not just the padding at its end: "MY
  // DISC" becomes "MYDISC".
  for (int i = 40; i < 72; ++i) {
    if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id.push_back(static_cast<char>(pvd[i]));
  }
  // The root's directory record is embedded at byte 156, so 158 and 166 are the same +2 and +10
  // fields that ParseDirectoryRecord reads.
  root_lba = Read733(pvd + 158);
  root_size = Read733(pvd + 166);
  return true;
}

// The caller must hold the whole record in memory: the name's length is not checked against the
// record's here. ListFilesByLBA does that before calling.
bool ISOReader::ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry) const {
  if (record[0] <= 32) return false;
  const u8 name_len = record[32];
  if (name_len == 0) return false;
  entry.lba = Read733(record + 2);
  entry.size = Read733(record + 10);
  entry.is_directory = (record[25] & 0x02) != 0;
  if (name_len == 1 && record[33] == 0x00) {
    entry.name = ".";
  } else if (name_len == 1 && record[33] == 0x01) {
    entry.name = "..";
  } else {
    entry.name.clear();
    // The version suffix is cut off, so "MAIN.EXE;1" is listed and looked up as "MAIN.EXE".
    for (u32 i = 0; i < name_len && record[33 + i] != ';'; ++i) {
      entry.name.push_back(static_cast<char>(record[33 + i]));
    }
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 size) {
  std::vector<ISOFileEntry> out;
  if (!is_open || lba == 0 || size == 0) return out;
  const u64 sectors = (static_cast<u64>(size) + kSectorBytes - 1) / kSectorBytes;
  // An extent that runs past the image cannot be read; checking first keeps a corrupt size
  // from sizing a huge buffer.
  if (static_cast<u64>(lba) + sectors > GetSectorCount()) return out;
  std::vector<u8> buf(sectors * kSectorBytes, 0);
  for (u64 i = 0; i < sectors; ++i) {
    if (lba + i > 0xFFFFFFFFull || !ReadSector(static_cast<u32>(lba + i), buf.data() + i * kSectorBytes)) {
      return {};
    }
  }
  u64 pos = 0;
  while (pos < size) {
    const u8 len = buf[pos];
    if (len == 0) {
      // Records never cross a sector boundary; the rest of a sector after its last record is
      // zero padding.
      if (pos % kSectorBytes == 0) break;
      // Skips to the next sector: a zero length at 1,990 moves pos to 2,048. A zero length right
      // at a sector's start ends the listing instead.
      pos = (pos / kSectorBytes + 1) * kSectorBytes;
      continue;
    }
    if (pos + len > buf.size()) break;
    if (len > 32) {
      // A record too short for its name field would read past its end.
      ISOFileEntry e;
      if (static_cast<u64>(33) + buf[pos + 32] <= len && ParseDirectoryRecord(buf.data() + pos, e) &&
          e.name != "." && e.name != "..") {
        out.push_back(std::move(e));
      }
    }
    pos += len;
  }
  return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &dir) {
  if (!is_open) return {};
  std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
  if (dir.empty()) return root;
  for (const ISOFileEntry &e : root) {
    if (e.is_directory && names_equal_ci(e.name, dir)) {
      // A directory whose record gives size 0 is read as one sector; passing 0 on would list
      // nothing.
      return ListFilesByLBA(e.lba, e.size ? e.size : kSectorBytes);
    }
  }
  return {};
}

// Splits at the first slash, or at the first backslash when there is no slash, and compares all
// the rest as one name, so only one directory level is reached. A leading separator leaves an
// empty directory name, which means the root. Directories match as well as files.
bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry) {
  if (!is_open) return false;
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  std::vector<ISOFileEntry> listing;
  std::string name;
  if (sep == std::string::npos) {
    listing = ListFiles("");
    name = path;
  } else {
    listing = ListFiles(path.substr(0, sep));
    name = path.substr(sep + 1);
  }
  for (const ISOFileEntry &e : listing) {
    if (names_equal_ci(e.name, name)) {
      entry = e;
      return true;
    }
  }
  return false;
}

u64 ISOReader::ReadFile(const std::string &path, u8 *buffer, u64 capacity) {
  ISOFileEntry e;
  if (!buffer || !FindFile(path, e)) return 0;
  const u64 n = capacity < e.size ? capacity : e.size;
  u64 copied = 0;
  // Sectors go through a local buffer because the last may be needed only in part: 5,000 bytes are
  // copied as 2,048, 2,048 and 904. A failed read ends the loop, and the count so far is returned.
  u8 sector[kSectorBytes];
  for (u64 lba = e.lba; copied < n; ++lba) {
    if (!is_open || lba > 0xFFFFFFFFull || !ReadSector(static_cast<u32>(lba), sector)) break;
    const u64 take = n - copied < kSectorBytes ? n - copied : kSectorBytes;
    std::memcpy(buffer + copied, sector, take);
    copied += take;
  }
  return copied;
}

bool ISOReader::ReadWholeFile(const std::string &path, u64 max_bytes, std::vector<u8> *out) {
  out->clear();
  ISOFileEntry e;
  if (!FindFile(path, e) || e.size > max_bytes) return false;
  const u64 sectors = (static_cast<u64>(e.size) + kSectorBytes - 1) / kSectorBytes;
  if (static_cast<u64>(e.lba) + sectors > GetSectorCount()) return false;
  out->resize(e.size);
  // An empty file succeeds, as 0 bytes copied equals its size.
  if (ReadFile(path, out->data(), out->size()) != e.size) {
    out->clear();
    return false;
  }
  return true;
}

// 0 stands for a missing file as well as an empty one.
u32 ISOReader::GetFileSize(const std::string &path) {
  ISOFileEntry e;
  return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
