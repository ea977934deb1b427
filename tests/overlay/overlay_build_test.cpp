// Objects built by tools/overlay_build.py against the interpreter: each routine of a captured
// window runs through the stand-in once interpreted and once as the tool's native function, and
// both must leave the same registers and memory.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/memory.h"
#include "guest/quiet_devices.h"
#include "mips_asm.h"
#include "overlay/interp.h"
#include "overlay/overlay_loader.h"
#include "overlay/standin.h"
#include "overlay_objects.h"
#include "tests/temp_dir.h"

namespace {

using namespace mips;

constexpr u32 kWindow = 0x80100000u;
constexpr u32 kData = 0x80110000u;
constexpr u32 kHelper = 0x80120000u;  // interpreted code the native function calls out to
// The return address lies outside the window.
constexpr u32 kReturn = 0x80000400u;
constexpr u32 V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, SP = 29, RA = 31;

// These encoders add to the ones in mips_asm.h. The variable shifts take the value before the
// amount, so sllv(T2, A0, A1) shifts A0 left by the low five bits of A1.
constexpr u32 xor_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 38); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 43); }
constexpr u32 sllv(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 4); }
constexpr u32 srav(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 7); }
constexpr u32 multu(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 25); }
// This differs from bgez by a 0 in the rt field.
constexpr u32 bltz(u32 rs, int off) { return i_type(1, rs, 0, static_cast<u32>(off)); }
constexpr u32 lhu(u32 rt, int off, u32 base) { return i_type(37, base, rt, static_cast<u32>(off)); }
constexpr u32 lbu(u32 rt, int off, u32 base) { return i_type(36, base, rt, static_cast<u32>(off)); }
constexpr u32 sh(u32 rt, int off, u32 base) { return i_type(41, base, rt, static_cast<u32>(off)); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return i_type(12, rs, rt, imm); }
constexpr u32 K0 = 26, K1 = 27;

// Exceptions the routines raise are counted by cause code at kCounts and skipped: the handler
// returns past the faulting instruction, or past the branch and its slot when the fault was in a
// delay slot.
constexpr u32 kCounts = kData + 0x100;
// Cause masked with 0x7C is the exception code times four, which is already the byte offset of its
// counter: overflow, code 12, lands at kCounts + 0x30. Bit 31 of Cause is set for a fault in a
// delay slot, where EPC names the branch. The bgez slot adds 4 in either case, and the second 4 is
// added only when that bit is set. The handler uses k0 and k1 alone, so the interrupted routine
// keeps its other registers, and rfe runs in the slot of the jump back.
const u32 kHandler[] = {
    mfc0(K1, 13), lui(K0, kData >> 16), andi(K1, K1, 0x7C), addu(K1, K1, K0), lw(K0, 0x100, K1), nop(),
    addiu(K0, K0, 1), sw(K0, 0x100, K1), mfc0(K1, 13), mfc0(K0, 14), nop(), bgez(K1, 2), addiu(K0, K0, 4),
    addiu(K0, K0, 4), jr(K0), rfe()};

// The code must fit in kRoutineStride, which is 64 instructions. A longer routine would be
// overwritten by the next one when the window is filled.
struct Routine {
  const char *name;
  std::vector<u32> code;
};

// A routine's place in this table fixes its address, and the third one depends on it: its jump
// goes to kWindow + 2 * 0x100 + 0x2C, its own twelfth instruction. Moving that entry means
// changing the 2. In the last routine the branch goes back to the addu 100 times in all but the
// final pass, and the xor in its slot runs on every pass, the last included.
const Routine kRoutines[] = {
    {"loads and stores of every width",
     {lui(T0, kData >> 16), lw(T1, 0, T0), lh(T2, 4, T0), lhu(T3, 6, T0), lb(T4, 8, T0), lbu(T5, 9, T0),
      addu(V0, T1, T2), addu(V0, V0, T3), addu(V0, V0, T4), addu(V0, V0, T5), sw(V0, 16, T0), sh(T2, 20, T0),
      sb(T4, 22, T0), addu(V1, A0, A1), jr(RA), nop()}},
    {"multiply and divide",
     {mult(A0, A1), mflo(V0), mfhi(V1), div(A0, A1), mflo(T0), mfhi(T1), addu(V0, V0, T0), xor_(V1, V1, T1),
      multu(A0, A1), mfhi(T2), divu(A0, A1), mflo(T3), addu(V1, V1, T2), jr(RA), xor_(V0, V0, T3)}},
    {"compares, variable shifts, branches and a jump inside the function",
     {addiu(V0, 0, 0), slt(T0, A0, A1), sltu(T1, A0, A1), sllv(T2, A0, A1), srav(T3, A0, A1),
      bltz(A0, 3), addu(V0, V0, T0), j(kWindow + 2 * 0x100 + 0x2C), addu(V0, V0, T1), addiu(V0, V0, 100),
      addu(V0, V0, T2), bgez(A1, 2), xor_(V0, V0, T3), addiu(V0, V0, 1), jr(RA), nop()}},
    {"a call out to interpreted code",
     {addiu(SP, SP, -8), sw(RA, 0, SP), jal(kHelper), addiu(A0, A0, 3), lw(RA, 0, SP), addiu(SP, SP, 8), jr(RA),
      addu(V0, V0, A0)}},
    {"adds, an immediate add and a subtract that overflow, one in a delay slot",
     {addiu(V0, 0, 1), addiu(V1, 0, 2), addiu(T0, 0, 3), addiu(T1, 0, 4), add(V0, A0, A1), addi(V1, A0, 0x7FFF),
      sub(T0, A0, A1), beq(0, 0, 2), add(T1, A0, A1), addiu(T1, T1, 100), addu(V0, V0, V1), addu(V0, V0, T0),
      jr(RA), addu(V0, V0, T1)}},
    {"word and halfword loads and stores at unaligned addresses",
     {lui(T0, kData >> 16), andi(T1, A1, 3), addu(T0, T0, T1), addiu(V0, 0, 0x11), addiu(V1, 0, 0x22),
      lw(V0, 0, T0), lh(V1, 4, T0), sh(A0, 8, T0), sw(A0, 12, T0), addu(V0, V0, V1), jr(RA), nop()}},
    {"the load delay slot",
     {lui(T0, kData >> 16), addiu(T1, 0, 5), lw(T1, 0, T0), addu(V0, T1, A0), addu(V0, V0, T1), lw(T2, 4, T0),
      addiu(T2, 0, 9), addu(V0, V0, T2), lw(T3, 0, T0), sw(T3, 24, T0), addiu(T4, 0, 7), beq(A1, 0, 3),
      lw(T4, 8, T0), addu(V1, T4, A0), addiu(V1, V1, 1), addu(V1, V1, T4), addiu(V0, 0, 11), jr(RA),
      lw(V0, 12, T0)}},
    {"loads into one register back to back",
     {lui(T0, kData >> 16), addiu(V0, 0, 5), lw(V0, 0, T0), lw(V0, 4, T0), or_(V1, V0, 0), addiu(T2, 0, 9),
      lw(T2, 0, T0), lh(T2, 4, T0), lbu(T2, 8, T0), addu(V1, V1, T2), addu(V1, V1, T2), addiu(T3, 0, 3),
      beq(A1, 0, 2), lw(T3, 0, T0), addiu(T4, 0, 1), lw(T3, 4, T0), addu(V1, V1, T3), addu(V1, V1, T3),
      lw(T5, 0, T0), lw(T5, 4, T0), addiu(T5, T5, 1), addu(V1, V1, T5), jr(RA), addu(V0, V0, V1)}},
    {"a loop that runs past several interrupt check points",
     {addiu(V0, 0, 0), addiu(T0, 0, 100), addu(V0, V0, A0), addiu(T0, T0, -1), bne(T0, 0, -3), xor_(V0, V0, A1),
      jr(RA), nop()}},
};
constexpr u32 kRoutineStride = 0x100;
// The sum is formed in the delay slot of the return. For a0 = 5 the caller's own slot first raises
// a0 to 8, the helper returns 16 and the caller ends with 16 + 8 = 24.
const u32 kHelperCode[] = {jr(RA), addu(V0, A0, A0)};

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "build", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

// The results are copied out because the next run overwrites the context and the data area that
// the first one left behind.
struct Outcome {
  u32 gpr[32];
  u32 hi, lo;
  // Aligned stores into the data area end at byte 27 at the latest, so 32 bytes cover them.
  u8 data[32];
  u32 counts[16];  // exceptions taken, by cause code
};

class OverlayBuild : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  test_files::TempDir temp{"ovlbuild"};
  // This is initialised from temp, so temp has to stay declared before it.
  std::string base = temp.path().string();

  // These settings are global to the process. Native execution is put back on in case the test
  // stopped between switching it off and on again, and the pointers are cleared so none of them
  // refers to this fixture's context once it is gone.
  void TearDown() override {
    overlay_loader_shutdown_for_tests();
    overlay_loader_set_native_exec(1);
    psx_bios_active = nullptr;
    psx_clock_set_device_ops(nullptr);
    memory_set_sr_ptr(nullptr);
    g_interp_whole_machine = 0;
  }

  // Each run starts from the same data, counters and registers, so a difference between two
  // outcomes comes from how the code was executed. The result of one run must not feed the next.
  Outcome run(u32 entry, u32 a0, u32 a1) {
    static const u8 kInitialData[32] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x80, 0xFE, 0xFF, 0x85, 0x7F};
    u8 *ram = memory_get_ram_ptr();
    // The mask turns an address into an offset in the 2 MB of RAM: 0x80110000 becomes 0x110000.
    // Bytes the initialiser does not list are zero.
    std::memcpy(ram + (kData & 0x1FFFFF), kInitialData, sizeof kInitialData);
    // The 64 bytes are the handler's 16 counters of four bytes each.
    std::memset(ram + (kCounts & 0x1FFFFF), 0, 64);
    // With the boot vector bit clear, the processor takes general exceptions at 0x80000080, where
    // the test copies kHandler. Interrupts are disabled by the same zero.
    ctx.cop0[PSX_COP0_SR] = 0;  // exceptions go to the handler in RAM
    std::memset(ctx.gpr, 0, sizeof ctx.gpr);
    ctx.gpr[A0] = a0;
    ctx.gpr[A1] = a1;
    // The routine that calls out saves its return address on the stack and needs usable RAM below
    // this address.
    ctx.gpr[SP] = 0x801FFF00u;
    ctx.hi = ctx.lo = 0;
    psx_standin_dispatch_call(&ctx, entry, kReturn);
    Outcome o;
    std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
    o.hi = ctx.hi;
    o.lo = ctx.lo;
    std::memcpy(o.data, ram + (kData & 0x1FFFFF), sizeof o.data);
    std::memcpy(o.counts, ram + (kCounts & 0x1FFFFF), sizeof o.counts);
    return o;
  }
};

TEST_F(OverlayBuild, NativeFunctionsLeaveWhatTheInterpreterLeaves) {
  quiet_devices::reset_machine(&ctx);
  ASSERT_EQ(psx_bios_activate(&kBackend), 1);
  // The zero fill makes the space between routines read as nops.
  std::vector<u8> window(kRoutineStride * (sizeof kRoutines / sizeof kRoutines[0]), 0);
  std::vector<u32> entries;
  for (size_t i = 0; i < sizeof kRoutines / sizeof kRoutines[0]; ++i) {
    std::memcpy(window.data() + i * kRoutineStride, kRoutines[i].code.data(), kRoutines[i].code.size() * 4);
    entries.push_back(kWindow + static_cast<u32>(i) * kRoutineStride);
  }
  u8 *ram = memory_get_ram_ptr();
  // The interpreter runs these bytes from RAM while the tool compiles the same bytes from the
  // capture, so both sides start from identical code.
  std::memcpy(ram + (kWindow & 0x1FFFFF), window.data(), window.size());
  std::memcpy(ram + (kHelper & 0x1FFFFF), kHelperCode, sizeof kHelperCode);
  // Offset 0x80 is the general exception vector in RAM.
  std::memcpy(ram + 0x80, kHandler, sizeof kHandler);

  ASSERT_FALSE(base.empty());
  chmod(base.c_str(), 0755);
  // The cache/TOOLTEST part must match the directory and name given to overlay_loader_init below.
  const std::string rel = "cache/TOOLTEST/gcc/linux-x64/" + overlay_objects::tag_name(0);
  ASSERT_TRUE(overlay_objects::make_dirs(base, rel));
  // A machine without the build tools skips the test instead of failing it. The object is written
  // before the loader is initialised on that directory.
  if (!overlay_objects::build_from_capture(base + "/captures.json", kWindow, window.data(), window.size(), entries,
                                           PSX_TEST_SOURCE_DIR, base + "/" + rel))
    GTEST_SKIP() << "tools/overlay_build.py could not build the object (python3, gcc)";
  overlay_loader_init((base + "/cache").c_str(), "TOOLTEST", 0);

  // The pairs aim at edge cases: a zero divisor, the most negative number divided by -1, a shift
  // by 33 that acts as 1, and sums that overflow. With 0x7FFFFFFF and 1, the add in the branch
  // slot faults, T1 keeps its 4, and the handler resumes after the slot, so the normally skipped
  // addiu makes it 104.
  const u32 inputs[][2] = {{5, 3},         {0xFFFFFFF9u, 2}, {0x80000000u, 0xFFFFFFFFu},
                           {7, 0},         {0x12345678u, 33}, {0x7FFFFFF0u, 0x80000010u},
                           {0x7FFFFFFFu, 1}, {0x40000000u, 0x40000000u}};
  u32 exceptions = 0;
  for (size_t i = 0; i < sizeof kRoutines / sizeof kRoutines[0]; ++i) {
    SCOPED_TRACE(kRoutines[i].name);
    for (const auto &in : inputs) {
      SCOPED_TRACE(testing::Message() << "a0 0x" << std::hex << in[0] << ", a1 0x" << in[1]);
      overlay_loader_set_native_exec(0);
      const Outcome interpreted = run(entries[i], in[0], in[1]);
      // The snapshot is taken after the interpreted run, so the difference belongs to the native
      // run alone. Without this check, a fall back to the interpreter would compare it with itself
      // and pass.
      OverlayLoaderCounters before;
      overlay_loader_counters(&before);
      overlay_loader_set_native_exec(1);
      const Outcome native = run(entries[i], in[0], in[1]);
      OverlayLoaderCounters after;
      overlay_loader_counters(&after);
      EXPECT_EQ(after.disp_native, before.disp_native + 1) << "the native function did not run";
      // k0 and k1 belong to the exception handler.
      for (u32 r = 1; r < 32; ++r) {
        if (r == 26 || r == 27) continue;
        EXPECT_EQ(native.gpr[r], interpreted.gpr[r]) << "register " << r;
      }
      EXPECT_EQ(native.hi, interpreted.hi);
      EXPECT_EQ(native.lo, interpreted.lo);
      EXPECT_EQ(0, std::memcmp(native.data, interpreted.data, sizeof native.data));
      for (u32 code = 0; code < 16; ++code) {
        EXPECT_EQ(native.counts[code], interpreted.counts[code]) << "exceptions with cause code " << code;
        // The total is checked at the end so that the test cannot pass with all counters at zero
        // on both sides.
        exceptions += interpreted.counts[code];
      }
    }
  }
  // The inputs make the routines fault: the comparison covered the exception path.
  EXPECT_GT(exceptions, 0u);
}

}  // namespace
