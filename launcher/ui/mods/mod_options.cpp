// The option editors of both mods views and the netplay room: choice combo, integer field with
// clamping and step snapping, and a text field that sends its value once, when it is left.
#include <imgui.h>
#include <imgui_internal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/mods/mods_page.h"

namespace {

// Integer fields keep their edited value per widget id for the process's life; text fields
// share one buffer owned by the field being edited.
std::unordered_map<ImGuiID, ModIntegerEditState> &edits() {
  static std::unordered_map<ImGuiID, ModIntegerEditState> map;
  return map;
}
char g_text_edit[128];
ImGuiID g_text_owner = 0;

// The id a field is about to be drawn with. Asking Dear ImGui's GetID would also mark the field
// alive this frame before it is drawn: a scalar field with step buttons is a group that tells
// whether it holds the field being typed in by seeing it come alive inside, so the keystroke
// that changed its value would be reported against no item (an assertion in Dear ImGui).
ImGuiID field_id(const char *name) { return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(name); }

int64_t parse_or_min(const char *text, int64_t min) {
  if (!text || !text[0]) return 0;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || !end || *end != '\0') return min;
  return int64_t(v);
}

}  // namespace

int64_t mod_integer_clamp(int64_t v, int64_t min, int64_t max) {
  if (v > max) v = max;
  if (v < min) v = min;
  return v;
}

int64_t mod_integer_snap(int64_t v, int64_t min, int64_t max, int64_t step) {
  if (step <= 0) step = 1;
  v = mod_integer_clamp(v, min, max);
  const uint64_t off = (uint64_t(v) - uint64_t(min)) % uint64_t(step);
  return int64_t(uint64_t(v) - off);
}

bool mod_choice_combo(const OrlixLauncherCModOption &o, char *value, size_t value_size, void *ctx,
                      bool (*choice_at)(void *, int, OrlixLauncherCModChoice *)) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  char preview[128];
  std::snprintf(preview, sizeof preview, "%s", value);
  for (int k = 0; k < o.choice_count; ++k) {
    OrlixLauncherCModChoice ch;
    std::memset(&ch, 0, sizeof ch);
    if (!choice_at(ctx, k, &ch)) continue;
    if (std::strcmp(ch.value, value) == 0) {
      std::snprintf(preview, sizeof preview, "%s", ch.label[0] ? ch.label : ch.value);
      break;
    }
  }
  bool changed = false;
  const bool open = ImGui::BeginCombo("##choice", preview);
  const bool hovered = ImGui::IsItemHovered();
  if (open) {
    for (int k = 0; k < o.choice_count; ++k) {
      OrlixLauncherCModChoice ch;
      std::memset(&ch, 0, sizeof ch);
      if (!choice_at(ctx, k, &ch)) continue;
      ImGui::PushID(k);
      const bool is = std::strcmp(ch.value, value) == 0;
      if (ImGui::Selectable(ch.label, is)) {
        std::snprintf(value, value_size, "%s", ch.value);
        changed = true;
      }
      if (is) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (hovered && o.description[0]) ImGui::SetTooltip("%s", o.description);
  return changed;
}

bool draw_mod_integer_option(const OrlixLauncherCModOption &o, char *out, unsigned long out_size) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  const ImGuiID id = field_id("##integer");
  auto &map = edits();
  auto it = map.find(id);
  if (it == map.end() || it->second.text != o.value) {
    ModIntegerEditState &st = map[id];
    st.value = mod_integer_clamp(parse_or_min(o.value, o.min), o.min, o.max);
    st.text = o.value;
    it = map.find(id);
  }
  ModIntegerEditState &st = it->second;
  const int64_t step = o.step > 0 ? o.step : 1;
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, nullptr, "%lld");
  // A typed value is sent when the field is left; a step button press is sent at once.
  const bool report = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!report) return false;
  st.value = mod_integer_snap(st.value, o.min, o.max, step);
  std::snprintf(out, out_size, "%lld", static_cast<long long>(st.value));
  st.text = out;
  return true;
}

bool draw_mod_text_option(const OrlixLauncherCModOption &o, char *out, unsigned long out_size) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  const ImGuiID id = field_id("##text");
  if (g_text_owner != id) std::snprintf(g_text_edit, sizeof g_text_edit, "%s", o.value);
  ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
  if (ImGui::IsItemActivated()) g_text_owner = id;
  bool changed = false;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    std::snprintf(out, out_size, "%s", g_text_edit);
    changed = true;
  }
  if (ImGui::IsItemDeactivated() && g_text_owner == id) g_text_owner = 0;
  return changed;
}

void draw_mod_feature_option(LauncherModel *m, const OrlixLauncherCModFeature &f, const OrlixLauncherCModOption &o) {
  if (!m || !m->mod_provider) return;
  const OrlixLauncherCModProvider *p = m->mod_provider;
  ImGui::PushID(o.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  const bool disabled = o.disabled != 0;
  if (disabled) ImGui::BeginDisabled();
  bool changed = false;
  bool tooltip_done = false;
  if (o.type == 0) {
    bool on = std::strcmp(value, "true") == 0;
    if (ImGui::Checkbox(o.label, &on)) {
      std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
      changed = true;
    }
  } else if (o.type == 1) {
    struct Ctx {
      const OrlixLauncherCModProvider *p;
      const char *package_id, *feature_id, *option_id;
    } ctx{p, f.package_id, f.id, o.id};
    changed = mod_choice_combo(o, value, sizeof value, &ctx, [](void *c, int k, OrlixLauncherCModChoice *ch) {
      const Ctx &x = *static_cast<Ctx *>(c);
      return x.p->feature_choice_get &&
             x.p->feature_choice_get(x.p->user_data, x.package_id, x.feature_id, x.option_id, k, ch) != 0;
    });
    tooltip_done = true;
  } else if (o.type == 3) {
    changed = draw_mod_text_option(o, value, sizeof value);
  } else {
    changed = draw_mod_integer_option(o, value, sizeof value);
  }
  if (!tooltip_done && o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", o.description);
  if (disabled) ImGui::EndDisabled();
  if (!disabled && changed) {
    if (!p->feature_set_option || !p->feature_set_option(p->user_data, f.package_id, f.id, o.id, value))
      mod_set_failure(m);
  }
  ImGui::PopID();
}
