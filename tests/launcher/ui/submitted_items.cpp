// The wrapper the linker puts in place of ImGui::ItemAdd in the launcher's test executable.
#include "launcher/ui/submitted_items.h"

void (*g_submitted_item_recorder)(const SubmittedItem &item) = nullptr;

// ImGui::ItemAdd(const ImRect &, ImGuiID, const ImRect *, ImGuiItemFlags), by its linker name.
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect &bb, ImGuiID id, const ImRect *nav_bb,
                                                         ImGuiItemFlags extra_flags);

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect &bb, ImGuiID id, const ImRect *nav_bb,
                                                         ImGuiItemFlags extra_flags) {
  const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  // An item without an id (text, a spacing) takes no press; one without a place (a popup's
  // context id) is not drawn.
  if (g_submitted_item_recorder && id != 0 && bb.GetWidth() > 0 && bb.GetHeight() > 0)
    g_submitted_item_recorder({id, bb, GImGui->LastItemData.InFlags, GImGui->CurrentWindow});
  return visible;
}
