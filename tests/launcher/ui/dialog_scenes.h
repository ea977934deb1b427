#pragma once
// The launcher's dialogs drawn through the headless harness, each opened as the launcher opens
// it: the BIOS and rebuild confirmations, the netplay dialogs over a fake netplay table and a mod
// package's removal over a fake mod provider, which the demo's launcher never opens.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mod_work.h"
#include "tests/launcher/ui/mods/mods_fixture.h"

namespace dialog_scenes {

// The netplay service as far as the dialogs ask it: whether this player is in a lobby (the room
// the lobby's own dialogs open over) and hosts it, and every change asked of it.
struct Net {
  OrlixLauncherCNetplayCallbacks table{};
  bool in_room = false;
  std::vector<std::string> calls;
  static Net &of(void *u) { return *static_cast<Net *>(u); }
  Net() {
    table.user_data = this;
    table.in_lobby = [](void *u) { return of(u).in_room ? 1 : 0; };
    table.is_lobby_host = [](void *) { return 1; };
    table.get_lobby_server = [](void *) { return "lobby.example.org"; };
    table.set_lobby_server = [](void *u, const char *a) { of(u).calls.push_back(std::string("server ") + a); };
    table.set_player_name = [](void *u, const char *n) { of(u).calls.push_back(std::string("name ") + n); };
    table.join = [](void *u, const char *id, const char *, const char *) {
      of(u).calls.push_back(std::string("join ") + id);
      return 0;
    };
    table.host_lobby = [](void *u, const char *name, const char *, const char *, const OrlixLauncherCSettings *, bool,
                          int) {
      of(u).calls.push_back(std::string("host ") + name);
      return 0;
    };
    table.leave_lobby = [](void *u) { of(u).calls.push_back("leave"); };
    table.lobby_mod_count = [](void *) { return 0; };
  }
};

// Everything a dialog could reach: the launcher's model with a netplay table and a mod provider.
struct Scene {
  Net net;
  FakeMods mods;
  UiHarness h{false};
  Scene() {
    h.cfg.netplay_enabled = 1;
    h.cfg.netplay = &net.table;
    h.cfg.players = 2;
    std::snprintf(h.settings.player_name, sizeof h.settings.player_name, "Ann");
    h.init_model();
    h.m->mod_provider = &mods.table;
  }
  // One frame as the run loop draws it: the popups on top are noted as it begins.
  void frame() {
    ui_popups_frame_begin();
    h.frame();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
};

// The dialog on top, if its name holds `title`.
inline bool on_top(const char *title) {
  const ImGuiWindow *d = ImGui::GetTopMostPopupModal();
  return d && std::strstr(d->Name, title);
}

// The package detail's "Remove" (drawn after the "Enabled" check box, without a label of its own).
inline void click_remove(Scene &s) {
  s.frames(2);
  const UiLabel *enabled = s.h.find("Enabled");
  if (!enabled) return;
  const ImGuiStyle &st = ImGui::GetStyle();
  const float x = enabled->pos.x + ImGui::GetFrameHeight() + st.ItemInnerSpacing.x + ImGui::CalcTextSize("Enabled").x +
                  st.ItemSpacing.x + 8;
  s.h.click_at(x, enabled->pos.y + 6);
}

struct Dialog {
  const char *title;
  std::function<void(Scene &)> open;
  // What the dialog's Cancel leaves, beyond the dialog closed: empty when it holds, else what not.
  std::function<std::string(Scene &)> cancelled;
  const char *under = nullptr;  // the dialog it was opened over, still open after it
};

inline std::string when(bool fault, const char *what) { return fault ? what : ""; }

inline const std::vector<Dialog> &dialogs() {
  static const std::vector<Dialog> kDialogs = {
      {"Switch BIOS?",
       [](Scene &s) {
         s.h.m->offers_bios_panel = 1;
         s.h.m->bios_confirm_open = 1;
         std::snprintf(s.h.m->bios_pending_path, sizeof s.h.m->bios_pending_path, "%s", "/bios/SCPH1001.BIN");
       },
       [](Scene &s) {
         return when(s.h.m->bios_confirm_open, "its flag is still set") +
                when(s.h.m->bios_pending_path[0], "the BIOS it asked about is still pending");
       }},
      {"BIOS not ready to Play", [](Scene &s) { s.h.m->bios_play_prompt_open = 1; },
       [](Scene &s) { return when(s.h.m->bios_play_prompt_open, "its flag is still set"); }},
      {"Optimize FMV Playback?", [](Scene &s) { s.h.m->pgo_confirm_open = 1; },
       [](Scene &s) { return when(s.h.m->pgo_confirm_open, "its flag is still set"); }},
      {"Apply FMV Timing Opt?", [](Scene &s) { s.h.m->fmv_confirm_open = 1; },
       [](Scene &s) { return when(s.h.m->fmv_confirm_open, "its flag is still set"); }},
      {"Skip the launcher on boot?", [](Scene &s) { s.h.m->skip_confirm_open = 1; },
       [](Scene &s) {
         return when(s.h.m->skip_confirm_open, "its flag is still set") +
                when(s.h.m->settings.skip_launcher, "the launcher is skipped");
       }},
      {"Restore default settings?", [](Scene &s) { s.h.m->restore_confirm_open = 1; },
       [](Scene &s) { return when(s.h.m->restore_confirm_open, "its flag is still set"); }},
      {"Player Name",
       [](Scene &s) {
         s.h.m->player_name_modal_open = 1;
         std::snprintf(s.h.m->player_name_edit, sizeof s.h.m->player_name_edit, "%s", "Bob");
       },
       [](Scene &s) {
         return when(s.h.m->player_name_modal_open, "its flag is still set") +
                when(std::strcmp(s.h.m->player_name_edit, "Ann") != 0, "the name typed was kept for the next time");
       }},
      {"Network Settings",
       [](Scene &s) {
         s.h.m->network_settings_open = 1;
         std::snprintf(s.h.m->lobby_server_edit, sizeof s.h.m->lobby_server_edit, "%s", "typed.example.org");
       },
       [](Scene &s) {
         return when(s.h.m->network_settings_open, "its flag is still set") +
                when(std::strcmp(s.h.m->lobby_server_edit, "lobby.example.org") != 0,
                     "the server typed was kept for the next time");
       }},
      {"Join Lobby", [](Scene &s) { s.h.m->join_lobby_open = 1; },
       [](Scene &s) { return when(s.h.m->join_lobby_open, "its flag is still set"); }},
      {"Join Direct",
       [](Scene &s) {
         s.h.m->join_direct_open = 1;
         std::snprintf(s.h.m->join_host, sizeof s.h.m->join_host, "%s", "192.168.1.20");
         std::snprintf(s.h.m->join_port, sizeof s.h.m->join_port, "%s", "7777");
       },
       [](Scene &s) { return when(s.h.m->join_direct_open, "its flag is still set"); }},
      {"Host Lobby",
       [](Scene &s) {
         s.h.m->host_modal_open = 1;
         std::snprintf(s.h.m->host_ip, sizeof s.h.m->host_ip, "%s", "192.168.1.20");
       },
       [](Scene &s) { return when(s.h.m->host_modal_open, "its flag is still set"); }},
      {"Lobby Mods",
       [](Scene &s) {
         s.net.in_room = true;
         s.h.m->lobby_mods_open = 1;
       },
       [](Scene &s) { return when(s.h.m->lobby_mods_open, "its flag is still set"); }, "LOBBY"},
      {"Lobby Settings",
       [](Scene &s) {
         s.net.in_room = true;
         s.h.m->lobby_settings_open = 1;
       },
       [](Scene &s) { return when(s.h.m->lobby_settings_open, "its flag is still set"); }, "LOBBY"},
      {"Building the derived disc",
       [](Scene &s) {
         s.mods.offer_long_work();
         mod_work_commit_for_play(s.h.m.get());
       },
       [](Scene &s) {
         return when(!s.mods.work_cancelled, "the build was not cancelled") +
                when(!std::strstr(s.h.m->notice, "Play did not start"), "the notice does not say Play did not start");
       }},
      {"Remove mod package?",
       [](Scene &s) {
         s.mods.table.feature_count = nullptr;  // the installed packages' view
         s.mods.add_package("alpha", "Alpha");
         s.h.m->page = 4;
         click_remove(s);
       },
       [](Scene &s) { return when(!s.mods.calls.empty(), "the package was removed"); }},
  };
  return kDialogs;
}

enum Back { kEscape, kBackspace, kPadB };
inline const char *const kBackNames[] = {"Escape", "Backspace", "the pad's B"};

// A press of "back" and its release, in two frames, as the SDL back end hands them over: a key
// through the key state, the pad's B as Dear ImGui's cancel input.
inline void press_back(Scene &s, Back back) {
  if (back == kPadB) {
    ImGuiIO &io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    ui_backend_set_gamepad_nav(true);
    io.NavInputs[ImGuiNavInput_Cancel] = 1.0f;  // cleared when the frame ends: released in the next
    s.frames(2);
    return;
  }
  const SDL_Scancode key = back == kEscape ? SDL_SCANCODE_ESCAPE : SDL_SCANCODE_BACKSPACE;
  s.h.feed(UiHarness::key(SDL_KEYDOWN, key));
  s.frame();
  s.h.feed(UiHarness::key(SDL_KEYUP, key));
  s.frame();
}

// The frame of the dialog on top once it has settled: an auto-sized window is placed only after it
// has measured its content, so frames are drawn until two in a row agree. Empty (width -1) when
// no dialog of that title opened.
template <typename DrawFrame>
ImRect settled_frame(DrawFrame frame, const char *title) {
  ImRect last(-1, -1, -1, -1);
  for (int i = 0; i < 12; ++i) {
    frame();
    const ImGuiWindow *w = ImGui::GetTopMostPopupModal();
    if (!w || !w->Active || !std::strstr(w->Name, title)) continue;
    const ImRect now(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
    if (now.Min.x == last.Min.x && now.Min.y == last.Min.y && now.Max.x == last.Max.x && now.Max.y == last.Max.y)
      return now;
    last = now;
  }
  return last;
}

}  // namespace dialog_scenes
