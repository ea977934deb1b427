#pragma once
// A thread's waits for its process's memory map, read from the kernel's lock tracepoints (where
// the machine lets a benchmark open them; else open() fails and why() says what was missing).
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The thread asks for the map (mmap_lock_start_locking), gets it (mmap_lock_acquire_returned), and
// between the two sleeps or spins on it only when another thread holds it (lock:contention_begin).
// Only the events of the thread that opened the reader are recorded, into a ring that drain()
// reads (often enough that it does not fill: the rewind benchmark drains it once a frame).
class MapWaits {
 public:
  enum Event { kAsk, kGot, kContended, kEvents };
  bool open() {
    static const char *const names[kEvents] = {"mmap_lock/mmap_lock_start_locking", "mmap_lock/mmap_lock_acquire_returned",
                                               "lock/contention_begin"};
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    for (int e = 0; e < kEvents; ++e) {
      long config = -1;
      for (const char *dir : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
        if (std::FILE *f = std::fopen((std::string(dir) + names[e] + "/id").c_str(), "r")) {
          if (std::fscanf(f, "%ld", &config) != 1) config = -1;
          std::fclose(f);
        }
        if (config >= 0) break;
      }
      if (config < 0) return close_all("no tracepoint " + std::string(names[e]));
      perf_event_attr a{};
      a.size = sizeof a;
      a.type = PERF_TYPE_TRACEPOINT;
      a.config = static_cast<std::uint64_t>(config);
      a.sample_period = 1;
      a.sample_type = PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_TIME;
      a.disabled = 1;
      fd_[e] = static_cast<int>(syscall(SYS_perf_event_open, &a, tid, -1, -1, 0));
      if (fd_[e] < 0) return close_all("perf_event_open " + std::string(names[e]) + ": " + std::strerror(errno));
      if (ioctl(fd_[e], PERF_EVENT_IOC_ID, &id_[e]) != 0) return close_all("no event id");
      if (e == 0) {
        ring_ = mmap(nullptr, (kPages + 1) * page(), PROT_READ | PROT_WRITE, MAP_SHARED, fd_[0], 0);
        if (ring_ == MAP_FAILED) {
          ring_ = nullptr;
          return close_all("no ring for the events");
        }
      } else if (ioctl(fd_[e], PERF_EVENT_IOC_SET_OUTPUT, fd_[0]) != 0) {
        return close_all("events not shared in one ring");
      }
    }
    for (int e = 0; e < kEvents; ++e) ioctl(fd_[e], PERF_EVENT_IOC_ENABLE, 0);
    return true;
  }
  // Reads what the ring holds.
  void drain() {
    if (!ring_) return;
    auto *meta = static_cast<perf_event_mmap_page *>(ring_);
    const std::uint8_t *data = static_cast<const std::uint8_t *>(ring_) + page();
    const std::uint64_t size = kPages * page();
    const std::uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    std::uint64_t tail = meta->data_tail;
    while (tail < head) {
      std::uint8_t rec[64];
      perf_event_header h{};
      copy_out(data, size, tail, &h, sizeof h);
      if (h.size < sizeof h || h.size > sizeof rec) break;
      copy_out(data, size, tail, rec, h.size);
      tail += h.size;
      if (h.type == PERF_RECORD_LOST) {
        std::uint64_t lost[2];
        std::memcpy(lost, rec + sizeof h, sizeof lost);
        lost_ += static_cast<long>(lost[1]);
      } else if (h.type == PERF_RECORD_SAMPLE && h.size >= sizeof h + 16) {
        std::uint64_t id = 0, time = 0;
        std::memcpy(&id, rec + sizeof h, 8);
        std::memcpy(&time, rec + sizeof h + 8, 8);
        note(id, time);
      }
    }
    __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
  }
  void close() {
    drain();
    close_all("");
  }
  bool on() const { return ring_ != nullptr; }
  const std::string &why() const { return why_; }
  long asks = 0, waits = 0, lost_ = 0;
  double longest_ms = 0;

 private:
  static constexpr std::size_t kPages = 256;
  static std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static void copy_out(const std::uint8_t *data, std::uint64_t size, std::uint64_t at, void *to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t *>(to)[i] = data[(at + i) % size];
  }
  void note(std::uint64_t id, std::uint64_t time) {
    if (id == id_[kAsk]) {
      asking_ = true;
      contended_ = false;
      asked_at_ = time;
      ++asks;
    } else if (id == id_[kContended]) {
      if (asking_) contended_ = true;
    } else if (id == id_[kGot] && asking_) {
      asking_ = false;
      if (!contended_) return;
      ++waits;
      longest_ms = std::max(longest_ms, static_cast<double>(time - asked_at_) / 1e6);
    }
  }
  bool close_all(const std::string &why) {
    if (!why.empty()) why_ = why;
    if (ring_) munmap(ring_, (kPages + 1) * page());
    ring_ = nullptr;
    for (int &fd : fd_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return false;
  }
  int fd_[kEvents] = {-1, -1, -1};
  std::uint64_t id_[kEvents] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
  void *ring_ = nullptr;
  std::string why_;
  bool asking_ = false, contended_ = false;
  std::uint64_t asked_at_ = 0;
};
