// The debug server's socket side and the hand-off of requests to the emulation thread.
//
// Each connection carries one request line. One I/O thread serves every connection at once from
// a poll loop: a connection that stays silent, or a client that reads its reply slowly, only
// holds its own connection. Complete request lines are queued for the emulation thread, which
// runs them inside debug_server_poll at its safe points (so every command sees a consistent
// machine and takes no lock), copies each reply and hands the copy back; the I/O thread sends it
// without ever holding the lock the emulation thread takes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/command_table.h"
#include "debug/fn_stats.h"
#include "debug/probes.h"
#include "debug/write_traces.h"
#include "debug/debug_internal.h"
#include "debug/phase_sampler.h"
#include "core/fatal.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

static int s_port = 4370;
static std::atomic<int> s_listen{-1};
static int s_listen_err = 0;
static int s_client = -1;
static std::atomic<int> s_io_running{0};
// A plain thread handle: a std::thread still joinable when the statics are destroyed would end
// the process with std::terminate, and the exit hook that stops the thread may never run (a
// process that ends by _exit or by a signal's default action).
static pthread_t s_io_thread;
static int s_io_thread_live = 0;
// Wakes the I/O thread's poll when a reply is handed back or the server stops.
static int s_wake_fd = -1;

// The hand-off between the two threads. The mutex is only ever held for queue operations,
// never across a socket call or a command.
struct PostedRequest {
  u64 conn;  // identity of the connection that posted it
  std::string line;
};
struct HandedReply {
  u64 conn;
  std::string text;
};
static std::mutex s_io_mutex;
static std::condition_variable s_io_resp_cv;
static std::deque<PostedRequest> s_requests;
static std::vector<HandedReply> s_replies;
// Requests waiting in s_requests; lets an idle debug_server_poll return without the lock.
static std::atomic<int> s_pending{0};
// The quit reply must have left (or its client be gone) before the process ends.
static u64 s_quit_conn = 0;
static int s_quit_reply_done = 0;
// Set once the reply buffer exists: debug_server_poll tests only this.
static std::atomic<int> s_io_ready{0};
static char *s_resp_buf = nullptr;
static u64 s_resp_cap = 0;
static u64 s_resp_len = 0;
static int s_in_command = 0;
static std::atomic<u64> s_tcp_send_stall_ms{0};
int s_quit_requested = 0;
// The quit command is a road into the stop like any other: the stop's clock runs from it, and a
// stop signal during it no longer counts as one the emulation thread never acted on. The running
// program replaces this with its own stop, which waits for the player's writes.
static void quit_exit_in_order(int status) {
  psx_soft_exit_orderly_stop_begun();
  std::exit(status);
}
static void (*s_quit_exit)(int) = quit_exit_in_order;

constexpr u64 kRespInitial = 65536;
constexpr u64 kRespMax = 67108864;
constexpr int kRequestMax = 8191;
// A client gets this long to deliver its request line.
constexpr u64 kRecvDeadlineMs = 5000;
// After a cut line, the rest of it is read and dropped until its newline, the client's
// half-close, or this long without more bytes: unread bytes at close would reset the connection
// and can destroy the reply still waiting in the client's receive queue.
constexpr u64 kDrainQuietMs = 100;
constexpr u64 kDrainMaxMs = 5000;
// The emulation thread gets this long to take a request before the client hears it is busy.
constexpr u64 kBusyAfterMs = 30000;
// A reply send gives up after 2 s without progress or 15 s in all.
constexpr u64 kSendStallMs = 2000;
constexpr u64 kSendTotalMs = 15000;
constexpr size_t kSendChunk = 1048576;
// Connections served at once; further clients wait in the listen backlog.
constexpr size_t kMaxConnections = 128;
// Requests kept for an emulation thread that does not take them; beyond this the oldest ones,
// whose clients have long been told "busy", are dropped.
constexpr size_t kMaxQueued = 256;

static const char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
// A line whose first byte is NUL reads as empty text but is not an empty line: it is answered
// (by the I/O thread, like the ping) instead of being silently dropped.
static const char kNulReply[] = "{\"id\":0,\"ok\":false,\"error\":\"request starts with a NUL byte\"}\n";
static const char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

static u64 monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
}

int debug_server_started() { return s_io_ready.load(std::memory_order_acquire); }

void debug_server_get_status(int *listening, int *port, int *err) {
  if (listening) *listening = s_listen.load() != -1 ? 1 : 0;
  if (port) *port = s_port;
  if (err) *err = s_listen_err;
}

int debug_server_is_connected() { return s_client != -1 ? 1 : 0; }
u64 debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
int debug_server_get_tcp_drops() { return 0; }
void debug_server_set_quit_exit(void (*exit_fn)(int status)) { s_quit_exit = exit_fn ? exit_fn : quit_exit_in_order; }

// ---- Reply building ----
//
// A reply is one line: a client reads one line per reply. Whatever a handler sends, in one piece
// or many, is joined into that line; a line end in the text is dropped where it is white space
// between JSON tokens and written as an escape inside a string, and the transport ends the line
// once the command is done. Events noted while the command ran go into the reply's own object.

// Set when a line of the current reply had to be dropped: the reply is then refused as a whole
// rather than sent as a cut object.
static int s_resp_overflow = 0;
// Where the reply text stands: inside a JSON string, and just after a backslash there.
static int s_resp_in_string = 0;
static int s_resp_escape = 0;
static std::string s_resp_events;

static bool resp_reserve(u64 more) {
  if (s_resp_overflow) return false;
  const u64 needed = s_resp_len + more + 2;
  if (needed <= s_resp_cap && s_resp_buf) return true;
  u64 cap = s_resp_buf ? s_resp_cap : kRespInitial;
  while (cap < needed) cap *= 2;
  if (cap > kRespMax) {
    s_resp_overflow = 1;
    return false;
  }
  char *grown = static_cast<char *>(std::realloc(s_resp_buf, cap));
  if (!grown) {
    s_resp_overflow = 1;
    return false;
  }
  s_resp_buf = grown;
  s_resp_cap = cap;
  return true;
}

static void resp_append(const char *text, u64 n) {
  // An escaped line end takes two bytes.
  if (!resp_reserve(2 * n)) return;
  char *out = s_resp_buf + s_resp_len;
  for (u64 i = 0; i < n; ++i) {
    const char c = text[i];
    if (s_resp_in_string) {
      if (s_resp_escape) {
        s_resp_escape = 0;
      } else if (c == '\\') {
        s_resp_escape = 1;
      } else if (c == '"') {
        s_resp_in_string = 0;
      } else if (c == '\n' || c == '\r') {
        *out++ = '\\';
        *out++ = c == '\n' ? 'n' : 'r';
        continue;
      }
    } else if (c == '"') {
      s_resp_in_string = 1;
    } else if (c == '\n' || c == '\r') {
      continue;
    }
    *out++ = c;
  }
  *out = '\0';
  s_resp_len = static_cast<u64>(out - s_resp_buf);
}

static void resp_reset() {
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = '\0';
  s_resp_overflow = 0;
  s_resp_in_string = 0;
  s_resp_escape = 0;
}

void debug_server_send_event(const char *object) {
  if (!s_in_command || !object) return;
  if (!s_resp_events.empty()) s_resp_events.push_back(',');
  s_resp_events.append(object);
}

// Puts the events into the reply object as "events":[...] and ends the line. A reply that is not
// an object (or no reply at all) leaves the events out rather than break it.
static void resp_finish() {
  if (!s_resp_events.empty() && s_resp_len > 0 && s_resp_buf[s_resp_len - 1] == '}') {
    const bool empty_object = s_resp_len >= 2 && s_resp_buf[s_resp_len - 2] == '{';
    --s_resp_len;
    const std::string tail = std::string(empty_object ? "" : ",") + "\"events\":[" + s_resp_events + "]}";
    resp_append(tail.data(), tail.size());
  }
  s_resp_events.clear();
  if (s_resp_len == 0 || s_resp_overflow) return;
  s_resp_buf[s_resp_len++] = '\n';
  s_resp_buf[s_resp_len] = '\0';
}

void debug_server_send_line(const char *text) {
  if (!s_in_command || !text) return;
  resp_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char *format, ...) {
  if (!s_in_command || !format) return;
  char local[65536];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(local, sizeof local, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof local)) {
    resp_append(local, static_cast<u64>(n));
    return;
  }
  char *big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (!big) {
    s_resp_overflow = 1;
    return;
  }
  va_start(ap, format);
  const int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  if (m >= 0) resp_append(big, static_cast<u64>(m));
  std::free(big);
}

// ---- Socket side (the I/O thread) ----

namespace {

enum class ConnPhase { Reading, Waiting, Sending };

struct Connection {
  int fd = -1;
  u64 id = 0;
  ConnPhase phase = ConnPhase::Reading;
  char line[kRequestMax + 1];
  int len = 0;
  u64 accepted_ms = 0;
  u64 posted_ms = 0;
  // The rest of a cut line is still being read and dropped.
  bool draining = false;
  u64 drain_start_ms = 0, drain_last_ms = 0;
  bool reply_ready = false;
  std::string reply;
  size_t sent = 0;
  u64 send_start_ms = 0, send_progress_ms = 0;
};

std::vector<std::unique_ptr<Connection>> s_conns;
u64 s_next_conn_id = 0;

void wake_io_thread() {
  if (s_wake_fd < 0) return;
  const uint64_t one = 1;
  const ssize_t r = write(s_wake_fd, &one, sizeof one);
  (void)r;
}

// The I/O thread answers a liveness ping itself, so that it works while the emulation is stuck;
// only a request whose command is exactly "ping" qualifies.
int is_io_ping(const char *line) {
  char cmd[64];
  return json_get_str(line, "cmd", cmd, sizeof cmd) && std::strcmp(cmd, "ping") == 0;
}

void note_quit_reply_done(u64 conn) {
  std::lock_guard<std::mutex> lock(s_io_mutex);
  if (s_quit_conn != 0 && conn == s_quit_conn) {
    s_quit_reply_done = 1;
    s_io_resp_cv.notify_all();
  }
}

void close_connection(Connection &c) {
  // Bytes the client sent beyond its request line are read away first, so that the close ends
  // the connection with a FIN rather than a reset.
  char sink[4096];
  for (int i = 0; i < 64; ++i) {
    if (recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  close(c.fd);
  c.fd = -1;
  note_quit_reply_done(c.id);
}

void start_sending(Connection &c, u64 now) {
  c.phase = ConnPhase::Sending;
  c.sent = 0;
  c.send_start_ms = c.send_progress_ms = now;
}

void post_request(Connection &c, u64 now) {
  c.phase = ConnPhase::Waiting;
  c.posted_ms = now;
  if (c.len > 0 && c.line[0] == '\0') {
    c.reply_ready = true;
    c.reply.assign(kNulReply, sizeof kNulReply - 1);
    return;
  }
  if (is_io_ping(c.line)) {
    c.reply_ready = true;
    c.reply.assign(kPingReply, sizeof kPingReply - 1);
    return;
  }
  std::lock_guard<std::mutex> lock(s_io_mutex);
  while (s_requests.size() >= kMaxQueued) s_requests.pop_front();
  s_requests.push_back({c.id, std::string(c.line, static_cast<size_t>(c.len))});
  s_pending.store(static_cast<int>(s_requests.size()), std::memory_order_release);
}

// Ends the line at len characters, dropping a carriage return just before the end.
void terminate_line(Connection &c, int len) {
  if (len > 0 && c.line[len - 1] == '\r') --len;
  c.line[len] = '\0';
  c.len = len;
}

// Reads request bytes; false when the connection is to be closed without a reply.
bool read_request(Connection &c, u64 now) {
  while (c.len < kRequestMax) {
    const ssize_t got = recv(c.fd, c.line + c.len, static_cast<size_t>(kRequestMax - c.len), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;  // closed or failed before a complete line
    const char *nl = static_cast<const char *>(std::memchr(c.line + c.len, '\n', static_cast<size_t>(got)));
    if (nl) {
      terminate_line(c, static_cast<int>(nl - c.line));
      post_request(c, now);
      return true;
    }
    c.len += static_cast<int>(got);
  }
  // A full buffer without a newline is the line; the rest of it is dropped as it arrives.
  terminate_line(c, kRequestMax);
  c.draining = true;
  c.drain_start_ms = c.drain_last_ms = now;
  post_request(c, now);
  return true;
}

void drain_cut_line(Connection &c, u64 now) {
  char sink[8192];
  for (;;) {
    const ssize_t got = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0 || std::memchr(sink, '\n', static_cast<size_t>(got))) {
      c.draining = false;  // the line ended, or the client finished sending
      return;
    }
    c.drain_last_ms = now;
  }
}

// Sends what the socket takes now; false when the connection is finished (sent or failed).
bool send_some(Connection &c, u64 now) {
  while (c.sent < c.reply.size()) {
    size_t chunk = c.reply.size() - c.sent;
    if (chunk > kSendChunk) chunk = kSendChunk;
    const ssize_t n = send(c.fd, c.reply.data() + c.sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) break;  // a client that has gone away fails the send like any other error
    c.sent += static_cast<size_t>(n);
    c.send_progress_ms = now;
  }
  s_tcp_send_stall_ms.fetch_add(now - c.send_start_ms);
  return false;
}

// Applies the time limits of one connection and starts a send whose reply is ready; false when
// the connection is to be closed.
bool check_deadlines(Connection &c, u64 now) {
  switch (c.phase) {
    case ConnPhase::Reading:
      return now - c.accepted_ms < kRecvDeadlineMs;  // silent too long: closed without a reply
    case ConnPhase::Waiting:
      if (c.draining && (now - c.drain_last_ms >= kDrainQuietMs || now - c.drain_start_ms >= kDrainMaxMs))
        c.draining = false;
      if (!c.reply_ready && now - c.posted_ms >= kBusyAfterMs) {
        // The request stays queued: the emulation thread still runs it later, and its reply is
        // discarded then.
        c.reply_ready = true;
        c.reply.assign(kBusyReply, sizeof kBusyReply - 1);
      }
      if (c.reply_ready && !c.draining) {
        if (c.reply.empty()) return false;  // a command that appended nothing: just close
        start_sending(c, now);
      }
      return true;
    case ConnPhase::Sending:
      if (now - c.send_progress_ms >= kSendStallMs || now - c.send_start_ms >= kSendTotalMs) {
        s_tcp_send_stall_ms.fetch_add(now - c.send_start_ms);
        return false;
      }
      return true;
  }
  return false;
}

// The next moment a time limit of c can expire (0: none pending, act at once).
u64 next_deadline(const Connection &c) {
  switch (c.phase) {
    case ConnPhase::Reading:
      return c.accepted_ms + kRecvDeadlineMs;
    case ConnPhase::Waiting:
      if (c.draining) return c.drain_last_ms + kDrainQuietMs;
      return c.reply_ready ? 0 : c.posted_ms + kBusyAfterMs;
    case ConnPhase::Sending: {
      const u64 stall = c.send_progress_ms + kSendStallMs, total = c.send_start_ms + kSendTotalMs;
      return stall < total ? stall : total;
    }
  }
  return 0;
}

void collect_replies() {
  std::vector<HandedReply> ready;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    ready.swap(s_replies);
  }
  for (HandedReply &r : ready) {
    bool delivered = false;
    for (auto &c : s_conns) {
      if (c->fd >= 0 && c->id == r.conn && c->phase == ConnPhase::Waiting && !c->reply_ready) {
        c->reply_ready = true;
        c->reply = std::move(r.text);
        delivered = true;
        break;
      }
    }
    // A reply whose client was already told "busy" (or has left) is discarded.
    if (!delivered) note_quit_reply_done(r.conn);
  }
}

void accept_connections(int lfd, u64 now) {
  while (s_conns.size() < kMaxConnections) {
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = ++s_next_conn_id;
    c->accepted_ms = now;
    s_conns.push_back(std::move(c));
  }
}

void *io_thread_main(void *) {
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  std::vector<struct pollfd> fds;
  while (s_io_running.load()) {
    const int lfd = s_listen.load();
    if (lfd < 0) break;
    u64 now = monotonic_ms();
    collect_replies();
    for (auto &c : s_conns)
      if (c->fd >= 0 && !check_deadlines(*c, now)) close_connection(*c);
    std::erase_if(s_conns, [](const std::unique_ptr<Connection> &c) { return c->fd < 0; });

    fds.clear();
    fds.push_back({s_wake_fd, POLLIN, 0});
    fds.push_back({lfd, static_cast<short>(s_conns.size() < kMaxConnections ? POLLIN : 0), 0});
    u64 wake_at = now + 1000;
    for (auto &c : s_conns) {
      short events = 0;
      if (c->phase == ConnPhase::Reading || (c->phase == ConnPhase::Waiting && c->draining)) events = POLLIN;
      if (c->phase == ConnPhase::Sending) events = POLLOUT;
      fds.push_back({c->fd, events, 0});
      const u64 d = next_deadline(*c);
      if (d < wake_at) wake_at = d;
    }
    const int timeout = wake_at > now ? static_cast<int>(wake_at - now) : 0;
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    now = monotonic_ms();
    if (fds[0].revents) {
      uint64_t count;
      const ssize_t r = read(s_wake_fd, &count, sizeof count);
      (void)r;
    }
    for (size_t i = 0; i < s_conns.size(); ++i) {
      Connection &c = *s_conns[i];
      const short rev = fds[i + 2].revents;
      if (!rev || c.fd < 0) continue;
      bool keep = true;
      if (c.phase == ConnPhase::Reading) {
        keep = read_request(c, now);
      } else if (c.phase == ConnPhase::Waiting && c.draining) {
        drain_cut_line(c, now);
      } else if (c.phase == ConnPhase::Sending) {
        keep = send_some(c, now);
      } else if (rev & (POLLERR | POLLHUP)) {
        // The client is gone while its request waits; its reply will be discarded.
        keep = false;
      }
      if (!keep) close_connection(c);
    }
    if (fds[1].revents & POLLIN) accept_connections(lfd, now);
  }
  for (auto &c : s_conns)
    if (c->fd >= 0) close_connection(*c);
  s_conns.clear();
  return nullptr;
}

}  // namespace

// ---- Emulation side ----

static void bare_command_word(const char *line, char *cmd, int cap) {
  int n = 0;
  while (line[n] && n < 63 && n < cap - 1) {
    cmd[n] = line[n];
    ++n;
  }
  while (n > 0 && (cmd[n - 1] == ' ' || cmd[n - 1] == '\t' || cmd[n - 1] == '\r')) --n;
  cmd[n] = '\0';
}

static void run_request(const char *line) {
  resp_reset();
  s_resp_events.clear();
  s_in_command = 1;
  if (line[0]) {
    char cmd[64];
    if (!json_get_str(line, "cmd", cmd, sizeof cmd)) bare_command_word(line, cmd, sizeof cmd);
    const int id = json_get_int(line, "id", 0);
    const DebugCommandEntry *entry = debug_command_find(cmd);
    // A file name that is no text would be written under one name and answered under another,
    // one that cannot be read would be taken for no name at all (the default file), and one
    // longer than the command reads would be cut to a name (and folders) nobody asked for: every
    // command that names a file or folder refuses it alike, under whatever key, before it acts.
    const char *bad_name = entry && entry->file_key
                               ? json_str_unusable(line, entry->file_key, static_cast<size_t>(entry->file_max))
                               : nullptr;
    if (bad_name) {
      debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s %s\"}", id, entry->file_key, bad_name);
    } else if (entry) {
      // Lock-step recording must not see the guest accesses a command makes.
      ls_suppress_begin();
      entry->handler(id, line);
      ls_suppress_end();
      // Every request is answered by one line: a client that reads one would otherwise wait.
      if (s_resp_len == 0 && !s_resp_overflow)
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "command sent no reply");
    } else {
      debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
    }
    // Watched bytes that changed since the last request go with the reply as its events.
    debug_server_append_watch_events();
    resp_finish();
    if (s_resp_overflow) {
      // A cut reply would not parse: say why instead, naming the limit.
      resp_reset();
      debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"reply larger than the %llu-byte limit\"}", id,
                            static_cast<unsigned long long>(kRespMax));
      resp_finish();
    }
  }
  s_in_command = 0;
}

static void finish_quit();

void debug_server_poll() {
  g_psx_host_hooks.starvation_watchdog_heartbeat();
  if (!s_io_ready.load(std::memory_order_acquire) || s_in_command) return;
  int budget = s_pending.load(std::memory_order_acquire);
  // Only the requests queued now: a client that keeps posting cannot hold the guest here.
  while (budget-- > 0) {
    PostedRequest req;
    {
      std::lock_guard<std::mutex> lock(s_io_mutex);
      if (s_requests.empty()) break;
      req = std::move(s_requests.front());
      s_requests.pop_front();
      s_pending.store(static_cast<int>(s_requests.size()), std::memory_order_release);
    }
    run_request(req.line.c_str());
    {
      std::lock_guard<std::mutex> lock(s_io_mutex);
      // The client gets a copy: the reply buffer is reused by the next command at once.
      s_replies.push_back({req.conn, std::string(s_resp_buf ? s_resp_buf : "", s_resp_len)});
      if (s_quit_requested) {
        s_quit_conn = req.conn;
        s_quit_reply_done = 0;
      }
    }
    wake_io_thread();
    if (s_quit_requested) {
      finish_quit();
      return;
    }
  }
}

// The quit reply must reach the client before the server stops: wait (bounded by the send
// limits) until the I/O thread has sent it, then shut down and end the process.
static void finish_quit() {
  // The stop begins with the quit, before the wait for its reply: its clock runs from here, and a
  // stop signal from now on waits for the stop instead of cutting it short.
  psx_soft_exit_orderly_stop_begun();
  {
    std::unique_lock<std::mutex> lock(s_io_mutex);
    s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(kSendTotalMs + 5000), [] { return s_quit_reply_done != 0; });
    s_quit_conn = 0;
  }
  s_quit_requested = 0;
  debug_server_shutdown();
  s_quit_exit(0);
}

// The game runs on without the server; the line says why it is missing (a port another program or
// another running copy already listens on is the usual reason).
static void report_listen_failure(int err) {
  std::printf("vantrel: debug server bind(%d) FAILED: %s%s; the game runs without the debug server\n", s_port,
              std::strerror(err),
              err == EADDRINUSE ? " (port in use, perhaps by another running copy of the program)" : "");
  std::fflush(stdout);
  std::fprintf(stderr, "vantrel: debug server not started: port %d: %s\n", s_port, std::strerror(err));
  std::fflush(stderr);
}

void debug_server_init(int port) {
  if (port > 0) s_port = port;
  trace_rings_init_from_env();
  probes_init_from_env();
  fn_stats_init_from_env();
  if (s_listen.load() != -1) return;  // already listening

  // Non-blocking: the I/O thread accepts until the backlog is empty.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    s_listen_err = errno;
    std::printf("vantrel: debug server socket() FAILED\n");
    std::fflush(stdout);
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u16>(s_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    s_listen_err = errno;
    report_listen_failure(s_listen_err);
    std::fflush(stdout);
    close(fd);
    s_listen = -1;
    return;
  }
  if (listen(fd, 16) != 0) {
    s_listen_err = errno;
    report_listen_failure(s_listen_err);
    std::fflush(stdout);
    close(fd);
    return;
  }
  s_listen_err = 0;
  s_listen = fd;
  std::printf("vantrel: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);

  debug_phase_sampler_start();

  if (!s_resp_buf) {
    s_resp_buf = static_cast<char *>(std::malloc(kRespInitial));
    if (s_resp_buf) {
      s_resp_cap = kRespInitial;
      s_resp_buf[0] = '\0';
    }
  }
  if (s_wake_fd < 0) s_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s_resp_buf && s_wake_fd >= 0) {
    s_io_ready.store(1, std::memory_order_release);
    s_io_running = 1;
    if (pthread_create(&s_io_thread, nullptr, io_thread_main, nullptr) == 0) {
      s_io_thread_live = 1;
      // The I/O thread works on the connection list and the request and reply queues, which the
      // process's static destructors free once exit() has run its hooks: it is stopped first,
      // whichever way the process ends (the end of main, the fatal halt's exit on a stop signal,
      // an exit call anywhere). Registered after those objects were built, so run before their
      // destructors.
      static const bool stop_at_exit = std::atexit(debug_server_shutdown) == 0;
      (void)stop_at_exit;
    } else {
      s_io_running = 0;
    }
  }
  frame_record_init_stores();
  write_traces_init();
}

void debug_server_shutdown() {
  s_io_running = 0;
  const int fd = s_listen.exchange(-1);
  if (fd >= 0) close(fd);
  if (s_io_thread_live) {
    wake_io_thread();
    if (pthread_equal(s_io_thread, pthread_self())) pthread_detach(s_io_thread);
    else pthread_join(s_io_thread, nullptr);
    s_io_thread_live = 0;
  }
  {
    // Requests of clients that are gone now are never run.
    std::lock_guard<std::mutex> lock(s_io_mutex);
    s_requests.clear();
    s_replies.clear();
    s_pending.store(0);
  }
  if (s_client != -1) {
    close(s_client);
    s_client = -1;
  }
}
