// The mods page's "Installed packages" view, the search test and the author line shared with
// the "Features" view, and the status line of every mod operation.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/mods/mod_work.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/mods/ui_link.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "launcher/window/pickers.h"

namespace {

// Draws the installed mod packages with their details, version choice, removal and options, and
// chooses between this view and the features view. draw_mods_views is the way in: it asks
// mod_provider_offers_features what the provider can do and falls back to the packages alone. The
// same answer travels on as `features_mode`, which leaves out the package's own switch and
// options, since those are then set per feature. Refused provider calls go through mod_set_failure
// into the model's status line, which both views draw; installing and removing are handed to
// mod_work.
ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
const char *tr(const char *s) { return launcher_i18n_text(s); }

// A null text folds to an empty one. Only A to Z change, so other UTF-8 bytes still match exactly.
std::string fold(const char *s) {
  std::string out = s ? s : "";
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A null and an empty extension both fall back. The button's label and the picker's filter use the
// same answer.
const char *archive_extension(const OrlixLauncherCModProvider *p) {
  return p->package_extension && p->package_extension[0] ? p->package_extension : ".psxmod";
}
const char *archive_description(const OrlixLauncherCModProvider *p) {
  return p->package_file_description && p->package_file_description[0] ? p->package_file_description
                                                                         : "Vantrel mod package (.psxmod)";
}

// One package-level option: the editor by type, committed at once through `set_option`.
void draw_package_option(LauncherModel *m, const OrlixLauncherCModPackage &pkg, const OrlixLauncherCModOption &o) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  // The shared editors draw under fixed names such as "##choice" and "##integer", so without the
  // option's id two options would be one widget. The integer editor also keeps its edit state by
  // the resulting id.
  ImGui::PushID(o.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  bool changed = false;
  bool tooltip_done = false;
  if (o.type == 0) {
    // Exactly "true" counts as on; "1" or "True" would show an empty box.
    bool on = std::strcmp(value, "true") == 0;
    if (ImGui::Checkbox(o.label, &on)) {
      std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
      changed = true;
    }
  } else if (o.type == 1) {
    // mod_choice_combo takes a plain function pointer, so the lambda may capture nothing and gets
    // its ids through this struct. The struct lives on the stack, which is enough because the
    // combo calls back only before it returns.
    struct Ctx {
      const OrlixLauncherCModProvider *p;
      const char *package_id, *option_id;
    } ctx{p, pkg.id, o.id};
    changed = mod_choice_combo(o, value, sizeof value, &ctx, [](void *c, int k, OrlixLauncherCModChoice *ch) {
      const Ctx &x = *static_cast<Ctx *>(c);
      return x.p->choice_get && x.p->choice_get(x.p->user_data, x.package_id, x.option_id, k, ch) != 0;
    });
    // The combo shows the description itself.
    tooltip_done = true;
  } else if (o.type == 3) {
    changed = draw_mod_text_option(o, value, sizeof value);
  } else {
    // Type 2 and any unknown type are edited as an integer.
    changed = draw_mod_integer_option(o, value, sizeof value);
  }
  if (!tooltip_done && o.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.description);
  if (changed) {
    // A provider without set_option counts as one that refused, so the edit is not lost without a
    // word.
    if (!p->set_option || !p->set_option(p->user_data, pkg.id, o.id, value)) mod_set_failure(m);
  }
  ImGui::PopID();
}

// Keeps the provider's order. The heading is drawn after the search test, so a group whose options
// are all filtered out leaves no empty heading.
void draw_package_options(LauncherModel *m, const OrlixLauncherCModPackage &pkg, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  std::string group;
  for (int i = 0; i < pkg.option_count; ++i) {
    if (!p->option_get) continue;
    OrlixLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    if (!p->option_get(p->user_data, pkg.id, i, &o)) continue;
    if (m->mod_search[0]) {
      // An option matches on its label, the package id and author, its description or group.
      OrlixLauncherCModPackage probe = pkg;
      // mod_text_matches knows packages only, so a copy of the package carries the option's texts.
      // Id and author stay the package's: a query that matches either one shows all its options,
      // while one found only in the package's name or description shows none by that.
      std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
      // Cut to the description's 512 bytes.
      std::string desc = std::string(o.description) + ' ' + o.group;
      // Leaves room for the terminator, which the copy of size() + 1 bytes brings along: of 512
      // bytes, at most 511 hold text.
      if (desc.size() > sizeof probe.description - 1) desc.resize(sizeof probe.description - 1);
      std::memcpy(probe.description, desc.c_str(), desc.size() + 1);
      if (!mod_text_matches(m->mod_search, probe)) continue;
    }
    if (group != o.group) {
      group = o.group;
      ImGui::Spacing();
      ui_text_colored(t.accent, group.empty() ? "General" : group.c_str());
      ImGui::Separator();
    }
    draw_package_option(m, pkg, o);
  }
}

// Reads the selected package anew each frame, and the answer of package_get alone decides whether
// there is one to show. The removal dialog is drawn from here too, so it speaks of the package
// selected at that moment.
void draw_package_detail(LauncherModel *m, const LauncherTheme &t, bool features_mode) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  OrlixLauncherCModPackage pkg;
  std::memset(&pkg, 0, sizeof pkg);
  if (!p->package_get(p->user_data, m->mod_selected_package, &pkg)) {
    ui_text_colored(t.text_dim, "Install or select a package to configure it.");
    return;
  }
  ui_text_colored(t.link, pkg.name);
  ImGui::SameLine();
  ui_text_colored(t.text_dim, pkg.version);
  if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, t);
  if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
  if (pkg.source_url[0]) {
    ui_text_colored(t.text_dim, "Source: ");
    ImGui::SameLine(0, 0);
    ui_text_link(pkg.source_name[0] ? pkg.source_name : "Project page", pkg.source_url, t);
  }
  if (pkg.license[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_dim));
    ImGui::Text("License: %s", pkg.license);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
  // The switch, the version list and the Remove button can each be absent. SameLine before the
  // first one present would pull it up beside the item drawn earlier.
  bool first_on_line = true;
  if (!features_mode) {
    bool on = pkg.enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      if (!p->enable || !p->enable(p->user_data, pkg.id, on ? 1 : 0)) mod_set_failure(m);
    }
    first_on_line = false;
  }
  if (p->version_count && p->version_get && p->select) {
    const int n = p->version_count(p->user_data, pkg.id);
    // One installed version leaves nothing to choose.
    if (n >= 2) {
      if (!first_on_line) ImGui::SameLine();
      first_on_line = false;
      ImGui::SetNextItemWidth(170);
      const bool open = ImGui::BeginCombo("##mod_version", pkg.version);
      // Read before the list is drawn, as its entries would become the last item.
      const bool hovered = ImGui::IsItemHovered();
      if (open) {
        for (int k = 0; k < n; ++k) {
          OrlixLauncherCModVersion v;
          std::memset(&v, 0, sizeof v);
          if (!p->version_get(p->user_data, pkg.id, k, &v)) continue;
          ImGui::PushID(k);
          if (ImGui::Selectable(v.version, v.selected != 0)) {
            if (!p->select(p->user_data, pkg.id, v.version)) mod_set_failure(m);
          }
          if (v.selected) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      if (hovered) ImGui::SetTooltip("Select an installed version (rollback)");
    }
  }
  // The mod provider calls this flag `disabled`: a package can be removed once none of its
  // features is enabled.
  if (pkg.disabled) {
    if (!first_on_line) ImGui::SameLine();
    // OpenPopup and BeginPopupModal must use the same text at the same level of the id stack. A
    // PushID around only one of them would keep the dialog from opening.
    if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
  }
  ui_centre_next_dialog();
  // Asked on every frame and outside the test for the button, so an open dialog does not depend on
  // the button still being drawn. EndPopup is due only when this answers true.
  if (ImGui::BeginPopupModal("Remove mod package?", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // Wrapped at a set width, not at the dialog's edge: a dialog that sizes itself to its text is
    // placed in its first frame, where text wrapped at its edge measures a word a line.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::Text("Remove %s %s from this installation?", pkg.name, pkg.version);
    ImGui::PopTextWrapPos();
    // The button stands first in the test so that it is drawn every time; the other way round, a
    // "back" press would skip it for that frame.
    if (ui_button(tr("Cancel"), ImVec2(110, 0)) || ui_dialog_cancel_pressed()) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ui_button("Remove", ImVec2(110, 0))) {
      // Goes by id and version, so it concerns the version named in the question.
      mod_work_remove(m, pkg.id, pkg.version);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::Separator();
  if (!features_mode) draw_package_options(m, pkg, t);
}

}  // namespace

// All five or none: the features view calls them without testing again. Functions not asked for
// here, such as those for choices, owner files and diagnostics, are tested where they are used.
bool mod_provider_offers_features(const OrlixLauncherCModProvider *p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// The answer is never null or empty. Ask right after the failed call, as a later provider call may
// change the error.
const char *mod_failure_text(const OrlixLauncherCModProvider *p) {
  if (p && p->error) {
    const char *e = p->error(p->user_data);
    if (e && e[0]) return e;
  }
  return "The mod operation failed.";
}

// Null clears the line, and a text longer than the model's buffer is cut.
void mod_set_status(LauncherModel *m, const char *text) {
  if (m) std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text ? text : "");
}

void mod_set_failure(LauncherModel *m) {
  if (m) mod_set_status(m, mod_failure_text(m->mod_provider));
}

// Looks for the query as one piece, not word by word: the name "HD Pack Deluxe" is found by "pack
// deluxe" but not by "hd deluxe". An empty query matches every package.
bool mod_text_matches(const char *query, const OrlixLauncherCModPackage &pkg) {
  if (!query || !query[0]) return true;
  std::string hay = pkg.name;
  hay += ' ';
  hay += pkg.id;
  hay += ' ';
  hay += pkg.author;
  hay += ' ';
  hay += pkg.description;
  return fold(hay.c_str()).find(fold(query)) != std::string::npos;
}

// Each round finds the link name that comes next in the text, draws what stands before it plain
// and goes on behind it. "Foo & Bar" with a link for "Bar": the name is found at 6, so "Foo & " is
// drawn plain, then the link; `pos` becomes 9, the end, and the last call to `plain` draws
// nothing.
void draw_linkified_mod_author(const char *author, const OrlixLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &t) {
  if (!author || !author[0]) return;
  ui_text_colored(t.text_dim, "by: ");
  const std::string text = author;
  // Continues the line without a gap, so the pieces read as one text. An empty range must draw
  // nothing, as two links may touch or one may end the text.
  auto plain = [&](size_t from, size_t to) {
    if (to <= from) return;
    ImGui::SameLine(0, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_dim));
    ImGui::TextUnformatted(text.c_str() + from, text.c_str() + to);
    ImGui::PopStyleColor();
  };
  if (!links || link_count < 1) {
    plain(0, text.size());
    return;
  }
  // Names of links past the eighth stay plain text.
  if (link_count > 8) link_count = 8;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; i < link_count; ++i) {
      // An empty name would be found at `pos` each time without moving it on, and the loop would
      // not end.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].name, pos);
      // The strict comparison lets the link listed first win when two names begin at the same
      // place.
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = i;
      }
    }
    if (which < 0) break;
    plain(pos, best);
    ImGui::SameLine(0, 0);
    ui_text_link(links[which].name, links[which].url, t);
    pos = best + std::strlen(links[which].name);
  }
  plain(pos, text.size());
}

// Needs only package_count and package_get; the provider's other functions are tested before use.
void draw_mod_packages(LauncherModel *m, const LauncherTheme &t) {
  if (!m || !m->mod_provider) return;
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p->package_count || !p->package_get) return;
  const bool features_mode = mod_provider_offers_features(p);

  const char *ext = archive_extension(p);
  char label[96];
  std::snprintf(label, sizeof label, "%s %s", tr("Install"), ext);
  if (ImGui::Button(label)) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", ext);
    const char *patterns[] = {pattern};
    char path[1024] = {0};
    if (launcher_pick_file(tr("Install Mod Package"), patterns, 1, archive_description(p), path, sizeof path))
      mod_work_install(m, path);
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
  if (m->mod_status[0]) {
    ImGui::SameLine();
    ui_text_colored(t.warn, m->mod_status);
  }
  if (p->preview_checking && p->preview_checking(p->user_data)) {
    ImGui::SameLine();
    ui_text_colored(t.warn, tr("Checking the mods..."));
  }
  ImGui::Spacing();

  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true, ui_nav_region_child_flags());
  const int n = p->package_count(p->user_data);
  int shown = 0;
  for (int i = 0; i < n; ++i) {
    OrlixLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    if (!p->package_get(p->user_data, i, &pkg)) continue;
    if (!mod_text_matches(m->mod_search, pkg)) continue;
    ++shown;
    char row[196];
    // With features offered, the package has no switch here, so its row shows no state.
    if (features_mode)
      std::snprintf(row, sizeof row, "%s\n%s", pkg.name, pkg.version);
    else
      std::snprintf(row, sizeof row, "%s\n%s  %s", pkg.name, pkg.version, pkg.enabled ? "[enabled]" : "[disabled]");
    ImGui::PushID(i);
    // `i` counts in the provider's order, so the selection holds while a search hides rows.
    if (ImGui::Selectable(row, i == m->mod_selected_package, 0, ImVec2(0, 52))) m->mod_selected_package = i;
    ImGui::PopID();
    // The provider leaves its warning text empty; the slot still shows one when filled.
    if (pkg.reserved && pkg.reserved_text[0]) ui_text_colored(t.warn, pkg.reserved_text);
  }
  if (shown == 0) ui_text_colored(t.text_dim, "No matching packages.");
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true, ui_nav_region_child_flags());
  draw_package_detail(m, t, features_mode);
  ImGui::EndChild();
}

void draw_mods_views(LauncherModel *m, const LauncherTheme &t) {
  if (!m || !m->mod_provider) return;
  mod_reads_attach(m);
  if (!mod_provider_offers_features(m->mod_provider)) {
    // Stored as well as drawn, so the packages view stays chosen if the model later gets a
    // provider with features.
    m->mods_view = 1;
    draw_mod_packages(m, t);
    return;
  }
  // The choice is stored before the view is picked below, so a click shows the other view in the
  // same frame.
  if (ImGui::RadioButton(tr("Features"), m->mods_view == 0)) m->mods_view = 0;
  ImGui::SameLine();
  if (ImGui::RadioButton(tr("Installed packages"), m->mods_view == 1)) m->mods_view = 1;
  ImGui::Spacing();
  if (m->mods_view == 0)
    draw_mod_features(m, t);
  else
    draw_mod_packages(m, t);
}
