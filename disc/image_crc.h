#pragma once
// The CRC-32 of a disc image, reached as long work (core/long_work.h), one image after another,
// so that no caller waits for the whole image to be read. A result is kept for the file it was read from as long as that file
// looks the same (core/file_identity.h), so the image is read at
// most once for each change of it, whoever asks.
#include <string>

#include "core/cpu_context.h"

namespace VantrelV4 {

struct DiscOpening;

struct ImageCrcAnswer {
  bool known = false;     // crc holds the image's CRC-32
  bool failed = false;    // the image could not be read whole; message says why
  u32 crc = 0;
  float progress = 0;     // of the reading under way, 0 to 1, while not known
  std::string message;
};

// Never blocks: an image not read yet (or changed since) is queued for the CRC's thread. The
// CRC is the one identify_disc computes: the data file whole, or a CHD's raw sectors.
ImageCrcAnswer image_crc_of(const DiscOpening &disc);

// Counts the readings finished, so that a caller holding an answer that was not known can tell
// when asking again is worth it.
unsigned long image_crc_readings_finished();

// Whether a reading is queued or under way.
bool image_crc_busy();

// How much of the image being read now is read, 0 to 1 (0 when none is).
float image_crc_progress();

// How much of the file at path is read, 0 to 1 (0 while it waits its turn), or -1 when it is
// neither being read nor waiting. Never looks at the file.
float image_crc_progress_of(const std::string &path);

// Drops every kept reading and cancels the readings asked for: where file times cannot tell a
// change (a share of fixed times), the player's "look again" reads the images afresh. A reading
// under way is cancelled, not kept, and no longer holds the others (one held by a folder that does
// not answer is left to its thread).
void image_crc_forget();

// At a stop: cancels every reading and waits up to wait_ms for those under way to end. False when
// one is still under way then (its folder has not answered); *left names its file.
bool image_crc_end_for_stop(long wait_ms, std::string *left);

}  // namespace VantrelV4
