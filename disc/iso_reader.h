#pragma once
// The disc image reader: mounts a cue sheet with its BINARY track files, a single raw
// (2,352-byte) or cooked (2,048-byte) image, or a CHD image, and answers sector reads by LBA
// (LBA 0 = the image's first sector), subchannel-Q position frames and ISO 9660 lookups.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "disc/disc_layout.h"

struct ChdFile;

namespace PS1 {

using CDTrack = VantrelV4::DiscTrack;

struct BinSegment {
  std::string path;
  std::ifstream stream;
  u32 start_lba = 0;
  u32 sector_count = 0;
  u32 file_sector = 0;  // the file's sector that start_lba reads
  bool raw = false;  // 2,352-byte sectors; else 2,048-byte
};

enum class CHDTrackMode : i32 {
  Mode1 = 0,
  Mode1Raw = 1,
  Mode2 = 2,
  Mode2Form1 = 3,
  Mode2Form2 = 4,
  Mode2FormMix = 5,
  Mode2Raw = 6,
  Audio = 7,
};

struct CHDSpan {
  u32 start_lba = 0;
  u32 count = 0;
  u64 chd_unit = 0;  // CHD unit holding start_lba
  CHDTrackMode mode = CHDTrackMode::Mode1Raw;
  bool has_data = false;  // false: a pregap the CHD does not store, read as zeros
};

struct CHDState {
  ChdFile *file = nullptr;
  u32 hunk_bytes = 0;
  u32 units_per_hunk = 0;
  i32 cached_hunk = -1;
  // The last read failed because its hunk would not decode, not because the sector is off the disc.
  bool last_read_undecodable = false;
  u32 total_sectors = 0;
  std::vector<u8> hunk_buffer;
  std::vector<CHDSpan> spans;
  ~CHDState();
};

struct ISOFileEntry {
  std::string name;
  u32 lba = 0;
  u32 size = 0;
  bool is_directory = false;
};

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader &) = delete;
  ISOReader &operator=(const ISOReader &) = delete;

  // Lays out the image at path (a cue sheet, a CHD or a single image, as its extension says) and
  // mounts it.
  bool Open(const std::string &path);
  // Mounts a layout made before; a cue sheet is not read again.
  bool Mount(const VantrelV4::DiscLayout &layout);
  void Close();
  bool IsOpen() const { return is_open; }
  std::string GetVolumeID() const { return volume_id; }
  std::string GetBinPath() const { return bin_path; }
  u64 GetRootDirectory() const { return static_cast<u64>(root_lba) | (static_cast<u64>(root_size) << 32); }
  u32 GetSectorCount() const;
  int TrackCount() const;
  u32 TrackStartLBA(int track) const;
  u32 TrackPregapLBA(int track) const;
  bool TrackIsAudio(int track) const;
  BinSegment *SegmentForLBA(u32 lba);

  bool ReadSector(u32 lba, u8 *buffer);     // 2,048 bytes of user data
  bool ReadRawSector(u32 lba, u8 *buffer);  // 2,352 bytes
  bool ReadSubChannelQ(u32 lba, u8 *buffer, bool &out_valid) const;  // 12 bytes

  // ISO 9660 file access.
  bool ParseVolumeDescriptor();
  static u32 Read733(const u8 *field);
  bool ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry) const;
  std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 size);
  std::vector<ISOFileEntry> ListFiles(const std::string &dir);
  bool FindFile(const std::string &path, ISOFileEntry &entry);
  u64 ReadFile(const std::string &path, u8 *buffer, u64 capacity);
  // The whole file, refused (false, out empty) when its record claims more than max_bytes or an
  // extent past the end of the image: a corrupt record must not size a buffer.
  bool ReadWholeFile(const std::string &path, u64 max_bytes, std::vector<u8> *out);
  u32 GetFileSize(const std::string &path);

  // The last sector read failed because the image holds it damaged (a CHD hunk that does not
  // decode), not because no such sector is on the disc.
  bool LastReadUndecodable() const { return chd && chd->last_read_undecodable; }

  // For tests and diagnostics: hunks decoded since the image was opened (CHD only).
  u64 ChdHunkReads() const { return chd_hunk_reads; }
  const CHDState *Chd() const { return chd.get(); }

 private:
  bool OpenChd(const std::string &path);
  bool OpenPieces(const VantrelV4::DiscLayout &layout);
  const CDTrack *FindTrack(int number) const;

  bool is_open = false;
  std::string volume_id;
  std::string bin_path;
  u32 root_lba = 0;
  u32 root_size = 0;
  std::vector<CDTrack> tracks;
  std::vector<BinSegment> segments;
  u32 layout_end = 0;  // with cue gaps the disc runs past its last file sector
  std::unique_ptr<CHDState> chd;
  u64 chd_hunk_reads = 0;
};

// What the reader makes of one BINARY track file: its size, its whole sectors and their size
// (2,352 raw or 2,048 cooked; a partial last sector is ignored). False when it is not a readable
// regular file. A file with no whole sector does not mount.
bool iso_track_file_sectors(const std::string &path, u64 *bytes, u32 *sectors, u32 *sector_bytes);

// The CHD sector source: the 2,352 bytes of an LBA, audio in little-endian sample order.
bool read_chd_raw(CHDState &state, u32 lba, u8 *buffer, CHDTrackMode *mode_out,
                  u64 *hunk_reads = nullptr);

}  // namespace PS1
