// GPU linked-list walker: timing, callbacks, limits; and channel 2 driving it.
#include <cstdlib>
#include <map>
#include <vector>

#include "core/debug_state.h"
#include "tests/devices/dma_test_support.h"

namespace {

// A list in a small word map with a clock, recording when each callback ran.
struct FakeList {
  // Maps an address to its word. An address that was not set reads as 0, so a test may leave
  // payload words out when their values do not matter.
  std::map<u32, u32> words;
  u32 now = 0;
  std::vector<std::pair<u32, u32>> reads;    // (cycle, address)
  std::vector<std::pair<u32, u32>> emitted;  // (cycle, word)
  std::vector<u32> begins;                   // payload words of each begin-node call
  // When set, fake_begin turns down nodes that have a payload but still accepts empty ones.
  int refuse_payload_nodes = 0;
  int completions = 0;
  int last_aborted = -1;
  u32 completed_at = 0;
};

u32 fake_read(void *ctx, u32 a) {
  auto *f = static_cast<FakeList *>(ctx);
  // Stamps the read with the list's own clock, which is how the tests learn the cycle of each bus
  // access.
  f->reads.emplace_back(f->now, a);
  auto it = f->words.find(a);
  return it == f->words.end() ? 0 : it->second;
}
int fake_begin(void *ctx, u32, u32 words) {
  auto *f = static_cast<FakeList *>(ctx);
  f->begins.push_back(words);
  // Returning 0 refuses the node: the walker then keeps its timing but sends none of the payload.
  return (words > 0 && f->refuse_payload_nodes) ? 0 : 1;
}
void fake_emit(void *ctx, u32, u32 word) {
  auto *f = static_cast<FakeList *>(ctx);
  f->emitted.emplace_back(f->now, word);
}
void fake_complete(void *ctx, int aborted) {
  auto *f = static_cast<FakeList *>(ctx);
  f->completions++;
  f->last_aborted = aborted;
  f->completed_at = f->now;
}

const DmaGpuLlOps kFakeOps = {nullptr, fake_read, fake_begin, fake_emit, fake_complete};

// Advances the walker the way the clock does: one step per event, never past it.
void run_until_idle(DmaGpuLinkedList *w, FakeList *f, u32 limit_cycles = 1000) {
  // The cycle limit ends the loop for a list that does not finish.
  while (w->active && f->now < limit_cycles) {
    u32 step = dma_gpu_ll_cycles_to_event(w);
    // The clock moves before the walker does, so callbacks made during the step record the cycle
    // at which the event falls due.
    f->now += step;
    dma_gpu_ll_advance(w, step, &kFakeOps, f);
  }
}

TEST(WalkerTest, OneEmptyNodeCompletesAtCycle8WithRankZero) {
  FakeList f;
  // A header holds the payload word count in its top byte and the next address in the low 24 bits.
  // Here that is no payload and the end marker 0xFFFFFF.
  f.words[0x100] = 0x00FFFFFF;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x100, 0x40000);
  // The rank counts empty nodes starting from -1, so the first one met gets rank 0.
  EXPECT_EQ(w.rank, -1);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 8u);
  run_until_idle(&w, &f);
  EXPECT_EQ(f.completions, 1);
  EXPECT_EQ(f.completed_at, 8u);
  EXPECT_EQ(f.last_aborted, 0);
  EXPECT_EQ(w.rank, 0);
  // The header itself counts as a word, so even an empty node adds one.
  EXPECT_EQ(w.words_done, 1u);
  // An idle walker reports 0xFFFFFFFF, meaning that no event is due.
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST(WalkerTest, ThreeWordNodeReadsAt8SendsAt13CompletesAt16) {
  FakeList f;
  f.words[0x200] = 0x03FFFFFF;
  f.words[0x204] = 0xA1;
  f.words[0x208] = 0xA2;
  f.words[0x20C] = 0xA3;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x200, 0x40000);
  run_until_idle(&w, &f);
  ASSERT_FALSE(f.reads.empty());
  // The header is read after 8 cycles and the payload goes out 5 later, all of it in the same
  // cycle. One cycle per word then follows: 8 + 5 + 3 = 16.
  EXPECT_EQ(f.reads[0], std::make_pair(8u, 0x200u));
  ASSERT_EQ(f.emitted.size(), 3u);
  EXPECT_EQ(f.emitted[0], std::make_pair(13u, 0xA1u));
  EXPECT_EQ(f.emitted[2], std::make_pair(13u, 0xA3u));
  EXPECT_EQ(f.completed_at, 16u);
  EXPECT_EQ(w.words_done, 4u);
}

TEST(WalkerTest, ChainTimingAndRanks) {
  // empty -> 2-word -> empty(end): headers at 8, 16, payload at 21, next header at 31.
  FakeList f;
  f.words[0x10] = 0x00000020;
  f.words[0x20] = 0x02000030;
  f.words[0x30] = 0x00FFFFFF;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x10, 0x40000);
  run_until_idle(&w, &f);
  // Three headers plus the two payload words of the middle node. The last header comes at 21 + 2 +
  // 8 = 31, and being empty it ends the walk at once.
  ASSERT_EQ(f.reads.size(), 5u);
  EXPECT_EQ(f.reads[0].first, 8u);
  EXPECT_EQ(f.reads[1].first, 16u);
  EXPECT_EQ(f.reads[2].first, 21u);
  EXPECT_EQ(f.reads[4], std::make_pair(31u, 0x30u));
  EXPECT_EQ(f.completed_at, 31u);
  // The two empty nodes raise the rank from -1 to 1; the payload node between them leaves it
  // alone.
  EXPECT_EQ(w.rank, 1);
  EXPECT_EQ(w.nodes_visited, 3u);
}

TEST(WalkerTest, ShortAdvanceOnlyCountsDownLongAdvanceTakesOneStep) {
  FakeList f;
  f.words[0x10] = 0x00000020;
  f.words[0x20] = 0x00FFFFFF;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x10, 0x40000);
  dma_gpu_ll_advance(&w, 3, &kFakeOps, &f);
  EXPECT_EQ(w.countdown, 5u);
  EXPECT_TRUE(f.reads.empty());
  // A caller must therefore step by dma_gpu_ll_cycles_to_event. A larger step does not catch up
  // with the nodes it skipped over.
  dma_gpu_ll_advance(&w, 1000, &kFakeOps, &f);
  EXPECT_EQ(f.reads.size(), 1u);  // surplus cycles are dropped
  EXPECT_EQ(w.countdown, 8u);
  EXPECT_TRUE(w.active);
  dma_gpu_ll_advance(&w, 0, &kFakeOps, &f);
  EXPECT_EQ(w.countdown, 8u);
}

TEST(WalkerTest, RefusedNodeKeepsTimingAndWordCountButSendsNothing) {
  FakeList f;
  f.refuse_payload_nodes = 1;
  f.words[0x200] = 0x03FFFFFF;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x200, 0x40000);
  run_until_idle(&w, &f);
  EXPECT_TRUE(f.emitted.empty());
  EXPECT_EQ(f.reads.size(), 1u);  // the payload is not even read
  // One header and three payload words are counted as if they had been sent.
  EXPECT_EQ(w.words_done, 4u);
  EXPECT_EQ(w.node_emitted, 0);
  EXPECT_EQ(f.completed_at, 16u);
}

TEST(WalkerTest, EmptySlotsAreToleratedButNoReaderMeansNothingHappens) {
  FakeList f;
  f.words[0x200] = 0x01FFFFFF;
  const DmaGpuLlOps read_only = {nullptr, fake_read, nullptr, nullptr, nullptr};
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x200, 0x40000);
  // Each call takes one step however many cycles it gets: the header, the payload, then the end of
  // the node.
  for (int i = 0; i < 3; i++) dma_gpu_ll_advance(&w, 100, &read_only, &f);
  EXPECT_FALSE(w.active);
  // With no begin callback to ask, the node counts as accepted.
  EXPECT_EQ(w.node_emitted, 1);

  const DmaGpuLlOps no_reader = {nullptr, nullptr, fake_begin, fake_emit, fake_complete};
  dma_gpu_ll_start(&w, 0x200, 0x40000);
  // Without a reader, or without any callback table, the countdown does not even start, so the
  // walk could still run later.
  dma_gpu_ll_advance(&w, 100, &no_reader, &f);
  dma_gpu_ll_advance(&w, 100, nullptr, &f);
  EXPECT_TRUE(w.active);
  EXPECT_EQ(w.countdown, 8u);
}

TEST(WalkerTest, InvalidStateAbortsAndCancelZeroes) {
  FakeList f;
  DmaGpuLinkedList w;
  dma_gpu_ll_start(&w, 0x200, 0x40000);
  // No step of the walk has this state. The walker notices it when the countdown runs out, then
  // stops and reports the walk as aborted.
  w.state = 9;
  dma_gpu_ll_advance(&w, 8, &kFakeOps, &f);
  EXPECT_EQ(f.last_aborted, 1);
  EXPECT_FALSE(w.active);

  dma_gpu_ll_start(&w, 0x200, 0x40000);
  dma_gpu_ll_cancel(&w);
  EXPECT_EQ(w.active, 0);
  // Cancelling leaves the rank at 0, not at the -1 that a start sets.
  EXPECT_EQ(w.rank, 0);
  EXPECT_EQ(w.start_addr, 0u);
}

// Channel 2 in linked-list mode over the real bus.
constexpr int CH_GPU = 2;
// Start bit, linked-list mode (2 in bits 9 and 10), and bit 0 for the direction from RAM to the
// device.
constexpr u32 LL_TO_GPU = CHCR_START | (2u << 9) | 1u;

class DmaLinkedListTest : public DmaTest {
 protected:
  // Advances the controller as the clock does, to the next event at most `limit` times.
  u32 run(u32 limit = 1u << 24) {
    u32 cycles = 0;
    // The default limit of 2^24 events is far above the 262,144 headers of the longest walk here,
    // so it bounds a hang without cutting a walk short.
    while (busy(CH_GPU) && limit--) {
      u32 d = dma_cycles_to_internal_event();
      // No event is pending although the channel is busy, so stepping by this value would skip
      // ahead by billions of cycles.
      if (d == 0xFFFFFFFFu) break;
      dma_advance(d);
      cycles += d;
    }
    return cycles;
  }
};

TEST_F(DmaLinkedListTest, EmptyListCompletesAtCycle8WithEndMarkerInMadr) {
  enable(CH_GPU);
  set_ram_word(0x1000, 0x00FFFFFF);
  // The address has its top bit set, yet the walk finds the node stored at 0x1000 in RAM.
  start(CH_GPU, 0x80001000, 0, LL_TO_GPU);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 8u);
  dma_advance(7);
  EXPECT_TRUE(busy(CH_GPU));
  dma_advance(1);
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x00FFFFFFu);
  EXPECT_TRUE(flag(CH_GPU));
  EXPECT_EQ(i_stat & DMA_LINE_BIT, DMA_LINE_BIT);
}

TEST_F(DmaLinkedListTest, PayloadNodeCompletesAt16AndEveryNodePassesWithoutTheSwitch) {
  enable(CH_GPU);
  set_ram_word(0x2000, 0x03FFFFFF);
  start(CH_GPU, 0x2000, 0, LL_TO_GPU);
  // The steps of 8, 5, 2 and 1 cycles stop at the header, at the payload, one cycle before the end
  // and at the end itself.
  dma_advance(8);
  EXPECT_EQ(dma_state.gpu_linked_list.state, 2);
  dma_advance(5);
  EXPECT_EQ(dma_state.gpu_linked_list.node_emitted, 1);
  dma_advance(2);
  EXPECT_TRUE(busy(CH_GPU));
  dma_advance(1);
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x00FFFFFFu);
}

TEST_F(DmaLinkedListTest, SelfLinkedNodeAbortsAfter262144HeadersWithMadrAtTheNode) {
  enable(CH_GPU);
  // An empty node whose link is its own address. Without the header limit the walk would go round
  // for ever.
  set_ram_word(0x3000, 0x00003000);
  start(CH_GPU, 0x3000, 0, LL_TO_GPU);
  run();
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_EQ(dma_state.gpu_linked_list.nodes_visited, 262144u);
  EXPECT_EQ(dma_state.gpu_linked_list.aborted, 1);
  // An aborted walk leaves the node's address in the register where a finished one leaves the end
  // marker.
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x3000u);
  EXPECT_TRUE(flag(CH_GPU));  // an aborted walk still completes normally
}

TEST_F(DmaLinkedListTest, WalkPausesWhileDisabledAndCancelDropsIt) {
  enable(CH_GPU);
  set_ram_word(0x1000, 0x00001010);
  set_ram_word(0x1010, 0x00FFFFFF);
  start(CH_GPU, 0x1000, 0, LL_TO_GPU);
  // Disabling the channel freezes the walk: the 100 cycles below are not counted, and the full 8
  // are still needed once it is enabled again.
  dma_write(DMA_REG_DPCR, 0);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  dma_advance(100);
  EXPECT_EQ(dma_state.gpu_linked_list.nodes_visited, 0u);
  enable(CH_GPU);
  dma_advance(8);
  EXPECT_EQ(dma_state.gpu_linked_list.nodes_visited, 1u);
  // Clearing the start bit drops the walk without completing it, so the channel's flag stays
  // clear.
  dma_write(dma_reg(CH_GPU, 8), LL_TO_GPU & ~CHCR_START);
  EXPECT_FALSE(dma_state.gpu_linked_list.active);
  dma_advance(100);
  EXPECT_FALSE(flag(CH_GPU));
}

TEST_F(DmaLinkedListTest, RestartWhileWalkingOnlyRetagsTheChannel) {
  enable(CH_GPU);
  set_ram_word(0x1000, 0x00001010);
  set_ram_word(0x1010, 0x00FFFFFF);
  start(CH_GPU, 0x1000, 0, LL_TO_GPU);
  dma_advance(8);
  // The control write below records this value as the channel's initiator, which makes the
  // retagging visible.
  g_debug_last_store_pc = 0x80055550;
  dma_write(dma_reg(CH_GPU, 8), LL_TO_GPU);
  EXPECT_EQ(s_dma_ch_initiator_pc[CH_GPU], 0x80055550u);
  EXPECT_EQ(dma_state.gpu_linked_list.nodes_visited, 1u);
  // Eight more cycles finish the second node. A walk begun again from 0x1000 would need 16.
  dma_advance(8);
  EXPECT_FALSE(busy(CH_GPU));
}

// Builds 1,601 empty nodes (rank 1600 afterwards) followed by one 0x36 packet whose third
// vertex lies at X = 300, walks it, and exits 0 when the GPU was not told of the packet.
void walk_intro_band_packet_and_exit() {
  u32 at = 0x10000;
  // Each header is just the address of the next word, with a zero payload count, so the nodes lie
  // back to back, 4 bytes apart.
  for (int i = 0; i < 1601; i++, at += 4) set_ram_word(at, at + 4);
  set_ram_word(at, 0x09FFFFFF);
  set_ram_word(at + 4, 0x36808080);
  // Payload word 0 is at `at + 4`, so word 7, the third vertex, is seven words further on.
  set_ram_word(at + 4 + 4 * 7, 300);
  dma_write(DMA_REG_DPCR, 0x0FFFFFFF);
  dma_write(dma_reg(CH_GPU, 0), 0x10000);
  dma_write(dma_reg(CH_GPU, 8), LL_TO_GPU);
  while (dma_state.gpu_linked_list.active) dma_advance(dma_cycles_to_internal_event());
  // The walk runs in a child process, so the exit status is the way to hand its result to the
  // parent.
  std::exit(dma_state.gpu_linked_list.node_emitted == 0 ? 0 : 1);
}

TEST_F(DmaLinkedListTest, NodeFilterSwitchHidesOffscreenIntroPackets) {
  // The switch is read once per run, so each case runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process starts the test program afresh and builds its own fixture; the variables it
  // sets do not reach the parent or the later cases.
  EXPECT_EXIT(
      {
        setenv("PSX_QM_SIB_FLAP_LAST", "1", 1);
        walk_intro_band_packet_and_exit();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("PSX_QM_SIB_FLAP_LAST", "", 1);
        setenv("PSX_QM_OT_OPAQUE_LAST", "y", 1);
        walk_intro_band_packet_and_exit();
      },
      ::testing::ExitedWithCode(0), "");
  // A "0" in the first variable decides the matter, and the "1" in the second cannot switch the
  // filter back on.
  EXPECT_EXIT(
      {
        setenv("PSX_QM_SIB_FLAP_LAST", "0", 1);
        setenv("PSX_QM_OT_OPAQUE_LAST", "1", 1);
        walk_intro_band_packet_and_exit();
      },
      ::testing::ExitedWithCode(1), "");
  // Both are removed explicitly, because the environment of the test run may already contain them.
  EXPECT_EXIT(
      {
        unsetenv("PSX_QM_SIB_FLAP_LAST");
        unsetenv("PSX_QM_OT_OPAQUE_LAST");
        walk_intro_band_packet_and_exit();
      },
      ::testing::ExitedWithCode(1), "");
}

// The node filter's verdict, apart from its switch. A 0x36 packet: command+colour, then
// (vertex, texcoord, colour) per corner: vertices at words 1, 4 and 7.
struct FilterCase {
  const char *name;
  i32 rank;
  u32 payload_words;
  u32 command;
  // X is a signed 11-bit value: 0x3FF is 1023, while 0x7FF is -1 and 0x400 is -1024, both left of
  // 280.
  u32 vertex_x[3];
  u32 other_words;  // the texcoord/colour words between the vertices
  bool skipped;
};

TEST_F(DmaTest, LinkedListNodeFilterTestsTheVertexWordsOfA36Packet) {
  // The cases pin both edges: ranks 1600 and 2099 are in the band, 1599 and 2100 are not, and an X
  // of exactly 280 counts as past it. Reaching the vertex at word 7 takes at least 8 payload
  // words, so 7 is too short.
  const FilterCase cases[] = {
      {"vertex past 280 in the band", 1600, 9, 0x36, {10, 20, 280}, 0, true},
      {"first vertex past 280", 2099, 9, 0x36, {300, 0, 0}, 0, true},
      {"all vertices left of 280", 1800, 9, 0x36, {279, 100, 0}, 0, false},
      {"non-vertex words are ignored", 1800, 9, 0x36, {10, 20, 30}, 0x3FF, false},
      {"negative X is signed", 1800, 9, 0x36, {0x7FF, 0x500, 0x400}, 0, false},
      {"rank below the band", 1599, 9, 0x36, {500, 500, 500}, 0, false},
      {"rank above the band", 2100, 9, 0x36, {500, 500, 500}, 0, false},
      {"other command", 1800, 9, 0x34, {500, 500, 500}, 0, false},
      {"node too short for three vertices", 1800, 7, 0x36, {500, 500, 500}, 0, false},
  };
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(c.name);
    const u32 header = 0x4000;
    set_ram_word(header + 4, (c.command << 24) | 0x808080);
    // Fills payload words 1 to 8 first. The vertex loop has to come second because it overwrites
    // words 1, 4 and 7 of that range.
    for (u32 k = 2; k <= 9; k++) set_ram_word(header + 4 * k, c.other_words);
    // Y is 5, in the upper half of the word, so the filter has to separate it from X.
    for (int v = 0; v < 3; v++) set_ram_word(header + 4 + 4 * (1 + 3 * v), (5u << 16) | c.vertex_x[v]);
    // The header word is not written, as the payload count is passed in directly.
    EXPECT_EQ(dma_gpu_ll_filter_skips(c.rank, header, c.payload_words), c.skipped);
  }
}

}  // namespace
