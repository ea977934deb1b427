#pragma once
// Test bench for the SPU: register access by offset, ADPCM blocks built by hand, and frame-by-
// frame rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu/spu_internal.h"

namespace spu_test {

constexpr u32 kBase = 0x1F801C00u;
constexpr u16 kEnable = 0x8000;

inline void w(u32 off, u16 v) { spu_write(kBase + off, v); }
inline u16 r(u32 off) { return spu_read(kBase + off); }
inline void wv(int voice, u32 reg, u16 v) { w(16u * voice + reg, v); }
inline u16 rv(int voice, u32 reg) { return r(16u * voice + reg); }

// A 16-byte ADPCM block: header (shift | filter << 4), flags, 28 nibbles low first.
inline std::vector<u8> block(u8 header, u8 flags, const std::vector<int> &nibbles) {
  std::vector<u8> b(16, 0);
  b[0] = header;
  b[1] = flags;
  for (size_t i = 0; i < 28; ++i) {
    const int n = nibbles.empty() ? 0 : nibbles[i % nibbles.size()];
    b[2 + i / 2] |= static_cast<u8>((n & 0xF) << ((i & 1) * 4));
  }
  return b;
}
inline void put(u32 addr, const std::vector<u8> &bytes) {
  std::memcpy(spu_get_ram() + addr, bytes.data(), bytes.size());
}

inline std::vector<i16> render(int frames) {
  std::vector<i16> out(static_cast<size_t>(frames) * 2);
  spu_render(out.data(), frames);
  return out;
}

class SpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interrupts_init();
    spu_shadow_set_enabled(0);
    spu_init();
    audio_trace_init();
  }
  // A voice at full volume, pitch 0x1000, playing from byte address addr.
  static void setup_voice(int v, u32 addr, u16 adsr1 = 0x000F, u16 adsr2 = 0x0000) {
    wv(v, 0x0, 0x3FFF);
    wv(v, 0x2, 0x3FFF);
    wv(v, 0x4, 0x1000);
    wv(v, 0x6, static_cast<u16>(addr >> 3));
    wv(v, 0x8, adsr1);
    wv(v, 0xA, adsr2);
  }
  static void key_on(int v) { w(v < 16 ? 0x188 : 0x18A, static_cast<u16>(1u << (v & 15))); }
  static void key_off(int v) { w(v < 16 ? 0x18C : 0x18E, static_cast<u16>(1u << (v & 15))); }
};

}  // namespace spu_test
