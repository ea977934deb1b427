// Play's reads of the disc and the BIOS, made on the launcher's read road.
#include "launcher/model/launcher_play.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "core/write_worker.h"
#include "disc/disc_opening.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"

namespace {

struct PlayFile {
  std::string what, path;  // "the disc game.cue", its path
  bool disc = false;       // its cue sheet and track files are read too
};

// The kind of Play's read on the launcher's read road.
constexpr char kPlayRead[] = "play";
// The files whose read ended last, and whether Play has yet to be told so.
std::string s_answered_key;
bool s_answered = false;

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
void read_each(const std::vector<PlayFile> &files, LauncherReadNow *now) {
  for (const PlayFile &f : files) {
    now->set(f.what);
    touch(f.path);
    if (!f.disc) continue;
    const VantrelV4::DiscOpening opened = VantrelV4::open_disc(f.path);
    for (const VantrelV4::CueFileRef &track : opened.sheet.files) touch(track.resolved.string());
  }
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

}  // namespace

bool launcher_play_files_answered(LauncherModel *m) {
  // Without the worker's threads (tools, tests without frames) nothing is read ahead: the start
  // reads the files itself, as the writes are made in place.
  if (!m || !psx_write_worker_off_thread()) return true;
  const auto files = files_of(m);
  const std::string key = key_of(files);
  if (files.empty() || (!s_answered_key.empty() && s_answered_key == key)) {
    s_answered_key.clear();
    s_answered = false;
    return true;
  }
  if (launcher_read_waits(kPlayRead)) return false;
  auto now = std::make_shared<LauncherReadNow>("Play waits for");
  launcher_read_later(
      m, kPlayRead, files.front().what, now, [files, now] { read_each(files, now.get()); },
      [key](LauncherModel *) {
        s_answered_key = key;
        s_answered = true;
      });
  return false;
}

bool launcher_play_poll(LauncherModel *m) {
  if (!m || !s_answered) return false;
  s_answered = false;
  return true;
}

bool launcher_play_waits(const LauncherModel *) { return launcher_read_waits(kPlayRead); }

void launcher_play_forget() {
  launcher_read_drop(kPlayRead);
  s_answered_key.clear();
  s_answered = false;
}
