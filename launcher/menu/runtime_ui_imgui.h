#pragma once
// The in-game settings menu drawn as a Dear ImGui window inside a frame the host has begun, for
// hosts whose overlay is built with Dear ImGui. Always returns 0.
struct OrlixRuntimeUi;

extern "C" int orlix_runtime_ui_render_imgui(OrlixRuntimeUi *ui);
