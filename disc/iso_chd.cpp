// Mounting a CHD image: the track layout from its CD track metadata, and raw sectors out of
// its hunks, one decoded hunk kept between reads.
#include <cstdio>
#include <cstring>

#include "disc/chd.h"
#include "disc/iso_reader.h"

namespace PS1 {

namespace {

// One CHD unit: a 2,352-byte sector followed by 96 subcode bytes.
constexpr u32 kUnitBytes = 2448;
constexpr u32 kRawSectorBytes = 2352;
constexpr int kMaxTracks = 99;

struct ModeName {
  const char *text;
  CHDTrackMode mode;
};
const ModeName kModeNames[] = {
    {"MODE1", CHDTrackMode::Mode1},         {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},         {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2}, {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},  {"AUDIO", CHDTrackMode::Audio},
};

bool mode_from_text(const char *text, CHDTrackMode *mode) {
  for (const ModeName &m : kModeNames) {
    if (std::strcmp(m.text, text) == 0) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

// Cooked track types keep only part of each sector in a unit (2,048, 2,324 or 2,336 bytes at
// its start), so their units are not raw frames and reading them as raw would hand out
// misplaced bytes.
bool mode_is_raw_frame(CHDTrackMode mode) {
  return mode == CHDTrackMode::Mode1Raw || mode == CHDTrackMode::Mode2Raw ||
         mode == CHDTrackMode::Audio;
}

}  // namespace

bool ISOReader::OpenChd(const std::string &path) {
  std::unique_ptr<CHDState> state(new CHDState);
  if (chd_file_open(path.c_str(), &state->file) != CHD_ERR_NONE) return false;
  const ChdHeader *header = chd_file_header(state->file);
  if (header->hunk_bytes == 0 || header->hunk_bytes % kUnitBytes != 0) return false;
  state->hunk_bytes = header->hunk_bytes;
  state->units_per_hunk = header->hunk_bytes / kUnitBytes;
  state->hunk_buffer.assign(state->hunk_bytes, 0);

  u64 next = 0;
  u64 unit = 0;
  std::vector<CDTrack> table;
  for (int i = 0; i < kMaxTracks; ++i) {
    char text[256];
    u32 length = 0;
    int number = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    ChdError err = chd_file_get_metadata(state->file, CHD_META_CD_TRACK2, static_cast<u32>(i),
                                         text, sizeof text, &length);
    if (err == CHD_ERR_NONE) {
      if (std::sscanf(text,
                      "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s "
                      "PGSUB:%63s POSTGAP:%d",
                      &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8) {
        return false;
      }
    } else {
      err = chd_file_get_metadata(state->file, CHD_META_CD_TRACK, static_cast<u32>(i), text,
                                  sizeof text, &length);
      if (err == CHD_ERR_METADATA_NOT_FOUND) break;
      if (err != CHD_ERR_NONE) return false;
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype,
                      &frames) != 4) {
        return false;
      }
      pregap = 0;
    }
    CHDTrackMode mode;
    if (number != i + 1 || frames < 1 || !mode_from_text(type, &mode)) return false;
    if (!mode_is_raw_frame(mode)) return false;

    u64 data_begin = next;
    u64 index1_offset = 0;
    if (pregap > 0) {
      if (pgtype[0] == 'V' || pgtype[0] == 'v') {
        // The pregap's sectors are the first sectors of the track's own frames.
        index1_offset = static_cast<u64>(pregap) < static_cast<u64>(frames) ? static_cast<u64>(pregap)
                                                                             : static_cast<u64>(frames);
      } else {
        state->spans.push_back(CHDSpan{static_cast<u32>(next), static_cast<u32>(pregap), 0, mode, false});
        data_begin = next + static_cast<u64>(pregap);
      }
    }
    if (data_begin + static_cast<u64>(frames) > 0xFFFFFFFFull) return false;
    state->spans.push_back(CHDSpan{static_cast<u32>(data_begin), static_cast<u32>(frames), unit, mode, true});
    table.push_back(CDTrack{number, mode == CHDTrackMode::Audio,
                            static_cast<u32>(data_begin + index1_offset), static_cast<u32>(next)});
    next = data_begin + static_cast<u64>(frames);
    // The postgap's silent sectors are not stored; they still take their place on the disc.
    if (postgap > 0) {
      if (next + static_cast<u64>(postgap) > 0xFFFFFFFFull) return false;
      state->spans.push_back(CHDSpan{static_cast<u32>(next), static_cast<u32>(postgap), 0, mode, false});
      next += static_cast<u64>(postgap);
    }
    // Every track's units are padded to a multiple of four in the CHD.
    unit = (unit + static_cast<u64>(frames) + 3) & ~static_cast<u64>(3);
  }
  if (table.empty()) return false;
  state->total_sectors = static_cast<u32>(next);
  tracks = std::move(table);
  bin_path = path;
  chd = std::move(state);
  return true;
}

bool read_chd_raw(CHDState &state, u32 lba, u8 *buffer, CHDTrackMode *mode_out, u64 *hunk_reads) {
  state.last_read_undecodable = false;
  const CHDSpan *span = nullptr;
  for (const CHDSpan &s : state.spans) {
    if (lba >= s.start_lba && lba - s.start_lba < s.count) {
      span = &s;
      break;
    }
  }
  if (!span) return false;
  if (mode_out) *mode_out = span->mode;
  if (!span->has_data) {
    std::memset(buffer, 0, kRawSectorBytes);
    return true;
  }
  const u64 unit = span->chd_unit + (lba - span->start_lba);
  const u64 hunk = unit / state.units_per_hunk;
  const u64 slot = unit % state.units_per_hunk;
  if (hunk > 0x7FFFFFFFull) return false;
  if (slot * kUnitBytes + kRawSectorBytes > state.hunk_buffer.size()) return false;
  if (static_cast<i32>(hunk) != state.cached_hunk) {
    if (chd_file_read_hunk(state.file, static_cast<u32>(hunk), state.hunk_buffer.data()) != CHD_ERR_NONE) {
      state.cached_hunk = -1;
      state.last_read_undecodable = true;
      return false;
    }
    state.cached_hunk = static_cast<i32>(hunk);
    if (hunk_reads) ++*hunk_reads;
  }
  const u8 *src = state.hunk_buffer.data() + slot * kUnitBytes;
  if (span->mode == CHDTrackMode::Audio) {
    // CHD keeps CD audio samples big-endian; the drive delivers them little-endian.
    for (u32 i = 0; i < kRawSectorBytes; i += 2) {
      buffer[i] = src[i + 1];
      buffer[i + 1] = src[i];
    }
  } else {
    std::memcpy(buffer, src, kRawSectorBytes);
  }
  return true;
}

}  // namespace PS1
