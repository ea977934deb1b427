// Play's reads of the disc and the BIOS, made on a thread of their own.
#include "launcher/model/launcher_play.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/shown_text.h"
#include "core/write_worker.h"
#include "disc/disc_opening.h"
#include "launcher/model/launcher_model.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PlayFile {
  std::string what, path;  // "the disc game.cue", its path
  bool disc = false;       // its cue sheet and track files are read too
};

struct PlayReads {
  std::vector<PlayFile> files;
  std::string key;
  std::atomic<size_t> at{0};  // the file being read
  std::atomic<bool> done{false};
  Clock::time_point started = Clock::now();
};

// Left to its thread when the window closes under a read the folder holds: shared with it.
std::shared_ptr<PlayReads> s_reads;
std::string s_answered_key;
std::string s_said, s_covered;
int s_seconds_said = 0;

// The first byte of a regular file: the folder has answered for it.
void touch(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// What a read finds is judged by the start, as before: here it only has to end. A disc is opened
// as the start opens it (its cue sheet read, its track files looked up), then each track touched.
void read_each(const std::shared_ptr<PlayReads> &r) {
  for (size_t i = 0; i < r->files.size(); ++i) {
    r->at.store(i);
    const PlayFile &f = r->files[i];
    touch(f.path);
    if (!f.disc) continue;
    const VantrelV4::DiscOpening opened = VantrelV4::open_disc(f.path);
    for (const VantrelV4::CueFileRef &track : opened.sheet.files) touch(track.resolved.string());
  }
  r->done.store(true);
}

std::string base_name(const std::string &path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::vector<PlayFile> files_of(const LauncherModel *m) {
  std::vector<PlayFile> files;
  const char *disc = launcher_model_effective_rom_path(m);
  if (disc && disc[0]) {
    std::string noun = m->profile && m->profile->media_noun ? m->profile->media_noun : "disc";
    for (char &c : noun) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    files.push_back({"the " + noun + " " + psx_shown_text(base_name(disc)), disc, true});
  }
  if (m->offers_bios_panel && m->settings.bios_path[0])
    files.push_back({"the BIOS " + psx_shown_text(base_name(m->settings.bios_path)), m->settings.bios_path, false});
  return files;
}

std::string key_of(const std::vector<PlayFile> &files) {
  std::string key;
  for (const PlayFile &f : files) key += f.path + '\n';
  return key;
}

void take_down(LauncherModel *m) {
  if (!s_said.empty() && s_said == m->notice) launcher_model_set_notice(m, s_covered.c_str());
  s_said.clear();
  s_covered.clear();
  s_seconds_said = 0;
}

}  // namespace

bool launcher_play_files_answered(LauncherModel *m) {
  // Without the worker's threads (tools, tests without frames) nothing is read ahead: the start
  // reads the files itself, as the writes are made in place.
  if (!m || !psx_write_worker_off_thread()) return true;
  const auto files = files_of(m);
  const std::string key = key_of(files);
  if (files.empty() || (!s_answered_key.empty() && s_answered_key == key)) {
    s_answered_key.clear();
    return true;
  }
  if (s_reads) return false;
  auto r = std::make_shared<PlayReads>();
  r->files = files;
  r->key = key;
  try {
    std::thread(read_each, r).detach();
  } catch (const std::system_error &) {
    return true;  // no thread to be had: the start reads them itself, as it always has
  }
  s_reads = r;
  return false;
}

bool launcher_play_poll(LauncherModel *m) {
  if (!m || !s_reads) return false;
  if (s_reads->done.load()) {
    s_answered_key = s_reads->key;
    s_reads.reset();
    take_down(m);
    return true;
  }
  const int seconds =
      int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s_reads->started).count());
  if (seconds < 1 || seconds == s_seconds_said) return false;
  // A notice said over the wait's words (a write's failure) stays.
  if (!s_said.empty() && s_said != m->notice) return false;
  if (s_said.empty()) s_covered = m->notice;
  s_seconds_said = seconds;
  const size_t at = s_reads->at.load();
  const std::string what = at < s_reads->files.size() ? s_reads->files[at].what : "its files";
  s_said = "Play waits for " + what + ": the folder has not answered for " + std::to_string(seconds) + " s";
  std::fprintf(stderr, "vantrel: %s\n", s_said.c_str());
  launcher_model_set_notice(m, s_said.c_str());
  return false;
}

bool launcher_play_waits(const LauncherModel *) { return s_reads != nullptr; }

void launcher_play_forget() {
  s_reads.reset();
  s_answered_key.clear();
  s_said.clear();
  s_covered.clear();
  s_seconds_said = 0;
}
