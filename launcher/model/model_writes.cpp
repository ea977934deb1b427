// The launcher's writes through the write worker, and the notice line that says they wait.
#include "launcher/model/launcher_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "launcher/model/launcher_model.h"

namespace {

LauncherModel *s_model = nullptr;

struct Waiting {
  unsigned long id;
  std::string what;
};
// The writes not yet told, oldest first: the oldest says the wait for them all.
std::vector<Waiting> s_waiting;
// The notice this file set last, so that it takes down only its own words, never a failure's, and
// the notice those words covered, shown again once the wait is over.
std::string s_said, s_covered;
bool s_covered_play_refusal = false;

void take_down_waiting_notice() {
  if (s_model && !s_said.empty() && s_said == s_model->notice) {
    launcher_model_set_notice(s_model, s_covered.c_str());
    s_model->notice_says_play_refused = s_covered_play_refusal ? 1 : 0;
  }
  s_said.clear();
  s_covered.clear();
}

}  // namespace

void launcher_writes_attach(LauncherModel *m) { s_model = m; }

void launcher_writes_detach() {
  s_model = nullptr;
  s_said.clear();
  s_covered.clear();
}

LauncherModel *launcher_writes_model() { return s_model; }

bool launcher_writes_pending() { return !s_waiting.empty(); }

std::string launcher_writes_waiting_text(int seconds) {
  std::string names;
  for (const Waiting &w : s_waiting)
    if (names.find(w.what) == std::string::npos) names += (names.empty() ? "" : ", ") + w.what;
  return "Saving " + names + ": the folder has not answered for " + std::to_string(seconds) + " s";
}

void launcher_write_later(LauncherModel *m, const std::string &target, const std::string &what, PsxWriteBody body,
                          LauncherWriteEnded ended) {
  // The number is known only once posted; an end told in place (the worker off) finds no entry.
  auto id = std::make_shared<unsigned long>(0);
  auto told = std::make_shared<bool>(false);
  auto posting = std::make_shared<bool>(true);
  *id = psx_write_worker_post(
      target, what, std::move(body),
      [m, id, told, posting, ended](const PsxWriteOutcome &o) {
        *told = true;
        s_waiting.erase(std::remove_if(s_waiting.begin(), s_waiting.end(),
                                       [&](const Waiting &w) { return w.id == *id; }),
                        s_waiting.end());
        // The waiting words go once none is left to wait for; a later second says the rest.
        if (s_waiting.empty()) take_down_waiting_notice();
        if (ended) ended(*posting || (m && m == s_model) ? m : nullptr, o);
      },
      [id](int seconds) {
        if (s_waiting.empty() || s_waiting.front().id != *id || !s_model) return;
        // A failure said during the wait stays: the wait is said again only over its own words.
        if (!s_said.empty() && s_said != s_model->notice) return;
        if (s_said.empty()) {
          s_covered = s_model->notice;
          s_covered_play_refusal = s_model->notice_says_play_refused != 0;
        }
        s_said = launcher_writes_waiting_text(seconds);
        launcher_model_set_notice(s_model, s_said.c_str());
      });
  *posting = false;
  if (!*told) s_waiting.push_back({*id, what});
}

std::string launcher_write_cause(const PsxWriteOutcome &o) {
  if (o.err) return std::strerror(o.err);
  return o.error.empty() ? std::strerror(EIO) : o.error;
}
