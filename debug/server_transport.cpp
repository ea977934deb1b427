// The debug server's socket side and the hand-off of one request to the emulation thread.
//
// Each connection carries one request line. The I/O thread posts it into a single slot and waits
// (at most 30 s) for the emulation thread to run it inside debug_server_poll; the emulation
// thread therefore runs every command at a safe point and takes no lock while it does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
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
#include <mutex>

#include "debug/command_table.h"
#include "debug/debug_internal.h"
#include "debug/phase_sampler.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

static int s_port = 4370;
static std::atomic<int> s_listen{-1};
static int s_listen_err = 0;
static int s_client = -1;
static std::atomic<int> s_io_running{0};
// A plain thread handle: a std::thread still joinable at exit() would end the process with
// std::terminate, and the server may legitimately still run when the process exits.
static pthread_t s_io_thread;
static int s_io_thread_live = 0;
static std::mutex s_io_mutex;
static std::condition_variable s_io_req_cv;
static std::condition_variable s_io_resp_cv;
// Set once the mutex, conditions and reply buffer exist: debug_server_poll tests only this.
static std::atomic<int> s_io_ready{0};
static int s_io_state = 0;  // 0 idle, 1 request posted, 2 reply ready
static char s_io_req[8192];
// Which posting the slot holds; a command that outlived its client's wait must not mark a newer
// request as done.
static u64 s_io_req_gen = 0;
static char *s_resp_buf = nullptr;
static u64 s_resp_cap = 0;
static u64 s_resp_len = 0;
static int s_in_command = 0;
static std::atomic<u64> s_tcp_send_stall_ms{0};
int s_quit_requested = 0;
static void (*s_quit_exit)(int) = std::exit;

constexpr u64 kRespInitial = 65536;
constexpr u64 kRespMax = 67108864;
constexpr int kRequestMax = 8191;
// A client gets this long to deliver its request line; a silent connection must not hold the
// only I/O thread (and with it every other client) forever.
constexpr int kRecvTimeoutMs = 5000;

static const char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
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
void debug_server_set_quit_exit(void (*exit_fn)(int status)) { s_quit_exit = exit_fn ? exit_fn : std::exit; }

// ---- Reply building ----

static void resp_append(const char *text, u64 n) {
  const u64 needed = s_resp_len + n + 2;
  if (needed > s_resp_cap || !s_resp_buf) {
    u64 cap = s_resp_buf ? s_resp_cap : kRespInitial;
    if (!s_resp_buf && cap >= needed) {
      // the first buffer of 64 KiB suffices
    } else {
      do cap *= 2;
      while (cap < needed);
    }
    if (cap > kRespMax) return;
    char *grown = static_cast<char *>(std::realloc(s_resp_buf, cap));
    if (!grown) return;
    s_resp_buf = grown;
    s_resp_cap = cap;
  }
  std::memcpy(s_resp_buf + s_resp_len, text, n);
  s_resp_buf[s_resp_len + n] = '\n';
  s_resp_buf[s_resp_len + n + 1] = '\0';
  s_resp_len += n + 1;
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
  if (!big) return;
  va_start(ap, format);
  const int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  if (m >= 0) resp_append(big, static_cast<u64>(m));
  std::free(big);
}

// ---- Socket side ----

static int send_all_blocking(int fd, const char *data, u64 length) {
  const u64 start = monotonic_ms();
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc = 0;
  u64 done = 0;
  while (done < length) {
    if (monotonic_ms() - start > 15000) {
      rc = -1;
      break;
    }
    u64 chunk = length - done;
    if (chunk > 1048576) chunk = 1048576;
    const ssize_t sent = send(fd, data + done, chunk, MSG_NOSIGNAL);
    if (sent <= 0) {
      rc = -1;
      break;
    }
    done += static_cast<u64>(sent);
    g_psx_host_hooks.starvation_watchdog_heartbeat();
  }
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  s_tcp_send_stall_ms.fetch_add(monotonic_ms() - start);
  return rc;
}

// Reads one request line; -1 when the connection ends (or stays silent) before one arrives.
static int read_request_line(int fd, char *buf, int cap) {
  struct timeval tv = {kRecvTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const u64 start = monotonic_ms();
  int len = 0;
  while (len < cap - 1) {
    if (monotonic_ms() - start > 2u * kRecvTimeoutMs) return -1;
    const ssize_t got = recv(fd, buf + len, static_cast<size_t>(cap - 1 - len), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    const char *nl = static_cast<const char *>(std::memchr(buf + len, '\n', static_cast<size_t>(got)));
    if (nl) {
      len = static_cast<int>(nl - buf);
      if (len > 0 && buf[len - 1] == '\r') --len;
      buf[len] = '\0';
      return len;
    }
    len += static_cast<int>(got);
  }
  if (len > 0 && buf[len - 1] == '\r') --len;
  buf[len] = '\0';
  return len;
}

// The I/O thread answers a liveness ping itself, so that it works while the emulation is stuck;
// only a request whose command is exactly "ping" qualifies.
static int is_io_ping(const char *line) {
  char cmd[64];
  return json_get_str(line, "cmd", cmd, sizeof cmd) && std::strcmp(cmd, "ping") == 0;
}

static void serve_connection(int fd) {
  char line[8192];
  if (read_request_line(fd, line, sizeof line) < 0) return;
  if (is_io_ping(line)) {
    send_all_blocking(fd, kPingReply, sizeof kPingReply - 1);
    return;
  }
  std::unique_lock<std::mutex> lock(s_io_mutex);
  std::snprintf(s_io_req, sizeof s_io_req, "%s", line);
  const u64 gen = ++s_io_req_gen;
  s_io_state = 1;
  s_io_req_cv.notify_all();
  int timeouts = 0;
  while (!(s_io_state == 2 && s_io_req_gen == gen) && s_io_running.load()) {
    if (s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(1000)) == std::cv_status::timeout) {
      if (++timeouts >= 30) break;
    }
  }
  if (s_io_state == 2 && s_io_req_gen == gen) {
    if (s_resp_len) send_all_blocking(fd, s_resp_buf, s_resp_len);
    s_io_state = 0;
    s_io_resp_cv.notify_all();
  } else {
    send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
  }
}

static void *io_thread_main(void *) {
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  while (s_io_running.load()) {
    const int lfd = s_listen.load();
    if (lfd < 0) break;
    struct pollfd pfd = {lfd, POLLIN, 0};
    const int ready = poll(&pfd, 1, 100);
    if (ready <= 0) continue;
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (!s_io_running.load()) break;
      const struct timespec wait = {0, 5000000};
      nanosleep(&wait, nullptr);
      continue;
    }
    serve_connection(fd);
    close(fd);
  }
  return nullptr;
}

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

static void finish_quit();

void debug_server_poll() {
  g_psx_host_hooks.starvation_watchdog_heartbeat();
  if (!s_io_ready.load(std::memory_order_acquire) || s_in_command) return;
  char line[8192];
  u64 gen;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (s_io_state != 1) return;
    std::memcpy(line, s_io_req, sizeof line);
    gen = s_io_req_gen;
  }
  line[sizeof line - 1] = '\0';
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = '\0';
  s_in_command = 1;
  if (line[0]) {
    char cmd[64];
    if (!json_get_str(line, "cmd", cmd, sizeof cmd)) bare_command_word(line, cmd, sizeof cmd);
    const int id = json_get_int(line, "id", 0);
    const DebugCommandEntry *entry = debug_command_find(cmd);
    if (entry) {
      // Lock-step recording must not see the guest accesses a command makes.
      ls_suppress_begin();
      entry->handler(id, line);
      ls_suppress_end();
    } else {
      debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
    }
  }
  s_in_command = 0;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (s_io_state == 1 && s_io_req_gen == gen) {
      s_io_state = 2;
      s_io_resp_cv.notify_all();
    }
  }
  if (s_quit_requested) finish_quit();
}

// The quit reply must reach the client before the server stops: wait (bounded by the send
// limits) until the I/O thread has sent it, then shut down and end the process.
static void finish_quit() {
  {
    std::unique_lock<std::mutex> lock(s_io_mutex);
    s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(20000), [] { return s_io_state != 2; });
  }
  s_quit_requested = 0;
  debug_server_shutdown();
  s_quit_exit(0);
}


void debug_server_init(int port) {
  if (port > 0) s_port = port;
  trace_rings_init_from_env();
  if (s_listen.load() != -1) return;  // already listening

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    std::printf("vantrel: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    close(fd);
    s_listen = -1;
    return;
  }
  if (listen(fd, 16) != 0) {
    s_listen_err = errno;
    std::printf("vantrel: debug server bind(%d) FAILED\n", s_port);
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
  if (s_resp_buf) {
    s_io_ready.store(1, std::memory_order_release);
    s_io_running = 1;
    if (pthread_create(&s_io_thread, nullptr, io_thread_main, nullptr) == 0) s_io_thread_live = 1;
    else s_io_running = 0;
  }
  frame_record_init_stores();
}

void debug_server_shutdown() {
  s_io_running = 0;
  const int fd = s_listen.exchange(-1);
  if (fd >= 0) close(fd);
  if (s_io_thread_live) {
    {
      std::lock_guard<std::mutex> lock(s_io_mutex);
      s_io_resp_cv.notify_all();
    }
    if (pthread_equal(s_io_thread, pthread_self())) pthread_detach(s_io_thread);
    else pthread_join(s_io_thread, nullptr);
    s_io_thread_live = 0;
  }
  if (s_client != -1) {
    close(s_client);
    s_client = -1;
  }
}
