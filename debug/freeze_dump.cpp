// Freeze and fatal dumps.
#include "debug/freeze_dump.h"
#include "debug/write_traces.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/json_text.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "debug/debug_internal.h"
#include "debug/mdec_json.h"
#include "debug/trace_rings.h"
#include "devices/dma_diag.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"

// Writes a JSON snapshot of the emulated machine when the program hits a fatal condition.
// freeze_heartbeat_fatal_dump gathers the header values, opens a file named after the backend,
// time and sequence number, then walks a table of section writers that print device state and
// trace rings straight to the file. The CPU registers and memory peeks are built in a fixed text
// buffer and appended last. Separately, the two policy functions decide whether an observed stall
// deserves a dump; they keep their state in the caller's struct and must be used as a pair,
// observe first and then the result.
static char s_backend[32] = "psx-runtime";
static u32 s_dump_sequence = 0;
// Held while a dump uses the static file and text buffers, which have room for one writer only.
static std::atomic<int> s_dump_in_progress{0};
static u32 s_last_wedge_kind = 0;
// Stays set after the first fatal dump attempt, so a second call does nothing even if the first
// could not write its file.
static std::atomic<int> s_fatal_dumped{0};
// The largest part that goes in here is the scratchpad: 1024 bytes printed as 2048 hex digits.
static char s_cpu_text[6144];
static char s_file_buf[65536];

// Keeps the name used in the dump's file name and its backend field. Null or empty leaves the
// default, and a name longer than 31 characters is cut.
void freeze_heartbeat_start(const char *backend) {
  if (backend && *backend) std::snprintf(s_backend, sizeof s_backend, "%s", backend);
}

int freeze_dump_format_path(char *buf, u64 size, const char *backend, i64 epoch, u32 seq) {
  if (!buf || !backend || size == 0) return 0;
  const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, static_cast<long long>(epoch), seq);
  // snprintf returns the length it wanted, so a name that was cut short counts as a failure. With
  // backend "psx-runtime", epoch 1700000000 and seq 0 the name is
  // psx_freeze_dump_psx-runtime_1700000000_0.json.
  return n > 0 && static_cast<u64>(n) < size;
}

static const char *wedge_name(u32 kind) {
  switch (kind) {
    case 1: return "hard_freeze";
    case 2: return "reentry_storm";
    case 3: return "slow_frames";
    case 4: return "fatal";
    case 5: return "spin_freeze";
    default: return "unknown";
  }
}

// ---- Policy ----

static void end_episode(FreezeDumpPolicy *p) {
  // Ends only the episode. The done flags and failure counts survive, so a new episode of a kind
  // already dealt with is still suppressed.
  p->quiet_count = 0;
  p->episode_kind = 0;
  p->episode_active = 0;
}

// Takes one observation, kind 0 meaning healthy, and returns 1 when the caller should write a dump
// now and report it through freeze_dump_policy_record_result. With skip set the observation leaves
// no mark at all.
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int skip) {
  if (!p || skip) return 0;
  if (kind == 0) {
    // The 20 quiet observations must come in a row, because a stall seen in between sets the count
    // back to 0.
    if (p->episode_active && ++p->quiet_count >= 20) end_episode(p);
    return 0;
  }
  // Fatal dumps have their own path and kinds above 5 are unknown. Both leave before quiet_count
  // is touched, so they neither prolong an episode nor help to end it.
  if (kind == 4 || kind > 5) return 0;
  p->quiet_count = 0;
  // Within an episode only a first step up to kind 1 gets through. For example the kinds 3, 3, 1,
  // 1 in a fresh policy return 1, 0, 1, 0, provided the dumps succeed.
  if (p->episode_active) {
    if (kind != 1 || p->episode_kind == 1) return 0;
    p->episode_kind = 1;  // escalation to a hard freeze
  } else {
    p->episode_active = 1;
    p->episode_kind = kind;
  }
  // Hard freezes and the other kinds have separate done flags, so an earlier slow-frames dump does
  // not use up the one for a hard freeze.
  if (kind == 1) {
    if (p->done_hard) {
      ++p->suppressed;
      return 0;
    }
  } else if (p->done_other) {
    ++p->suppressed;
    return 0;
  }
  // Remembered so that the result is booked against the right kind, even though the caller reports
  // only success or failure.
  p->pending_kind = kind;
  return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok) {
  // Without a pending request the result is ignored, so reporting the same dump twice counts once.
  if (!p || !p->pending_kind) return;
  const bool hard = p->pending_kind == 1;
  if (ok) {
    if (hard) p->done_hard = 1;
    else p->done_other = 1;
    ++p->dumps_written;
  } else {
    ++p->dump_failures;
    if (hard) {
      // Three failed attempts count as done, so a disk that cannot be written is not tried for
      // ever.
      if (++p->failures_hard >= 3) p->done_hard = 1;
    } else if (++p->failures_other >= 3) {
      p->done_other = 1;
    }
    // Closing the episode lets a stall that is still going on open a new one and ask again. If
    // kind 1 fails three times running, the fourth observation is only counted as suppressed.
    // After a success the episode stays open, which holds back repeats.
    end_episode(p);
  }
  p->pending_kind = 0;
}

// ---- Section writers ----

void debug_server_freeze_dump_dma_state_json(std::FILE *f) {
  if (!f) return;
  DmaDebugState s;
  std::memset(&s, 0, sizeof s);
  dma_debug_get_state(&s);
  std::fprintf(f, "{\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", s.dpcr, s.dicr);
  for (int ch = 0; ch < 7; ++ch) {
    const DmaDebugChannel &c = s.channels[ch];
    std::fprintf(f,
                 "%s{\"ch\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                 "\"remaining_words\":%u,\"cycles_accum\":%u}",
                 ch ? "," : "", static_cast<unsigned>(ch), c.madr, c.bcr, c.chcr, c.busy, c.progress_a, c.progress_b);
  }
  std::fputs("]}", f);
}

static const char *dma_kind_name(u32 k) {
  switch (k) {
    case 'S': return "start";
    case 'W': return "write";
    case 'C': return "complete";
    default: return "unknown";
  }
}

void debug_server_freeze_dump_dma_trace_json(std::FILE *f, u32 window) {
  if (!f) return;
  const DmaTraceEntry *ring = nullptr;
  const u64 total = dma_debug_get_trace(&ring);
  const u64 oldest = total >= DMA_TRACE_ENTRIES ? total - DMA_TRACE_ENTRIES : 0;
  // Starts window entries before the end, or at the oldest one the ring still holds if that is
  // later. The first test prevents an unsigned underflow: with 100 entries and a window of 2048
  // the start is 0.
  const u64 first = (total >= window && total - window >= oldest) ? total - window : oldest;
  std::fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(oldest));
  u32 emitted = 0;
  for (u64 s = first; ring && s < total; ++s) {
    const DmaTraceEntry &e = ring[s & (DMA_TRACE_ENTRIES - 1)];
    // A slot whose stored number differs from the one expected does not hold that entry, so it is
    // left out. The emitted count can therefore be smaller than the range suggests.
    if (e.sequence != s) continue;
    std::fprintf(f,
                 "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\","
                 "\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                 "\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                 emitted ? "," : "", static_cast<unsigned long long>(e.sequence), e.frame, dma_kind_name(e.kind),
                 static_cast<u32>(e.channel), e.count, e.address, e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr,
                 e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.guest_function, e.last_store_pc);
    ++emitted;
  }
  std::fprintf(f, "],\"emitted\":%u}", emitted);
}

void debug_server_freeze_dump_mdec_state_json(std::FILE *f) {
  if (!f) return;
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  char members[1024];
  debug_mdec_state_members(members, sizeof members, s);
  std::fprintf(f, "{%s}", members);
}

void debug_server_freeze_dump_mdec_trace_json(std::FILE *f, u32 window) {
  if (!f) return;
  const u64 total = mdec_debug_get_event_total();
  // Limits both the allocation below and the number of events asked for to what the ring can hold.
  if (window > MDEC_TRACE_ENTRIES) window = MDEC_TRACE_ENTRIES;
  u64 first = window >= total ? 0 : total - window;
  const u64 oldest = total > MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
  if (first < oldest) first = oldest;
  std::fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(oldest));
  u32 emitted = 0;
  // If the window is 0 or memory runs out, the entries array stays empty but the JSON is still
  // complete, with emitted at 0.
  auto *events = window ? static_cast<MdecTraceEvent *>(std::malloc(sizeof(MdecTraceEvent) * window)) : nullptr;
  if (events) {
    const u32 n = mdec_debug_copy_events(first, total, events, window);
    char entry[512];
    for (u32 i = 0; i < n; ++i) {
      debug_mdec_trace_entry(entry, sizeof entry, events[i]);
      std::fprintf(f, "%s%s", i ? "," : "", entry);
      ++emitted;
    }
    std::free(events);
  }
  std::fprintf(f, "],\"emitted\":%u}", emitted);
}

void debug_server_freeze_dump_irq_trace_json(std::FILE *f, u32 window) {
  if (!f) return;
  const u64 total = device_trace_total();
  std::fprintf(f, "{\"total\":%llu,\"armed\":%d,\"entries\":[", static_cast<unsigned long long>(total),
               device_trace_is_armed());
  u32 emitted = 0;
  u32 n = window;
  // Never asks for more entries than were recorded, which also keeps the allocation small early in
  // a run. With nothing recorded no memory is taken.
  if (n > total) n = static_cast<u32>(total);
  DeviceTraceEntry *tmp = n ? static_cast<DeviceTraceEntry *>(std::malloc(sizeof(DeviceTraceEntry) * n)) : nullptr;
  if (tmp) {
    const u32 got = device_trace_get(tmp, n);
    for (u32 i = 0; i < got; ++i) {
      const DeviceTraceEntry &e = tmp[i];
      std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                   emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                   e.frame, e.src, device_source_str(e.src), e.detail);
      ++emitted;
    }
    std::free(tmp);
  }
  std::fprintf(f, "],\"emitted\":%u}", emitted);
}

// The newest window entries of a wrapping write store, oldest first.
template <typename Entry, typename Print>
static void dump_write_ring(std::FILE *f, const Entry *ring, u64 seq, u32 head, u32 size, u32 window, Print print) {
  // Shared by both write traces. seq counts the writes so far and head is the slot after the
  // newest entry; print receives one entry and writes its JSON object without a separator.
  if (!f) return;
  if (!ring || !seq || !window) {
    std::fputs("[]", f);
    return;
  }
  u64 n = window < size ? window : size;
  u64 first;
  // Until the ring has filled, entries sit in slots 0 to seq - 1, so the start follows from seq
  // alone and n must not exceed it.
  if (seq < size) {
    if (n > seq) n = seq;
    first = seq - n;
  } else {
    // Once full, it steps n slots back from head, adding size first to stay above zero. With size
    // 65536, head 10 and n 100 it starts at slot 65446 and reads 90 slots up to the end, then
    // slots 0 to 9.
    first = (static_cast<u64>(head) + size - n) % size;
  }
  std::fputc('[', f);
  for (u64 i = 0; i < n; ++i) {
    if (i) std::fputc(',', f);
    print(ring[(first + i) % size]);
  }
  std::fputc(']', f);
}

void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, u32 window) {
  dump_write_ring(f, s_wtrace_all, s_wtrace_all_seq, s_wtrace_all_head, WTRACE_ALL_RING, window,
                  [f](const WriteTraceAllEntry &e) {
                    std::fprintf(f, "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                                 static_cast<unsigned long long>(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
                  });
}
void debug_server_freeze_dump_wtrace_json(std::FILE *f, u32 window) {
  dump_write_ring(f, s_wtrace, s_wtrace_seq, s_wtrace_head, WTRACE_RING, window, [f](const WriteTraceEntry &e) {
    std::fprintf(f,
                 "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                 "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                 static_cast<unsigned long long>(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
                 e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
  });
}
// Rings of command families that are not kept in this system: always empty.
void debug_server_freeze_dump_sio_pc_json(std::FILE *f, u32) {
  if (f) std::fputs("[]", f);
}
void debug_server_freeze_dump_thread_trace_json(std::FILE *f, u32) {
  if (f) std::fputs("[]", f);
}
void debug_server_freeze_dump_restore_trace_json(std::FILE *f, u32) {
  if (f) std::fputs("[]", f);
}
void debug_server_freeze_dump_fn_entry_json(std::FILE *f, u32) {
  if (f) std::fputs("[]", f);
}

void debug_server_freeze_dump_frame_history_json(std::FILE *f, u32 window) {
  if (!f) return;
  const u64 count = s_history_count;
  // The history is allocated when the first frame is recorded, while the count also advances
  // during FMV quiet mode, so a nonzero count does not prove that the array exists.
  if (!s_frame_history || !count || !window) {
    std::fputs("[]", f);
    return;
  }
  u64 first = count > window ? count - window : 0;
  // A window larger than the ring is pulled forward to the oldest frame that has not been
  // overwritten.
  if (count > FRAME_HISTORY_SIZE && first < count - FRAME_HISTORY_SIZE) first = count - FRAME_HISTORY_SIZE;
  std::fputs("[", f);
  int n = 0;
  for (u64 i = first; i < count; ++i) {
    const FrameHistoryEntry &e = s_frame_history[i % FRAME_HISTORY_SIZE];
    // Frames counted in FMV quiet mode are not recorded, so their slots still hold an older frame
    // or zeros. Comparing the frame number keeps those out of the list.
    if (e.frame != static_cast<u32>(i)) continue;
    // Every byte escaped is at most six.
    char last_func[6 * sizeof e.last_func];
    // strnlen bounds the read to the field, so a name that fills it without a terminator cannot
    // run on into the next member.
    psx_json_escape_into(last_func, sizeof last_func, std::string_view(e.last_func, strnlen(e.last_func, sizeof e.last_func)));
    std::fprintf(f,
                 "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                 "\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,"
                 "\"total_dispatches\":%llu,\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                 n++ ? "," : "", e.frame, e.verify_pass, e.sr, e.cause, e.epc, e.i_stat, e.i_mask, e.pad_buttons,
                 e.sio_stat, e.sio_ctrl, e.dispatch_count, static_cast<unsigned long long>(e.total_dispatches), e.disp_x,
                 e.disp_y, e.disp_w, e.disp_h, e.disp_off, last_func);
  }
  std::fputs("]", f);
}

void debug_server_freeze_dump_dirty_block_json(std::FILE *f, u32 window) {
  if (!f) return;
  std::fputs("[", f);
  // The log is a single record, not a ring, so this array has at most one element. It is printed
  // only when its number matches the latest block counted.
  const u64 total = g_dirty_ram_block_log_seq;
  const DirtyRamBlockLog &b = g_dirty_ram_block_log;
  // The interpreter's block log keeps only target, ra, a0, a1 and frame; the other registers of
  // the record are not captured in this build and print as 0.
  if (window && total && b.seq == total - 1)
    std::fprintf(f,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                 "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 static_cast<unsigned long long>(b.seq), b.target, b.ra, b.a0, b.a1, 0u, 0u, 0u, 0u, 0u, b.frame);
  std::fputs("]", f);
}

// ---- CPU text and RAM peeks ----

struct TextBuf {
  char *p;
  // Characters used, without the terminator; cap includes it, so len stays at most cap - 1.
  int len;
  int cap;
};

static void tb_put(TextBuf *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted piece whole or not at all. A piece of 512 characters or more never fits
// the temporary buffer, so long output has to be split over several calls, as the hex loops do.
static void tb_put(TextBuf *t, const char *fmt, ...) {
  if (t->len >= t->cap - 1) return;
  char tmp[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0 || n >= static_cast<int>(sizeof tmp) || t->len + n >= t->cap) return;  // would pass the end
  // The extra byte copies the terminator, which the next call overwrites, so the text can be
  // printed as a string at any point.
  std::memcpy(t->p + t->len, tmp, static_cast<size_t>(n) + 1);
  t->len += n;
}

// Prints len bytes at a guest address as hex, reading the host arrays directly and not through the
// memory bus. An address outside RAM and the scratchpad still gives a valid object, with len 0 and
// empty hex.
static void tb_peek(TextBuf *t, u32 addr, u32 len) {
  const u32 phys = addr & 0x1FFFFFFF;
  const u8 *src = nullptr;
  // True for physical addresses below 8 MB, where the 2 MB of RAM repeat: 0x80200010 reads offset
  // 0x10. The length is cut at the end of the array.
  if ((phys & 0x1F800000u) == 0) {
    const u32 off = addr & 0x1FFFFF;
    if (off + len > PSX_RAM_SIZE) len = PSX_RAM_SIZE - off;
    src = g_psx_ram ? g_psx_ram + off : nullptr;
  } else if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
    const u32 off = phys - 0x1F800000u;
    if (off + len > PSX_SCRATCHPAD_SIZE) len = PSX_SCRATCHPAD_SIZE - off;
    src = memory_get_scratchpad_ptr();
    if (src) src += off;
  }
  if (!src) len = 0;
  tb_put(t, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", addr, static_cast<int>(len));
  for (u32 i = 0; i < len; ++i) tb_put(t, "%02x", src[i]);
  tb_put(t, "\"}");
}

// Finds the function that was last called, by decoding the call instruction before the return
// address. It returns 0 when there is no such instruction or its memory cannot be read.
static u32 jal_target_of(u32 ra) {
  if (ra <= 7) return 0;
  // On MIPS, ra points past the call and its delay slot, so the call lies 8 bytes back. The guard
  // above prevents an underflow.
  const u32 at = ra - 8;
  const u32 phys = at & 0x1FFFFFFC;
  u32 word = 0;
  if (phys <= 0x7FFFFF) {
    if (!g_psx_ram) return 0;
    std::memcpy(&word, g_psx_ram + (at & 0x1FFFFC), 4);
  } else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
    const u8 *sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    std::memcpy(&word, sp + (phys - 0x1F800000u), 4);
  } else {
    return 0;
  }
  const u32 op = word >> 26;
  // Only the opcodes of j and jal carry a target in the instruction word; a call through a
  // register (jalr) therefore gives 0.
  if (op != 2 && op != 3) return 0;
  // The 26-bit field counts words and the top four bits come from the call's own address. With ra
  // 0x80010010 and the word 0x0C004000 at 0x80010008 the result is 0x80010000.
  return (at & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
}

// Writes the members from "cpu" to "ram_peeks" without the outer braces, which the caller
// supplies. Without a CPU context the registers print as 0 and the register-based peeks are empty,
// so the shape stays the same.
static void build_cpu_text(TextBuf *t) {
  const PsxCpuContext *c = debug_cpu_ptr;
  const u32 sr = c ? c->cop0[PSX_COP0_SR] : 0;
  // iec is bit 0 of SR, the current interrupt enable, and im2 is bit 10, the mask bit for the
  // interrupt controller's line.
  tb_put(t,
         "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
         "\"iec\":%u,\"im2\":%u,\"gpr\":[",
         c ? c->pc : 0, c ? c->hi : 0, c ? c->lo : 0, sr, c ? c->cop0[PSX_COP0_CAUSE] : 0, c ? c->cop0[PSX_COP0_EPC] : 0,
         sr & 1, (sr >> 10) & 1);
  for (int i = 0; i < 32; ++i) tb_put(t, "%s\"0x%08X\"", i ? "," : "", c ? c->gpr[i] : 0);
  tb_put(t, "]},\n  \"scratchpad\":\"");
  const u8 *sp = memory_get_scratchpad_ptr();
  if (sp)
    for (u32 i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) tb_put(t, "%02x", sp[i]);
  tb_put(t, "\"");
  const u32 ra = c ? c->gpr[31] & ~3u : 0;
  const u32 s0 = c ? c->gpr[16] & ~3u : 0;
  const u32 jal = c ? jal_target_of(ra) : 0;
  tb_put(t, ",\n  \"ram_peeks\":{\"ra\":");
  // Shows 32 bytes on each side of the return address, so ra 0x80010010 starts the peek at
  // 0x8000FFF0. An address below 32 is used as it is, to avoid wrapping below zero.
  tb_peek(t, ra < 32 ? ra : ra - 32, c ? 64 : 0);
  tb_put(t, ",\"s0\":");
  tb_peek(t, s0 < 16 ? s0 : s0 - 16, c ? 48 : 0);
  tb_put(t, ",\"jal_target\":");
  tb_peek(t, jal, jal ? 64 : 0);
  tb_put(t, ",\"overlay_80165000\":");
  tb_peek(t, 0x80165000u, 64);
  tb_put(t, "}");
}

// ---- The fatal dump ----

// The ring sections of a dump, in file order, with the most entries each may print.
struct FreezeDumpSection {
  const char *key;
  void (*write)(std::FILE *f, u32 window);
  // Passed to write on each dump. The two state sections ignore it, so their table entries hold 0.
  u32 window;
};
// The window sizes are repeated as literals in the "caps" object of the dump header, so the two
// places have to be changed together.
static const FreezeDumpSection kFreezeDumpSections[] = {
    {"dma_state", [](std::FILE *f, u32) { debug_server_freeze_dump_dma_state_json(f); }, 0},
    {"dma_trace", debug_server_freeze_dump_dma_trace_json, 2048},
    {"mdec_state", [](std::FILE *f, u32) { debug_server_freeze_dump_mdec_state_json(f); }, 0},
    {"mdec_trace", debug_server_freeze_dump_mdec_trace_json, 1024},
    {"irq_trace", debug_server_freeze_dump_irq_trace_json, 2048},
    {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
    {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
    {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
    {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
    {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
    {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
    {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
    {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
};

void freeze_heartbeat_fatal_dump(const char *reason) {
  (void)reason;  // the crash report carries the reason
  // exchange sets the flag and returns its old value in one step, so if two threads fail at once
  // only one goes on.
  if (s_fatal_dumped.exchange(1)) return;
  u64 total_checks = 0, cooldown = 0, exc_entries = 0, reentry_blocks = 0;
  int dispatch_count = 0;
  u32 in_exception = 0;
  // The header values are copied into locals before any file work, so they show the machine at
  // entry. The ring sections are read later, as each one is written.
  psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exc_entries, &reentry_blocks);
  int sio_pending = 0, sio_countdown = 0, card_active = 0;
  u16 sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
  s_last_wedge_kind = WEDGE_FATAL;
  const u32 tx_writes = sio_get_tx_writes();
  const u32 mc_max_state = sio_get_mc_max_state();
  const u32 imask = i_mask, istat = i_stat;
  const u32 store_pc = g_debug_last_store_pc, func = g_debug_current_func_addr;
  const u64 cycle = psx_get_cycle_count();
  const u64 frames = s_frame_count;
  const long long epoch = static_cast<long long>(std::time(nullptr));

  if (s_dump_in_progress.exchange(1)) return;
  const u32 seq = s_dump_sequence++;
  char path[128];
  std::FILE *f = nullptr;
  // The name always fits: with a backend of 31 characters and the widest numbers it stays well
  // below 128. If the file cannot be opened, everything up to the release of the flag is skipped.
  if (freeze_dump_format_path(path, sizeof path, s_backend, epoch, seq)) f = std::fopen(path, "wb");
  if (f) {
    // Has to come before the first write to the stream. The buffer is static, so it outlives the
    // stream and needs no heap memory.
    std::setvbuf(f, s_file_buf, _IOFBF, sizeof s_file_buf);
    char backend[6 * sizeof s_backend];
    psx_json_escape_into(backend, sizeof backend, s_backend);
    std::fprintf(f,
                 "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
                 "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n"
                 "  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
                 "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
                 "  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
                 "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
                 "  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
                 "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
                 "  \"wedge_kind_name\":\"%s\",\n  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,"
                 "\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u,\"dma_trace\":%u,\"mdec_trace\":%u,\"irq_trace\":%u},\n",
                 backend, epoch, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(cycle), func,
                 store_pc, static_cast<unsigned long long>(total_checks), static_cast<unsigned>(dispatch_count),
                 static_cast<int>(in_exception), static_cast<unsigned long long>(exc_entries),
                 static_cast<unsigned long long>(reentry_blocks), sio_stat, sio_ctrl, card_active, istat, imask,
                 static_cast<int>(mc_max_state), static_cast<int>(tx_writes),
                 static_cast<unsigned long long>(g_dirty_ram_blocks_run), static_cast<unsigned long long>(g_dirty_ram_insns_run),
                 static_cast<unsigned long long>(g_dirty_pump_max_gap_insns), static_cast<unsigned long long>(g_dirty_pump_count),
                 static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()),
                 static_cast<unsigned>(debug_server_get_tcp_drops()), static_cast<unsigned long long>(g_psx_bail_first), 0ull,
                 0ull, static_cast<unsigned long long>(g_psx_bail_anomaly), 0u, 0, s_last_wedge_kind,
                 wedge_name(s_last_wedge_kind), 262144u, 65536u, 3600u, 65536u, 65536u, 65536u, 65536u, 262144u, 2048u,
                 1024u, 2048u);
    std::fputs("  \"heartbeat_ring\":[\n  ],\n", f);
    for (const FreezeDumpSection &sec : kFreezeDumpSections) {
      // The address test recognises the first table row, which gets no comma in front. A section
      // writer must therefore print exactly one JSON value, even when it has no data.
      std::fprintf(f, "%s  \"%s\":", &sec == kFreezeDumpSections ? "" : ",\n", sec.key);
      sec.write(f, sec.window);
    }
    std::fputs(",\n  \"main_stack\":[]\n,\n", f);
    // Starts with length 0, and the terminator set below keeps the buffer a valid string even if
    // nothing is appended.
    TextBuf t = {s_cpu_text, 0, static_cast<int>(sizeof s_cpu_text)};
    s_cpu_text[0] = '\0';
    build_cpu_text(&t);
    std::fputs(s_cpu_text, f);
    std::fputs("\n}\n", f);
    // Read before fclose, after which the stream may no longer be touched. fclose can itself fail
    // while flushing the last data, and either error removes the file so that no cut-off JSON is
    // left behind.
    const int bad = std::ferror(f);
    if (std::fclose(f) != 0 || bad) unlink(path);
  }
  // Releases the static buffers last; the release order makes this dump's writes visible to a
  // thread that takes the flag next.
  s_dump_in_progress.store(0, std::memory_order_release);
}
