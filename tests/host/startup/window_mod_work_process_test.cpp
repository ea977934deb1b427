// Long mod work in the launcher as a player meets it, in the real program under a display of its
// own: Play with a large derived disc builds it while the window is drawn with its progress, and
// Cancel (Escape) ends the build; a mod install into a mods folder that never answers leaves the
// window drawn, says what it waits for, and the close button still ends the program in time.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/stop_deadline.h"
#include "disc/disc_fixture.h"
#include "host/startup/startup_test_support.h"
#include "folder_seam.h"
#include "host/launcher_watch.h"
#include "host/xvfb_support.h"
#include "mods/zip_builder.h"
#include "x_window_grab.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_file;

namespace mod_work_window {

using launcher_watch::Display1080;
using launcher_watch::expect_closed_in_order;
using launcher_watch::kHang;
using launcher_watch::launcher_window;
using launcher_watch::QuietXErrors;
using launcher_watch::read_watch;
using launcher_watch::wait_for;
using launcher_watch::Watched;

// The ways a player ends Play's long work: the dialog's Cancel (Escape), the window's close
// button, and a stop signal.
enum class End { Escape, CloseButton, Signal };
const struct {
  const char *name;
  End end;
} kEnds[] = {{"Escape", End::Escape}, {"the close button", End::CloseButton}, {"SIGTERM", End::Signal}};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string hex_digest(const std::uint8_t (&d)[32]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string hex_sha(const std::string &bytes) {
  std::uint8_t d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return hex_digest(d);
}

// Ends a row's run once the test has looked: the runner's SIGTERM ends the signal's row when all
// went as expected; otherwise the window's close button ends it, so that a run gone wrong is not
// waited for. *seen gets a line when the window has gone already. True: the runner may go on.
bool end_row(End end, const Display1080 &display, std::string *seen) {
  if (end == End::Signal && seen->empty()) return true;
  Display *d = XOpenDisplay(display.name().c_str());
  const Window w = d ? launcher_window(d) : 0;
  if (w) x_press_close_button(d, w);
  if (d) XCloseDisplay(d);
  if (!w && seen->empty()) *seen = "the launcher's window is gone";
  return true;
}

// One half of a key's press (KeyPress or KeyRelease), the window given the keyboard first: without
// a window manager nothing gives it the keyboard, so it is given here, as a click on it would.
void send_key(Display *d, Window w, KeySym key, int type) {
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  XEvent ev{};
  ev.xkey.type = type;
  ev.xkey.display = d;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(d);
  ev.xkey.time = CurrentTime;
  ev.xkey.same_screen = True;
  ev.xkey.keycode = XKeysymToKeycode(d, key);
  XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  XFlush(d);
}

// A key pressed and let go in the window, as the keyboard sends it.
void press_key(Display *d, Window w, KeySym key) {
  send_key(d, w, key, KeyPress);
  send_key(d, w, key, KeyRelease);
}

bool same_picture(const XWindowPixels &a, const XWindowPixels &b) { return a.w == b.w && a.h == b.h && a.rgb == b.rgb; }

int temporaries_in(const fs::path &folder) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    n += psx_atomic_is_temporary_name(it->path().filename().c_str()) ? 1 : 0;
  return n;
}

// The player's folder: the test product as "game", the probing ROM and a disc, and a mods folder.
struct ModsFolder {
  TempDir dir;
  bool ready = false;
  ModsFolder() {
    const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
    const fs::path rom = fs::path(startup_test::binary_dir()) / "testproduct" / "disc_probe_exit.rom";
    if (!fs::exists(program) || !fs::exists(rom)) return;
    fs::create_symlink(program, dir / "game");
    fs::copy_file(rom, dir / "rom.bin");
    fs::create_directories(dir / "mods");
    ready = true;
  }
  RunOptions options(const Display1080 &display, const std::string &script) const {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "VANTREL_XDELTA3", "LNG_SCRIPT",
               "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=" + script, "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display.name(),
             "HOME=" + dir.path().string()};
    o.timeout_ms = 180000;  // only bounds a hang
    return o;
  }
  std::vector<std::string> argv() const {
    return {(dir / "game").string(), "--renderer", "software", "--bios", "rom.bin", "--disc", "B.bin"};
  }
  // Mod package `id` 1.0.0 (named `name`, for any game) in the mods folder: its folder, its
  // manifest ending with `rest`.
  fs::path package(const std::string &id, const std::string &name, const std::string &rest) const {
    const fs::path pkg = dir / "mods" / "packages" / id / "1.0.0";
    fs::create_directories(pkg);
    write_file(pkg / "manifest.toml", "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + name +
                                          "\"\n[[target]]\ngame_id = \"*\"\n" + rest);
    return pkg;
  }
};

// Play with a derived disc of 200 MiB on a healthy disk. The decoder here is a stand-in that writes
// the image in pieces of 8 MiB, each when the test lets it, and works (runs) in between: the build
// is never over before the test has seen what it looks for, however fast or slow the machine. After
// each piece the window's picture changes (it is drawn, its progress moves) and the window never
// says the folder has not answered. Then the build is ended each way a player ends it: Escape (the
// dialog's Cancel) ends the decoder and leaves the launcher open without starting the game; the
// close button and SIGTERM end the program in order within the stop's deadline. No way leaves a
// temporary image.
TEST(ModWorkWindow, PlayDrawsTheDerivedDiscsProgressAndEveryWayOfEndingTheBuildLeavesNothing) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const auto &row : kEnds) {
    SCOPED_TRACE(row.name);
    ModsFolder f;
    if (!f.ready) GTEST_SKIP() << "test product not built";
    Display1080 display(2400);
    ASSERT_NE(display.server, 0) << "no display";
    // The disc: a real data track, then room up to 100 MiB the file system keeps as a hole; the
    // image derived from it is twice as large, the most a derived disc may grow.
    startup_test::write_bytes(f.dir / "B.bin", disc_test::make_data_track_raw(48));
    const std::uintmax_t sectors = (100u << 20) / 2352 + 1;
    fs::resize_file(f.dir / "B.bin", sectors * 2352);
    const std::uint64_t output_size = 2 * sectors * 2352;
    const std::string patch = "a patch the stand-in decoder does not read";
    const fs::path pkg = f.package("dd", "D",
                                   "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + hex_sha(patch) +
                                       "\"\noutput_size = " + std::to_string(output_size) + "\noutput_sha256 = \"" +
                                       std::string(64, 'a') + "\"\n");
    write_file(pkg / "d.vcdiff", patch);
    write_file(f.dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
    const fs::path gates = f.dir / "gates", pid_file = f.dir / "decoder.pid";
    fs::create_directories(gates);
    const fs::path decoder = f.dir / "decoder";
    write_file(decoder, "#!/bin/bash\necho $$ > \"" + pid_file.string() + "\"\nn=0\nwhile :; do\n  n=$((n + 1))\n"
                        "  while [ ! -e \"" + gates.string() + "/$n\" ]; do :; done\n"
                        "  head -c 8388608 /dev/zero >> \"$7\" || exit 1\ndone\n");
    fs::permissions(decoder, fs::perms::owner_all);
    const fs::path cache = f.dir / "mods" / "cache";

    RunOptions o = f.options(display, "wait:3;click:970,818;wait:100000");
    o.env.push_back("VANTREL_XDELTA3=" + decoder.string());
    // The close button is pressed by the test; the runner only notes the moment.
    o.term_signal = row.end == End::CloseButton ? 0 : SIGTERM;
    std::string seen;  // what the test missed, for a failure
    o.term_when = [&] {
      const QuietXErrors quiet;
      Display *d = XOpenDisplay(display.name().c_str());
      if (!d) {
        seen = "cannot open the display";
        return true;
      }
      Window w = 0;
      const auto image_size = [&] {
        std::error_code ec;
        std::uintmax_t size = 0;
        for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
          if (psx_atomic_is_temporary_name(it->path().filename().c_str())) size = fs::file_size(it->path(), ec);
        return size;
      };
      const auto run = [&]() -> std::string {
        if (!wait_for([&] { return (w = launcher_window(d)) != 0; })) return "the launcher's window never showed";
        if (!wait_for([&] { return !startup_test::read_file(pid_file).empty(); })) return "Play did not start the build";
        XWindowPixels before, now;
        for (int piece = 1; piece <= 3; ++piece) {
          if (!wait_for([&] { return x_read_window(d, w, &before); })) return "the window cannot be read";
          write_file(gates / std::to_string(piece), "");
          if (!wait_for([&] { return image_size() >= std::uintmax_t(piece) * (8u << 20); }))
            return "the decoder did not write piece " + std::to_string(piece);
          if (!wait_for([&] { return x_read_window(d, w, &now) && !same_picture(before, now); }))
            return "the window's picture stood still while the build wrote piece " + std::to_string(piece) +
                   " (the window was not drawn)";
        }
        if (row.end == End::CloseButton) x_press_close_button(d, w);
        if (row.end != End::Escape) return "";
        // Escape again until it is heard: a window given the keyboard takes a moment to take it,
        // and the first press may come before (a press after the Cancel changes nothing).
        const std::string pid = startup_test::read_file(pid_file);
        int presses = 0;
        if (!wait_for([&] {
              if (presses++ % 25 == 0) press_key(d, w, XK_Escape);
              return ::kill(std::stoi(pid), 0) != 0;
            }))
          return "Escape did not end the decoder";
        if (!wait_for([&] { return !fs::exists(cache); })) return "the cancelled build left its folder";
        return "";
      };
      seen = run();
      XCloseDisplay(d);
      return true;
    };
    const RunResult r = startup_test::run_program(f.argv(), f.dir.path(), o);
    EXPECT_TRUE(seen.empty()) << seen << "\n" << both(r);
    EXPECT_EQ(temporaries_in(cache), 0) << "a temporary image was left\n" << both(r);
    EXPECT_FALSE(has(r.err, "has not answered")) << "a healthy disk was called silent\n" << both(r);
    EXPECT_FALSE(has(r.out, "vantrel runtime: executing from PC=")) << "the game started\n" << both(r);
    EXPECT_TRUE(has(r.out, "vantrel: launcher closed")) << both(r);
    EXPECT_EQ(r.status, 0) << both(r);
    if (row.end != End::Escape) {
      // The stop's deadline and two seconds more: its last words on a loaded machine.
      EXPECT_GE(r.ms_after_term, 0) << both(r);
      EXPECT_LT(r.ms_after_term, startup_test::kStopBoundMs) << both(r);
    }
  }
}

// Play with a mod that needs the disc's fingerprint (its whole image read), the disc in a folder
// that crawls: each call on it takes 100 ms, so the 256 MiB image takes 256 of them, as on a slow
// stick or network share. The image is read while the window is drawn (its frames rise) and the
// notice tells the step and the bytes read of the whole, moving. Then the reading is ended each way
// a player ends it: Escape (the dialog's Cancel) leaves the launcher open and says Play did not
// start; the close button and SIGTERM end the program in order within the stop's deadline. The
// launcher's thread never waits on the disc's folder after Play, and nothing is made in the mods
// folder.
TEST(ModWorkWindow, PlayFingerprintsTheDiscWhileTheWindowIsDrawnAndEveryWayOfEndingItEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const auto &row : kEnds) {
    SCOPED_TRACE(row.name);
    ModsFolder f;
    if (!f.ready) GTEST_SKIP() << "test product not built";
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    Display1080 display(4400);
    ASSERT_NE(display.server, 0) << "no display";
    // The disc: a real data track, then whole sectors up to 256 MiB the file system keeps as a hole.
    const fs::path discs = f.dir / "discs";
    fs::create_directories(discs);
    startup_test::write_bytes(discs / "B.bin", disc_test::make_data_track_raw(48));
    fs::resize_file(discs / "B.bin", ((256u << 20) / 2352 + 1) * 2352);
    // A derived disc needs the disc's fingerprint; no decoder is there, and none is reached.
    const std::string patch = "a patch never read";
    const fs::path pkg = f.package("dd", "D",
                                   "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + hex_sha(patch) +
                                       "\"\noutput_size = " + std::to_string(300u << 20) + "\noutput_sha256 = \"" +
                                       std::string(64, 'a') + "\"\n");
    write_file(pkg / "d.vcdiff", patch);
    write_file(f.dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
    const fs::path watch = f.dir / "watch.txt", go = f.dir / "go";
    RunOptions o = f.options(display, "watch:" + watch.string() + ";await:" + go.string() + ";play;wait:100000");
    for (const std::string &kv : seam.env({discs}, 100)) o.env.push_back(kv);
    o.term_signal = row.end == End::Signal ? SIGTERM : 0;
    std::vector<std::string> argv = f.argv();
    argv.back() = (discs / "B.bin").string();
    std::string seen;  // what the test missed, for a failure
    const std::string step = "Fingerprinting the disc: ", whole = " of 256 MiB";
    o.term_when = [&] {
      const QuietXErrors quiet;
      const auto run = [&]() -> std::string {
        if (!wait_for([&] {
              const Watched w = read_watch(watch);
              return w.frames > 0 && w.files_read;
            }))
          return "the launcher's window never drew";
        // The folder crawls from Play on; the launcher's own start is not what is looked at.
        seam.arm();
        write_file(go, "");
        // Two frames telling different amounts read, neither the whole: the window drew while the
        // disc was being read, and its progress moved.
        Watched first;
        std::string ended;
        if (!wait_for([&] {
              const Watched w = read_watch(watch);
              if (w.notice.find("Play did not start") != std::string::npos) ended = w.notice;
              const bool reading = w.notice.rfind(step, 0) == 0 && w.notice.size() > whole.size() &&
                                   w.notice.compare(w.notice.size() - whole.size(), whole.size(), whole) == 0 &&
                                   w.notice != step + "256 MiB" + whole;
              if (!reading) return !ended.empty();
              if (first.frames < 0) first = w;
              return w.frames > first.frames && w.notice != first.notice;
            }) ||
            !ended.empty())
          return "the window never showed the disc's fingerprint moving while it was read (first seen: \"" +
                 first.notice + "\"; the notice at the end: \"" + ended + "\")";
        if (row.end == End::Escape) {
          // Escape held down over drawn frames and let go, as a player's press is: the window reads
          // the key's state once a frame, and a press and release in one frame's events would be
          // missed on a loaded machine.
          Display *d = XOpenDisplay(display.name().c_str());
          if (!d) return "cannot open the display";
          const Window w = launcher_window(d);
          const auto frames_pass = [&] {
            const long from = read_watch(watch).frames;
            return wait_for([&] { return read_watch(watch).frames > from + 1; });
          };
          const bool heard = w && (send_key(d, w, XK_Escape, KeyPress), frames_pass()) &&
                             (send_key(d, w, XK_Escape, KeyRelease), wait_for([&] {
                               return read_watch(watch).notice.find("Play did not start") != std::string::npos;
                             }));
          XCloseDisplay(d);
          if (!heard) return "Escape did not end the reading";
          const Watched refused = read_watch(watch);
          if (refused.notice.find("cancelled") == std::string::npos)
            return "Play's refusal does not say it was cancelled: " + refused.notice;
          // The launcher stays open and drawn.
          if (!wait_for([&] { return read_watch(watch).frames > refused.frames; })) return "the window stopped";
        }
        return "";
      };
      seen = run();
      // A run that went wrong is ended too, by the close button, so that it is not waited for.
      return end_row(row.end, display, &seen);
    };
    const RunResult r = startup_test::run_program(argv, f.dir.path(), o);
    expect_closed_in_order(r, seam, seen);
    EXPECT_FALSE(fs::exists(f.dir / "mods" / "cache")) << both(r);
  }
}

// A mod installed into a mods folder whose every call is held, as a hung network or USB folder
// holds it. The install is chosen as the player chooses it (the Mods page, Install and the
// desktop's file dialog, here a stand-in that prints the package's path and arms
// the seam, so that only the install meets the held folder). The window keeps being drawn (the
// launcher's own script goes on writing what it shows), its notice says what it waits for, and the
// close button ends the program within the stop's deadline, the install cancelled.
TEST(ModWorkWindow, InstallIntoAHeldModsFolderLeavesTheWindowDrawnAndTheCloseButtonEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  ModsFolder f;
  if (!f.ready) GTEST_SKIP() << "test product not built";
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "the test seam did not build";
  Display1080 display(3400);
  ASSERT_NE(display.server, 0) << "no display";
  startup_test::write_bytes(f.dir / "B.bin", disc_test::make_data_track_raw(48));
  const fs::path archive = f.dir / "new.psxmod";
  const std::vector<std::uint8_t> zip = mods_test::build_zip(
      {{"manifest.toml", "format_version = 5\nid = \"demo\"\nversion = \"2.0.0\"\nname = \"Demo\"\n[[target]]\ngame_id = \"*\"\n"},
       {"data.bin", std::string(1 << 20, 'd')}});
  startup_test::write_bytes(archive, zip);
  const fs::path bin = f.dir / "bin";
  fs::create_directories(bin);
  write_file(bin / "zenity", "#!/bin/sh\n: > \"" + (seam.ctl / "armed").string() + "\"\necho \"" + archive.string() + "\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const fs::path shown_a = f.dir / "shown-a.txt", shown_b = f.dir / "shown-b.txt";
  // The Mods header button, then Install; then what the window shows, twice, some frames apart.
  RunOptions o = f.options(display, "wait:3;click:904,47;wait:10;click:88,198;wait:150;texts:" + shown_a.string() +
                                        ";wait:150;texts:" + shown_b.string() + ";wait:100000");
  for (const std::string &kv : seam.env({f.dir / "mods"})) o.env.push_back(kv);
  o.env.push_back("PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  o.unset.push_back("XDG_SESSION_DESKTOP");
  o.unset.push_back("XDG_CURRENT_DESKTOP");
  o.term_signal = 0;  // the test closes the window itself; the runner only notes the moment
  std::string seen;
  o.term_when = [&] {
    const QuietXErrors quiet;
    const auto run = [&]() -> std::string {
      if (!wait_for([&] { return seam.held(); })) return "the install never reached the mods folder";
      if (!wait_for([&] { return fs::exists(shown_b); }))
        return "the window was not drawn while the install waited for the folder";
      if (!seam.held()) return "the folder was let go";
      Display *d = XOpenDisplay(display.name().c_str());
      if (!d) return "cannot open the display";
      const Window w = launcher_window(d);
      if (w) x_press_close_button(d, w);
      XCloseDisplay(d);
      return w ? "" : "the launcher's window is gone";
    };
    seen = run();
    return true;
  };
  const RunResult r = startup_test::run_program(f.argv(), f.dir.path(), o);
  seam.release("go");
  expect_closed_in_order(r, seam, seen);
  const std::string a = startup_test::read_file(shown_a), b = startup_test::read_file(shown_b);
  EXPECT_TRUE(has(b, "notice: installing the mod: the folder has not answered for ")) << a << b << both(r);
  EXPECT_TRUE(has(r.err, "vantrel: installing the mod: the folder has not answered for 1 s\n")) << both(r);
}

// A mod's feature switched on the Mods page after a Play the mods refused (the plan is then
// checked again, and the check reads the active mods' overlay files), the mods folder's every call
// held from the switch on, as a hung network or USB folder holds it. The window keeps being drawn
// (its frames rise), the launcher's thread never meets the held folder, and the close button or a
// stop signal ends the program within the stop's deadline.
TEST(ModWorkWindow, AModSwitchedOnWithTheModsFolderHeldLeavesTheWindowDrawnAndEveryStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char *name;
    End end;
  } rows[] = {{"the close button", End::CloseButton}, {"SIGTERM", End::Signal}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ModsFolder f;
    if (!f.ready) GTEST_SKIP() << "test product not built";
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    Display1080 display(5400);
    ASSERT_NE(display.server, 0) << "no display";
    const auto track = disc_test::make_data_track_raw(48);
    startup_test::write_bytes(f.dir / "B.bin", track);
    // An overlay whose stock bytes never match: Play is refused once the disc has been read, and
    // every later check of the plan reads the overlay's file. A second feature, off, to switch on.
    const std::string payload = "PATCHED!";
    const fs::path pkg = f.package(
        "tr", "T",
        "disc_sha256 = \"" + hex_sha(std::string(track.begin(), track.end())) + "\"\n"
        "[[feature]]\nid = \"text\"\nname = \"Text\"\ndefault_enabled = true\n"
        "[[feature]]\nid = \"more\"\nname = \"More\"\ndefault_enabled = false\n"
        "[[overlay]]\nfeature = \"text\"\ntarget = \"disc_user\"\noffset = 32778\nfile = \"p.bin\"\nsha256 = \"" +
            hex_sha(payload) + "\"\nexpected_sha256 = \"" + std::string(64, '0') + "\"\n");
    write_file(pkg / "p.bin", payload);
    const fs::path watch = f.dir / "watch.txt", go = f.dir / "go";
    // Play; once refused, the Mods header button, then the switch of the feature that is off.
    RunOptions o = f.options(display, "watch:" + watch.string() + ";play;await:" + go.string() +
                                          ";click:904,47;wait:10;click:65,396;wait:100000");
    for (const std::string &kv : seam.env({f.dir / "mods"})) o.env.push_back(kv);
    o.term_signal = row.end == End::Signal ? SIGTERM : 0;
    std::string seen;  // what the test missed, for a failure
    o.term_when = [&] {
      const QuietXErrors quiet;
      const auto run = [&]() -> std::string {
        if (!wait_for([&] { return read_watch(watch).notice.find("Play did not start") != std::string::npos; }))
          return "Play was not refused (notice: \"" + read_watch(watch).notice + "\")";
        seam.arm();
        write_file(go, "");
        if (!wait_for([&] { return seam.held(); })) return "the switch never reached the mods folder";
        // The window goes on drawing while the check waits for the folder.
        if (const std::string why = launcher_watch::drew_on_while_held(watch, seam); !why.empty()) return why;
        if (!seam.held()) return "the folder was let go";
        if (startup_test::read_file(watch).find("label: Checking the mods...") == std::string::npos)
          return "the Mods page does not show that the mods are being checked";
        return "";
      };
      seen = run();
      return end_row(row.end, display, &seen);
    };
    const RunResult r = startup_test::run_program(f.argv(), f.dir.path(), o);
    seam.release("go");
    expect_closed_in_order(r, seam, seen);
  }
}

// The mods pages' other calls on a folder that may not answer: a package version removed (its
// folder goes), and the file a feature needs, chosen by the player, looked at while its page is
// drawn. With the folder's every call held from then on, the window keeps being drawn, the
// launcher's thread never meets the held folder, and the close button or a stop signal ends the
// program within the stop's deadline. A removal from a folder that crawls (each call answered after
// a second and a half) is drawn the same while it crawls, and ends with the version gone and said
// so; from a read-only folder it ends at once with the cause said and the version kept.
TEST(ModWorkWindow, ARemovalOrAChosenFileLookedAtWithTheFolderHeldLeavesTheWindowDrawnAndEveryStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class Act { Remove, LookAtChosenFile };
  enum class FolderIs { Held, Crawling, ReadOnly };
  const struct {
    const char *name;
    Act act;
    End end;
    FolderIs folder = FolderIs::Held;
  } rows[] = {{"removal, the close button", Act::Remove, End::CloseButton},
              {"removal, SIGTERM", Act::Remove, End::Signal},
              {"chosen file, the close button", Act::LookAtChosenFile, End::CloseButton},
              {"chosen file, SIGTERM", Act::LookAtChosenFile, End::Signal},
              {"removal, crawling", Act::Remove, End::CloseButton, FolderIs::Crawling},
              {"removal, read-only", Act::Remove, End::CloseButton, FolderIs::ReadOnly}};
  int display_number = 5600;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ModsFolder f;
    if (!f.ready) GTEST_SKIP() << "test product not built";
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    // A read-only folder refuses every change at once; its files are read as on any other.
    if (row.folder == FolderIs::ReadOnly) seam.fail_with = EROFS;
    Display1080 display(display_number++);
    ASSERT_NE(display.server, 0) << "no display";
    startup_test::write_bytes(f.dir / "B.bin", disc_test::make_data_track_raw(48));
    // A package whose one feature is off (so it may be removed) and needs a file of the player's.
    const fs::path pkg = f.package("tr", "T",
                                   "[[feature]]\nid = \"more\"\nname = \"More\"\ndefault_enabled = false\n"
                                   "[[resource]]\nfeature = \"more\"\nid = \"r\"\nlabel = \"Res\"\nformat = \"file\"\n");
    const fs::path owner = f.dir / "owner";
    fs::create_directories(owner);
    write_file(owner / "own.bin", "owned");
    write_file(f.dir / "mods" / "state.toml",
               "format_version = 2\n\n[[feature]]\npackage_id = \"tr\"\nid = \"more\"\nenabled = false\n"
               "[feature.resources]\nr = \"" + (owner / "own.bin").string() + "\"\n");
    const fs::path watch = f.dir / "watch.txt", go = f.dir / "go";
    // The Mods header button; for a removal, Installed packages, Remove, and the dialog's Remove.
    const std::string script =
        row.act == Act::Remove
            ? "watch:" + watch.string() + ";wait:3;click:904,47;wait:10;click:152,148;wait:10;click:406,306;wait:10;"
                  "await:" + go.string() + ";click:605,470;wait:100000"
            : "watch:" + watch.string() + ";wait:3;click:904,47;wait:10;await:" + go.string() + ";wait:100000";
    RunOptions o = f.options(display, script);
    for (const std::string &kv : seam.env({f.dir / "mods", owner}, row.folder == FolderIs::Crawling ? 1500 : 0, "",
                                          row.folder == FolderIs::ReadOnly ? "write rename unlink mkdir" : ""))
      o.env.push_back(kv);
    o.term_signal = row.end == End::Signal ? SIGTERM : 0;
    std::string seen;  // what the test missed, for a failure
    o.term_when = [&] {
      const QuietXErrors quiet;
      const auto run = [&]() -> std::string {
        // The page that makes the call is up: the removal's dialog, or the feature's owner files.
        const char *up = row.act == Act::Remove ? "label: Cancel" : "label: Required owner files";
        if (!wait_for([&] { return startup_test::read_file(watch).find(up) != std::string::npos; }))
          return std::string("the page never showed \"") + up + "\"";
        seam.arm();
        write_file(go, "");
        if (row.folder != FolderIs::Held) {
          const std::string said = row.folder == FolderIs::Crawling
                                       ? "mod status: Package removed.\n"
                                       : "mod status: cannot remove package version: Read-only file system\n";
          const auto answered = [&] { return has(startup_test::read_file(watch), said); };
          if (row.folder == FolderIs::Crawling) {
            // The removal crawls: the dialog says what it waits for while the window draws on.
            if (!wait_for([&] { return seam.held() || answered(); }) || answered())
              return "the removal never met the crawling folder";
            const long from = read_watch(watch).frames;
            if (!wait_for([&] { return read_watch(watch).frames > from + 10 || answered(); }) || answered())
              return "the window did not go on drawing while the folder crawled (frames " + std::to_string(from) + ")";
            const std::string shown = startup_test::read_file(watch);
            if (!has(shown, "label: Removing the mod") || !has(shown, "notice: Removing the package"))
              return "the window does not say that the package is being removed\n" + shown;
          }
          if (!wait_for(answered))
            return "the window never said \"" + said + "\"\n" + startup_test::read_file(watch);
          const long from = read_watch(watch).frames;
          if (!wait_for([&] { return read_watch(watch).frames > from + 10; }))
            return "the window stopped drawing after the removal ended";
          // The folder answers again: the close that follows is not this row's question.
          fs::remove(seam.ctl / "armed");
          return "";
        }
        if (!wait_for([&] { return seam.held(); })) return "the call never reached the held folder";
        if (const std::string why = launcher_watch::drew_on_while_held(watch, seam); !why.empty()) return why;
        if (!seam.held()) return "the folder was let go";
        const std::string shown = startup_test::read_file(watch);
        if (row.act == Act::Remove && !has(shown, "label: Removing the mod"))
          return "the page does not show that the package is being removed";
        // The removal's folder holds its call: after a second the notice says so.
        if (row.act == Act::Remove &&
            !wait_for([&] { return has(read_watch(watch).notice, "removing the mod: the folder has not answered for "); }))
          return "the notice never said \"removing the mod: the folder has not answered for N s\" (notice: \"" +
                 read_watch(watch).notice + "\")";
        if (row.act == Act::LookAtChosenFile && !has(shown, "label: Required owner files"))
          return "the page no longer shows the feature's owner files";
        return "";
      };
      seen = run();
      return end_row(row.end, display, &seen);
    };
    const RunResult r = startup_test::run_program(f.argv(), f.dir.path(), o);
    seam.release("go");
    expect_closed_in_order(r, seam, seen);
    if (row.folder == FolderIs::Crawling) {
      EXPECT_FALSE(fs::exists(pkg)) << "the version removed is still there";
    }
    if (row.folder == FolderIs::ReadOnly) {
      EXPECT_TRUE(fs::exists(pkg / "manifest.toml")) << "the version was not kept";
    }
  }
}

// The image a stand-in decoder makes of a disc: its bytes, then as many zero bytes again. The SHA-256
// of that image, read from the disc's file.
std::string doubled_with_zeros_sha(const fs::path &disc) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::ifstream in(disc, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t size = 0;
  while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
    psx_sha256_update(&ctx, block.data(), std::size_t(in.gcount()));
    size += std::uint64_t(in.gcount());
  }
  std::fill(block.begin(), block.end(), 0);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(left, block.size()));
    psx_sha256_update(&ctx, block.data(), n);
    left -= n;
  }
  std::uint8_t d[32];
  psx_sha256_final(&ctx, d);
  return hex_digest(d);
}

// Between Play and the game's own window the hand-off window stands in, and the start checks the
// derived disc Play built once more before it mounts it. The mods' packages and cache crawl from
// the launcher's first frame on (each call answered after 100 ms, as on a slow stick or network share), so that
// the check of a 32 MiB image takes seconds on any machine. Meanwhile the hand-off window is drawn
// (its frames rise) and says the step and the bytes checked of the whole, moving. Then the folder
// answers again and the game starts on the derived disc; or it stops answering, the window says
// so and goes on drawing, and its close button or a stop signal ends the program within the stop's
// deadline without the game, no call on the folder made on the main thread; or it breaks (every
// call refused from then on), and the start ends saying why.
TEST(ModWorkWindow, TheHandOffWindowDrawsTheDerivedDiscsCheckAndEveryWayItEndsIsTaken) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class Then { Answers, HeldThenClosed, HeldThenSignal, Breaks };
  const struct {
    const char *name;
    Then then;
  } rows[] = {{"the folder answers again", Then::Answers},
              {"the folder stops answering, the close button", Then::HeldThenClosed},
              {"the folder stops answering, SIGTERM", Then::HeldThenSignal},
              {"the folder breaks", Then::Breaks}};
  int display_number = 6400;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ModsFolder f;
    if (!f.ready) GTEST_SKIP() << "test product not built";
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    Display1080 display(display_number++);
    ASSERT_NE(display.server, 0) << "no display";
    // The disc: a real data track, then room up to 16 MiB the file system keeps as a hole; the
    // image derived from it is twice as large, the disc followed by zeros.
    startup_test::write_bytes(f.dir / "B.bin", disc_test::make_data_track_raw(48));
    const std::uintmax_t sectors = (16u << 20) / 2352 + 1;
    fs::resize_file(f.dir / "B.bin", sectors * 2352);
    const std::uint64_t output_size = 2 * sectors * 2352;
    const fs::path pkg = f.dir / "mods" / "packages" / "dd" / "1.0.0";
    fs::create_directories(pkg);
    const std::string patch = "a patch the stand-in decoder does not read";
    write_file(pkg / "d.vcdiff", patch);
    write_file(pkg / "manifest.toml",
               "format_version = 5\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + hex_sha(patch) + "\"\noutput_size = " +
                   std::to_string(output_size) + "\noutput_sha256 = \"" + doubled_with_zeros_sha(f.dir / "B.bin") +
                   "\"\n");
    write_file(f.dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
    // The decoder's own calls are not the folder's question here: it runs without the seam.
    const fs::path decoder = f.dir / "decoder";
    write_file(decoder, "#!/bin/bash\n[ -z \"$LD_PRELOAD\" ] || exec env -u LD_PRELOAD \"$0\" \"$@\"\n"
                        "{ cat \"$5\"; head -c " + std::to_string(sectors * 2352) + " /dev/zero; } > \"$7\"\n");
    fs::permissions(decoder, fs::perms::owner_all);
    const fs::path watch = f.dir / "watch.txt", go = f.dir / "go";
    RunOptions o = f.options(display, "watch:" + watch.string() + ";await:" + go.string() + ";play;wait:100000");
    o.env.push_back("VANTREL_XDELTA3=" + decoder.string());
    // The folders the check reads; the choices Play saves beside them are not its question.
    for (const std::string &kv : seam.env({f.dir / "mods" / "packages", f.dir / "mods" / "cache"}, 100))
      o.env.push_back(kv);
    o.term_signal = row.then == Then::HeldThenSignal ? SIGTERM : 0;
    std::string seen;  // what the test missed, for a failure
    bool closed = false;
    o.term_when = [&] {
      const QuietXErrors quiet;
      const auto handoff = [](const Watched &w) { return has(w.text, "handoff: 1\n"); };
      const auto run = [&]() -> std::string {
        if (!wait_for([&] { return read_watch(watch).frames > 0; })) return "the launcher's window never drew";
        seam.arm();
        write_file(go, "");
        // The check of the cached image, drawn: two different lines of it on two frames.
        const std::string step = "Checking the derived disc: ", whole = " of 32 MiB";
        Watched first;
        std::string last;
        const bool moved = wait_for([&] {
          const Watched w = read_watch(watch);
          if (handoff(w)) last = w.notice;
          if (!handoff(w) || w.notice.rfind(step, 0) != 0 || !has(w.notice, whole)) return false;
          if (first.frames < 0) first = w;
          return w.frames > first.frames && w.notice != first.notice;
        });
        if (!moved)
          return "the hand-off window never drew the derived disc's check moving (first seen: \"" + first.notice +
                 "\"; its last line: \"" + last + "\", frames " + std::to_string(read_watch(watch).frames) + ")";
        if (row.then == Then::Answers) {
          fs::remove(seam.ctl / "armed");
          return "";
        }
        seam.hold_from_now();
        if (row.then == Then::Breaks) {
          // The next call, and every one after it, is refused.
          seam.release("fail");
          return "";
        }
        const std::string quiet_words = "building the derived disc: the folder has not answered for ";
        if (!wait_for([&] { return has(read_watch(watch).notice, quiet_words); }))
          return "the hand-off window never said the folder has not answered (its line: \"" +
                 read_watch(watch).notice + "\")";
        const long from = read_watch(watch).frames;
        if (!wait_for([&] { return read_watch(watch).frames > from + 10; }))
          return "the hand-off window stopped drawing while the folder held the check";
        if (row.then == Then::HeldThenSignal) return "";
        Display *d = XOpenDisplay(display.name().c_str());
        const Window w = d ? launcher_window(d, " - Starting") : 0;
        if (w) x_press_close_button(d, w);
        if (d) XCloseDisplay(d);
        closed = w != 0;
        return w ? "" : "the hand-off window is gone";
      };
      seen = run();
      return true;
    };
    const RunResult r = startup_test::run_program(f.argv(), f.dir.path(), o);
    seam.release("go");
    EXPECT_TRUE(seen.empty()) << seen << "\n" << both(r);
    const bool game = has(r.out, "vantrel runtime: executing from PC=");
    switch (row.then) {
      case Then::Answers:
        EXPECT_TRUE(game) << "the game did not start\n" << both(r);
        EXPECT_TRUE(has(r.err, "tty: disc lba")) << "the game did not read its disc\n" << both(r);
        EXPECT_EQ(r.status, 0) << both(r);
        break;
      case Then::HeldThenClosed:
      case Then::HeldThenSignal:
        EXPECT_FALSE(game) << "the game started\n" << both(r);
        EXPECT_TRUE(has(r.err, "vantrel: building the derived disc: the folder has not answered for 1 s\n"))
            << both(r);
        EXPECT_TRUE(seam.calls_on_main_thread().empty()) << "the main thread met the held folder:\n"
                                                         << seam.calls_on_main_thread().front() << "\n" << both(r);
        if (row.then == Then::HeldThenClosed) {
          EXPECT_TRUE(closed);
          EXPECT_TRUE(has(r.err, "vantrel: the game did not start: the derived disc was not built: cancelled\n"))
              << both(r);
          EXPECT_EQ(r.status, 0) << both(r);
        } else {
          EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: stopped by a signal while building the "
                                 "derived disc\n"))
              << both(r);
          EXPECT_EQ(r.status, 1) << both(r);
        }
        // The stop's deadline and two seconds more: its last words on a loaded machine.
        EXPECT_GE(r.ms_after_term, 0) << both(r);
        EXPECT_LT(r.ms_after_term, startup_test::kStopBoundMs) << both(r);
        break;
      case Then::Breaks:
        EXPECT_FALSE(game) << "the game started\n" << both(r);
        EXPECT_TRUE(has(r.err, "vantrel: cannot launch with selected mods: cannot create derived-disc cache: "
                               "Input/output error\n"))
            << both(r);
        EXPECT_EQ(r.status, 1) << both(r);
        break;
    }
  }
}

}  // namespace mod_work_window
