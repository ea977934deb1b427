// A blank memory card in the console's raw layout: block 0 holds the header, fifteen free
// directory frames and the empty broken-frame list; blocks 1 to 15 are erased (0xFF).
#include "core/atomic_file.h"
#include "launcher/util/memcard_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static constexpr int kCardBytes = 131072;
static constexpr int kFrameBytes = 128;
static constexpr int kBlockBytes = 8192;

static void seal_frame(unsigned char *frame) {
  unsigned char x = 0;
  for (int i = 0; i < kFrameBytes - 1; ++i) x ^= frame[i];
  frame[kFrameBytes - 1] = x;
}

int orlixui_memcard_format_file(const char *path) {
  if (!path || !path[0]) {
    errno = EINVAL;
    return -1;
  }
  unsigned char *card = static_cast<unsigned char *>(std::malloc(kCardBytes));
  if (!card) {
    errno = ENOMEM;
    return -1;
  }
  std::memset(card, 0xFF, kCardBytes);
  std::memset(card, 0, kBlockBytes);
  card[0] = 'M';
  card[1] = 'C';
  seal_frame(card);
  for (int f = 1; f <= 15; ++f) {
    unsigned char *fr = card + f * kFrameBytes;
    fr[0] = 0xA0;  // free directory entry
    fr[8] = fr[9] = 0xFF;  // no next block
    seal_frame(fr);
  }
  for (int f = 16; f <= 35; ++f) {
    unsigned char *fr = card + f * kFrameBytes;
    std::memset(fr, 0xFF, 4);  // no broken frame
    fr[8] = fr[9] = 0xFF;
    seal_frame(fr);
  }
  std::memcpy(card + 63 * kFrameBytes, card, kFrameBytes);
  // A card the user replaces must survive a failed write: the blank image goes to a temporary
  // file beside it that is renamed over the target only once it is complete on disk.
  const int rc = psx_write_file_atomic(path, std::string(reinterpret_cast<const char *>(card), kCardBytes)) ? 0 : -1;
  const int err = errno;
  std::free(card);
  errno = err;
  return rc;
}
