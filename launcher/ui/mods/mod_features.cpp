// The mods page's "Features" view: toolbar, the grouped feature list, the detail pane with the
// camera note, owner files, validation and options, and the all-or-nothing bulk switch.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/mods/mod_work.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/mods/ui_link.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "launcher/window/pickers.h"

namespace {

// Draws the view where mod features are searched, switched and configured, mostly through the
// function table in `mod_provider`. Each frame draw_mod_features asks the provider for its
// features anew, filters and sorts them, and draws the rows beside a detail pane for the selected
// one; between frames only the selected index, the search text and the status line stay in the
// model. Edits go straight to the provider, and a refusal ends up in that status line. A path
// chosen for a resource may first wait for a read, with `s_checking` holding it until the answer
// comes.
const char *tr(const char *s) { return launcher_i18n_text(s); }

// Lowers A to Z only, so the bytes of other UTF-8 letters pass unchanged and the locale plays no
// part.
std::string fold(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The package id stands in for a missing name. The list rows and the detail's "From" line both use
// this, so they agree.
const char *package_label(const OrlixLauncherCModFeature &f) { return f.package_name[0] ? f.package_name : f.package_id; }

// The extension shapes both the button's label and the picker's filter: ".psxmod" gives "Install
// .psxmod" and "*.psxmod". When the picker returns no path, nothing in the model changes.
void install_button(LauncherModel *m) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  const char *ext = p->package_extension && p->package_extension[0] ? p->package_extension : ".psxmod";
  const char *desc = p->package_file_description && p->package_file_description[0] ? p->package_file_description
                                                                                   : "Vantrel mod package (.psxmod)";
  char label[96];
  std::snprintf(label, sizeof label, "Install %s", ext);
  if (!ImGui::Button(label)) return;
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "*%s", ext);
  const char *patterns[] = {pattern};
  char path[1024] = {0};
  if (!launcher_pick_file("Install Mod Package", patterns, 1, desc, path, sizeof path)) return;
  mod_work_install(m, path);
}

void draw_camera_block(LauncherModel *m, const OrlixLauncherCModFeature &f, const LauncherTheme &t) {
  ImGui::Separator();
  ImGui::Spacing();
  ui_text_colored(t.accent, tr("3D camera controls"));
  if (f.enabled) {
    ImGui::TextWrapped("%s", tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                "bindings before playing."));
    if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
  } else {
    ImGui::TextWrapped("%s", tr("Enable this feature to expose its camera bindings on the Controller page."));
  }
  ImGui::Spacing();
}

// The later of the two separators decides, so mixed paths work too: "C:\games/disc.bin" gives
// "disc.bin". A path that ends in a separator gives an empty string. The result points into `path`
// and lives only as long as it does.
const char *last_component(const char *path) {
  const char *a = std::strrchr(path, '/'), *b = std::strrchr(path, '\\');
  const char *cut = a > b ? a : b;
  return cut ? cut + 1 : path;
}

// A file or folder chosen for a resource is looked at on a read of its own, as its folder may not
// answer: the page says meanwhile that it is being checked, and a newer choice for the same
// resource overtakes it. The paths being checked, by the read's kind.
std::map<std::string, std::string> s_checking;

// Key of both the read and its entry in `s_checking`. It must come out the same each time for one
// resource, as draw_owner_files builds it again every frame to find the entry: package "hd",
// feature "tex" and resource "disc" give "mod resource hd/tex/disc".
std::string choice_read_kind(const OrlixLauncherCModFeature &f, const OrlixLauncherCModResource &r) {
  return std::string("mod resource ") + f.package_id + "/" + f.id + "/" + r.id;
}

// Both ways through choose_resource_path end here, with `taken` telling whether the provider
// accepted the path. A refusal shows the provider's own error text where it has one.
void resource_chosen(LauncherModel *m, const std::string &label, bool taken) {
  if (!taken) {
    mod_set_failure(m);
    return;
  }
  char msg[256];
  std::snprintf(msg, sizeof msg, "%s verified. Changes apply on PLAY.", label.c_str());
  mod_set_status(m, msg);
}

// A provider without both resource_path_kind and feature_resource_take_path gets the path at once,
// in this call. Otherwise the work is split: the read finds out the path's kind, and the callback
// after it hands path and kind to the provider.
void choose_resource_path(LauncherModel *m, const OrlixLauncherCModFeature &f, const OrlixLauncherCModResource &r,
                          const char *chosen) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p->resource_path_kind || !p->feature_resource_take_path) {
    resource_chosen(m, r.label, p->feature_resource_set_path(p->user_data, f.package_id, f.id, r.id, chosen) != 0);
    return;
  }
  // Copies, because `f` and `r` are locals of the drawing code and are gone by the time the read
  // answers.
  const std::string kind = choice_read_kind(f, r), package = f.package_id, feature = f.id, resource = r.id,
                    label = r.label, path = chosen;
  s_checking[kind] = path;
  // Carries the kind from the first callback to the second. Each lambda holds its own copies of
  // what it captures, so a plain number would still be 0 in the second one; the shared pointer
  // gives both the same number and keeps it alive after this call returns.
  const auto found = std::make_shared<int32_t>(0);
  launcher_read_later(
      m, kind, psx_shown_text(last_component(chosen)),
      [p, path, found] { *found = p->resource_path_kind(p->user_data, path.c_str()); },
      [p, kind, package, feature, resource, label, path, found](LauncherModel *now) {
        // Erased before the early return below, so the entry goes even when the answer is dropped.
        s_checking.erase(kind);
        // A launcher given other mods meanwhile has no such resource to take it.
        if (!now || now->mod_provider != p) return;
        resource_chosen(now, label,
                        p->feature_resource_take_path(p->user_data, package.c_str(), feature.c_str(), resource.c_str(),
                                                      path.c_str(), *found) != 0);
      });
}

// The caller has checked that feature_resource_get and feature_resource_set_path exist; they are
// called from here on without another test. A resource the provider cannot give is skipped.
void draw_owner_files(LauncherModel *m, const OrlixLauncherCModFeature &f, int count, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ui_text_colored(t.accent, tr("Required owner files"));
  for (int i = 0; i < count; ++i) {
    OrlixLauncherCModResource r;
    // Zeroed so that fields the provider leaves alone read as absent below.
    std::memset(&r, 0, sizeof r);
    if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, &r)) continue;
    // The controls are alike in every block, so the resource's id keeps their ImGui ids apart.
    ImGui::PushID(r.id);
    ImGui::TextUnformatted(r.label);
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    // The provider's names: `path_valid` is the resource's validity, `format` its kind, and
    // `file_patterns` its comma-separated patterns.
    const std::string kind = choice_read_kind(f, r);
    // An entry counts only while its read is still waiting, so a leftover one cannot cover the
    // provider's status. While it counts, the newly chosen path is shown in place of `r.path`, the
    // one the provider holds.
    const auto checking = launcher_read_waits(kind) ? s_checking.find(kind) : s_checking.end();
    const char *shown_path = checking != s_checking.end() ? checking->second.c_str() : r.path;
    if (checking != s_checking.end())
      ui_text_colored(t.warn, tr("Checking the path"));
    else
      ui_text_colored(r.path_valid ? t.link : t.warn, r.status[0] ? r.status : tr("Not selected"));
    if (shown_path[0]) {
      ui_text_colored(t.text_dim, last_component(shown_path));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown_path);
    }
    const bool folder = std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
    // Goes by the path the provider holds, not the one being checked: during the check of a first
    // choice the button still says "Select".
    const char *button = folder ? (r.path[0] ? "Change folder" : "Select folder")
                                : (r.path[0] ? "Change file" : "Select file");
    if (ImGui::Button(ValueLabel(tr(button), "choose").text)) {
      char chosen[1024] = {0};
      bool picked = false;
      if (folder) {
        picked = launcher_pick_folder(r.label, chosen, sizeof chosen);
      } else {
        std::vector<std::string> pieces;
        std::string cur;
        // The terminator is treated as a last comma, so the final pattern is stored before the
        // loop ends. Empty pieces are dropped and blanks kept: "*.bin,,*.cue" gives "*.bin" and
        // "*.cue".
        for (const char *c = r.file_patterns;; ++c) {
          if (*c == ',' || *c == '\0') {
            if (!cur.empty()) pieces.push_back(cur);
            cur.clear();
            if (!*c) break;
          } else {
            cur += *c;
          }
        }
        // These pointers lead into the strings of `pieces`, which must stay unchanged until the
        // picker returns. With no patterns the picker gets a null list and a count of 0.
        std::vector<const char *> pats;
        for (const std::string &s : pieces) pats.push_back(s.c_str());
        picked = launcher_pick_file(r.label, pats.empty() ? nullptr : pats.data(), int(pats.size()),
                                    r.file_description[0] ? r.file_description : nullptr, chosen, sizeof chosen);
      }
      if (picked) choose_resource_path(m, f, r, chosen);
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

void draw_validation(const LauncherModel *m, const OrlixLauncherCModFeature &f, int count, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  ImGui::Spacing();
  ui_text_colored(t.accent, "Validation");
  ImGui::Separator();
  for (int i = 0; i < count; ++i) {
    OrlixLauncherCModDiagnostic d;
    std::memset(&d, 0, sizeof d);
    if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
    ImGui::PushID(i);
    // Severity 2 alone gets the warning colour; other values are drawn dim.
    ui_text_colored_wrapped(d.severity == 2 ? t.warn : t.text_dim, d.message);
    char line[320];
    if (d.resource[0]) {
      std::snprintf(line, sizeof line, "Resource: %s", d.resource);
      ui_text_colored(t.text_dim, line);
    }
    // The other side of the diagnostic: the provider calls it `package_id` / `feature_id`.
    if (d.feature_id[0]) {
      // Package "hd" and feature "tex" give "Also involved: hd / tex"; without a package the
      // separator goes too. A diagnostic that names a package but no feature does not get this
      // line.
      std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.package_id, d.package_id[0] ? " / " : "",
                    d.feature_id);
      ui_text_colored(t.text_dim, line);
    }
    ImGui::PopID();
  }
}

// `n` is the provider's feature count, and the selected index counts in the provider's order, not
// in the filtered list. The pane therefore keeps its feature while a search hides the feature's
// row.
void draw_feature_detail(LauncherModel *m, int n, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  OrlixLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  if (n <= 0 || !p->feature_get(p->user_data, m->mod_selected_feature, &f)) {
    ui_text_colored(t.text_dim, tr("Install or select a feature to configure it."));
    return;
  }
  ui_text_colored(t.link, f.name);
  if (f.group[0]) {
    ImGui::SameLine();
    ui_text_colored(t.text_dim, f.group);
  }
  char from[320];
  // The blank before the version is written only with a version: "From HD Pack 1.2", or just "From
  // HD Pack".
  std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"), package_label(f), f.version[0] ? " " : "", f.version);
  ui_text_colored(t.text_dim, from);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
  if (f.source_url[0]) {
    ui_text_colored(t.text_dim, tr("Source: "));
    ImGui::SameLine(0, 0);
    ui_text_link(f.source_name[0] ? f.source_name : tr("Project page"), f.source_url, t);
  }
  if (f.description[0]) {
    ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
  }
  // The provider's record calls the camera flag `reserved`; its own features never set it.
  if (f.reserved) draw_camera_block(m, f, t);
  // mod_provider_offers_features does not ask for these functions, so they may be missing in a
  // provider that reaches this point. All three are needed before draw_owner_files may run.
  if (p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path) {
    const int rc = p->feature_resource_count(p->user_data, f.package_id, f.id);
    if (rc > 0) draw_owner_files(m, f, rc, t);
  }
  if (f.diagnostic[0]) {
    ImGui::Spacing();
    // The text can be present without the flag; it is then a plain note in the dim colour.
    ui_text_colored_wrapped(f.has_diagnostic ? t.warn : t.text_dim, f.diagnostic);
  }
  if (p->diagnostic_count && p->diagnostic_get) {
    const int dc = p->diagnostic_count(p->user_data, f.package_id, f.id);
    if (dc > 0) draw_validation(m, f, dc, t);
  }
  if (f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    // Headings follow changes of group in the provider's order, nothing is sorted: groups A, A, B
    // give two headings, while A, B, A give three.
    std::string group;
    for (int k = 0; k < f.option_count; ++k) {
      OrlixLauncherCModOption o;
      std::memset(&o, 0, sizeof o);
      if (!p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) continue;
      if (group != o.group) {
        group = o.group;
        ImGui::Spacing();
        ui_text_colored(t.accent, group.empty() ? tr("Configuration") : group.c_str());
        ImGui::Separator();
      }
      draw_mod_feature_option(m, f, o);
    }
  }
}

void draw_feature_row(LauncherModel *m, const ModFeatureListItem &item, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  const OrlixLauncherCModFeature &f = item.feature;
  // Both ids are pushed, so features with the same id in two packages keep separate widgets.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  // `on` is only this frame's copy. The box shows the provider's state again on the next frame, so
  // after a refused switch it falls back by itself and the status line tells why.
  if (ImGui::Checkbox("##enabled", &on)) {
    if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) mod_set_failure(m);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", tr(f.enabled ? "Disable" : "Enable"), f.name);
  ImGui::SameLine();
  if (f.has_diagnostic) {
    ui_text_colored(t.warn, "!");
    if (ImGui::IsItemHovered() && f.diagnostic[0]) ImGui::SetTooltip("%s", f.diagnostic);
    ImGui::SameLine();
  }
  char label[320];
  // Name and package share one selectable as two lines, hence its height of 44.
  std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_label(f), f.version[0] ? "  " : "", f.version);
  // Stores the provider's index, not the position in the list, which shifts with each search.
  if (ImGui::Selectable(label, item.index == m->mod_selected_feature, 0, ImVec2(0, 44)))
    m->mod_selected_feature = item.index;
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

// One plain substring search, blind to ASCII case. As the fields are joined, a query can run
// across two of them: id "tex" followed by group "Video" is found by "tex video".
bool mod_feature_text_matches(const char *query, const OrlixLauncherCModFeature &f) {
  if (!query || !query[0]) return true;
  // Joined by single blanks, empty parts included.
  const std::string hay = std::string(f.name) + ' ' + f.id + ' ' + f.group + ' ' + f.author + ' ' + f.description + ' ' +
        f.package_name + ' ' + f.package_id + ' ' + f.diagnostic;
  return fold(hay).find(fold(query)) != std::string::npos;
}

// The group must be compared first, because draw_mod_features cuts its sections out of runs of
// equal groups. The order is by bytes: features without a group come first, and "Zoom" stands
// before "audio". Equal items answer false, as std::stable_sort requires.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
  int c = std::strcmp(a.feature.group, b.feature.group);
  if (c == 0) c = std::strcmp(a.feature.name, b.feature.name);
  if (c == 0) c = std::strcmp(a.feature.package_id, b.feature.package_id);
  if (c == 0) c = std::strcmp(a.feature.id, b.feature.id);
  return c < 0;
}

// Reads every feature before changing one, so a failed read leaves all as they were. It covers the
// provider's whole list, including features the search or the hidden flag keeps out of view. True
// also when nothing needed switching.
bool set_all_mod_features(LauncherModel *m, bool enable) {
  if (!m || !m->mod_provider) return false;
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p->feature_count || !p->feature_get || !p->feature_enable) return false;
  const int n = p->feature_count(p->user_data);
  std::vector<OrlixLauncherCModFeature> all(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    std::memset(&all[size_t(i)], 0, sizeof all[size_t(i)]);
    if (!p->feature_get(p->user_data, i, &all[size_t(i)])) {
      mod_set_failure(m);
      return false;
    }
  }
  std::vector<int> changed;
  for (int i = 0; i < n; ++i) {
    const OrlixLauncherCModFeature &f = all[size_t(i)];
    // Features already in the wanted state are left out of the undo list too. Enabling with A off,
    // B on and C off switches A, then C; if C refuses, only A goes back and B is not touched.
    if ((f.enabled != 0) == enable) continue;
    if (p->feature_enable(p->user_data, f.package_id, f.id, enable ? 1 : 0)) {
      changed.push_back(i);
      continue;
    }
    // The error text is copied before the undo, as the calls below may change what the provider
    // reports.
    std::string saved;
    if (p->error) {
      const char *e = p->error(p->user_data);
      if (e && e[0]) saved = e;
    }
    // All or nothing: what this switch turned already goes back, newest first.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
      const OrlixLauncherCModFeature &back = all[size_t(*it)];
      // `all` still holds the states read before the switch, so this is the value to go back to.
      p->feature_enable(p->user_data, back.package_id, back.id, back.enabled ? 1 : 0);
    }
    if (!saved.empty())
      mod_set_status(m, saved.c_str());
    else
      mod_set_failure(m);
    return false;
  }
  mod_set_status(m, enable ? "All mod features enabled. Changes apply on PLAY."
                           : "All mod features disabled. Changes apply on PLAY.");
  return true;
}

// The check at the top vouches for the feature functions called below without a test. The features
// are read after the toolbar, so a bulk switch pressed in this frame already shows in its rows.
void draw_mod_features(LauncherModel *m, const LauncherTheme &t) {
  if (!m || !m->mod_provider || !mod_provider_offers_features(m->mod_provider)) return;
  const OrlixLauncherCModProvider *p = m->mod_provider;

  install_button(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Enable all"))) set_all_mod_features(m, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) set_all_mod_features(m, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  // The packages view edits the same `mod_search`, so a query carries over when the view changes.
  ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  if (m->mod_status[0]) ui_text_colored_wrapped(t.warn, m->mod_status);
  // The last check's notes stay drawn until the new one answers.
  if (p->preview_checking && p->preview_checking(p->user_data)) ui_text_colored_wrapped(t.warn, tr("Checking the mods..."));
  ImGui::Spacing();

  const int n = p->feature_count(p->user_data);
  // The list can have shrunk since the last frame: with 3 features left, a selected index of 5
  // becomes 2.
  if (n <= 0)
    m->mod_selected_feature = 0;
  else if (m->mod_selected_feature >= n)
    m->mod_selected_feature = n - 1;

  std::vector<ModFeatureListItem> list;
  list.reserve(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem item;
    item.index = i;
    std::memset(&item.feature, 0, sizeof item.feature);
    if (!p->feature_get(p->user_data, i, &item.feature)) continue;
    // A hidden feature is listed while it is on, so it can still be seen and switched off.
    if (item.feature.hidden && !item.feature.enabled) continue;
    if (!mod_feature_text_matches(m->mod_search, item.feature)) continue;
    list.push_back(item);
  }
  std::stable_sort(list.begin(), list.end(), mod_feature_less);

  // ImGui wants EndChild whatever BeginChild answers, so the answer is not looked at.
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true, ui_nav_region_child_flags());
  for (size_t i = 0; i < list.size();) {
    // [i, end) becomes the run of one group: A, A, B gives [0, 2) and [2, 3). The first item
    // compared is item `i` itself, so `end` moves on by at least one and the outer loop finishes.
    size_t end = i;
    while (end < list.size() && std::strcmp(list[end].feature.group, list[i].feature.group) == 0) ++end;
    const char *group = list[i].feature.group;
    ImGui::PushID(group[0] ? group : "##general");
    // Set on every frame of a search, so a closed group cannot hide its matches.
    if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
    char header[128];
    // ImGui takes the id from "###group" on, so the visible title can change with the language and
    // the section stays open or closed. The group pushed above keeps the sections apart.
    std::snprintf(header, sizeof header, "%s###group", group[0] ? group : tr("General"));
    if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen))
      for (size_t k = i; k < end; ++k) draw_feature_row(m, list[k], t);
    ImGui::PopID();
    i = end;
  }
  if (list.empty()) ui_text_colored(t.text_dim, tr(n == 0 ? "No mod features installed." : "No matching features."));
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true, ui_nav_region_child_flags());
  draw_feature_detail(m, n, t);
  ImGui::EndChild();
}
