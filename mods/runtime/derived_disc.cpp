// A derived disc: the user's disc image run through a package's VCDIFF patch by the external
// xdelta3 decoder, verified, and cached under the plan's fingerprint.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/fatal.h"
#include "core/shown_text.h"
#include "core/long_work.h"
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

// The largest image a CD holds (90-minute media at 2,352 bytes a sector, rounded up), and how
// much larger than its source a derived image may be: a translation or restoration patch grows a
// disc a little, never many times over.
constexpr std::uint64_t kLargestCdImage = 900ull << 20;
constexpr std::uint64_t kMaxGrowthOverSource = 2;

// Time given to the decoder: a fixed allowance plus one second per MiB to write, far beyond what
// xdelta3 needs for a real disc, so only a stuck or hostile decoder reaches it.
constexpr std::chrono::seconds kDecoderBaseTime{120};
std::chrono::milliseconds s_decoder_limit_override{0};

}  // namespace

// What the build on its job shares with the caller, who may stop waiting and leave it there: the
// process may then end under it, so it is never freed while the job runs.
struct DerivedDiscBuild {
  // Its step and bytes done, the moment its folder last answered (a call on it returned, the
  // decoder's output grew, or the decoder was seen reading, writing or running), and its Cancel.
  PsxLongWork work;
  // Inputs, fixed before the job starts.
  fs::path patch, cache_dir, cache, decoder, source;
  std::string package, patch_sha256, output_sha256;
  std::int64_t output_size = 0;
  // The decoder while it runs; 0 before it starts and once it has been reaped, so that a Cancel
  // never signals a process id the system has handed to another program.
  std::mutex decoder_lock;
  pid_t decoder_pid = 0;
  // Written by the job before it ends; read only once it has.
  bool ok = false;
  std::string error;
  fs::path out;
};

const char *const kDerivedDiscCancelled = "the derived disc was not built: cancelled";
const char *const kDerivedDiscStopped = "stopped by a signal while building the derived disc";

namespace {

void heard_from_folder(DerivedDiscBuild *b) { psx_long_work_answered(&b->work); }

bool cancelled(const DerivedDiscBuild *b) { return psx_long_work_cancelled(b->work); }

bool ended_early(const DerivedDiscBuild *b) { return psx_soft_exit_signal_pending() || cancelled(b); }

const char *why_ended_early(const DerivedDiscBuild *b) {
  return cancelled(b) && !psx_soft_exit_signal_pending() ? kDerivedDiscCancelled : kDerivedDiscStopped;
}

std::chrono::milliseconds decoder_time_limit(std::int64_t output_size) {
  if (s_decoder_limit_override.count() > 0) return s_decoder_limit_override;
  return kDecoderBaseTime + std::chrono::seconds(static_cast<std::uint64_t>(output_size) >> 20);
}

// The decoder and the programs it started, each listed before those it started in turn: a decoder
// may be a wrapper that leaves the work to a program of its own. Read from the system's process
// tables, never from the player's folders.
constexpr std::size_t kMaxDecoderProcesses = 64;

std::vector<pid_t> decoder_processes(pid_t pid) {
  std::vector<pid_t> all{pid};
  for (std::size_t i = 0; i < all.size() && all.size() < kMaxDecoderProcesses; ++i) {
    std::error_code ec;
    for (fs::directory_iterator t("/proc/" + std::to_string(all[i]) + "/task", ec), end; !ec && t != end;
         t.increment(ec)) {
      std::FILE *f = std::fopen((t->path() / "children").c_str(), "r");
      if (!f) continue;
      for (int child = 0; std::fscanf(f, "%d", &child) == 1 && all.size() < kMaxDecoderProcesses;)
        all.push_back(static_cast<pid_t>(child));
      std::fclose(f);
    }
  }
  return all;
}

// What the system says of the decoder's programs without a call on the player's folder: the bytes
// they have read and written through their calls, whether one is running, and how far their writes
// into the image have come (the position of each descriptor they hold on it, moved by every write
// as it answers). Any of these moving means the decoder is at work (reading the source, computing
// between two windows of output, filling an image it sized first), which a busy machine or a
// crawling folder may stretch past a second with the image's size unchanged: that is no silence.
struct DecoderActivity {
  std::uint64_t io = 0;
  bool running = false;
  bool writing = false;  // a descriptor on the image is open
  std::uint64_t written = 0;
};

void add_process_activity(pid_t pid, const std::string &image, DecoderActivity &a) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (std::FILE *f = std::fopen((proc + "/io").c_str(), "r")) {
    char key[32];
    unsigned long long value = 0;
    while (std::fscanf(f, "%31s %llu", key, &value) == 2)
      if (std::strcmp(key, "rchar:") == 0 || std::strcmp(key, "wchar:") == 0) a.io += value;
    std::fclose(f);
  }
  if (std::FILE *f = std::fopen((proc + "/stat").c_str(), "r")) {
    char line[512] = {0};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // The state follows the command's closing parenthesis, which may itself hold one.
    if (const char *close = std::strrchr(line, ')'); close && close[1] == ' ') a.running |= close[2] == 'R';
  }
  std::error_code ec;
  for (fs::directory_iterator d(proc + "/fd", ec), end; !ec && d != end; d.increment(ec)) {
    std::error_code link_ec;
    if (image.empty() || fs::read_symlink(d->path(), link_ec).string() != image || link_ec) continue;
    std::FILE *f = std::fopen((proc + "/fdinfo/" + d->path().filename().string()).c_str(), "r");
    if (!f) continue;
    unsigned long long pos = 0;
    if (std::fscanf(f, "pos: %llu", &pos) == 1) {
      a.writing = true;
      a.written = std::max<std::uint64_t>(a.written, pos);
    }
    std::fclose(f);
  }
}

// image: the image's name as the system gives it for a descriptor open on it.
DecoderActivity decoder_activity(pid_t pid, const std::string &image) {
  DecoderActivity a;
  for (const pid_t p : decoder_processes(pid)) add_process_activity(p, image, a);
  return a;
}

// The decoder has ended (reaped here) or not; a failure to look is taken as ended.
bool decoder_ended(DerivedDiscBuild *b, pid_t pid, int *status) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
  } else if (info.si_pid == 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(b->decoder_lock);
    b->decoder_pid = 0;
  }
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// The decoder and the programs it started; those first, as the decoder, a child of this process,
// keeps its id until it is reaped here, while theirs are looked up just before.
void kill_decoder(DerivedDiscBuild *b) {
  std::lock_guard<std::mutex> lock(b->decoder_lock);
  if (b->decoder_pid <= 0) return;
  const std::vector<pid_t> all = decoder_processes(b->decoder_pid);
  for (std::size_t i = all.size(); i-- > 1;) kill(all[i], SIGKILL);
  kill(b->decoder_pid, SIGKILL);
}

// Runs the decoder from an argument vector, never through a shell. The child may not write a
// file larger than the declared output, so a damaged or hostile patch cannot fill the disk, nor
// run longer than its time limit. It stays in the program's process group, so that an interrupt
// at the terminal stops it together with the program, and dies with the program. A stop signal
// or a Cancel ends it at once: building a CD image takes seconds, and the stop has a grace period
// to keep.
bool run_decoder(const std::vector<std::string> &args, const fs::path &output, const std::string &image,
                 DerivedDiscBuild *b, std::string *error) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string program = b->decoder.string();
  const std::int64_t output_size = b->output_size;
  std::fflush(stdout);
  const pid_t parent = getpid();
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(b->decoder_lock);
    if (cancelled(b)) return fail(error, why_ended_early(b));
    pid = fork();
    if (pid < 0) return fail(error, "cannot start trusted xdelta3 decoder");
    if (pid == 0) {
      // A program killed outright (kill -9) leaves no one to stop the decoder: the kernel ends it
      // with the thread that started it. The parent may already be gone before the request is made.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(output_size);
      set_signal_handler(SIGXFSZ, SIG_DFL, 0);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    b->decoder_pid = pid;
  }
  const auto deadline = std::chrono::steady_clock::now() + decoder_time_limit(output_size);
  int status = 0;
  std::uint64_t written = 0, seen_io = 0;
  for (;;) {
    psx_long_work_looked(&b->work);
    const DecoderActivity activity = decoder_activity(pid, image);
    if (activity.running || activity.io != seen_io) {
      seen_io = activity.io;
      heard_from_folder(b);
    }
    // The bytes written so far as the writes answer; the image's size only once no descriptor on it
    // is open (a decoder that sizes its image first has written nothing yet).
    std::uint64_t now_written = activity.written;
    if (!activity.writing) {
      std::error_code ec;
      now_written = fs::file_size(output, ec);
      if (ec) now_written = written;
    }
    if (now_written != written) {
      written = now_written;
      psx_long_work_count(&b->work, std::min<std::uint64_t>(written, static_cast<std::uint64_t>(output_size)));
    }
    if (decoder_ended(b, pid, &status)) break;
    const bool early = ended_early(b);
    if (early || std::chrono::steady_clock::now() >= deadline) {
      kill_decoder(b);
      while (!decoder_ended(b, pid, &status)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return fail(error, early ? why_ended_early(b) : "trusted xdelta3 decoder failed: no result within the time limit");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A stop signal sent to the whole process group (Ctrl+C, a service manager) ends the decoder too.
  if (ended_early(b)) return fail(error, why_ended_early(b));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(error, "trusted xdelta3 decoder failed");
  return true;
}

bool regular_file_size(const fs::path &p, std::uintmax_t &size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(p, ec)) || ec) return false;
  size = fs::file_size(p, ec);
  return !ec;
}

// The checksum of a file the build reads whole, counted as the step's progress and ended by a
// Cancel or a stop. Reading is no silence of the folder: a healthy disk takes seconds for a CD
// image with nothing written.
bool checked_sha256(DerivedDiscBuild *b, const fs::path &file, std::uint64_t size, std::string &digest) {
  psx_long_work_step(&b->work, b->work.step, size);
  return sha256_file(file, digest, nullptr, [b](std::uint64_t read) {
    psx_long_work_count(&b->work, read);
    return !ended_early(b);
  });
}

// Every derived image in the cache but keep: an image is only ever needed by the plan it was
// built for, and each is as large as a whole disc.
void prune_cache_folder(const fs::path &cache_dir, const fs::path &keep) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (const fs::directory_entry &e : it) {
    const fs::path &p = e.path();
    if (p.extension() != ".bin" || !valid_sha256(p.stem().string()) || p == keep) continue;
    if (e.is_regular_file(ec)) stale.push_back(p);
  }
  for (const fs::path &p : stale) fs::remove(p, ec);
}

// The cache's last prune begun by a commit that mounts no derived image. It runs on a job of its
// own, as the folder may not answer; each prune waits for the one before it, and a build waits
// for the last before it looks at the cache, so that no prune removes an image built after it.
std::mutex s_prune_lock;
std::shared_ptr<PsxStopJob> s_prune;

std::shared_ptr<PsxStopJob> last_prune() {
  std::lock_guard<std::mutex> lock(s_prune_lock);
  return s_prune;
}

// How often a build waiting for the prune looks whether it was cancelled.
constexpr long kPruneLookMs = 20;

// False when the build was cancelled or stopped while the prune still ran.
bool wait_for_prune(DerivedDiscBuild *b) {
  const std::shared_ptr<PsxStopJob> prune = last_prune();
  if (!prune) return true;
  while (!psx_stop_job_wait_ms(prune, kPruneLookMs))
    if (ended_early(b)) return false;
  return true;
}

// The part of the build that writes into the cache folder.
bool write_derived_disc(DerivedDiscBuild *b, std::string *error);

// The whole build, on its job: every call on the player's folders is made here.
bool run_build(DerivedDiscBuild *b, std::string *error) {
  psx_long_work_step(&b->work, static_cast<int>(DerivedDiscStep::checking), 0);
  std::string digest;
  std::uintmax_t size = 0;
  const bool patch_read = regular_file_size(b->patch, size);
  // Hashing stops early when a stop signal or a Cancel comes: that is no fault of the file.
  if (!patch_read || !checked_sha256(b, b->patch, size, digest) || digest != b->patch_sha256)
    return fail(error, ended_early(b) ? why_ended_early(b) : b->package + ": derived-disc patch checksum failed");
  // A cached image is reused only when it still is the image the package declares: it is checked
  // as a built one is, and the player reads so.
  // Silence while a prune holds the cache is the cache folder's: it is not heard from meanwhile.
  if (!wait_for_prune(b)) return fail(error, why_ended_early(b));
  heard_from_folder(b);
  const bool cached = regular_file_size(b->cache, size) && size == static_cast<std::uintmax_t>(b->output_size);
  if (cached) b->work.step = static_cast<int>(DerivedDiscStep::verifying);
  if (cached && checked_sha256(b, b->cache, size, digest) && digest == b->output_sha256) {
    b->out = b->cache;
    prune_cache_folder(b->cache_dir, b->cache);
    return true;
  }
  if (ended_early(b)) return fail(error, why_ended_early(b));
  std::error_code ec;
  heard_from_folder(b);
  if (!fs::is_regular_file(fs::status(b->decoder, ec)))
    return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + b->decoder.string());
  std::uintmax_t source_size = 0;
  if (!regular_file_size(b->source, source_size)) source_size = 0;
  heard_from_folder(b);
  const std::uint64_t allowed = std::min<std::uint64_t>(kLargestCdImage, source_size * kMaxGrowthOverSource);
  if (static_cast<std::uint64_t>(b->output_size) > allowed)
    return fail(error, b->package + ": derived disc output size is larger than allowed (" +
                           std::to_string(b->output_size) + " bytes declared, at most " + std::to_string(allowed) +
                           ")");
  if (!write_derived_disc(b, error)) return false;
  b->out = b->cache;
  prune_cache_folder(b->cache_dir, b->cache);
  return true;
}

bool write_derived_disc(DerivedDiscBuild *b, std::string *error) {
  std::error_code ec;
  std::uintmax_t size = 0;
  std::string digest;
  const fs::path &cache_dir = b->cache_dir, &cache = b->cache;
  psx_long_work_step(&b->work, static_cast<int>(DerivedDiscStep::decoding), static_cast<std::uint64_t>(b->output_size));
  const bool made_cache_dir = !fs::exists(fs::symlink_status(cache_dir, ec));
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
  heard_from_folder(b);
  // The decoder fills a temporary file beside the cached image; only a checked image is renamed
  // into place.
  PsxAtomicFile staged;
  std::string why;
  if (!psx_atomic_begin_named(cache.c_str(), &staged, &why)) {
    if (made_cache_dir) fs::remove(cache_dir, ec);  // only while empty
    return fail(error, "cannot create derived-disc cache: " + why);
  }
  // The image's room is claimed before the decoder runs: a folder without it says so with the
  // system's reason, where the decoder would only fail with its own words on standard error. The
  // decoder writes the file anew; a file system that cannot claim room ahead is left to it.
  heard_from_folder(b);
  int room = ::posix_fallocate(staged.fd, 0, static_cast<off_t>(b->output_size));
  if (room == EOPNOTSUPP || room == EINVAL) room = 0;
  if (room == 0 && ::ftruncate(staged.fd, 0) != 0) room = errno;
  if (room != 0) {
    psx_atomic_discard(&staged);
    if (made_cache_dir) fs::remove(cache_dir, ec);  // only while empty
    return fail(error, "cannot build the derived disc in " + cache_dir.string() + ": " + std::strerror(room));
  }
  // The name the system gives the image, by which a descriptor the decoder holds on it is known.
  std::error_code link_ec;
  const std::string image = fs::read_symlink("/proc/self/fd/" + std::to_string(staged.fd), link_ec).string();
  ::close(staged.fd);
  staged.fd = -1;
  heard_from_folder(b);
  const fs::path tmp = staged.temp_path;
  std::printf("vantrel: building derived disc for %s...\n", b->package.c_str());
  // A failed or cancelled build takes back everything it made: the temporary image and a cache
  // folder that did not exist before.
  auto discard = [&](const std::string &message) {
    psx_atomic_discard(&staged);
    std::error_code ignored;
    if (made_cache_dir) fs::remove(cache_dir, ignored);  // only while empty
    return fail(error, message);
  };
  std::string message;
  const std::string decoder = b->decoder.string();
  if (!run_decoder({decoder, "-f", "-n", "-d", "-s", b->source.string(), b->patch.string(), tmp.string()}, tmp,
                   image, b, &message))
    return discard(message);
  if (!regular_file_size(tmp, size) || size != static_cast<std::uintmax_t>(b->output_size))
    return discard(b->package + ": derived disc has the wrong output size");
  b->work.step = static_cast<int>(DerivedDiscStep::verifying);
  const bool checked = checked_sha256(b, tmp, size, digest);
  heard_from_folder(b);
  if (!checked || digest != b->output_sha256)
    return discard(ended_early(b) ? why_ended_early(b) : b->package + ": derived disc checksum failed");
  if (ended_early(b)) return discard(why_ended_early(b));
  b->work.step = static_cast<int>(DerivedDiscStep::publishing);
  if (!psx_atomic_commit(&staged, &why)) return fail(error, "cannot publish derived-disc cache: " + why);
  heard_from_folder(b);
  std::printf("vantrel: cached derived disc %s\n", psx_shown_text(cache.string()).c_str());
  return true;
}

}  // namespace

std::shared_ptr<DerivedDiscBuild> derived_disc_build_start(const RuntimeMods &m, const ModResolution &plan,
                                                            const DiscOpening &disc) {
  const ModResolution::DerivedDisc &d = plan.derived_discs.front();
  auto b = std::make_shared<DerivedDiscBuild>();
  b->patch = d.patch;
  b->package = d.package;
  b->patch_sha256 = d.patch_sha256;
  b->output_sha256 = d.output_sha256;
  b->output_size = d.output_size;
  b->cache_dir = m.manager.root / "cache";
  b->cache = b->cache_dir / (plan.fingerprint + ".bin");
  const char *env = std::getenv("VANTREL_XDELTA3");
  b->decoder = env && *env ? fs::path(env) : m.manager.root.parent_path() / "xdelta3";
  std::string why;
  b->source = disc_data_file(disc, &why);
  if (b->source.empty()) {
    // Nothing to build from: the job ends at once with the disc's own reason.
    psx_long_work_start(&b->work, [b, why] {
      b->error = why;
      b->ok = false;
    });
    return b;
  }
  // On the stop's job type: a build left running when the program ends (its folder hung) keeps
  // the process from running its statics' destructors under it.
  psx_long_work_start(&b->work, [b] {
    std::string error;
    b->ok = run_build(b.get(), &error);
    b->error = error;
  });
  return b;
}

bool derived_disc_build_poll(const std::shared_ptr<DerivedDiscBuild> &b, DerivedDiscProgress *progress) {
  if (!b) return true;
  return psx_long_work_poll<DerivedDiscStep>(b->work, progress);
}

void derived_disc_build_cancel(const std::shared_ptr<DerivedDiscBuild> &b) {
  if (!b) return;
  psx_long_work_cancel(&b->work);
  kill_decoder(b.get());
}

bool derived_disc_build_wait_ms(const std::shared_ptr<DerivedDiscBuild> &b, long ms) {
  return !b || psx_long_work_wait_ms(b->work, ms);
}

bool derived_disc_build_result(const std::shared_ptr<DerivedDiscBuild> &b, fs::path &out, std::string *error) {
  if (!b || !psx_long_work_ended(b->work)) return fail(error, kDerivedDiscStopped);
  if (!b->ok) return fail(error, b->error);
  out = b->out;
  return true;
}

bool build_derived_disc(RuntimeMods &m, const ModResolution &plan, const DiscOpening &disc, fs::path &out,
                        std::string *error) {
  // The folder may crawl or hang: the build runs on its job while this thread keeps answering a
  // stop and tells the player when the folder has gone quiet.
  const std::shared_ptr<DerivedDiscBuild> b = derived_disc_build_start(m, plan, disc);
  long long told_s = 0;
  bool stopped = false;
  DerivedDiscProgress p;
  while (!derived_disc_build_poll(b, &p)) {
    if (psx_soft_exit_signal_pending()) {
      // The build ends itself at a stop (its decoder killed, its temporary file removed) as soon
      // as the folder lets it; one that does not is left to its job, the temporary file to the
      // next start's sweep, so that the stop keeps its deadline.
      stopped = true;
      derived_disc_build_cancel(b);
      if (derived_disc_build_wait_ms(b, psx_long_work_end_wait_ms())) continue;
      std::fprintf(stderr, "vantrel: the derived disc was not built: its folder did not answer\n");
      return fail(error, kDerivedDiscStopped);
    }
    psx_long_work_quiet_line("building the derived disc", p.quiet_ms, &told_s);
    derived_disc_build_wait_ms(b, 20);
  }
  const bool built = derived_disc_build_result(b, out, error);
  // A build ended by the stop says so, whichever of its steps the cancel reached first.
  if (!built && stopped && error) *error = kDerivedDiscStopped;
  return built;
}

void prune_derived_disc_cache(const RuntimeMods &m, const fs::path &keep) {
  std::lock_guard<std::mutex> lock(s_prune_lock);
  s_prune = psx_stop_job_start([before = s_prune, dir = m.manager.root / "cache", keep] {
    if (before)
      while (!psx_stop_job_wait_ms(before, kPruneLookMs)) {
      }
    prune_cache_folder(dir, keep);
  });
}

bool derived_disc_prune_wait_ms(long ms) {
  const std::shared_ptr<PsxStopJob> prune = last_prune();
  return !prune || psx_stop_job_wait_ms(prune, ms);
}

void derived_disc_set_decoder_time_limit(std::chrono::milliseconds limit) { s_decoder_limit_override = limit; }

}  // namespace VantrelV4
