// End to end with a guest program on the interpreter and the real devices: a picture encoded by
// the test's own small encoder is fed to the motion decoder through DMA channel 0, read back
// through channel 1 and uploaded into VRAM by the guest, once with 24-bit and once with 15-bit
// output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock_devices.h"
#include "devices/mdec/mdec.h"
#include "devices/mdec_encoder.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/mdec_fmv.h"

namespace {

using guest_machine::set_word;
using guest_machine::word;
using mdec_encoder::Picture;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

class MdecE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
  }
  void TearDown() override {
    mdec_set_vector_path(1);
    guest_machine::Machine::TearDown();
  }

  static void put_stream(u32 addr, const std::vector<u32> &words) {
    for (size_t i = 0; i < words.size(); ++i) set_word(addr + 4 * static_cast<u32>(i), words[i]);
  }

  // Runs the program and returns the VRAM rows it wrote (both pictures).
  std::vector<u16> run_program(const Picture &pic, int vector_path) {
    boot("mdec_fmv.rom");
    mdec_set_vector_path(vector_path);
    const std::vector<u32> s24 = mdec_encoder::command_stream(pic, mdec_encoder::kDepth24);
    const std::vector<u32> s15 = mdec_encoder::command_stream(pic, mdec_encoder::kDepth15);
    put_stream(MDEC_FMV_STREAM24, s24);
    put_stream(MDEC_FMV_STREAM15, s15);
    set_word(MDEC_FMV_WIDTH_ADDR, kWidth);
    set_word(MDEC_FMV_HEIGHT_ADDR, kHeight);
    set_word(MDEC_FMV_WORDS24_ADDR, static_cast<u32>(s24.size()));
    set_word(MDEC_FMV_WORDS15_ADDR, static_cast<u32>(s15.size()));
    EXPECT_TRUE(run(600)) << "mdec_fmv did not finish in 600 frames";
    EXPECT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(MDEC_FMV_OK));
    const u16 *vram = gpu_get_vram();
    return std::vector<u16>(vram, vram + static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
  }
};

Picture picture_24(const std::vector<u16> &vram) {
  Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.px.resize(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const u8 *row = reinterpret_cast<const u8 *>(vram.data() + static_cast<size_t>(MDEC_FMV_VRAM24_Y + y) * GPU_VRAM_WIDTH);
    for (int x = 0; x < kWidth; ++x) p.px[static_cast<size_t>(y) * kWidth + x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
  return p;
}

Picture picture_15(const std::vector<u16> &vram) {
  Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.px.resize(static_cast<size_t>(kWidth) * kHeight);
  auto c8 = [](u32 v5) { return static_cast<u8>(v5 * 8 > 255 ? 255 : v5 * 8); };  // the centre of (u + 4) >> 3
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const u16 w = vram[static_cast<size_t>(MDEC_FMV_VRAM15_Y + y) * GPU_VRAM_WIDTH + x];
      p.px[static_cast<size_t>(y) * kWidth + x] = {c8(w & 31u), c8((w >> 5) & 31u), c8((w >> 10) & 31u)};
    }
  return p;
}

TEST_F(MdecE2E, FrameThroughDmaChannelsZeroAndOneMatchesThePictureOnBothPaths) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const Picture pic = mdec_encoder::test_picture(kWidth, kHeight);
  const std::vector<u16> vec = run_program(pic, 1);
  // Idle, nothing pending; the empty bit stays clear after a finished frame's last word.
  EXPECT_EQ(word(MDEC_FMV_STATUS_AFTER_ADDR) & 0xE000FFFFu, 0x0000FFFFu) << std::hex << word(MDEC_FMV_STATUS_AFTER_ADDR);
  const double psnr24 = mdec_encoder::psnr(pic, picture_24(vec));
  const double psnr15 = mdec_encoder::psnr(pic, picture_15(vec));
  EXPECT_GT(psnr24, 30.0);
  EXPECT_GT(psnr15, 30.0);
  RecordProperty("psnr24", std::to_string(psnr24));
  RecordProperty("psnr15", std::to_string(psnr15));

  const std::vector<u16> scalar = run_program(pic, 0);
  EXPECT_TRUE(vec == scalar) << "the scalar path decodes the same stream to different pixels";
}

}  // namespace
