// Audio trace taps: statistics, the event ring and WAV dumps confined to the dump folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio_trace.h"

namespace {

namespace fs = std::filesystem;

// Feeds PCM frames and events to the trace taps, then checks the counters and WAV files that come
// back. The fixture resets the trace and points PSX_DEBUG_DUMP_DIR at a folder named after the
// process id before each test, because dump names are resolved against that folder; afterwards it
// unsets the variable and deletes the folder. The tests of a wrapped ring write each frame's own
// number into its samples, so the order and range of a dump can be read back from the file bytes.
class AudioTrace : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    audio_trace_init();
    dir = fs::temp_directory_path() / ("audio_trace_" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PSX_DEBUG_DUMP_DIR");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir, ec);
  }
  // A file that cannot be opened gives an empty vector, so callers assert the size before
  // indexing.
  static std::vector<u8> read(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }
  // The top byte is widened first because shifting a promoted int by 24 reaches the sign bit for
  // bytes from 128 up. Bytes 00 7D 00 00 give 32000.
  static u32 le32(const std::vector<u8> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<u32>(b[at + 3]) << 24);
  }
};

// The stereo frames are (-32768, 0), (200, -100), (0, 0) and (257, 1). Three hold a nonzero
// sample, but only the first and last are audible, so the threshold lies above 200. The peak of
// 32768 does not fit an i16 and needs a wider type.
TEST_F(AudioTrace, StatisticsCountNonzeroAudibleAndPeak) {
  const i16 frames[] = {-32768, 0, 200, -100, 0, 0, 257, 1};
  audio_trace_pcm(1, frames, 4);
  // Neither tap 4 nor a null buffer may disturb tap 1, whose total stays at 4.
  audio_trace_pcm(4, frames, 4);
  audio_trace_pcm(1, nullptr, 4);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.total[1], 4u);
  EXPECT_EQ(st.nonzero[1], 3u);
  EXPECT_EQ(st.audible[1], 2u);
  EXPECT_EQ(st.peak[1], 32768);
  EXPECT_EQ(st.queue_lowater, 0) << "no pump seen yet";
  audio_trace_event(AUDIO_EV_PUMP, 0, 700);
  audio_trace_event(AUDIO_EV_PUMP, 0, 300);
  audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.queue_lowater, 300);
  EXPECT_EQ(st.queue_hiwater, 700);
  EXPECT_EQ(st.underruns, 1u);
  AudioTraceEvent ev[10];
  ASSERT_EQ(audio_trace_events_get(ev, 10), 3u);
  EXPECT_EQ(ev[0].aux, 700);
  EXPECT_EQ(ev[2].kind, AUDIO_EV_UNDERRUN);
  EXPECT_EQ(audio_trace_tap_rate(7), 44100);
}

// The ring keeps 4194304 of the 5000000 frames fed, so the oldest one left is 5000000 - 4194304 =
// 805696.
TEST_F(AudioTrace, WavDumpOfAWrappedTapWritesTheNewestFrames) {
  std::vector<i16> chunk(2 * 100000);
  for (u64 base = 0; base < 5000000; base += 100000) {
    for (u32 i = 0; i < 100000; ++i) {
      const u64 n = base + i;
      chunk[2 * i] = static_cast<i16>(n & 0x7FFF);
      chunk[2 * i + 1] = static_cast<i16>(n >> 15);
    }
    audio_trace_pcm(0, chunk.data(), 100000);
  }
  audio_trace_set_tap_rate(0, 32000);
  // Start -1 asks for all frames still held, and count 0 sets no limit.
  ASSERT_EQ(audio_trace_dump_wav(0, "all.wav", -1, 0), 4194304);
  const std::vector<u8> wav = read(dir / "all.wav");
  ASSERT_EQ(wav.size(), 44u + 4u * 4194304u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36u + 4u * 4194304u);
  EXPECT_EQ(le32(wav, 24), 32000u);
  EXPECT_EQ(le32(wav, 28), 128000u);
  EXPECT_EQ(le32(wav, 40), 4u * 4194304u);
  // Left carries bits 0-14 of the frame number and right the bits above. Frame 4999999 is stored
  // as 19263 and 152, and 152 * 32768 + 19263 gives it back.
  auto frame_at = [&wav](u32 k) {
    const u32 l = wav[44 + 4 * k] | (wav[45 + 4 * k] << 8), r = wav[46 + 4 * k] | (wav[47 + 4 * k] << 8);
    return static_cast<u64>(l) | (static_cast<u64>(r) << 15);
  };
  EXPECT_EQ(frame_at(0), 805696u);
  EXPECT_EQ(frame_at(4194303), 4999999u);
  // A window in the middle, and requests that write nothing.
  EXPECT_EQ(audio_trace_dump_wav(0, "part.wav", 4999990, 0), 10);
  // Starts are absolute frame numbers, so 5000000 is one past the newest frame and leaves nothing
  // to write.
  EXPECT_EQ(audio_trace_dump_wav(0, "late.wav", 5000000, 0), -1);
  EXPECT_FALSE(fs::exists(dir / "late.wav"));
  EXPECT_EQ(audio_trace_dump_wav(2, "empty.wav", -1, 0), -1);
  EXPECT_EQ(audio_trace_dump_wav(5, "x.wav", -1, 0), -1);
}

// The host tap is fed on the audio thread while a dump reads it on the emulation thread. Once
// the ring has wrapped, the feeder overwrites the oldest frames, the ones a dump starts with: a
// dump taken while the feeding goes on still holds one unbroken run of frames, in order, up to
// the newest one there was when it was asked for.
TEST_F(AudioTrace, WavDumpWhileTheTapIsFedHoldsConsecutiveFrames) {
  constexpr u32 kChunk = 4096;
  std::atomic<u64> fed{0};
  // Each frame holds its own number: 15 bits on the left, the next 15 on the right.
  auto feed = [&fed] {
    // Each feeding thread gets its own buffer. The separate load and store of fed work only
    // because the test thread stops feeding before the feeder starts.
    static thread_local std::vector<i16> chunk(2 * kChunk);
    const u64 base = fed.load();
    for (u32 i = 0; i < kChunk; ++i) {
      chunk[2 * i] = static_cast<i16>((base + i) & 0x7FFF);
      chunk[2 * i + 1] = static_cast<i16>(((base + i) >> 15) & 0x7FFF);
    }
    audio_trace_pcm(2, chunk.data(), kChunk);
    fed.store(base + kChunk);
  };
  while (fed.load() < AUDIO_TRACE_TAP_FRAMES + 100000) feed();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load()) {
      feed();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE("dump " + std::to_string(d));
    const u64 before = audio_trace_tap_total(2);
    const i64 frames = audio_trace_dump_wav(2, "live.wav", -1, 0);
    const u64 after = audio_trace_tap_total(2);
    // A failed dump returns -1, which the casts to u64 below would turn into a huge frame count.
    ASSERT_GT(frames, 0);
    const std::vector<u8> wav = read(dir / "live.wav");
    ASSERT_EQ(wav.size(), 44u + 4u * static_cast<u64>(frames));
    auto number_at = [&wav](u64 k) {
      const u32 l = wav[44 + 4 * k] | (wav[45 + 4 * k] << 8), r = wav[46 + 4 * k] | (wav[47 + 4 * k] << 8);
      return static_cast<u64>(l) | (static_cast<u64>(r) << 15);
    };
    u64 breaks = 0, first_break = 0;
    for (u64 k = 1; k < static_cast<u64>(frames); ++k)
      if (number_at(k) != number_at(k - 1) + 1 && breaks++ == 0) first_break = k;
    // The message is built only on failure, so first_break - 1 is not evaluated while first_break
    // is still 0.
    EXPECT_EQ(breaks, 0u) << "first at frame " << first_break << ": " << number_at(first_break - 1) << " then "
                          << number_at(first_break) << " (the dump starts with " << number_at(0) << ")";
    const u64 last = number_at(static_cast<u64>(frames) - 1);
    // Numbers start at 0, so last + 1 is the tap's total when the dump fixed its end, which must
    // lie between the two readings.
    EXPECT_GE(last + 1, before);
    EXPECT_LE(last + 1, after);
  }
  // The flag comes before the join because the feeder's loop has no other way out.
  stop.store(true);
  feeder.join();
}

TEST_F(AudioTrace, WavDumpStaysInsideTheDumpFolder) {
  const i16 frames[] = {1, 2, 3, 4};
  audio_trace_pcm(0, frames, 2);
  // A sibling of the dump folder: the absolute name and the ../ name reach the same file, so one
  // existence check covers both.
  const fs::path outside = dir.parent_path() / ("audio_trace_out_" + std::to_string(getpid()) + ".wav");
  for (const std::string &name : {outside.string(), std::string("../") + outside.filename().string(),
                                  std::string("missing/x.wav"), std::string("")}) {
    EXPECT_EQ(audio_trace_dump_wav(0, name.c_str(), -1, 0), -1) << name;
  }
  EXPECT_FALSE(fs::exists(outside));
  // The subfolder is made first, since a dump into a folder that does not exist is refused, as
  // with missing/x.wav.
  fs::create_directories(dir / "sub");
  EXPECT_EQ(audio_trace_dump_wav(0, "sub/ok.wav", -1, 0), 2);
  EXPECT_TRUE(fs::exists(dir / "sub" / "ok.wav"));
}

}  // namespace
