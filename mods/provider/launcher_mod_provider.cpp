// The launcher's mod pages read and change the mod choices through this table. Queries never
// fail loudly: out-of-range indexes, unknown ids and null arguments give 0. Mutations keep the
// last failure text and refresh the preview plan once a disc has been committed.
#include "mods/provider/launcher_mod_provider.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <functional>

#include "core/long_work.h"
#include "core/shown_text.h"
#include "mods/mod_runtime.h"
#include "mods/package/install_job.h"
#include "mods/runtime/runtime_mods.h"

using namespace VantrelV4;
namespace fs = std::filesystem;

namespace {

template <std::size_t N>
void put(char (&dst)[N], const std::string &src) {
  const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

ModPackageManager &mgr() { return state().manager; }

const ModSelection *selection(const std::string &id) {
  auto it = mgr().selections.find(id);
  return it == mgr().selections.end() ? nullptr : &it->second;
}

// The id at index in package order, or null.
const std::string *package_id_at(int32_t index) {
  if (index < 0) return nullptr;
  for (const auto &[id, versions] : mgr().packages) {
    (void)versions;
    if (index-- == 0) return &id;
  }
  return nullptr;
}

bool any_feature_on(const ModPackage &pkg) {
  for (const ModFeature &f : pkg.features)
    if (mgr().feature_enabled(pkg.id, f.id)) return true;
  return false;
}

std::string selected_value(const ModPackage &pkg, const ModOption &o) {
  if (const ModSelection *s = selection(pkg.id)) {
    auto v = s->values.find(o.id);
    if (v != s->values.end()) return v->second;
  }
  return o.default_value;
}

bool option_is_disabled(const ModPackage &pkg, const ModOption &o) {
  if (o.disabled_by.empty()) return false;
  for (const ModOption &other : pkg.options)
    if (other.feature == o.feature && other.id == o.disabled_by) return selected_value(pkg, other) == "true";
  return false;
}

template <class Links>
int32_t fill_links(OrlixLauncherCModAuthorLink (&out)[8], const Links &links) {
  int32_t n = 0;
  for (const ModAuthorLink &l : links) {
    if (n == 8) break;
    put(out[n].name, l.name);
    put(out[n].url, l.url);
    ++n;
  }
  return n;
}

void fill_option(const ModPackage &pkg, const ModOption &o, const std::string &value, OrlixLauncherCModOption *out) {
  std::memset(out, 0, sizeof *out);
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->description, o.description);
  put(out->group, o.group);
  put(out->value, value);
  put(out->default_value, o.default_value);
  out->type = static_cast<int32_t>(o.type);
  if (o.type == ModOptionType::integer) {
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
  }
  out->choice_count = static_cast<int32_t>(o.choices.size());
  out->disabled = option_is_disabled(pkg, o) ? 1 : 0;
}

int32_t fill_choice(const ModOption &o, int32_t index, OrlixLauncherCModChoice *out) {
  if (index < 0 || static_cast<std::size_t>(index) >= o.choices.size()) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->value, o.choices[index].value);
  put(out->label, o.choices[index].label);
  return 1;
}

bool diagnostic_matches(const ModResolution::Diagnostic &d, const std::string &p, const std::string &f) {
  return (d.package == p && d.feature == f) || (d.other_package == p && d.other_feature == f);
}

// The launcher's reads, lent for the provider's own; none: each is made in place.
OrlixLauncherCModReads s_reads{};

// body on the launcher's reads: its answer is kept in body's own captures, which the page takes
// once it sees it has come (a read the launcher no longer waits for still gives it).
void read_later(const std::string &kind, const std::string &what, std::function<void()> body) {
  if (!s_reads.read_later) {
    body();
    return;
  }
  auto *held = new std::function<void()>(std::move(body));
  s_reads.read_later(
      s_reads.user_data, kind.c_str(), what.c_str(), [](void *arg) { (*static_cast<std::function<void()> *>(arg))(); },
      [](void *arg) { delete static_cast<std::function<void()> *>(arg); }, held);
}

// The preview's check of the mods as they stand after a change: it reads the active mods' files,
// so it is one of the launcher's reads, made with a copy of what it needs, and the launcher keeps
// the last preview until the answer comes. Only the newest check is waited for; an older one still
// under way ends on its own and its answer is dropped.
struct PreviewCheck {
  ModPackageManager manager;
  std::string game_id, exe_sha256, disc_sha256;
  ModResolution plan;
  std::atomic<bool> done{false};
};
std::shared_ptr<PreviewCheck> s_check;

// The newest check's answer taken as the preview, once it has come.
void take_preview() {
  if (!s_check || !s_check->done.load()) return;
  state().preview = std::move(s_check->plan);
  s_check.reset();
}

void check_preview(RuntimeMods &m) {
  s_check.reset();
  if (m.disc_path.empty()) {
    m.preview = ModResolution();
    return;
  }
  auto c = std::make_shared<PreviewCheck>();
  c->manager = m.manager;
  c->game_id = m.game_id;
  c->exe_sha256 = m.exe_sha256;
  c->disc_sha256 = m.disc_sha256;
  s_check = c;
  read_later("mods preview", "the mods' files", [c] {
    c->plan = c->manager.resolve(c->game_id, c->exe_sha256, c->disc_sha256);
    c->done.store(true);
  });
  // A check made in place is the preview at once.
  take_preview();
}

int32_t finish(bool ok, const std::string &message) {
  RuntimeMods &m = state();
  if (!ok) {
    m.error = message;
    return 0;
  }
  check_preview(m);
  m.error.clear();
  return 1;
}

int32_t provider_package_count(void *) { return static_cast<int32_t>(mgr().packages.size()); }

int32_t provider_package_get(void *, int32_t index, OrlixLauncherCModPackage *out) {
  const std::string *id = out ? package_id_at(index) : nullptr;
  const ModPackage *pkg = id ? mgr().selected_package(*id) : nullptr;
  if (!pkg) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->id, pkg->id);
  put(out->version, pkg->version);
  put(out->name, pkg->name);
  put(out->author, pkg->author);
  out->author_link_count = fill_links(out->author_links, pkg->author_links);
  put(out->description, pkg->description);
  put(out->license, pkg->license);
  put(out->source_name, pkg->source_name);
  put(out->source_url, pkg->source_url);
  out->enabled = any_feature_on(*pkg) ? 1 : 0;
  out->option_count = static_cast<int32_t>(pkg->options.size());
  out->disabled = 1 - out->enabled;
  return 1;
}

int32_t provider_option_get(void *, const char *package_id, int32_t index, OrlixLauncherCModOption *out) {
  if (!package_id || !out || index < 0) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  if (!pkg || static_cast<std::size_t>(index) >= pkg->options.size()) return 0;
  fill_option(*pkg, pkg->options[index], selected_value(*pkg, pkg->options[index]), out);
  return 1;
}

int32_t provider_choice_get(void *, const char *package_id, const char *option_id, int32_t index,
                            OrlixLauncherCModChoice *out) {
  if (!package_id || !option_id || !out) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  if (!pkg) return 0;
  for (const ModOption &o : pkg->options)
    if (o.id == option_id) return fill_choice(o, index, out);
  return 0;
}

int32_t provider_version_count(void *, const char *package_id) {
  if (!package_id) return 0;
  auto it = mgr().packages.find(package_id);
  return it == mgr().packages.end() ? 0 : static_cast<int32_t>(it->second.size());
}

int32_t provider_version_get(void *, const char *package_id, int32_t index, OrlixLauncherCModVersion *out) {
  if (!package_id || !out || index < 0) return 0;
  auto it = mgr().packages.find(package_id);
  if (it == mgr().packages.end()) return 0;
  const ModPackage *selected = mgr().selected_package(package_id);
  for (const auto &[version, pkg] : it->second) {
    if (index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    put(out->version, version);
    out->selected = selected == &pkg ? 1 : 0;
    out->disabled = out->selected ? (any_feature_on(pkg) ? 0 : 1) : 1;
    return 1;
  }
  return 0;
}

int32_t provider_install(void *, const char *archive_path) {
  std::string error, id, version;
  const bool ok = archive_path && mgr().install_archive(archive_path, &id, &version, &error) &&
                  mgr().scan(&error) && mgr().select_version(id, version, &error);
  // The mods page shows the reason; standard error keeps it for a report.
  if (!ok && !error.empty()) std::fprintf(stderr, "vantrel: the mod was not installed: %s\n", psx_shown_text(error).c_str());
  return finish(ok, error);
}

// A version's removal: its folder may take long to remove or not answer, so it goes on a job of its
// own, decided on a copy of the packages; the launcher's tree loses the version once the folder has.
struct RemoveWork {
  PsxLongWork work;
  ModPackageManager manager;
  std::string id, version, error;
  bool ok = false;
};
std::shared_ptr<RemoveWork> s_removal;

int32_t provider_remove(void *, const char *package_id, const char *version) {
  if (s_removal) return 2;
  if (!package_id || !version) return finish(false, "");
  auto w = std::make_shared<RemoveWork>();
  w->manager = mgr();
  w->id = package_id;
  w->version = version;
  s_removal = w;
  psx_long_work_start(&w->work, [w] {
    w->ok = w->manager.remove_version(w->id, w->version, &w->error, [w] { psx_long_work_answered(&w->work); });
  });
  return 2;
}

int32_t provider_enable(void *, const char *package_id, int32_t enabled) {
  std::string error;
  const bool ok = package_id && mgr().set_enabled(package_id, enabled != 0, &error);
  return finish(ok, error);
}

int32_t provider_select(void *, const char *package_id, const char *version) {
  std::string error;
  const bool ok = package_id && version && mgr().select_version(package_id, version, &error);
  return finish(ok, error);
}

int32_t provider_set_option(void *, const char *package_id, const char *option_id, const char *value) {
  std::string error;
  const bool ok = package_id && option_id && value && mgr().set_option(package_id, option_id, value, &error);
  return finish(ok, error);
}

int32_t provider_commit(void *, const char *disc_path) {
  // Play's commit judges the plan anew; a check still running answers for what came before.
  s_check.reset();
  std::string error;
  if (!mod_runtime_commit(disc_path ? disc_path : "", &error)) {
    // The message names the disc and packages as they are; the launcher shows it escaped.
    state().error = psx_shown_lines(error);
    return 0;
  }
  state().error.clear();
  return 1;
}

const char *provider_error(void *) { return state().error.c_str(); }

int32_t provider_feature_count(void *) {
  // A listing starts from the newest preview there is, the same for the whole listing.
  take_preview();
  int32_t n = 0;
  for (const auto &[id, versions] : mgr().packages) {
    (void)versions;
    if (const ModPackage *pkg = mgr().selected_package(id)) n += static_cast<int32_t>(pkg->features.size());
  }
  return n;
}

int32_t provider_feature_get(void *, int32_t index, OrlixLauncherCModFeature *out) {
  if (!out || index < 0) return 0;
  for (const auto &[id, versions] : mgr().packages) {
    (void)versions;
    const ModPackage *pkg = mgr().selected_package(id);
    if (!pkg) continue;
    if (static_cast<std::size_t>(index) >= pkg->features.size()) {
      index -= static_cast<int32_t>(pkg->features.size());
      continue;
    }
    const ModFeature &f = pkg->features[index];
    std::memset(out, 0, sizeof *out);
    put(out->id, f.id);
    put(out->package_id, pkg->id);
    put(out->version, pkg->version);
    put(out->package_name, pkg->name);
    put(out->name, f.name);
    put(out->author, f.author.empty() ? pkg->author : f.author);
    out->author_link_count = fill_links(out->author_links, pkg->author_links);
    put(out->description, f.description);
    put(out->source_name, pkg->source_name);
    put(out->source_url, pkg->source_url);
    put(out->group, f.group);
    for (const auto &d : state().preview.diagnostics)
      if (d.package == pkg->id && d.feature == f.id) {
        put(out->diagnostic, d.message);
        out->has_diagnostic = 1;
        break;
      }
    out->enabled = mgr().feature_enabled(pkg->id, f.id) ? 1 : 0;
    for (const ModOption &o : pkg->options)
      if (o.feature == f.id) ++out->option_count;
    out->hidden = f.hidden ? 1 : 0;
    return 1;
  }
  return 0;
}

int32_t provider_feature_option_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                    OrlixLauncherCModOption *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  if (!pkg) return 0;
  for (const ModOption &o : pkg->options) {
    if (o.feature != feature_id || index-- != 0) continue;
    fill_option(*pkg, o, mgr().feature_option_value(package_id, feature_id, o.id), out);
    return 1;
  }
  return 0;
}

int32_t provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    int32_t index, OrlixLauncherCModChoice *out) {
  if (!package_id || !feature_id || !option_id || !out) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  if (!pkg) return 0;
  for (const ModOption &o : pkg->options)
    if (o.feature == feature_id && o.id == option_id) return fill_choice(o, index, out);
  return 0;
}

int32_t provider_feature_enable(void *, const char *package_id, const char *feature_id, int32_t enabled) {
  std::string error;
  bool ok = false;
  if (package_id && feature_id) {
    const ModFeature *f = mgr().selected_feature(package_id, feature_id);
    ok = f && f->legacy ? mgr().set_enabled(package_id, enabled != 0, &error)
                        : mgr().set_feature_enabled(package_id, feature_id, enabled != 0, &error);
  }
  return finish(ok, error);
}

int32_t provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    const char *value) {
  std::string error;
  bool ok = false;
  if (package_id && feature_id && option_id && value) {
    const ModFeature *f = mgr().selected_feature(package_id, feature_id);
    ok = f && f->legacy ? mgr().set_option(package_id, option_id, value, &error)
                        : mgr().set_feature_option(package_id, feature_id, option_id, value, &error);
  }
  return finish(ok, error);
}

int32_t provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id) return 0;
  int32_t n = 0;
  for (const auto &d : state().preview.diagnostics)
    if (diagnostic_matches(d, package_id, feature_id)) ++n;
  return n;
}

int32_t provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                OrlixLauncherCModDiagnostic *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  for (const auto &d : state().preview.diagnostics) {
    if (!diagnostic_matches(d, package_id, feature_id) || index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    out->severity = 2;
    put(out->resource, d.resource);
    put(out->message, d.message);
    const bool refused_is_asker = d.package == package_id && d.feature == feature_id;
    put(out->package_id, refused_is_asker ? d.other_package : d.package);
    put(out->feature_id, refused_is_asker ? d.other_feature : d.feature);
    return 1;
  }
  return 0;
}

int32_t provider_commit_netplay(void *, const char *) {
  s_check.reset();
  std::string error;
  mod_runtime_clear_for_netplay(&error);
  state().error.clear();
  return 1;
}

const ModResource *resource_at(const ModPackage &pkg, const std::string &feature, int32_t index) {
  for (const ModResource &r : pkg.resources)
    if (r.feature == feature && index-- == 0) return &r;
  return nullptr;
}

int32_t provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  if (!pkg) return 0;
  int32_t n = 0;
  for (const ModResource &r : pkg->resources)
    if (r.feature == feature_id) ++n;
  return n;
}

// The player's chosen file or folder for a feature, looked at again now and then while its page is
// drawn: the path may be on a folder that does not answer, so each look is one of the launcher's
// reads and the page shows the last answer until it comes. One look at a time for each path.
struct PathLook {
  fs::path path;
  bool want_dir = false;
  bool valid = false;
  std::atomic<bool> done{false};
};
struct PathAnswer {
  bool known = false, valid = false;
  std::chrono::steady_clock::time_point at;
  std::shared_ptr<PathLook> look;
};
std::map<std::string, PathAnswer> s_path_answers;

bool path_is_kind(const fs::path &path, bool want_dir) {
  return mod_path_kind(path) == (want_dir ? ModPathKind::directory : ModPathKind::file);
}

std::string path_key(const fs::path &path, bool want_dir) { return (want_dir ? "d:" : "f:") + path.string(); }

PathAnswer &path_answer(const fs::path &path, bool want_dir) { return s_path_answers[path_key(path, want_dir)]; }

// The look's answer taken, once it has come.
void take_path_look(PathAnswer &a) {
  if (!a.look || !a.look->done.load()) return;
  a.known = true;
  a.valid = a.look->valid;
  a.at = std::chrono::steady_clock::now();
  a.look.reset();
}

// The last answer for path (its kind as wanted); not known while the first look is under way.
const PathAnswer &chosen_path_answer(const fs::path &path, bool want_dir) {
  PathAnswer &a = path_answer(path, want_dir);
  take_path_look(a);
  if (a.look || (a.known && std::chrono::steady_clock::now() - a.at < std::chrono::seconds(1))) return a;
  auto look = std::make_shared<PathLook>();
  look->path = path;
  look->want_dir = want_dir;
  a.look = look;
  read_later("mod path " + path_key(path, want_dir), psx_shown_text(path.filename().string()), [look] {
    look->valid = path_is_kind(look->path, look->want_dir);
    look->done.store(true);
  });
  // A look made in place is the answer at once.
  take_path_look(a);
  return a;
}

int32_t provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                      OrlixLauncherCModResource *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage *pkg = mgr().selected_package(package_id);
  const ModResource *r = pkg ? resource_at(*pkg, feature_id, index) : nullptr;
  if (!r) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->id, r->id);
  put(out->label, r->label);
  put(out->description, r->description);
  const fs::path path = mgr().feature_resource_path(package_id, feature_id, r->id);
  put(out->path, path.string());
  if (path.empty()) {
    put(out->status, "Not selected");
  } else {
    const PathAnswer &a = chosen_path_answer(path, r->format == "directory" || r->format == "folder");
    out->path_valid = a.known && a.valid ? 1 : 0;
    put(out->status, !a.known ? "Checking the path" : a.valid ? "Selected" : "Selected path is missing");
  }
  put(out->file_patterns, r->file_patterns);
  put(out->file_description, r->file_description);
  out->required = r->required ? 1 : 0;
  put(out->format, r->format);
  return 1;
}

int32_t provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                           const char *resource_id, const char *path) {
  std::string error;
  const bool ok = package_id && feature_id && resource_id && path &&
                  mgr().set_feature_resource_path(package_id, feature_id, resource_id, path, &error);
  return finish(ok, error);
}

int32_t provider_resource_path_kind(void *, const char *path) {
  return path && path[0] ? static_cast<int32_t>(mod_path_kind(path)) : 0;
}

int32_t provider_feature_resource_take_path(void *, const char *package_id, const char *feature_id,
                                            const char *resource_id, const char *path, int32_t kind) {
  std::string error;
  const ModPathKind k = kind == 1 ? ModPathKind::file : kind == 2 ? ModPathKind::directory : ModPathKind::other;
  const bool ok = package_id && feature_id && resource_id && path &&
                  mgr().set_feature_resource_path(package_id, feature_id, resource_id, path, k, &error);
  if (ok) {
    // The look just made is the page's answer for the path: it is not looked at again at once.
    const bool want_dir = k == ModPathKind::directory;
    PathAnswer &a = path_answer(path, want_dir);
    a.known = a.valid = true;
    a.at = std::chrono::steady_clock::now();
  }
  return finish(ok, error);
}

// The one piece of long work under way for the launcher: Play's commit building its derived disc
// (held by the mod runtime) or an install.
std::shared_ptr<ModInstallJob> s_install;

int32_t provider_commit_start(void *, const char *disc_path) {
  s_check.reset();
  std::string error;
  const int r = mod_runtime_commit_begin(disc_path ? disc_path : "", &error);
  if (r == 0) state().error = psx_shown_lines(error);
  else state().error.clear();
  return r;
}

int32_t provider_install_start(void *, const char *archive_path) {
  if (s_install) return 2;
  if (!archive_path) return finish(false, "no package was chosen");
  s_install = mod_install_start(mgr().root, archive_path);
  return 2;
}

// Whole seconds the work's folder has been silent when last said on standard error (0: not said
// since it last answered).
long long s_quiet_told_s = 0;

const char *install_step_text(ModInstallStep step) {
  switch (step) {
    case ModInstallStep::reading: return "Reading the package";
    case ModInstallStep::unpacking: return "Unpacking the package";
    case ModInstallStep::publishing: return "Installing the package";
    case ModInstallStep::scanning: return "Reading the installed packages";
  }
  return "";
}

// What the launcher draws of a long piece of work: its step, how far it is, and the folder's silence.
template <typename Step>
void fill_work(OrlixLauncherCModWork *out, int32_t kind, const char *step, const PsxLongWorkProgress<Step> &p,
               const char *what) {
  if (!out) return;
  out->kind = kind;
  put(out->step, step);
  out->done = static_cast<int64_t>(p.done);
  out->total = static_cast<int64_t>(p.total);
  out->quiet_ms = p.quiet_ms;
  put(out->quiet, psx_long_work_quiet_line(what, p.quiet_ms, &s_quiet_told_s));
  out->cancelled = p.cancelled ? 1 : 0;
}

int32_t install_poll(OrlixLauncherCModWork *out) {
  ModInstallProgress p;
  const bool ended = mod_install_poll(s_install, &p);
  fill_work(out, 2, install_step_text(p.step), p, "installing the mod");
  if (!ended) return 2;
  const std::shared_ptr<ModInstallJob> job = std::move(s_install);
  s_install.reset();
  std::string error, id, version;
  ModPackageTree packages;
  const bool installed = mod_install_result(job, &id, &version, &packages, &error);
  if (installed) mgr().packages = std::move(packages);
  const bool ok = installed && mgr().select_version(id, version, &error);
  // The mods page shows the reason; standard error keeps it for a report.
  if (!ok && !error.empty() && error != kModInstallCancelled)
    std::fprintf(stderr, "vantrel: the mod was not installed: %s\n", psx_shown_text(error).c_str());
  return finish(ok, error == kModInstallCancelled ? "The mod was not installed: cancelled." : error);
}

int32_t remove_poll(OrlixLauncherCModWork *out) {
  PsxLongWorkProgress<> p;
  const bool ended = psx_long_work_poll(s_removal->work, &p);
  fill_work(out, 3, "Removing the package", p, "removing the mod");
  if (!ended) return 2;
  const std::shared_ptr<RemoveWork> w = std::move(s_removal);
  s_removal.reset();
  if (w->ok) {
    auto it = mgr().packages.find(w->id);
    if (it != mgr().packages.end()) {
      it->second.erase(w->version);
      if (it->second.empty()) mgr().packages.erase(it);
    }
  }
  return finish(w->ok, w->error);
}

int32_t provider_work_poll(void *, OrlixLauncherCModWork *out) {
  if (out) std::memset(out, 0, sizeof *out);
  if (s_install) return install_poll(out);
  if (s_removal) return remove_poll(out);
  DerivedDiscProgress p;
  std::string error;
  const int r = mod_runtime_commit_poll(&p, &error);
  fill_work(out, 1, derived_disc_step_text(p.step), p, derived_disc_doing_text(p.step));
  if (r == 0) state().error = psx_shown_lines(error);
  else if (r == 1) state().error.clear();
  return r;
}

void provider_work_cancel(void *) {
  if (s_install) mod_install_cancel(s_install);
  mod_runtime_commit_cancel();
}

int32_t provider_preview_checking(void *) {
  take_preview();
  return s_check ? 1 : 0;
}

void provider_set_reads(void *, const OrlixLauncherCModReads *reads) { s_reads = reads ? *reads : OrlixLauncherCModReads{}; }

const OrlixLauncherCModProvider kProvider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    provider_commit_start,
    provider_install_start,
    provider_work_poll,
    provider_work_cancel,
    provider_preview_checking,
    provider_resource_path_kind,
    provider_feature_resource_take_path,
    provider_set_reads,
};

}  // namespace

extern "C" const OrlixLauncherCModProvider *mod_runtime_launcher_provider(void) { return &kProvider; }

extern "C" int32_t mod_runtime_launcher_work_abandon(long wait_ms) {
  bool ended = mod_runtime_commit_abandon(wait_ms);
  if (s_install) {
    mod_install_cancel(s_install);
    ended = mod_install_wait_ms(s_install, wait_ms) && ended;
    s_install.reset();
  }
  if (s_removal) {
    // A folder half removed cannot be put back: the removal is waited for, never cancelled.
    ended = psx_long_work_wait_ms(s_removal->work, wait_ms) && ended;
    s_removal.reset();
  }
  return ended ? 1 : 0;
}
