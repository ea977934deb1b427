// The SPU heard through the host audio path: a voice plays a tone while host frames pump guest
// time into SDL's disk audio driver, and the file the driver wrote holds that tone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "devices/spu.h"
#include "host/audio/audio_out.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kBase = 0x1F801C00u;
constexpr int kPeriod = 56;

// Eight ADPCM blocks (filter 0, shift 1) of four sine periods, looping.
void upload_sine(u32 addr) {
  u8 *ram = spu_get_ram() + addr;
  for (int b = 0; b < 8; ++b) {
    u8 *blk = ram + 16 * b;
    std::memset(blk, 0, 16);
    blk[0] = 0x01;
    blk[1] = b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00);
    for (int i = 0; i < 28; ++i) {
      int q = static_cast<int>(std::lround(14000.0 * std::sin(2 * M_PI * (b * 28 + i) / kPeriod) / 2048.0));
      q = q < -8 ? -8 : (q > 7 ? 7 : q);
      blk[2 + i / 2] |= static_cast<u8>((q & 0xF) << ((i & 1) * 4));
    }
  }
}

// Power of one frequency over the samples (Goertzel).
double power_at(const std::vector<double> &x, double freq) {
  const double w = 2 * M_PI * freq / 44100.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(SpuDiskAudio, TheDriversFileHoldsTheVoicesTone) {
  const fs::path file = fs::temp_directory_path() / ("spu_disk_" + std::to_string(getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("VANTREL_AUDIO_LEGACY");
  // SDL reads the driver hint when its audio starts: a device and audio an earlier test left
  // running (a window set-up opens them) would keep their own driver.
  host_audio_shutdown();
  while (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);

  spu_shadow_set_enabled(0);
  spu_init();
  upload_sine(0x1000);
  auto w = [](u32 off, u16 v) { spu_write(kBase + off, v); };
  w(0x00, 0x3FFF);
  w(0x02, 0x3FFF);
  w(0x04, 0x0C00);
  w(0x06, 0x1000 >> 3);
  w(0x08, 0x00FF);
  w(0x0A, 0x1FC0);
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x1AA, 0xC000);
  w(0x188, 0x0001);

  host_audio_open(44100, 0);
  if (!host_audio_device()) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    GTEST_SKIP() << "SDL disk audio driver unavailable: " << SDL_GetError();
  }
  psx_cycle_count = 5000000;
  sdl_audio_pump(false);
  // One second of guest time, paced as the host frame paces it, so the device drains the ring as
  // it fills.
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < 60; ++f) {
    psx_cycle_count += 564480;
    host_audio_update(0, 0, static_cast<u64>(f));
    std::this_thread::sleep_until(start + std::chrono::microseconds(16683 * (f + 1)));
  }
  // The driver writes as it plays; wait (generously) for about a second of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline && fs::file_size(file, ec) < 44100u * 4u)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host_audio_shutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  std::ifstream in(file, std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(file, ec);
  ASSERT_GE(bytes.size(), 44100u * 2u) << "the driver wrote half a second at least";
  std::vector<double> left;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) left.push_back(static_cast<i16>(bytes[i] | (bytes[i + 1] << 8)));
  size_t first = 0;
  while (first < left.size() && left[first] == 0) ++first;
  ASSERT_LT(first + 8192, left.size()) << "the tone reached the device";
  std::vector<double> x(left.begin() + static_cast<long>(first),
                        left.begin() + static_cast<long>(std::min(left.size(), first + 32768)));
  const double expected = 44100.0 * 0.75 / kPeriod;
  double best_f = 0, best_p = -1;
  for (double fq = 400; fq <= 800; fq += 0.25) {
    const double p = power_at(x, fq);
    if (p > best_p) {
      best_p = p;
      best_f = fq;
    }
  }
  EXPECT_NEAR(best_f, expected, expected * 0.01);
}

}  // namespace
