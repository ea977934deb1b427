// State digests: each part moves only with what it covers.
#include "state/state_digest.h"
#include "state_test_support.h"

namespace {

class StateDigest : public state_test::DemoMachine {};

TEST_F(StateDigest, PartsFollowWhatTheyCover) {
  boot_demo(10);
  NetplayCoreDigestParts a, b;
  netplay_core_digest_parts(&ctx, &a);
  PsxCpuContext other = ctx;
  other.pc += 4;
  netplay_core_digest_parts(&other, &b);
  EXPECT_NE(a.cpu, b.cpu);
  EXPECT_NE(a.core, b.core);
  EXPECT_EQ(a.ram, b.ram);
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_EQ(a.timers, b.timers);
  EXPECT_EQ(a.dirty, b.dirty);
  // COP0 registers other than SR, CAUSE and EPC are not part of the cpu digest.
  other = ctx;
  other.cop0[8] ^= 0xFFFF;
  other.cop0[3] ^= 1;
  netplay_core_digest_parts(&other, &b);
  EXPECT_EQ(a.cpu, b.cpu);
  other.cop0[14] ^= 4;
  netplay_core_digest_parts(&other, &b);
  EXPECT_NE(a.cpu, b.cpu);
  // RAM, scratchpad and VRAM changes show in their own parts only.
  const u32 av = netplay_av_digest(), spad = netplay_spad_digest();
  memory_get_ram_ptr()[0x1234] ^= 1;
  netplay_core_digest_parts(&ctx, &b);
  EXPECT_NE(a.ram, b.ram);
  EXPECT_EQ(a.cpu, b.cpu);
  memory_get_scratchpad_ptr()[5] ^= 1;
  EXPECT_NE(netplay_spad_digest(), spad);
  gpu_get_vram()[77] ^= 1;
  EXPECT_NE(netplay_av_digest(), av);
  // Digests only read: taking them twice gives the same values.
  EXPECT_EQ(netplay_core_digest(&ctx), netplay_core_digest(&ctx));
  EXPECT_EQ(netplay_baseline_ext_digest(), netplay_baseline_ext_digest());
  NetplaySioDigestParts s1, s2;
  netplay_sio_digest_parts(&s1);
  netplay_sio_digest_parts(&s2);
  EXPECT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0);
  EXPECT_NE(s1.regs | s1.pads | s1.cards | s1.pacing, 0u);
}

TEST_F(StateDigest, NullContextGivesZeros) {
  NetplayCoreDigestParts p;
  std::memset(&p, 0xAB, sizeof p);
  netplay_core_digest_parts(nullptr, &p);
  EXPECT_EQ(p.cpu | p.clock | p.timers | p.ram | p.dirty | p.core, 0u);
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

}  // namespace
