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
// The notice this file set last, so that it replaces only its own words, never a failure's, and
// every file the wait named.
std::string s_said, s_named;

// The last write waited for has ended well: its words give way to the result.
void say_waited_result(bool ok) {
  if (s_model && !s_said.empty() && s_said == s_model->notice && ok)
    launcher_model_set_notice(s_model, ("Saved " + s_named + ".").c_str());
  s_said.clear();
  s_named.clear();
}

std::string waiting_names() {
  std::string names;
  for (const Waiting &w : s_waiting)
    if (names.find(w.what) == std::string::npos) names += (names.empty() ? "" : ", ") + w.what;
  return names;
}

}  // namespace

void launcher_writes_attach(LauncherModel *m) { s_model = m; }

void launcher_writes_detach() {
  s_model = nullptr;
  s_said.clear();
  s_named.clear();
}

LauncherModel *launcher_writes_model() { return s_model; }

bool launcher_writes_pending() { return !s_waiting.empty(); }

std::string launcher_writes_waiting_text(int seconds) {
  return "Saving " + waiting_names() + ": the folder has not answered for " + std::to_string(seconds) + " s";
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
        // The waiting words stay until none is left to wait for; a failure says its own.
        if (s_waiting.empty()) say_waited_result(o.ok);
        if (ended) ended(*posting || (m && m == s_model) ? m : nullptr, o);
      },
      [id](int seconds) {
        if (s_waiting.empty() || s_waiting.front().id != *id || !s_model) return;
        // A failure said during the wait stays: the wait is said again only over its own words.
        if (!s_said.empty() && s_said != s_model->notice) return;
        s_said = launcher_writes_waiting_text(seconds);
        // Every file the wait has named, for the result once the last has ended.
        for (const Waiting &w : s_waiting)
          if (s_named.find(w.what) == std::string::npos) s_named += (s_named.empty() ? "" : ", ") + w.what;
        launcher_model_set_notice(s_model, s_said.c_str());
      });
  *posting = false;
  if (!*told) s_waiting.push_back({*id, what});
}

std::string launcher_write_cause(const PsxWriteOutcome &o) {
  if (o.err) return std::strerror(o.err);
  return o.error.empty() ? std::strerror(EIO) : o.error;
}
