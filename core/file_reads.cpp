#include "core/file_reads.h"

unsigned long psx_file_read_later(const std::string &target, const std::string &what, PsxReadBody body,
                                  PsxReadDone done, PsxReadSlow slow) {
  // A read is unwaited: the stop has nothing of the player's to save in it.
  return psx_write_worker_post_unwaited(target, what, std::move(body), std::move(done), std::move(slow));
}
