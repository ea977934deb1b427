// A derived disc: the user's disc image run through a package's VCDIFF patch by the external
// xdelta3 decoder, verified, and cached under the plan's fingerprint.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/shown_text.h"
#include "core/signal_safe.h"
#include "core/stop_deadline.h"
#include "mods/manifest/mod_values.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace VantrelV4 {
namespace {

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

constexpr const char *kStoppedWhileBuilding = "stopped by a signal while building the derived disc";

// How long a stop waits for the build to end itself: a folder that answers lets it remove its
// temporary file in far less; the rest of the stop's deadline belongs to the stop's own writes.
constexpr long long kStopWaitMs = 2000;
// A folder that stays quiet is named again this often, not every frame.
constexpr long long kQuietRepeatSeconds = 5;

// The largest image a CD holds (90-minute media at 2,352 bytes a sector, rounded up), and how
// much larger than its source a derived image may be: a translation or restoration patch grows a
// disc a little, never many times over.
constexpr std::uint64_t kLargestCdImage = 900ull << 20;
constexpr std::uint64_t kMaxGrowthOverSource = 2;

// Time given to the decoder: a fixed allowance plus one second per MiB to write, far beyond what
// xdelta3 needs for a real disc, so only a stuck or hostile decoder reaches it.
constexpr std::chrono::seconds kDecoderBaseTime{120};
std::chrono::milliseconds s_decoder_limit_override{0};

// What the build on its thread shares with the caller, who may stop waiting and leave it there: the
// process may then end under it, so it is never freed while the thread runs.
struct BuildJob {
  std::atomic<bool> done{false};
  // The moment the folder last answered (steady clock, in milliseconds): a call on it returned, or
  // the decoder's output grew.
  std::atomic<long long> answered_ms{0};
  // The finished image is being read back for its checksum: seconds for a CD image on a healthy
  // disk, with nothing written, which is no silence of the folder.
  std::atomic<bool> reading_back{false};
  bool ok = false;
  std::string error;
  fs::path out;
};

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void heard_from_folder(BuildJob *job) {
  if (job) job->answered_ms = steady_ms();
}

std::chrono::milliseconds decoder_time_limit(std::int64_t output_size) {
  if (s_decoder_limit_override.count() > 0) return s_decoder_limit_override;
  return kDecoderBaseTime + std::chrono::seconds(static_cast<std::uint64_t>(output_size) >> 20);
}

// Runs the decoder from an argument vector, never through a shell. The child may not write a
// file larger than the declared output, so a damaged or hostile patch cannot fill the disk, nor
// run longer than its time limit. It stays in the program's process group, so that an interrupt
// at the terminal stops it together with the program, and dies with the program. A stop signal
// ends it at once: building a CD image takes seconds, and the stop has a grace period to keep.
bool run_decoder(const fs::path &decoder, const std::vector<std::string> &args, const fs::path &output,
                 std::int64_t output_size, BuildJob *job, std::string *error) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string program = decoder.string();
  std::fflush(stdout);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return fail(error, "cannot start trusted xdelta3 decoder");
  if (pid == 0) {
    // A program killed outright (kill -9) leaves no one to stop the decoder: the kernel ends it
    // with its parent. The parent may already be gone before the request is made.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(output_size);
    set_signal_handler(SIGXFSZ, SIG_DFL, 0);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + decoder_time_limit(output_size);
  int status = 0;
  std::uintmax_t written = 0;
  for (;;) {
    std::error_code ec;
    const std::uintmax_t now_written = fs::file_size(output, ec);
    if (!ec && now_written != written) {
      written = now_written;
      heard_from_folder(job);
    }
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) return fail(error, "trusted xdelta3 decoder failed");
    const bool stopped = psx_soft_exit_signal_pending();
    if (stopped || std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(error, stopped ? kStoppedWhileBuilding
                                 : "trusted xdelta3 decoder failed: no result within the time limit");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A stop signal sent to the whole process group (Ctrl+C, a service manager) ends the decoder too.
  if (psx_soft_exit_signal_pending()) return fail(error, kStoppedWhileBuilding);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(error, "trusted xdelta3 decoder failed");
  return true;
}

bool regular_file_size(const fs::path &p, std::uintmax_t &size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(p, ec)) || ec) return false;
  size = fs::file_size(p, ec);
  return !ec;
}

// The part of the build that writes into the cache folder, run on a thread of its own.
bool write_derived_disc(const fs::path &cache_dir, const fs::path &cache, const fs::path &decoder,
                        const fs::path &source, const ModResolution::DerivedDisc &d, BuildJob *job,
                        std::string *error);

}  // namespace

bool build_derived_disc(RuntimeMods &m, const ModResolution &plan, const DiscOpening &disc, fs::path &out,
                        std::string *error) {
  const ModResolution::DerivedDisc &d = plan.derived_discs.front();
  std::string digest;
  // Hashing stops early when a stop signal comes: that is no fault of the file.
  if (!sha256_file(d.patch, digest, nullptr) || digest != d.patch_sha256)
    return fail(error, psx_soft_exit_signal_pending() ? kStoppedWhileBuilding
                                                      : d.package + ": derived-disc patch checksum failed");
  const fs::path cache_dir = m.manager.root / "cache";
  const fs::path cache = cache_dir / (plan.fingerprint + ".bin");
  std::uintmax_t size = 0;
  // A cached image is reused only when it still is the image the package declares.
  if (regular_file_size(cache, size) && size == static_cast<std::uintmax_t>(d.output_size) &&
      sha256_file(cache, digest, nullptr) && digest == d.output_sha256) {
    out = cache;
    return true;
  }
  if (psx_soft_exit_signal_pending()) return fail(error, kStoppedWhileBuilding);
  std::error_code ec;
  const char *env = std::getenv("VANTREL_XDELTA3");
  const fs::path decoder = env && *env ? fs::path(env) : m.manager.root.parent_path() / "xdelta3";
  if (!fs::is_regular_file(fs::status(decoder, ec)))
    return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
  const fs::path source = disc_data_file(disc, error);
  if (source.empty()) return false;
  std::uintmax_t source_size = 0;
  if (!regular_file_size(source, source_size)) source_size = 0;
  const std::uint64_t allowed = std::min<std::uint64_t>(kLargestCdImage, source_size * kMaxGrowthOverSource);
  if (static_cast<std::uint64_t>(d.output_size) > allowed)
    return fail(error, d.package + ": derived disc output size is larger than allowed (" +
                           std::to_string(d.output_size) + " bytes declared, at most " + std::to_string(allowed) +
                           ")");
  // The folder may crawl or hang: the build runs on its own thread while this one keeps answering
  // a stop and tells the player when the folder has gone quiet.
  auto job = std::make_shared<BuildJob>();
  job->answered_ms = steady_ms();
  // The thread is not one of the stop's jobs: a build left hanging must not change how the run
  // ends (its status, its destructors), and it touches nothing but what it owns here.
  auto work = [job, cache_dir, cache, decoder, source, d] {
    std::string why;
    job->ok = write_derived_disc(cache_dir, cache, decoder, source, d, job.get(), &why);
    job->error = why;
    job->out = cache;
    job->done = true;
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error &) {
    work();  // no thread to be had: built here, unbounded, rather than not at all
  }
  long long told_s = 0, stop_seen_ms = 0;
  while (!job->done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long now = steady_ms();
    if (psx_soft_exit_signal_pending()) {
      // The build ends itself at a stop (its decoder killed, its temporary file removed) as soon
      // as the folder lets it; one that does not is left to its thread, the temporary file to the
      // next start's sweep, so that the stop keeps its deadline.
      if (stop_seen_ms == 0) stop_seen_ms = now;
      if (now - stop_seen_ms >= kStopWaitMs || psx_stop_deadline_left_ms() == 0) {
        std::fprintf(stderr, "vantrel: the derived disc was not built: its folder did not answer\n");
        return fail(error, kStoppedWhileBuilding);
      }
      continue;
    }
    if (job->reading_back) job->answered_ms = now;
    const long long quiet_s = (now - job->answered_ms.load()) / 1000;
    if (quiet_s >= 1 && (told_s == 0 || quiet_s >= told_s + kQuietRepeatSeconds)) {
      told_s = quiet_s;
      std::fprintf(stderr, "vantrel: building the derived disc: the folder has not answered for %lld s\n", quiet_s);
    } else if (quiet_s == 0) {
      told_s = 0;
    }
  }
  if (!job->ok) return fail(error, job->error);
  out = job->out;
  return true;
}

namespace {

bool write_derived_disc(const fs::path &cache_dir, const fs::path &cache, const fs::path &decoder,
                        const fs::path &source, const ModResolution::DerivedDisc &d, BuildJob *job,
                        std::string *error) {
  std::error_code ec;
  std::uintmax_t size = 0;
  std::string digest;
  const bool made_cache_dir = !fs::exists(fs::symlink_status(cache_dir, ec));
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
  heard_from_folder(job);
  // The decoder fills a temporary file beside the cached image; only a checked image is renamed
  // into place.
  PsxAtomicFile staged;
  std::string why;
  if (!psx_atomic_begin(cache.c_str(), &staged, &why)) {
    if (made_cache_dir) fs::remove(cache_dir, ec);  // only while empty
    return fail(error, "cannot create derived-disc cache: " + why);
  }
  // The image's room is claimed before the decoder runs: a folder without it says so with the
  // system's reason, where the decoder would only fail with its own words on standard error. The
  // decoder writes the file anew; a file system that cannot claim room ahead is left to it.
  heard_from_folder(job);
  int room = ::posix_fallocate(staged.fd, 0, static_cast<off_t>(d.output_size));
  if (room == EOPNOTSUPP || room == EINVAL) room = 0;
  if (room == 0 && ::ftruncate(staged.fd, 0) != 0) room = errno;
  if (room != 0) {
    psx_atomic_discard(&staged);
    if (made_cache_dir) fs::remove(cache_dir, ec);  // only while empty
    return fail(error, "cannot build the derived disc in " + cache_dir.string() + ": " + std::strerror(room));
  }
  ::close(staged.fd);
  staged.fd = -1;
  heard_from_folder(job);
  const fs::path tmp = staged.temp_path;
  std::printf("vantrel: building derived disc for %s...\n", d.package.c_str());
  // A failed build takes back everything it made: the temporary image and a cache folder that
  // did not exist before.
  auto discard = [&](const std::string &message) {
    psx_atomic_discard(&staged);
    std::error_code ignored;
    if (made_cache_dir) fs::remove(cache_dir, ignored);  // only while empty
    return fail(error, message);
  };
  std::string message;
  if (!run_decoder(decoder, {decoder.string(), "-f", "-n", "-d", "-s", source.string(), d.patch.string(), tmp.string()},
                   tmp, d.output_size, job, &message))
    return discard(message);
  if (!regular_file_size(tmp, size) || size != static_cast<std::uintmax_t>(d.output_size))
    return discard(d.package + ": derived disc has the wrong output size");
  heard_from_folder(job);
  job->reading_back = true;
  const bool checked = sha256_file(tmp, digest, nullptr);
  job->reading_back = false;
  heard_from_folder(job);
  if (!checked || digest != d.output_sha256)
    return discard(psx_soft_exit_signal_pending() ? kStoppedWhileBuilding
                                                  : d.package + ": derived disc checksum failed");
  heard_from_folder(job);
  if (!psx_atomic_commit(&staged, &why)) return fail(error, "cannot publish derived-disc cache: " + why);
  std::printf("vantrel: cached derived disc %s\n", psx_shown_text(cache.string()).c_str());
  return true;
}

}  // namespace

void prune_derived_disc_cache(const RuntimeMods &m, const fs::path &keep) {
  std::error_code ec;
  fs::directory_iterator it(m.manager.root / "cache", ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (const fs::directory_entry &e : it) {
    const fs::path &p = e.path();
    if (p.extension() != ".bin" || !valid_sha256(p.stem().string()) || p == keep) continue;
    if (e.is_regular_file(ec)) stale.push_back(p);
  }
  for (const fs::path &p : stale) fs::remove(p, ec);
}

void derived_disc_set_decoder_time_limit(std::chrono::milliseconds limit) { s_decoder_limit_override = limit; }

}  // namespace VantrelV4
