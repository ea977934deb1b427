// JSON text of the motion decoder's debug state and trace entries.
#include "debug/mdec_json.h"

// Formats decoder snapshots and trace events as JSON text in the caller's buffer, keeping no state
// of its own. Both formatters return snprintf's result, the full length without the terminator, so
// a return of size or more means the text was cut and is not valid JSON.
int debug_mdec_state_members(char *out, size_t size, const MdecDebugState &s) {
  // Arguments pair with keys by position only, and some names cross over: "busy" prints s.active,
  // while "input_full" prints s.busy.
  return std::snprintf(
      out, size,
      "\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,\"output_pos\":%u,"
      "\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
      "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
      "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u",
      s.command, s.param_expected, s.param_received, s.out_len, s.out_pos, s.depth, s.signed_out, s.bit15, s.active,
      s.busy, s.in_request, s.out_request, s.status, s.mb_done, s.blocks_done, s.decode_result, s.in_consumed,
      s.in_total, s.dma_in_words, s.out_words_read, s.out_underruns);
}

const char *debug_mdec_trace_kind_name(u32 kind) {
  // The kind value is the index, so reordering or inserting a name relabels events; 6 gives
  // "dma_in_start".
  static const char *const kNames[] = {"unknown",    "reset",        "ctrl_write",    "cmd_begin",
                                       "cmd_done",   "decode_done",  "dma_in_start",  "dma_in_end",
                                       "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
  // Kind 11 is the last with a name; 12 and above read as "unknown", just like 0.
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

int debug_mdec_trace_entry(char *out, size_t size, const MdecTraceEvent &e) {
  // The kind name goes in unescaped, which holds while the table has no quotes or backslashes.
  return std::snprintf(out, size,
                       "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                       "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                       "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                       static_cast<unsigned long long>(e.seq), e.frame, debug_mdec_trace_kind_name(e.kind), e.value,
                       e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks,
                       e.blocks, e.stop_reason, e.underruns);
}
