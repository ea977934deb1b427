// The floating-point shadow mix: its switch, and that it only replaces the integer mix once the
// verifier has heard the two agree.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

// Checks the shadow mix at three levels: the switch, whole SPU runs with the shadow on and off,
// and the verifier fed directly with made-up samples. The SPU runs compare output sample by
// sample, expecting equality for CD audio and a difference only at the start of a call once a
// voice tone has activated the shadow. The setting survives spu_init and the environment variable
// belongs to the process, so the tests put both back when they finish.
struct EnvGuard {
  ~EnvGuard() { unsetenv("PSX_AUDIO_SHADOW"); }
};

TEST(SpuShadowSwitch, EnvironmentOverridesTheSetting) {
  EnvGuard guard;
  struct Case {
    const char *value;  // nullptr: unset
    int setting;
    int on;
  } cases[] = {
      {"1", 0, 1}, {"yes", 0, 1}, {"true", 0, 1}, {"Yes", 0, 1}, {"on", 0, 1},
      {"0", 1, 0}, {"no", 1, 0},  {"", 1, 0},     {nullptr, 1, 1}, {nullptr, 0, 0},
  };
  // A variable that is set wins over the setting, even when empty: "" with setting 1 gives off.
  // The setting decides only in the two unset cases.
  for (const Case &c : cases) {
    if (c.value) setenv("PSX_AUDIO_SHADOW", c.value, 1);
    else unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(c.setting);
    EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.value ? c.value : "(unset)") << " setting " << c.setting;
  }
  spu_shadow_set_enabled(0);
}

class SpuShadow : public SpuTest {
 protected:
  // Runs even when an ASSERT leaves the test early, so the setting cannot leak into the next test.
  void TearDown() override { spu_shadow_set_enabled(0); }
  static void enable_shadow() {
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
  }
};

TEST_F(SpuShadow, CdOnlyAudioNeverActivatesTheShadowAndOutputStaysCanonical) {
  std::vector<i16> cd(44100 * 2 * 4);
  for (size_t i = 0; i < cd.size() / 2; ++i)
    cd[2 * i] = cd[2 * i + 1] = static_cast<i16>(12000 * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0));
  // Both runs start from spu_init and get the same registers and samples, so the shadow setting is
  // the only intended difference between them.
  auto play = [&cd](bool shadow) {
    spu_shadow_set_enabled(shadow);
    spu_init();
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, kEnable | 0x0001);
    std::vector<i16> all;
    for (int second = 0; second < 4; ++second) {
      spu_cd_audio_push(cd.data() + second * 44100 * 2, 44100);
      // 44100 / 2048 + 1 is 22 calls, or 45,056 frames, 956 more than were pushed. Each second
      // therefore ends with the CD ring dry, in both runs alike.
      for (int i = 0; i < 44100 / 2048 + 1; ++i) {
        const std::vector<i16> out = render(2048);
        all.insert(all.end(), out.begin(), out.end());
      }
    }
    return all;
  };
  const std::vector<i16> with_shadow = play(true);
  SpuShadowInfo info;
  // Must be read before play(false), which switches the shadow off and initialises the SPU again.
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, 1);
  EXPECT_EQ(info.active, 0);
  EXPECT_FLOAT_EQ(info.last_ratio, 0.0f) << "the shadow has no CD audio";
  const std::vector<i16> canonical = play(false);
  EXPECT_TRUE(std::any_of(canonical.begin(), canonical.end(), [](i16 s) { return s != 0; }));
  EXPECT_EQ(with_shadow, canonical) << "an inactive verifier leaves the integer mix bit for bit";
}

TEST_F(SpuShadow, AVoiceToneWinsTheVerdictAndTheShadowReplacesOnlyTheFirst2048Frames) {
  enable_shadow();
  // A looping block pair of a slow square-ish wave, steady envelope.
  put(0x1000, block(0x08, 0x06, {7, 7, 7, 7, 7, 7, 7, -7, -7, -7, -7, -7, -7, -7}));
  put(0x1010, block(0x08, 0x03, {7, 7, 7, 7, 7, 7, 7, -7, -7, -7, -7, -7, -7, -7}));
  setup_voice(0, 0x1000, 0x00FF, 0x0000);
  // Half pitch: the 14-sample wave lasts 28 frames, about 1,575 Hz at 44,100 frames a second.
  wv(0, 0x4, 0x0800);
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x1AA, kEnable);
  key_on(0);
  SpuShadowInfo info{};
  // The cap of 200 calls, 409,600 frames, turns a shadow that never activates into a failed
  // assertion instead of an endless loop.
  for (int i = 0; i < 200 && !info.active; ++i) {
    render(2048);
    spu_shadow_get_info(&info);
  }
  ASSERT_EQ(info.active, 1) << "corr " << info.last_corr << " ratio " << info.last_ratio;
  // Once active, a long call keeps the canonical mix beyond frame 2,048: compare against a
  // second SPU run with the shadow off from the same state.
  std::vector<u8> regs(SPU_SNAPSHOT_BYTES), ram(SPU_RAM_BYTES);
  // Taken before the first render, because rendering moves the voice on and writes the capture
  // buffers in sound RAM. Both parts are restored below so that the second run starts from the
  // same point.
  spu_snapshot_write(regs.data());
  spu_ram_snapshot_write(ram.data());
  const std::vector<i16> with_shadow = render(4096);
  spu_snapshot_read(regs.data(), SPU_SNAPSHOT_BYTES);
  spu_ram_snapshot_read(ram.data(), SPU_RAM_BYTES);
  spu_shadow_set_enabled(0);
  const std::vector<i16> canonical = render(4096);
  // Samples are interleaved left and right, so 4,096 values are the first 2,048 frames of the
  // 4,096 rendered.
  EXPECT_NE(std::vector<i16>(with_shadow.begin(), with_shadow.begin() + 4096),
            std::vector<i16>(canonical.begin(), canonical.begin() + 4096));
  EXPECT_EQ(std::vector<i16>(with_shadow.begin() + 4096, with_shadow.end()),
            std::vector<i16>(canonical.begin() + 4096, canonical.end()));
}

TEST(SpuShadowVerifier, FallBackDoublesTheGoodWindowsNeeded) {
  spu_internal::ShadowVerifier v;
  spu_internal::shadow_verifier_init(&v);
  // One window: 1,024 decimated entries of 64 calls each.
  auto window = [&v](bool agree) {
    int verdict = 0;
    // Exactly 65,536 calls, so each use of the lambda ends on a window boundary and returns that
    // window's verdict. A different count would shift all later windows.
    for (int i = 0; i < 64 * 1024; ++i) {
      const float c = 0.3f * static_cast<float>(std::sin(i * 0.0007));
      verdict = spu_internal::shadow_verifier_judge(&v, c, c, agree ? c : 0.0f, agree ? c : 0.0f);
    }
    return verdict;
  };
  EXPECT_EQ(window(true), 1);
  EXPECT_EQ(v.active, 1) << "the first activation needs one good window";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window(false), 2);
  EXPECT_EQ(v.active, 0) << "three strikes";
  EXPECT_EQ(v.fallbacks, 1u);
  EXPECT_EQ(v.required_good, 2u);
  EXPECT_NE(std::string(v.pending).find("level ratio 0.00"), std::string::npos) << v.pending;
  // One good window no longer suffices after the fallback, as required_good is now 2; the second
  // one activates the shadow again.
  window(true);
  EXPECT_EQ(v.active, 0);
  window(true);
  EXPECT_EQ(v.active, 1);
}

}  // namespace
