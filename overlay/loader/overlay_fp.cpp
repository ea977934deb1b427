// The call fingerprint log: registers before and after each overlay call, kept in a ring and
// written as JSON on request, to find where native and interpreted runs part ways.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/clock.h"
#include "core/crc32.h"
#include "overlay/overlay_loader.h"

namespace {

// Must stay a power of two, because the slot is found with n & (FP_RING - 1): call 65536 lands in
// slot 0 again and replaces the oldest record.
constexpr u64 FP_RING = 65536;

struct FpRecord {
  u64 seq, cycle;
  u32 addr, in, out;
  i32 native;
  u32 in_regs[34], out_regs[34];
};

// About 19 MiB: allocated on the first logged call, so runs without the log pay nothing.
std::unique_ptr<FpRecord[]> s_fp;
// Calls logged so far, and the number the next one gets. It does not wrap with the ring, which
// lets the writer work out which records survive.
u64 s_fp_seq = 0;

// Registers 1-31, hi, lo (register 0 is always zero and left out).
u32 digest(const u32 *regs34) {
  // The words are laid out low byte first by hand, so the digest does not depend on the host's
  // byte order.
  u8 bytes[33 * 4];
  for (int i = 1; i < 34; ++i)
    for (int b = 0; b < 4; ++b) bytes[(i - 1) * 4 + b] = static_cast<u8>(regs34[i] >> (8 * b));
  return ~crc32_update(0xFFFFFFFFu, bytes, sizeof bytes);
}

// Fixes the layout the log relies on: 0-31 general registers, 32 hi, 33 lo.
void regs_of(const PsxCpuContext *ctx, u32 *out34) {
  std::memcpy(out34, ctx->gpr, 32 * sizeof(u32));
  out34[32] = ctx->hi;
  out34[33] = ctx->lo;
}

void write_regs(std::FILE *f, const u32 *regs) {
  for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
}

}  // namespace

int overlay_fp_enabled() {
  // The variable is read once, on the first call; later changes to it have no effect. Unset, empty
  // or starting with 0 means off, so "01" is off too.
  static const int on = [] {
    const char *v = std::getenv("PSX_OVERLAY_FP_LOG");
    return v && *v && *v != '0' ? 1 : 0;
  }();
  return on;
}

void overlay_regs_snap(OverlayRegsSnap *out, const PsxCpuContext *ctx) { regs_of(ctx, out->regs); }

// Uses the same digest as the log, so the result can be compared directly with a record's in and
// out values.
u32 overlay_regs_crc(const PsxCpuContext *ctx) {
  u32 r[34];
  regs_of(ctx, r);
  return digest(r);
}

// Does not consult overlay_fp_enabled; that choice is left to the caller.
void overlay_fp_log(u32 addr, const OverlayRegsSnap *before, const PsxCpuContext *after, int native) {
  if (!s_fp) {
    s_fp.reset(new (std::nothrow) FpRecord[FP_RING]);
    // Without memory the call goes unlogged and takes no sequence number; the next call tries the
    // allocation again.
    if (!s_fp) return;
  }
  const u64 n = s_fp_seq++;
  FpRecord &r = s_fp[n & (FP_RING - 1)];
  r.seq = n;
  r.cycle = psx_get_cycle_count();
  r.addr = addr & 0x1FFFFFFFu;
  r.native = native;
  std::memcpy(r.in_regs, before->regs, sizeof r.in_regs);
  regs_of(after, r.out_regs);
  r.in = digest(r.in_regs);
  r.out = digest(r.out_regs);
}

int overlay_fp_write(std::FILE *f) {
  std::fputs("[", f);
  // After 70000 calls the oldest record still held is 4464. Starting there writes the ring in call
  // order.
  const u64 first = s_fp_seq > FP_RING ? s_fp_seq - FP_RING : 0;
  int written = 0;
  for (u64 n = first; s_fp && n < s_fp_seq; ++n) {
    const FpRecord &r = s_fp[n & (FP_RING - 1)];
    std::fprintf(f,
                 "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                 "\"in_regs\":[",
                 written ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                 r.addr, r.in, r.out, r.native);
    write_regs(f, r.in_regs);
    std::fputs("],\"out_regs\":[", f);
    write_regs(f, r.out_regs);
    std::fputs("]}", f);
    ++written;
  }
  std::fputs("]\n", f);
  return written;
}

// Returns the number of records written, or -1 for a null path or a file that cannot be opened, so
// 0 means an empty log.
int overlay_loader_write_fp_file(const char *path) {
  std::FILE *f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return -1;
  const int n = overlay_fp_write(f);
  std::fclose(f);
  return n;
}

void overlay_fp_reset_for_tests() {
  s_fp.reset();
  s_fp_seq = 0;
}
