// A disc image's CRC-32, read as long work: "look again" during a reading cancels it, and the
// image is then read exactly once more, however often the roster asks meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "disc/disc_fixture.h"
#include "disc/disc_opening.h"
#include "disc/image_crc.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

VantrelV4::DiscOpening data_file_disc(const fs::path &path) {
  VantrelV4::DiscOpening d;
  d.resolution.data_file = path;
  return d;
}

u32 file_crc(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  u32 crc = 0xFFFFFFFFu;
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    if (in.gcount() <= 0) break;
    crc = crc32_update(crc, chunk.data(), size_t(in.gcount()));
  }
  return ~crc;
}

// Polls; two minutes bound a hang only.
template <class F>
bool eventually(F f) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!f()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(ImageCrc, LookAgainDuringAReadingReadsTheImageExactlyOnceMoreWhileTheRosterKeepsAsking) {
  test_files::TempDir dir;
  const fs::path image = dir.path() / "Big.bin";
  disc_test::write_file(image, disc_test::make_data_track_raw(32));
  // Hundreds of chunks: the reading is still under way when "look again" comes.
  fs::resize_file(image, 400ull << 20);
  const unsigned long before = VantrelV4::image_crc_readings_finished();
  VantrelV4::image_crc_of(data_file_disc(image));
  ASSERT_TRUE(eventually([&] { return VantrelV4::image_crc_progress_of(image.string()) > 0; }));
  VantrelV4::image_crc_forget();
  // The roster asks once a frame (here far oftener) until the answer is in.
  VantrelV4::ImageCrcAnswer a;
  ASSERT_TRUE(eventually([&] {
    a = VantrelV4::image_crc_of(data_file_disc(image));
    return a.known || a.failed;
  })) << "the image was never read whole: each ask began its reading again";
  EXPECT_TRUE(a.known) << a.message;
  EXPECT_EQ(a.crc, file_crc(image));
  // The reading look again cancelled, and the one that answered.
  EXPECT_LE(VantrelV4::image_crc_readings_finished() - before, 2u) << "readings were begun again and again";
}
