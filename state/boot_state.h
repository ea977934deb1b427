#pragma once
// The state snapshot container: the whole machine in one byte stream, written to a file (sections
// compressed), to a compressed buffer, or to a raw buffer for rewind and the self-check.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/cpu_context.h"

constexpr u32 BOOT_STATE_MAGIC = 0x50535842u;  // "BXSP" in file order
constexpr u32 BOOT_STATE_VERSION = 6;
constexpr u32 BOOT_STATE_CODEGEN_HASH = 0xA4319B6Fu;
constexpr u32 BOOT_STATE_ABI_TAG = 21;
constexpr u32 BOOT_STATE_CODEGEN_VERSION = 10;
constexpr u32 BOOT_STATE_SECTION_COUNT = 19;
constexpr u32 BOOT_STATE_HEADER_BYTES = 36;
constexpr u32 BOOT_STATE_SECTION_HEADER_BYTES = 16;
constexpr std::size_t BOOT_STATE_MAX_BYTES = 64u * 1024 * 1024;
// Payloads at least this long are compressed in file and compressed-buffer mode.
constexpr u64 BOOT_STATE_COMPRESS_MIN = 256;

struct BootStateHeader {
  u32 magic;
  u32 version;
  u32 bios_checksum;
  u32 entry_pc;
  u32 codegen_hash;
  u32 abi_tag;
  u32 codegen_version;
  u32 section_count;
  u32 reserved;
};
static_assert(sizeof(BootStateHeader) == BOOT_STATE_HEADER_BYTES);

enum BootStateSectionId : u32 {
  BSS_CPU = 1,
  BSS_RAM = 2,
  BSS_SCRATCHPAD = 3,
  BSS_INTERRUPTS = 4,
  BSS_TIMERS = 5,
  BSS_CLOCK = 6,
  BSS_GPU = 7,
  BSS_VRAM = 8,
  BSS_SPU = 9,
  BSS_SPU_RAM = 10,
  BSS_CDROM = 11,
  BSS_DMA = 12,
  BSS_SIO = 13,
  BSS_DIRTY_PAGES = 14,
  BSS_MDEC = 15,
  BSS_ICACHE = 16,
  BSS_SCHEDULER = 17,
  BSS_GAME_PROGRESS = 18,
  BSS_MEDIA = 19,
};
// Every section but the instruction-cache tags, the game's progress and the drive's media must be
// present for a container to load (older writers wrote none of them).
constexpr u32 BOOT_STATE_REQUIRED_MASK = 0x2FFFEu;

int boot_state_save(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc, const char *path);
int boot_state_save_buffer(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc, u8 **out_data,
                           std::size_t *out_size);
int boot_state_save_buffer_raw(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc, u8 **out_data,
                               std::size_t *out_size);

// A heap block (malloc/realloc/free) that its owner keeps from one raw snapshot to the next, so
// that a capture writes into memory that is already there instead of paying for fresh pages.
struct BootStateBlock {
  u8 *data;
  std::size_t capacity;
  std::size_t size;  // the container's length after a successful save
};
// The length of a raw container of this machine as it is now.
std::size_t boot_state_raw_bytes();
// Writes a raw container (the bytes of boot_state_save_buffer_raw) straight into the block,
// growing it when it is too small (an empty block is allocated at the container's length). On
// failure 0 with size 0, and the bytes the block held are still there: everything that can fail
// happens before the first byte is written. The block stays the caller's either way.
int boot_state_save_raw_into(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc, BootStateBlock *block);

// A slot save's machine, taken on the game's thread as a raw container (as rewind's captures are)
// and held by whoever needs it while its file is made elsewhere. Its block goes back to a few kept
// for the next capture once the last holder lets go, from whichever thread, so that a capture
// writes into memory already there rather than paying for fresh pages on the frame.
struct BootStateCapture {
  BootStateBlock block{};
  BootStateCapture() = default;
  BootStateCapture(const BootStateCapture &) = delete;
  BootStateCapture &operator=(const BootStateCapture &) = delete;
  ~BootStateCapture();
};
// Null, with errno, when it could not be taken.
std::shared_ptr<BootStateCapture> boot_state_capture(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc);
// The compressed container of a raw one: the very bytes boot_state_save_buffer writes of the same
// machine. Made on the calling thread alone (no threads of its own), for work that runs beside the
// game. 0 when raw is no raw container or memory runs out.
int boot_state_compress_raw(const u8 *raw, std::size_t size, std::vector<u8> *out);

int boot_state_check_buffer(const u8 *data, std::size_t size, u32 bios_checksum, u32 entry_pc,
                            char *reason, std::size_t reason_size);
// Reads every section (inflating where needed) and checks every rule that does not need the
// devices, without applying anything. 1 when the container would be accepted as far as the
// container can tell; the reason is written otherwise.
int boot_state_validate_buffer(const u8 *data, std::size_t size, u32 bios_checksum, u32 entry_pc,
                               char *reason, std::size_t reason_size);
// Loads a container. Nothing in the machine changes unless the whole load succeeds: the container
// is validated first, and when a device refuses its section the machine is put back as it was.
int boot_state_load_buffer(const u8 *data, std::size_t size, u32 bios_checksum, u32 entry_pc,
                           PsxCpuContext *ctx);
int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, PsxCpuContext *ctx);
// Reads a state file into a block kept between loads (a load reads its file once); the bytes stay
// valid until the next read. Null when the file cannot be read (the reason is on stderr).
const u8 *boot_state_read_file(const char *path, std::size_t *size);
// Sizes and touches the blocks that saves and loads of this machine work in, on the calling
// thread (the emulation thread, at start-up): the first load then costs what every later one does
// instead of paying for fresh memory.
void boot_state_prepare_buffers();
// Why the last load failed ("" after a success).
const char *boot_state_last_error();
// The same in a player's words where the container came from another machine set-up ("saved with
// another BIOS or game", "saved by another version of the program"); "" otherwise, and after a
// success.
const char *boot_state_last_error_in_words();
// 1 when the last failed load had applied sections before a device refused one, and put the
// machine back; 0 when it was refused before anything was applied.
int boot_state_last_load_rolled_back();

int boot_state_peek_cpu_context_buffer(const u8 *data, std::size_t size, u32 *out_pc, u32 *out_sp,
                                       u32 *out_ra);
int boot_state_peek_cpu_context(const char *path, u32 *out_pc, u32 *out_sp, u32 *out_ra);

unsigned boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();

void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc);
void boot_state_trigger_capture(PsxCpuContext *ctx);
