#pragma once
// Every item a Dear ImGui frame submits, whatever its label: the launcher's test executable is
// linked with ImGui::ItemAdd wrapped (tests/CMakeLists.txt), so each item a widget adds passes
// through submitted_items.cpp, which tells the recorder set here once Dear ImGui has taken it.
// Items Dear ImGui adds for itself (a child window as a whole, a group) are not seen.
#include <imgui.h>
#include <imgui_internal.h>

struct SubmittedItem {
  ImGuiID id;
  ImRect rect;
  ImGuiItemFlags flags;  // as the item was added: disabled, out of navigation, a Tab stop
  ImGuiWindow *window;
};

// Told of each item with an id and a place; null tells no one.
extern void (*g_submitted_item_recorder)(const SubmittedItem &item);
