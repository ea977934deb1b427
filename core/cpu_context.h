#pragma once
// The one guest CPU register context shared by translated code, the interpreter, traps,
// interrupt delivery and the devices, plus the BIOS backend records through which every
// guest dispatch goes.
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// COP0 register indices the runtime uses.
enum : int { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };

// Guest address that stands for "no resumable PC".
constexpr u32 PSX_EXC_SENTINEL_PC = 0x80000048u;
constexpr u32 PSX_RESET_VECTOR = 0xBFC00000u;
constexpr u32 PSX_SR_AT_RESET = 0x00400000u;
constexpr int PSX_GTE_LZCR = 31;  // GTE data register: leading-bit count of LZCS
constexpr u8 PSX_NO_REG = 32;

struct PsxCpuContext {
  // Architectural state: these 131 words are the CPU section of a state snapshot.
  u32 gpr[32];
  u32 pc;  // after a trap entry returns, 0 means "continue after the trapping instruction"
  u32 hi;
  u32 lo;
  u32 cop0[32];
  u32 cop2_data[32];
  u32 cop2_ctrl[32];

  // Guest memory access callbacks (the bus accessors).
  u32 (*read_word)(u32 addr);
  void (*write_word)(u32 addr, u32 value);
  u16 (*read_half)(u32 addr);
  void (*write_half)(u32 addr, u16 value);
  u8 (*read_byte)(u32 addr);
  void (*write_byte)(u32 addr, u8 value);

  // Timing state. The two ready cycles are saved with the CPU section; the rest is not.
  u64 muldiv_ready_cycle;
  u64 gte_ready_cycle;
  u8 reg_delay[32];
  u8 delay_reg;
  u8 last_load_reg;     // PSX_NO_REG = none
  u8 pending_load_reg;  // PSX_NO_REG = none
  u32 pending_load_cycles;
};

constexpr std::size_t PSX_CPU_ARCH_BYTES = 524;
static_assert(offsetof(PsxCpuContext, cop2_ctrl) + sizeof(u32) * 32 == PSX_CPU_ARCH_BYTES,
              "the architectural part of the context is exactly 131 words");

struct PsxBiosImage {
  u32 kbless_ram_lo;
  u32 kbless_ram_hi;
  u32 kbless_rom_off;
  u32 shell_entry_phys;   // 0 = no boot-shell skip
  u32 deliver_event_ret;  // 0 = no kernel-call emulation
  u32 size;
  u32 crc32;
  u32 image_wordsum;
  const char *sha256;
  const char *image_id;
  u32 bundled;
};

// One kernel-body entry: entry address, body start, body end (exclusive); RAM offsets.
struct PsxKernelBody {
  u32 entry;
  u32 body_start;
  u32 body_end;
};

struct PsxBiosBackend {
  const PsxBiosImage *image;
  void (*dispatch)(PsxCpuContext *ctx, u32 pc);
  void (*dispatch_call)(PsxCpuContext *ctx, u32 pc, u32 return_address);
  const PsxKernelBody *kernel_bodies;
  u32 kernel_body_count;
};
