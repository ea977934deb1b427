// A stop signal ends the run in order wherever its output goes: a pipe nobody reads, a pipe whose
// reader has left, a socket or a terminal the program shares with whoever started it, a file, a
// device that refuses every byte, or no output at all; however often the user asks, and whether
// the stop comes from the user, from a service manager or from the terminal closing. The game
// saves to its card all the while: every save it was told went through is on the card at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/memcard.h"
#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

extern char **environ;

namespace fs = std::filesystem;
using startup_test::read_file;
using startup_test::write_bytes;
using startup_test::write_file;

// Named: the test files of a folder are built in batches, where names of anonymous namespaces meet.
namespace stop_rows {
namespace {

using Clock = std::chrono::steady_clock;

// Only bounds a hang; the rows never wait for it.
constexpr auto kBound = std::chrono::seconds(60);

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }



// "name=value" of the game options file; -1 when it or the line is missing.
long option_value(const fs::path &file, const std::string &name) {
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + "=", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// A game folder of its own for one run: the program linked in as "game", the card-saving game as
// its ROM, a game.toml whose options file keeps the number of the last save the game printed as
// done (card_save.h stores it once the line is out), the cards and options in "saves", the run's
// reports in the folder itself.
struct GameFolder {
  startup_test::TempDir t;
  explicit GameFolder(const std::vector<std::uint8_t> &disc) {
    fs::create_symlink(fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct", t / "game");
    fs::copy_file(psx_guest_path("card_save_loop.rom"), t / "rom.bin");
    fs::create_directories(t / ".git");  // the upward searches stop here
    write_file(t / "game.toml",
               "[game]\nname = \"Saver\"\nid = \"SAVE-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", GUEST_USER_ADDR(1));
    write_file(t / "game_options.toml",
               std::string("[[option]]\nname = \"told\"\naddr = \"") + addr + "\"\nsize = 2\n");
    write_bytes(t / "disc.bin", disc);
  }
  fs::path saves() const { return t / "saves"; }
  fs::path card() const { return t / "saves" / "card1.mcd"; }
  std::vector<std::string> argv() const {
    return {(t / "game").string(), "--headless", "--game", "game.toml", "--bios", "rom.bin",
            "--disc",              "disc.bin",   "--memcard-dir", saves().string()};
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e;
    for (char **v = environ; *v; ++v) {
      const std::string kv = *v;
      bool drop = false;
      for (const char *name : {"PSX_HEADLESS=", "PSX_NO_LAUNCHER=", "APPIMAGE=", "PSX_EXIT_HALT=",
                               "PSX_DEBUG_DUMP_DIR=", "XDG_STATE_HOME=", "HOME="})
        drop = drop || kv.rfind(name, 0) == 0;
      if (!drop) e.push_back(kv);
    }
    e.push_back("PSX_DEBUG_DUMP_DIR=" + t.path().string());
    e.push_back("HOME=" + t.path().string());
    return e;
  }
  // The card folder becomes a file in one step: a card writer that finds the folder missing
  // makes it again, and would win a race with a removal followed by the file.
  bool replace_card_folder_with_a_file() const {
    write_file(t / "saves.file", "a file where the card folder was\n");
    return ::renameat2(AT_FDCWD, (t / "saves.file").c_str(), AT_FDCWD, saves().c_str(), RENAME_EXCHANGE) == 0;
  }
  // Every lock file the run left: each must hold its process id and nothing else.
  std::string foreign_lock_text(pid_t pid) const {
    std::string wrong;
    for (const auto &e : fs::recursive_directory_iterator(t.path()))
      if (e.path().filename() == ".vantrel-state.lock" && read_file(e.path()) != std::to_string(pid) + "\n")
        wrong += e.path().string() + " holds " + std::to_string(fs::file_size(e.path())) + " bytes: \"" +
                 read_file(e.path()).substr(0, 80) + "\"\n";
    return wrong;
  }
};

// How the game is started, beyond its output.
struct StartAs {
  bool controlling_terminal = false;  // in a session of its own whose controlling terminal is out
  int ignored_signal = 0;             // one signal ignored, as nohup or a shell's background job has it
};

// Starts the game with out as standard output and err as standard error (closed when -1) and
// standard input on /dev/null. The stop signals have their default actions, whatever the test
// was started with (but as asked), and a signal that kills leaves no core file. Only system calls
// between fork and exec: other rows fork from other threads at the same time.
pid_t start(const GameFolder &g, int out, int err, const std::vector<std::string> &extra_env, StartAs as = {}) {
  std::vector<std::string> argv = g.argv(), env = g.env();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char *> args, envp;
  for (std::string &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = g.t.path().string();
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0 || null_in < 0 || ::dup2(null_in, 0) != 0) ::_exit(126);
    for (const auto &[from, to] : {std::pair{out, 1}, std::pair{err, 2}}) {
      if (from < 0) ::close(to);
      else if (::dup2(from, to) != to) ::_exit(126);
    }
    if (as.controlling_terminal && (::setsid() < 0 || ::ioctl(1, TIOCSCTTY, 0) != 0)) ::_exit(126);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, sig == as.ignored_signal ? SIG_IGN : SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (null_in >= 0) ::close(null_in);
  return pid;
}

// Reads what is there to read now (waiting at most ms for it) and appends it to text.
void drain(int fd, std::string *text, int ms) {
  if (fd < 0) return;
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return;
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) text->append(buf, size_t(n));
}

// The program's main thread sits inside a write to its standard output or error.
bool main_thread_in_output_write(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return text.rfind("1 0x1 ", 0) == 0 || text.rfind("1 0x2 ", 0) == 0;
}

// Some thread other than the program's main one sits inside a write to its standard error.
bool other_thread_in_error_write(pid_t pid) {
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (e.path().filename() == std::to_string(pid)) continue;
    if (read_file(e.path() / "syscall").rfind("1 0x2 ", 0) == 0) return true;
  }
  return false;
}

// Waits for the end of pid (SIGKILL once the bound is over): the status, or 128 + signal.
int wait_end(pid_t pid) {
  int ws = 0;
  const auto until = Clock::now() + kBound;
  bool killed = false;
  while (::waitpid(pid, &ws, WNOHANG) != pid) {
    if (!killed && Clock::now() > until) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Polls until done() holds or pid has ended (it is then reaped into *status); reads from reader
// meanwhile, so that the program's output never waits on the test.
template <typename Done>
bool poll_until(pid_t pid, int reader, std::string *seen, int *status, Done done) {
  const auto until = Clock::now() + kBound;
  while (Clock::now() < until) {
    if (done()) return true;
    int ws = 0;
    if (::waitpid(pid, &ws, WNOHANG) == pid) {
      *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      return false;
    }
    if (reader >= 0) drain(reader, seen, 5);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Fills what the program writes to until the next write would wait: through a description of the
// test's own for a pipe or a terminal, through send for a socket (whose description is shared).
void fill(int held, bool socket, const std::string &reopen) {
  static const char line[] = "filler line that no reader ever takes, from the test\n";
  if (socket) {
    while (::send(held, line, sizeof line - 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    return;
  }
  OwnedFd own(::open(reopen.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (own.fd < 0) return;
  while (::write(own.fd, line, sizeof line - 1) > 0) {
  }
}

enum class Dest { FullPipe, ReaderGone, Socket, Pty, File, DevFull, Closed };
// Hangup: the terminal the game was started from closes (only with the pseudo-terminal).
enum class Stop { Term, Int, TermTwice, Hup, TermThenHup, IntThenHup, TermThenQuit, Hangup };

const char *dest_name(Dest d) {
  switch (d) {
    case Dest::FullPipe: return "pipe nobody reads, full";
    case Dest::ReaderGone: return "pipe whose reader has gone";
    case Dest::Socket: return "socketpair shared with the test, full";
    case Dest::Pty: return "pseudo-terminal nobody reads, full";
    case Dest::File: return "regular file";
    case Dest::DevFull: return "/dev/full";
    case Dest::Closed: return "standard output and error closed";
  }
  return "?";
}

const char *stop_name(Stop s) {
  switch (s) {
    case Stop::Term: return "SIGTERM";
    case Stop::Int: return "SIGINT";
    case Stop::TermTwice: return "SIGTERM, then SIGTERM 5 ms later";
    case Stop::Hup: return "SIGHUP";
    case Stop::TermThenHup: return "SIGTERM, then SIGHUP 5 ms later";
    case Stop::IntThenHup: return "SIGINT, then SIGHUP 5 ms later";
    case Stop::TermThenQuit: return "SIGTERM, then SIGQUIT 5 ms later";
    case Stop::Hangup: return "the terminal closes";
  }
  return "?";
}

// The signal a stop starts with, and the one that follows 5 ms later (0 for none).
std::pair<int, int> stop_signals(Stop s) {
  switch (s) {
    case Stop::Term: return {SIGTERM, 0};
    case Stop::Int: return {SIGINT, 0};
    case Stop::TermTwice: return {SIGTERM, SIGTERM};
    case Stop::Hup: return {SIGHUP, 0};
    case Stop::TermThenHup: return {SIGTERM, SIGHUP};
    case Stop::IntThenHup: return {SIGINT, SIGHUP};
    case Stop::TermThenQuit: return {SIGTERM, SIGQUIT};
    case Stop::Hangup: return {0, 0};
  }
  return {0, 0};
}

// The temporary files of the atomic writes that the run left behind.
std::string temporary_files_left(const fs::path &folder) {
  std::string left;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".vantrel-tmp.", 0) == 0) left += e.path().string() + "\n";
  return left;
}

// One row: the run, its stop, and what it left. Returns what went wrong (empty when nothing did).
std::string run_row(Dest dest, Stop stop, const std::vector<std::uint8_t> &disc, const std::vector<std::string> &env) {
  GameFolder g(disc);
  OwnedFd reader, held, child_out;  // the test's reading end; the description it shares with the program
  std::string reopen;               // a path that opens the destination again, for the test's own writes
  switch (dest) {
    case Dest::FullPipe:
    case Dest::ReaderGone: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return "pipe2 failed";
      reader.reset(p[0]);
      held.reset(p[1]);
      reopen = "/proc/self/fd/" + std::to_string(p[1]);
      break;
    }
    case Dest::Socket: {
      int s[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return "socketpair failed";
      reader.reset(s[0]);
      held.reset(s[1]);
      break;
    }
    case Dest::Pty: {
      reader.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      char name[128];
      if (reader.fd < 0 || ::grantpt(reader.fd) != 0 || ::unlockpt(reader.fd) != 0 ||
          ::ptsname_r(reader.fd, name, sizeof name) != 0)
        return "no pseudo-terminal";
      held.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (held.fd < 0) return "the pseudo-terminal's other side did not open";
      reopen = name;
      break;
    }
    case Dest::File:
      child_out.reset(::open((g.t / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      break;
    case Dest::DevFull:
      child_out.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      break;
    case Dest::Closed:
      break;
  }
  const int out = held.fd >= 0 ? held.fd : child_out.fd;
  if (dest != Dest::Closed && out < 0) return "the destination did not open";
  const int held_flags = held.fd >= 0 ? ::fcntl(held.fd, F_GETFL) : 0;
  const int reader_flags = reader.fd >= 0 ? ::fcntl(reader.fd, F_GETFL) : 0;

  const pid_t pid = start(g, out, out, env, StartAs{stop == Stop::Hangup, 0});
  if (pid < 0) return "fork failed";
  std::string seen;  // what the test read of the program's output
  int status = -1;
  // The game is running and has been told of a save: the card's file can hold save 1 before the
  // game has stored its word for it, never save 2, which the game makes only after that word.
  if (!poll_until(pid, reader.fd, &seen, &status, [&] { return startup_test::card_save_counter(g.card()) >= 2; })) {
    if (status < 0) ::kill(pid, SIGKILL), status = wait_end(pid);
    return "the game never saved to its card (status " + std::to_string(status) + ")\n" + seen;
  }
  // The stop meets the destination at its worst.
  std::string prepared;
  switch (dest) {
    case Dest::FullPipe:
    case Dest::Socket:
    case Dest::Pty:
      fill(held.fd, dest == Dest::Socket, reopen);
      if (!poll_until(pid, -1, &seen, &status, [&] { return main_thread_in_output_write(pid); }))
        prepared = "the program was never seen waiting on its full output";
      break;
    case Dest::ReaderGone: {
      reader.reset();
      // Two more saves, whose lines went into the pipe after its reader left.
      const std::uint32_t at = startup_test::card_save_counter(g.card());
      if (!poll_until(pid, -1, &seen, &status, [&] { return startup_test::card_save_counter(g.card()) >= at + 2; }))
        prepared = "the game did not save on after the reader of its output left";
      break;
    }
    default:
      break;
  }
  if (status < 0) {
    const auto [first, second] = stop_signals(stop);
    // Closing the last descriptor of the terminal's other side hangs it up: the kernel sends the
    // game, its controlling process, SIGHUP, and its writes to the terminal fail from then on.
    if (stop == Stop::Hangup) reader.reset();
    else ::kill(pid, first);
    if (second != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(pid, second);
    }
    status = wait_end(pid);
  }
  if (reader.fd >= 0)
    for (std::size_t before = ~std::size_t(0); before != seen.size();) {
      before = seen.size();
      drain(reader.fd, &seen, 0);
    }
  if (dest == Dest::File) seen = read_file(g.t / "output.txt");

  std::string wrong;
  if (!prepared.empty()) wrong += prepared + "\n";
  if (status != 0) wrong += "ended with status " + std::to_string(status) + "\n";
  if (!holds(read_file(g.t / "psx_last_run_report.json"), "\"reason\": \"atexit\""))
    wrong += "no run report of an orderly end\n";
  const long told = option_value(g.saves() / "SAVE-1.options", "told");
  const std::uint32_t on_card = startup_test::card_save_counter(g.card());
  if (told < 1) {
    wrong += "no game options file with the last save told\n";
  } else {
    // The stop may come between a save and its "ok" line: that save is on the card untold.
    const std::uint32_t printed = std::max<std::uint32_t>(std::uint32_t(told), startup_test::last_card_save_ok(seen));
    if (on_card < printed || on_card > std::uint32_t(told) + 1)
      wrong += "the card holds save " + std::to_string(on_card) + ", the game was last told save " +
               std::to_string(printed) + " went through\n";
  }
  if (held.fd >= 0 && ::fcntl(held.fd, F_GETFL) != held_flags)
    wrong += "the flags of the description shared with the program changed\n";
  if (reader.fd >= 0 && ::fcntl(reader.fd, F_GETFL) != reader_flags) wrong += "the flags of the reading end changed\n";
  wrong += g.foreign_lock_text(pid);
  if (const std::string left = temporary_files_left(g.t.path()); !left.empty())
    wrong += "temporary files left:\n" + left;
  if (!wrong.empty() && !seen.empty())
    wrong += "--- output (last 2000 bytes) ---\n" + seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0);
  return wrong;
}

bool ready_to_run() {
  return PSX_GUEST_AVAILABLE && !startup_test::binary_dir().empty() &&
         fs::exists(fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct");
}

}  // namespace
}  // namespace stop_rows

using namespace stop_rows;

// Every destination meets every way of stopping: one signal or another (SIGHUP is what a closed
// terminal or a service manager sends), and a second signal while the stop is under way; the
// pseudo-terminal also meets its own closing. The rows run side by side, each in a folder of its
// own.
TEST(StopStreamsProcess, EveryStopEndsInOrderWhereverTheOutputGoes) {
  if (!ready_to_run()) GTEST_SKIP() << "test product or guest programs not built";
  struct Row {
    Dest dest;
    Stop stop;
    std::string wrong;
  };
  std::vector<Row> rows;
  for (Dest d : {Dest::FullPipe, Dest::ReaderGone, Dest::Socket, Dest::Pty, Dest::File, Dest::DevFull, Dest::Closed})
    for (Stop s : {Stop::Term, Stop::Int, Stop::TermTwice, Stop::Hup, Stop::TermThenHup, Stop::IntThenHup,
                   Stop::TermThenQuit, Stop::Hangup})
      if (s != Stop::Hangup || d == Dest::Pty) rows.push_back({d, s, ""});
  const std::vector<std::uint8_t> disc = disc_test::make_data_track_raw(32);
  // The game options are written last and on a slow disk: a second signal 5 ms after the first
  // comes while the stop is under way, however fast the machine.
  startup_test::TempDir lib;
  const fs::path slow = startup_test::build_preload(lib.path(), "slow_rename", startup_test::kSlowRenameSource);
  ASSERT_FALSE(slow.empty()) << "gcc could not build the preload library";
  const std::vector<std::string> env = {"LD_PRELOAD=" + slow.string(), "SLOW_RENAME_SUFFIX=.options",
                                        "SLOW_RENAME_MS=100"};
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < rows.size();) rows[i].wrong = run_row(rows[i].dest, rows[i].stop, disc, env);
    });
  for (std::thread &w : workers) w.join();
  for (const Row &r : rows)
    EXPECT_EQ(r.wrong, "") << dest_name(r.dest) << " x " << stop_name(r.stop) << ":\n" << r.wrong;
}

// SIGQUIT keeps its meaning during play: the debugging signal that ends the program on the spot
// (with a core image where the system keeps them), not one more way of stopping in order. Only
// once a stop is under way is it kept from cutting that stop short (the table above).
TEST(StopStreamsProcess, SigquitDuringPlayKeepsItsDefaultAction) {
  if (!ready_to_run()) GTEST_SKIP() << "test product or guest programs not built";
  GameFolder g(disc_test::make_data_track_raw(32));
  OwnedFd out(::open((g.t / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const pid_t pid = start(g, out.fd, out.fd, {});
  ASSERT_GT(pid, 0);
  std::string seen;
  int status = -1;
  if (poll_until(pid, -1, &seen, &status, [&] { return startup_test::card_save_counter(g.card()) >= 1; })) {
    ::kill(pid, SIGQUIT);
    status = wait_end(pid);
  } else if (status < 0) {
    ::kill(pid, SIGKILL);
    status = wait_end(pid);
  }
  EXPECT_EQ(status, 128 + SIGQUIT) << read_file(g.t / "output.txt");
  EXPECT_FALSE(holds(read_file(g.t / "psx_last_run_report.json"), "\"reason\": \"atexit\""))
      << "the exit hooks ran: SIGQUIT ended the run in order";
}

// A game started with SIGHUP ignored (nohup: it was asked to outlive its terminal) or SIGQUIT
// ignored (a background job of a shell without job control) keeps it so: it plays on after the
// signal, and SIGTERM still ends it in order.
TEST(StopStreamsProcess, SignalIgnoredAtTheStartStaysIgnored) {
  if (!ready_to_run()) GTEST_SKIP() << "test product or guest programs not built";
  for (const int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGQUIT");
    GameFolder g(disc_test::make_data_track_raw(32));
    OwnedFd out(::open((g.t / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const pid_t pid = start(g, out.fd, out.fd, {}, StartAs{false, sig});
    ASSERT_GT(pid, 0);
    std::string seen;
    int status = -1;
    bool played_on = false;
    const auto told = [&] { return startup_test::last_card_save_ok(read_file(g.t / "output.txt")); };
    if (poll_until(pid, -1, &seen, &status, [&] { return told() >= 1; })) {
      ::kill(pid, sig);
      // The game acts on a stop within a few thousand instructions, and saves every 20 frames: a
      // stopped game announces one more save at most. (The card file says less: the last save
      // reaches it at the end, with the stop.)
      const std::uint32_t at = told();
      played_on = poll_until(pid, -1, &seen, &status, [&] { return told() >= at + 3; });
    }
    if (status < 0) {
      ::kill(pid, SIGTERM);
      status = wait_end(pid);
    }
    EXPECT_TRUE(played_on) << "the game did not save on after the signal (status " << status << ")\n"
                           << read_file(g.t / "output.txt");
    EXPECT_EQ(status, 0) << read_file(g.t / "output.txt");
    EXPECT_TRUE(holds(read_file(g.t / "psx_last_run_report.json"), "\"reason\": \"atexit\""));
  }
}

// A card that cannot be written (its folder replaced by a file while the game runs) while standard
// error is a pipe nobody reads: the card writer's report of the failed save waits in that pipe.
// One SIGTERM still ends the run in order, within the grace period: the exit hooks run, the run
// report is written, and the exit says that the card was not written.
TEST(StopStreamsProcess, UnwritableCardWhileStandardErrorIsFullStillEndsInOrder) {
  if (!ready_to_run()) GTEST_SKIP() << "test product or guest programs not built";
  GameFolder g(disc_test::make_data_track_raw(32));
  OwnedFd out(::open((g.t / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  OwnedFd reader(p[0]), held(p[1]);
  // One page: the game fills it at once when the test stops reading.
  ::fcntl(held.fd, F_SETPIPE_SZ, 4096);
  const pid_t pid = start(g, out.fd, held.fd, {});
  ASSERT_GT(pid, 0);
  std::string seen;
  int status = -1;
  if (!poll_until(pid, reader.fd, &seen, &status, [&] { return startup_test::card_save_counter(g.card()) >= 1; })) {
    if (status < 0) ::kill(pid, SIGKILL), status = wait_end(pid);
    FAIL() << "the game never saved to its card (status " << status << ")\n" << seen;
  }
  ASSERT_TRUE(g.replace_card_folder_with_a_file());
  ASSERT_TRUE(poll_until(pid, reader.fd, &seen, &status, [&] { return holds(seen, "memory card 1 NOT saved"); }))
      << "the failed save was not reported (status " << status << ")\n" << seen;
  // Nobody reads until a thread waits on the full pipe. Each save adds its short "ok" line and the
  // writer's long report of the failure, so a report is the first write that no longer fits,
  // unless the writer thread got no time while the game saved on: then the pipe is emptied and
  // fills again.
  bool writer_waits = false;
  const auto until = Clock::now() + kBound;
  while (!writer_waits && status < 0 && Clock::now() < until) {
    poll_until(pid, -1, &seen, &status,
               [&] { return other_thread_in_error_write(pid) || main_thread_in_output_write(pid); });
    writer_waits = other_thread_in_error_write(pid);
    if (writer_waits) break;
    for (std::size_t before = ~std::size_t(0); before != seen.size();) {
      before = seen.size();
      drain(reader.fd, &seen, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the game's thread takes up its write again
  }
  if (status < 0) {
    ::kill(pid, SIGTERM);
    status = wait_end(pid);
  }
  EXPECT_TRUE(writer_waits) << "the card writer was never seen waiting on the full standard error";
  const std::string output = read_file(g.t / "output.txt");
  EXPECT_EQ(status, kExitSavesNotWritten) << output;
  EXPECT_TRUE(holds(read_file(g.t / "psx_last_run_report.json"), "\"reason\": \"atexit\"")) << output;
  EXPECT_TRUE(holds(read_file(g.t / "psx_unsaved_cards.txt"), "memory card 1 was NOT written"));
  EXPECT_EQ(g.foreign_lock_text(pid), "");
}

// A socket whose reader keeps reading (a service manager's log socket) gets the lines the stop
// writes, without the program making the description it shares with its parent non-blocking: the
// last line of an orderly end, and the verdict on a card that could not be written, which ends
// the program without the usual exit hooks.
TEST(StopStreamsProcess, SocketThatIsReadGetsTheLinesOfTheStop) {
  if (!ready_to_run()) GTEST_SKIP() << "test product or guest programs not built";
  struct Row {
    bool card_unwritable;
    int status;
    const char *last_line;
  };
  for (const Row &row : {Row{false, 0, "vantrel runtime: execution completed"},
                         Row{true, kExitSavesNotWritten, "memory card 1 was NOT written"}}) {
    SCOPED_TRACE(row.card_unwritable ? "card folder replaced by a file" : "card written");
    GameFolder g(disc_test::make_data_track_raw(32));
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    OwnedFd reader(s[0]), held(s[1]);
    const int flags = ::fcntl(held.fd, F_GETFL);
    const pid_t pid = start(g, held.fd, held.fd, {});
    ASSERT_GT(pid, 0);
    std::string seen;
    int status = -1;
    if (poll_until(pid, reader.fd, &seen, &status, [&] { return startup_test::card_save_counter(g.card()) >= 1; })) {
      if (row.card_unwritable) {
        ASSERT_TRUE(g.replace_card_folder_with_a_file());
        poll_until(pid, reader.fd, &seen, &status, [&] { return holds(seen, "memory card 1 NOT saved"); });
      }
      if (status < 0) {
        ::kill(pid, SIGTERM);
        poll_until(pid, reader.fd, &seen, &status, [] { return false; });
      }
      if (status < 0) ::kill(pid, SIGKILL), status = wait_end(pid);
    }
    for (std::size_t before = ~std::size_t(0); before != seen.size();) {
      before = seen.size();
      drain(reader.fd, &seen, 0);
    }
    EXPECT_EQ(status, row.status) << seen;
    EXPECT_TRUE(holds(seen, row.last_line)) << seen;
    EXPECT_EQ(::fcntl(held.fd, F_GETFL), flags);
  }
}
