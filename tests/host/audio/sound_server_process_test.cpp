// The program playing through a real PulseAudio daemon of the test's own while the daemon goes
// away: killed by its pid as a crash or an update ends it, or frozen for a while, and then back or
// never. The player is told on screen and on standard error when the sound goes and when it is
// back, the statistics say when it is off, the game's stream comes back on the server with the
// game's sound, and the game runs on meanwhile, counted in the frames it reports.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug/debug_test_support.h"
#include "guest/guest_files.h"
#include "host/present/window_program.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

namespace {

bool have_tool(const char *name) {
  std::string out;
  return run_tool({name, "--version"}, &out) == 0;
}

bool sdl_has_pulse_driver() {
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
    if (std::strcmp(SDL_GetAudioDriver(i), "pulseaudio") == 0) return true;
  return false;
}

// A PulseAudio daemon in a folder of its own: its socket, runtime and state there, no system
// configuration (-n), a null sink "t" whose monitor records what is played, no autospawn for the
// clients. The clients (the program, pactl, parec) find it through PULSE_SERVER.
class PulseDaemon {
 public:
  PulseDaemon() {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    startup_test::write_file(dir_ / "client.conf", "autospawn = no\n");
  }
  ~PulseDaemon() {
    thaw();
    kill_now();
  }
  PulseDaemon(const PulseDaemon &) = delete;
  PulseDaemon &operator=(const PulseDaemon &) = delete;

  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  std::string client_config() const { return (dir_ / "client.conf").string(); }
  std::string log() const { return startup_test::read_file(dir_ / "daemon.log"); }

  // Starts the daemon and waits until it answers (the bound only catches a hang); empty when it
  // does, else why not.
  std::string start() {
    const std::string socket = (dir_ / "native").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      setenv("HOME", (dir_ / "home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", (dir_ / "run").c_str(), 1);
      setenv("PULSE_STATE_PATH", (dir_ / "state").c_str(), 1);
      // No X11 or session bus for the daemon to reach out to.
      unsetenv("DISPLAY");
      unsetenv("PULSE_SERVER");
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      const std::string unix_module = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
      const char *const argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
                                  "-L", unix_module.c_str(), "-L", "module-null-sink sink_name=t rate=44100", nullptr};
      execvp(argv[0], const_cast<char *const *>(argv));
      _exit(127);
    }
    if (pid_ < 0) return "fork failed";
    std::string out;
    const bool up = wait_until(
        [&] {
          int ws = 0;
          if (waitpid(pid_, &ws, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return run_tool({"pactl", "info"}, &out) == 0;
        },
        60000);
    if (pid_ < 0) return "the daemon ended at start:\n" + log();
    return up ? std::string() : "the daemon never answered:\n" + log();
  }
  // Freezes the daemon and lets it go on (SIGSTOP, SIGCONT): a server that hangs for a while.
  void freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  // Ends the daemon at once, as a crash does: SIGKILL to its pid.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// The playback streams (sink inputs) the server lists, by index: the program's, as nothing else
// plays. Empty while the server does not answer.
std::vector<std::string> streams_listed() {
  std::string out;
  std::vector<std::string> ids;
  if (run_tool({"pactl", "list", "short", "sink-inputs"}, &out) != 0) return ids;
  for (size_t p = 0; p < out.size();) {
    const size_t nl = out.find('\n', p);
    const std::string line = out.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    if (line.find("protocol-native") != std::string::npos) ids.push_back(line.substr(0, line.find('\t')));
    if (nl == std::string::npos) break;
    p = nl + 1;
  }
  return ids;
}
bool stream_listed() { return !streams_listed().empty(); }

// Records the sink's monitor for a moment; how many of its samples are loud, of how many.
std::pair<size_t, size_t> recorded_loud_samples() {
  std::string raw;
  run_tool({"parec", "-d", "t.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2"}, &raw, 2000);
  size_t loud = 0;
  const size_t n = raw.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    int16_t v;
    std::memcpy(&v, raw.data() + 2 * i, 2);
    if (v > 1000 || v < -1000) ++loud;
  }
  return {loud, n};
}

// The output's open flag from audio_stats: 1, 0, or -1 when the reply has none.
int output_active(int port) {
  const std::string r = dbg_test_exchange_raw(port, "{\"cmd\":\"audio_stats\",\"id\":1}\n");
  const std::string tag = "\"out\":{\"active\":";
  const size_t at = r.find(tag);
  return at == std::string::npos ? -1 : std::atoi(r.c_str() + at + tag.size());
}

constexpr char kLostLine[] = "vantrel: sound is off: the audio output was lost (";
constexpr char kBackLine[] = "vantrel: sound is back on\n";
constexpr char kLostMessage[] = "Sound is off: audio output lost";
constexpr char kBackMessage[] = "Sound is back on";

class SoundServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    PSX_REQUIRE_GUEST_PROGRAMS();
    if (!fs::exists(test_product()))
      GTEST_SKIP() << "test product not built (run through ctest, which sets PSX_BINARY_DIR)";
    const std::string why = xvfb_ensure_display();
    if (!why.empty()) GTEST_SKIP() << "no X display for the window tests: " << why;
    for (const char *tool : {"pulseaudio", "pactl", "parec"})
      if (!have_tool(tool))
        GTEST_SKIP() << tool << " is not installed (tools/install_deps.sh installs pulseaudio and pulseaudio-utils)";
    if (!sdl_has_pulse_driver()) GTEST_SKIP() << "this SDL has no pulseaudio driver";
  }

  // Starts the daemon and the program playing through it; the program's stream is on the server.
  // The program, and the test's own pactl and parec, reach this daemon alone until the test ends.
  void start_playing(const std::string &title, int port) {
    server_env_.emplace("PULSE_SERVER", pulse_.server());
    config_env_.emplace("PULSE_CLIENTCONFIG", pulse_.client_config());
    driver_env_.emplace("SDL_AUDIODRIVER", "pulseaudio");
    const std::string why = pulse_.start();
    ASSERT_EQ(why, "");
    program_ = std::make_unique<Program>(
        test_product(), std::vector<std::string>{"--no-launcher", "--bios", psx_guest_path("sound_ramp.rom"), "--renderer",
                                                 "opengl", "--window-title", title, "--debug-port", std::to_string(port)});
    Program &p = *program_;
    ASSERT_FALSE(wait_for_window(p, title, 120000).empty()) << "no window titled " << title << "\n" << p.both();
    ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
    ASSERT_TRUE(wait_until([] { return stream_listed(); }, 60000))
        << "the program's stream never showed on the server\n" << p.both() << pulse_.log();
    ASSERT_EQ(output_active(port), 1) << p.both();
  }

  // Kills (or freezes) the daemon and sees the program say so; then it runs `frames` more frames
  // without sound.
  void lose_the_server(int port, long long frames, bool freeze = false) {
    Program &p = *program_;
    if (freeze)
      pulse_.freeze();
    else
      pulse_.kill_now();
    EXPECT_TRUE(wait_until([&] { return count_of(p.err(), kLostLine) > 0 || !p.running(); }, 60000))
        << "standard error never said the sound was lost\n" << p.both();
    ASSERT_TRUE(p.running()) << p.both();
    std::string why;
    EXPECT_TRUE(message_on_screen(p, port, kLostMessage, 60000, &why)) << why << "\n" << p.both();
    EXPECT_TRUE(wait_until([&] { return output_active(port) == 0; }, 30000))
        << "audio_stats still says the output is active\n" << p.both();
    // The game never waits for the sound: it runs on, the time the server is away counted in
    // its own frames.
    const long long at = program_frame(port);
    ASSERT_GE(at, 0) << p.both();
    EXPECT_TRUE(wait_for_frames(p, port, at + frames)) << "the game stopped without its sound\n" << p.both();
  }

  PulseDaemon pulse_;
  std::optional<ScopedEnv> server_env_, config_env_, driver_env_;
  std::unique_ptr<Program> program_;
};

}  // namespace

// A server killed and started again, and one that hangs (its stream stops asking for sound, with
// nothing said by SDL) and then goes on.
TEST_F(SoundServerProcess, ServerThatGoesAwayAndComesBackGetsTheGamesSoundBack) {
  for (const bool freeze : {false, true}) {
    SCOPED_TRACE(freeze ? "server frozen, then going on" : "server killed, then started again");
    const std::string title = unique_title("sound-server");
    const int port = dbg_test_free_port();
    ASSERT_NO_FATAL_FAILURE(start_playing(title, port));
    Program &p = *program_;
    const std::vector<std::string> first_stream = streams_listed();
    ASSERT_NO_FATAL_FAILURE(lose_the_server(port, 120, freeze));

    if (freeze) {
      pulse_.thaw();
    } else {
      ASSERT_EQ(pulse_.start(), "");
    }
    // The program tries again at its own interval; the bound only catches a program that never
    // does. A server that went on still lists the old stream until the program has closed it.
    EXPECT_TRUE(wait_until(
        [&] {
          const std::vector<std::string> now = streams_listed();
          return !now.empty() && (!freeze || now != first_stream);
        },
        60000))
        << "the program's stream never came back on the server\n" << p.both() << pulse_.log();
    EXPECT_TRUE(wait_until([&] { return count_of(p.err(), kBackLine) > 0; }, 60000)) << p.both();
    std::string why;
    EXPECT_TRUE(message_on_screen(p, port, kBackMessage, 60000, &why)) << why << "\n" << p.both();
    EXPECT_TRUE(wait_until([&] { return output_active(port) == 1; }, 30000)) << p.both();
    // What the server plays is the game's sound, not silence (the sink plays silence when no
    // stream feeds it). The ring fills and fades in first: record until most of a recording is
    // loud.
    std::pair<size_t, size_t> heard{0, 0};
    EXPECT_TRUE(wait_until(
        [&] {
          heard = recorded_loud_samples();
          return heard.second >= 22050 && heard.first * 2 > heard.second;
        },
        60000))
        << heard.first << " loud samples of " << heard.second << " recorded from the sink's monitor\n" << p.both();
    // And the game ran on through the return.
    const long long at = program_frame(port);
    EXPECT_TRUE(wait_for_frames(p, port, at + 60)) << p.both();

    EXPECT_EQ(count_of(p.err(), kLostLine), 1u) << p.both();
    EXPECT_EQ(count_of(p.err(), kBackLine), 1u) << p.both();
    EXPECT_EQ(p.terminate(), 0) << p.both();
    program_.reset();
    pulse_.kill_now();
  }
}

TEST_F(SoundServerProcess, ServerThatNeverComesBackLeavesTheGameRunningWithSoundOff) {
  const std::string title = unique_title("sound-server-gone");
  const int port = dbg_test_free_port();
  ASSERT_NO_FATAL_FAILURE(start_playing(title, port));
  Program &p = *program_;
  // Long enough for several attempts to open the output again.
  ASSERT_NO_FATAL_FAILURE(lose_the_server(port, 300));
  EXPECT_EQ(output_active(port), 0) << "the statistics say the sound is on\n" << p.both();
  EXPECT_EQ(count_of(p.err(), kLostLine), 1u) << p.both();
  EXPECT_EQ(count_of(p.err(), kBackLine), 0u) << p.both();
  // The attempts to open it again do not hold up the end of the run either.
  EXPECT_EQ(p.terminate(), 0) << p.both();
}
