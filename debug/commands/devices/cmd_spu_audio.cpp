// Sound processor registers, voices, sound RAM and event ring; the audio trace's taps,
// statistics, events and WAV dumps. Their allocation failures answer with "err", as sound
// tools have always read them.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/host_diag_hooks.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"

namespace {

// Both callers return straight after this, so a request whose buffer cannot be allocated still
// gets exactly one answer.
void reply_alloc_failed(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

const char *spu_event_label(u8 kind) {
  static const char *const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  // The bound is the last index of the table, so a kind of 6 gives "?". A new name needs the bound
  // raised with it.
  return kind <= 5 ? names[kind] : "?";
}

const char *audio_event_label(u32 kind) {
  static const char *const names[] = {"?",    "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                      "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
  // Index 10 is SINK_DROP, the last entry; table and bound must grow together here too.
  return kind <= 10 ? names[kind] : "?";
}

}  // namespace

// Joins two separate snapshots in one reply: volumes, counters and the CD figures come from the
// debug info, while voice masks, reverb, noise and sweep state come from the global state. The
// control word is printed from the first, but reverb_on is taken from the second.
void handle_spu_status(int id, const char *) {
  SpuDebugInfo d{};
  SpuGlobalState g{};
  spu_debug_info(&d);
  spu_get_global_state(&g);
  // m24 keeps one bit for each of the 24 voices, which fits the six hex digits printed. m20 keeps
  // an address to five digits, enough for 512 KiB of sound RAM, whose last byte is 0x7FFFF.
  const u32 m24 = 0xFFFFFFu, m20 = 0xFFFFFu;
  // The arguments must stay in the order of the format, and the 64-bit counters need PRIu64.
  // reverb_on is bit 7 of the control word: 0xC080 shifted right by 7 is 0x181, whose lowest bit
  // gives 1.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%" PRIu64 ",\"nonzero_frames\":%" PRIu64
      ",\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%" PRIu64 ",\"cd_overflow_frames\":%" PRIu64
      ",\"cd_underflow_frames\":%" PRIu64
      ",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      id, d.spucnt & 0xFFFFu, d.active_mask & m24, d.main_vol_l, d.main_vol_r, d.cd_vol_l, d.cd_vol_r, d.key_on_count,
      d.rendered_frames, d.nonsilent_frames, static_cast<int>(d.last_peak), static_cast<int>(d.peak), d.cd_fill,
      d.cd_pushed, d.cd_overflow, d.cd_underflow, g.pmon & m24, g.non & m24, g.eon & m24, g.endx & m24,
      static_cast<u32>(g.irq_flag), g.irq_addr & m20, (g.spucnt >> 7) & 1u, g.reverb_start & m20,
      g.reverb_current & m20, g.capture_pos & 0xFFFu, static_cast<u32>(g.noise), g.sweep_left_mask & m24,
      g.sweep_right_mask & m24, g.main_sweeps);
}

void handle_spu_voices(int id, const char *) {
  SpuGlobalState g{};
  spu_get_global_state(&g);
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
                "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
                "\"active_mask\":\"0x%06X\",\"voices\":[",
                id, g.spucnt, g.main_vol_l, g.main_vol_r, g.kon & 0xFFFFFFu, g.koff & 0xFFFFFFu, g.pmon & 0xFFFFFFu,
                g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.active_mask & 0xFFFFFFu);
  for (int v = 0; v < 24; v++) {
    SpuVoiceState st{};
    spu_get_voice_state(v, &st);
    // The start and repeat registers count in units of 8 bytes, so a start register of 0x0202 is
    // shown as 0x01010, and 0xFFFF gives 0x7FFF8, still inside sound RAM. cur_addr and repeat_addr
    // are printed without that factor. The cast on the envelope level keeps it to four hex digits
    // even if the value is negative.
    reply_appendf(s,
                  "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                  "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                  "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                  "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                  v ? "," : "", v, st.active, st.regs[0], st.regs[1], st.regs[2], (static_cast<u32>(st.regs[3]) * 8u) & 0xFFFFFu,
                  (static_cast<u32>(st.repeat_reg) * 8u) & 0xFFFFFu, st.regs[4], st.regs[5], st.cur_addr & 0xFFFFFu,
                  st.repeat_addr & 0xFFFFFu, st.flags, st.sample_index, st.pitch_counter_lo,
                  static_cast<u16>(st.env_level), st.env_phase, st.vol_l, st.vol_r);
  }
  s += "]}";
  // The finished text goes through "%s" so that a percent sign in it could never be read as a
  // format.
  debug_server_send_fmt("%s", s.c_str());
}

void handle_spu_ram(int id, const char *line) {
  const int addr = json_get_int(line, "addr", 0);
  // The upper limit equals the size of the buffer below; raising one without the other would let
  // the copy run past the array.
  const int len = reply_clamp(json_get_int(line, "len", 16), 1, 4096);
  u8 bytes[4096];
  // Sound RAM is 512 KiB: a negative or too high address copies nothing.
  const u32 got = addr < 0 || static_cast<u32>(addr) >= SPU_RAM_BYTES
                      ? 0
                      : spu_ram_peek(static_cast<u32>(addr), bytes, static_cast<u32>(len));
  std::string hex;
  // The buffer is not initialised, so only the bytes reported as copied may be read. When none
  // were, hex is empty and len is 0, yet the reply is still ok. A refused address is echoed as its
  // 32-bit pattern: -1 appears as 0xFFFFFFFF.
  reply_append_hex(hex, bytes, got, true);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                        static_cast<u32>(addr), got, hex.c_str());
}

void handle_spu_events(int id, const char *line) {
  // Clamping before the cast matters: a count of -1 becomes 1 instead of a huge unsigned number,
  // and the vector is never empty.
  const u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 256), 1, 4096));
  std::vector<SpuEvent> ev;
  try {
    ev.resize(count);
  } catch (const std::bad_alloc &) {
    reply_alloc_failed(id);
    return;
  }
  // n can be lower than the count asked for, so the loop stops at n and the remaining elements
  // stay unused. The reply gives n as count, beside the separate running total.
  const u32 n = spu_event_get(ev.data(), count);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id, spu_event_total(), n);
  for (u32 i = 0; i < n; i++) {
    const SpuEvent &e = ev[i];
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                  "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                  i ? "," : "", e.seq, e.frame, spu_event_label(e.type), e.voice, e.pitch, e.value & 0xFFFFFu, e.adsr1,
                  e.adsr2, e.vol_l, e.vol_r);
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_spu_events_reset(int id, const char *) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char *) {
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  // The position is the tap number, the same one that handle_audio_wav takes as "tap": 0 is
  // spu_out, 1 cd_in and 2 host. Reordering the names would mislabel the statistics.
  static const char *const names[3] = {"spu_out", "cd_in", "host"};
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
  for (int t = 0; t < 3; t++)
    reply_appendf(s,
                  "%s{\"name\":\"%s\",\"frames\":%" PRIu64 ",\"nonzero\":%" PRIu64 ",\"audible\":%" PRIu64
                  ",\"peak\":%d,\"rate\":%u}",
                  t ? "," : "", names[t], st.total[t], st.nonzero[t], st.audible[t], st.peak[t],
                  static_cast<u32>(audio_trace_tap_rate(t)));
  double fill = 0, target = 0, corr = 0;
  uint64_t under = 0, over = 0;
  int legacy = 0, rate = 0, active = 0;
  // The hook is optional. Without it every output figure stays 0 and mode reads "bridge-pull"
  // merely because legacy is 0, so a reader has to check active before trusting the "out" object.
  if (g_debug_host_diag.audio_out_stats)
    active = g_debug_host_diag.audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate) ? 1 : 0;
  reply_appendf(s,
                "],\"pump_calls\":%" PRIu64 ",\"pump_skips\":%" PRIu64 ",\"underruns\":%" PRIu64
                ",\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%" PRIu64 ",\"unmutes\":%" PRIu64
                ",\"events_total\":%" PRIu64
                ",\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                "\"underruns\":%" PRIu64 ",\"overflow_drops\":%" PRIu64 ",\"correction\":%.5f}}",
                st.pump_calls, st.pump_skips, st.underruns, static_cast<u32>(st.queue_hiwater),
                static_cast<u32>(st.queue_lowater), st.mute_events, st.unmute_events, st.events_written, active,
                legacy ? "legacy-push" : "bridge-pull", rate, fill, target, static_cast<u64>(under),
                static_cast<u64>(over), corr);
  debug_server_send_line(s.c_str());
}

void handle_audio_wav(int id, const char *line) {
  char path[512];
  // An empty path is answered like an absent one, before any dump is tried.
  if (!json_get_str(line, "path", path, sizeof path) || !path[0]) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
    return;
  }
  const int tap = json_get_int(line, "tap", 0);
  // The default start is all ones, which turns into -1 in the signed cast below; count defaults to
  // 0. reply_get_u64 leaves its output alone when the key is absent or unreadable, so its result
  // can be ignored here. Parsing as 64 bits allows positions beyond the range of an int.
  unsigned long long start = static_cast<unsigned long long>(-1LL), count = 0;
  reply_get_u64(line, "start", &start);
  reply_get_u64(line, "count", &count);
  // The dump resolves the name inside the dump folder and refuses names leading out of it.
  std::string why;
  const i64 frames = audio_trace_dump_wav(tap, path, static_cast<i64>(start), static_cast<i64>(count), &why);
  // Only a negative result is a failure; a dump of 0 frames is reported as ok.
  if (frames < 0) {
    // The reason is free text and may hold quotes or backslashes, which would break the JSON
    // string if they were not escaped.
    const std::string esc = json_escaped(("dump failed: " + why).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, esc.c_str());
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%" PRIu64 "}", id,
                        tap, static_cast<long long>(frames), static_cast<u32>(audio_trace_tap_rate(tap)),
                        audio_trace_tap_total(tap));
}

void handle_audio_events(int id, const char *line) {
  // Same clamp as in handle_spu_events, with a higher ceiling of 8192 entries.
  const u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 256), 1, 8192));
  std::vector<AudioTraceEvent> ev;
  try {
    ev.resize(count);
  } catch (const std::bad_alloc &) {
    reply_alloc_failed(id);
    return;
  }
  const u32 n = audio_trace_events_get(ev.data(), count);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id,
                audio_trace_events_total(), n);
  for (u32 i = 0; i < n; i++) {
    const AudioTraceEvent &e = ev[i];
    // smp is the frame total of tap 0 stored with the event, which places it on the spu_out
    // timeline. The two payload words are printed raw in hex, whatever the kind.
    reply_appendf(s, "%s{\"seq\":%" PRIu64 ",\"smp\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                  i ? "," : "", e.seq, e.tap0_total, static_cast<u32>(e.frame), audio_event_label(e.kind),
                  static_cast<u32>(e.value), static_cast<u32>(e.aux));
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}
