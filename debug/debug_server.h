#pragma once
// The loopback TCP debug server.
//
// A client connects to 127.0.0.1:<port>, sends one request line (a JSON object with "cmd" and
// "id", or a bare command word), receives the reply lines and sees the connection closed. The
// socket is served by the thread "psx-dbg-io"; the command itself runs on the emulation thread
// inside debug_server_poll, which the emulation calls at its safe points.
#include <atomic>
#include <cstddef>
#include <string>

#include "core/cpu_context.h"

// Starts the server on 127.0.0.1:port (port <= 0 keeps the current one, 4370 unless set).
// Failures are printed and kept for debug_server_get_status; the emulation is not affected.
void debug_server_init(int port);
// Runs the posted request, if any, on the calling (emulation) thread.
void debug_server_poll();
// Stops the I/O thread and closes the sockets.
void debug_server_shutdown();
// Each pointer may be null: listening flag, port, errno of a failed socket()/bind().
void debug_server_get_status(int *listening, int *port, int *err);
int debug_server_is_connected();
u64 debug_server_get_tcp_stall_ms();
int debug_server_get_tcp_drops();
// Translated code calls this on entering a function (for the phase sampler's hot spots).
void debug_server_log_call_entry_fn(u32 addr);
extern std::atomic<u32> g_psx_last_fn_entry;

// Registers the guest CPU context the commands and dumps read.
void debug_server_set_cpu(PsxCpuContext *ctx);
u32 debug_guest_ra();
u32 debug_guest_sp();

// Reply building, effective only while a command handler runs. Every piece sent joins the one
// reply line; line ends in the text never split it.
void debug_server_send_line(const char *text);
void debug_server_send_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// An event object that goes with the reply, in its "events" array.
void debug_server_send_event(const char *object);

// Request argument readers.
int json_get_int(const char *line, const char *key, int default_value);
char *json_get_str(const char *line, const char *key, char *buf, int capacity);
// Why the string value of key cannot be used as text (null when it can, or when key is absent):
// an escape that decodes to no character (half a surrogate pair, an escaped NUL, a bad escape),
// bytes that are not UTF-8, which a reply could not name as they are, or (with max_len above 0)
// text longer than max_len bytes, which a reader of that many would cut to another text.
const char *json_str_unusable(const char *line, const char *key, size_t max_len = 0);
// Text as the inside of a JSON string (no quotes), whole, in the convention of core/json_text.h;
// empty for null.
std::string json_escaped(const char *text);

// Exit hook of the quit command, replaceable by tests (default: exit(0)).
void debug_server_set_quit_exit(void (*exit_fn)(int status));
