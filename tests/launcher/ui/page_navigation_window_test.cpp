// Every page of the launcher without a mouse, in a real launcher window under Xvfb: a player who
// has only a gamepad (an SDL virtual game controller: d-pad, A, B) or only a keyboard (arrows,
// Tab, Shift+Tab, Space, Escape) goes from page to page by the header's buttons as drawn, and on
// each page reaches every enabled control (every item the window submits that is not disabled)
// from the focus the page opened with; on the Settings page they also change a control of every
// panel. Tab alone, and Shift+Tab alone, run through every enabled control of a page. A key bound
// from the keyboard, or a value button pressed, leaves the cursor on its button. A dialog holds
// every press while it is open and takes "back" as its Cancel. Input goes through SDL as a
// device's does, a press and its release in different frames.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/ui/psx_launcher_setup.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/mods/mods_fixture.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/submitted_items.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"

namespace {

// What a frame submitted, in order: the labels the text lookup was asked for and the items Dear
// ImGui added (tests/launcher/ui/submitted_items.h), each with the window it went into.
struct FrameEvent {
  bool item;
  std::string text;       // a label's
  ImGuiID id;             // a label's id in the id stack it was looked up in; an item's id
  ImGuiItemFlags flags;   // an item's
  ImGuiWindow *window;
};
std::vector<FrameEvent> g_events;  // the frame being drawn

bool in_launcher_window(const ImGuiWindow *w) {
  return w && w->RootWindow && std::strcmp(w->RootWindow->Name, "##launcher") == 0;
}

void observe_label(const char *key) {
  ImGuiContext *ctx = ImGui::GetCurrentContext();
  if (!ctx || !ctx->WithinFrameScope || !ctx->CurrentWindow) return;
  g_events.push_back({false, key, ImGui::GetID(key), 0, ctx->CurrentWindow});
}

size_t g_items_seen = 0;  // over a walk: none means the items are not seen at all
void record_item(const SubmittedItem &it) {
  ++g_items_seen;
  g_events.push_back({true, "", it.id, it.flags, it.window});
}

// A control of the page: an item submitted into the launcher's window (not into a dialog or a
// list over it) that is not disabled, whether or not the cursor can go to it and whatever it is
// labelled. It is named by the label looked up for it (its id's label, else the text looked up
// last before it in its window: a button that shows a value or a binding looks its text up just
// before it is drawn), else as the control after the one before it.
struct Control {
  std::string label;
  std::string window;
  bool enabled;
};

std::map<ImGuiID, Control> frame_controls(const std::vector<FrameEvent> &events) {
  std::map<ImGuiID, Control> out;
  std::map<const ImGuiWindow *, std::vector<const FrameEvent *>> pending;  // labels since the window's last item
  std::map<const ImGuiWindow *, std::string> previous;                   // the window's last item's name
  for (const FrameEvent &e : events) {
    if (!e.item) {
      pending[e.window].push_back(&e);
      continue;
    }
    std::vector<const FrameEvent *> &labels = pending[e.window];
    std::string name;
    for (const FrameEvent *l : labels)
      if (l->id == e.id) name = l->text;
    if (name.empty() && !labels.empty()) name = labels.back()->text;
    if (name.empty()) name = "the control after \"" + previous[e.window] + "\"";
    labels.clear();
    previous[e.window] = name;
    if (!in_launcher_window(e.window) || out.count(e.id)) continue;
    out[e.id] = {name, e.window->Name, (e.flags & ImGuiItemFlags_Disabled) == 0};
  }
  return out;
}

// The first control submitted after the label `row` in a window whose name holds `panel`.
ImGuiID control_after(const std::vector<FrameEvent> &events, const char *row, const char *panel) {
  const ImGuiWindow *in = nullptr;
  for (const FrameEvent &e : events) {
    if (!e.item && !in && e.text == row && std::string(e.window->Name).find(panel) != std::string::npos)
      in = e.window;
    else if (e.item && in && e.window == in)
      return e.id;
  }
  return 0;
}

// Whether this frame looked up a label for drawing in the launcher's window.
bool drawn(const char *label) {
  for (const FrameEvent &e : g_events)
    if (!e.item && e.text == label && in_launcher_window(e.window)) return true;
  return false;
}

// What a press is: a key (with Shift held or not) or a gamepad button.
enum Input { kUp, kDown, kLeft, kRight, kTab, kBackTab, kCancel, kActivate, kInputCount };
const char *const kInputNames[] = {"Up", "Down", "Left", "Right", "Tab", "Shift+Tab", "Cancel", "Activate"};

struct Device {
  bool pad = false;
  SDL_Joystick *joy = nullptr;
  int held = -1;
  SDL_Scancode raw = SDL_SCANCODE_UNKNOWN;  // the key held when it is none of the inputs above

  static SDL_Scancode key(Input in) {
    static const SDL_Scancode keys[] = {SDL_SCANCODE_UP,  SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT,
                                        SDL_SCANCODE_TAB, SDL_SCANCODE_TAB,  SDL_SCANCODE_ESCAPE, SDL_SCANCODE_SPACE};
    return keys[in];
  }
  static int button(Input in) {
    static const int buttons[] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                  SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, -1, -1,
                                  SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_A};
    return buttons[in];
  }
  static void push_key(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
  }
  void down(Input in) {
    held = in;
    if (pad) {
      SDL_JoystickSetVirtualButton(joy, button(in), 1);
      return;
    }
    // The interface reads Shift from SDL's modifier state, which a pushed event does not change.
    SDL_SetModState(in == kBackTab ? KMOD_LSHIFT : KMOD_NONE);
    push_key(SDL_KEYDOWN, key(in));
  }
  // Any other key of the keyboard (one a capture takes).
  void key_down(SDL_Scancode sc) {
    held = kInputCount;
    raw = sc;
    SDL_SetModState(KMOD_NONE);
    push_key(SDL_KEYDOWN, sc);
  }
  void up() {
    if (held < 0) return;
    if (held == kInputCount) {
      push_key(SDL_KEYUP, raw);
    } else if (pad) {
      SDL_JoystickSetVirtualButton(joy, button(Input(held)), 0);
    } else {
      push_key(SDL_KEYUP, key(Input(held)));
      SDL_SetModState(KMOD_NONE);
    }
    held = -1;
  }
};

// A place to be and what to do there: explore the page, go to a control and press it (and see
// what the press did), press Tab (or Shift+Tab) alone round the page, press a key where the
// cursor is, without moving, or move about a dialog the last press opened and leave it by "back".
struct Step {
  enum Kind { kExplore, kPress, kTabRound, kKeyHere, kDialog } kind;
  const char *label = nullptr;  // the control to press
  const char *panel = nullptr;  // the window (a part of its name) the control is drawn in
  std::function<bool(const LauncherModel *)> done;  // what the press did, seen in the model
  std::function<void(LauncherModel *)> undo;        // puts back what would stop the walk
  Input tab = kTab;
  SDL_Scancode key = SDL_SCANCODE_UNKNOWN;  // the key a kKeyHere step presses
  const char *row = nullptr;  // the control to press is the first one drawn after this label
  bool stays = false;         // the press leaves the cursor on the control it pressed
  const char *dialog = nullptr;  // a kDialog step's dialog (a part of its name); `key` is its "back"
                                 // (none: Escape or the pad's B) and `done` what its Cancel does
};

// The dialog open over the page, if one is: the top-most modal popup.
ImGuiWindow *open_dialog(const char *name) {
  ImGuiWindow *d = ImGui::GetTopMostPopupModal();
  return d && std::strstr(d->Name, name) ? d : nullptr;
}

// What a press could change behind a dialog: the page, the settings, the files the launcher
// writes (the bindings and the memory cards in the test's folder) and whether Play started.
std::string g_dir;  // the test's folder
struct Behind {
  int page, view, result;
  OrlixLauncherCSettings settings;
  std::map<std::string, std::string> files;
};
Behind behind_now(const LauncherModel *m) {
  Behind b{m->page, m->mods_view, m->result, m->settings, {}};
  for (const auto &f : std::filesystem::directory_iterator(g_dir))
    b.files[f.path().filename().string()] = launcher_test_read(f.path().string());
  return b;
}
std::string behind_changes(const Behind &was, const Behind &now) {
  std::string out;
  if (now.page != was.page || now.view != was.view) out += " the page switched to " + std::to_string(now.page) + ";";
  if (now.result != 0) out += " Play started;";
  if (std::memcmp(&now.settings, &was.settings, sizeof was.settings) != 0) out += " the settings changed;";
  for (const auto &[name, text] : now.files)
    if (!was.files.count(name) || was.files.at(name) != text) out += " " + name + " was written;";
  return out;
}

struct Walk {
  Device dev;
  SDL_Joystick *joy = nullptr;  // the virtual gamepad attached
  std::vector<Step> steps;
  size_t next = 0;
  int frames = 0, stage = 0, wait = 0, presses = 0, settle = 0;
  std::string failure;
  // The page being walked: its controls, the ones focused, and where each press led from where.
  int page = -1, view = -1;
  std::map<ImGuiID, Control> controls;
  std::map<ImGuiID, Control> frame;  // the controls the last frame submitted
  std::vector<FrameEvent> events;    // and what it submitted, in order
  std::set<ImGuiID> focused;
  std::map<ImGuiID, std::map<int, ImGuiID>> led;
  ImGuiID from = 0;
  int last = -1;
  bool switched = false;  // a page switch is to be checked in the frames after it
  int tab_count = 0;
  std::set<int> dropped;  // pages on which a press left nothing focused (told once a page)
  std::vector<ImGuiID> tab_order;  // where each press of a Tab round led
  // A dialog step: how far it is, what lay behind the dialog as it opened, the control that
  // opened it, and the dialog's controls the moves (and Tab) reached.
  int dialog_stage = 0;
  size_t dialog_move = 0;
  Behind behind{};
  ImGuiID opener = 0;
  std::set<ImGuiID> reached, tabbed;
  // A place the cursor can be: a control, or a panel as a whole.
  std::string name(ImGuiID id) const {
    const auto c = controls.find(id);
    if (c != controls.end()) return c->second.label;
    for (ImGuiWindow *w : GImGui->Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == id && id != 0) return std::string("panel ") + w->Name;
    return std::to_string(id);
  }
  std::string order() {
    std::string out;
    for (ImGuiID id : tab_order) out += " \"" + name(id) + "\"";
    return out;
  }

  void fail(LauncherModel *m, const std::string &why) {
    note(why);
    m->result = 2;
  }
  // A fault that leaves the walk able to go on: it is told, and the walk goes on.
  void note(const std::string &why) { failure += (failure.empty() ? "" : "\n") + why; }
  static std::string page_name(int page, int view) {
    switch (page) {
      case 0: return "dashboard";
      case 1: return "Settings";
      case 2: return "Controller";
      case 4: return view == 0 ? "Mods (features)" : "Mods (installed packages)";
      case 5: return "Assist Tools";
      case 6: return "Credits";
      default: return "page " + std::to_string(page);
    }
  }
  std::string here() const { return page_name(page, view); }

  // The inputs that a player of this device moves with.
  std::vector<Input> moves() const {
    if (dev.pad) return {kUp, kDown, kLeft, kRight, kCancel};
    return {kUp, kDown, kLeft, kRight, kTab, kBackTab, kCancel};
  }
  // A child window as a whole, which the cursor can stand on (a place the activate input enters).
  static bool is_child_window(ImGuiID id) {
    for (ImGuiWindow *w : GImGui->Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == id && id != 0) return true;
    return false;
  }
  std::vector<Input> tries(ImGuiID at) const {
    std::vector<Input> in = moves();
    if (is_child_window(at)) in.push_back(kActivate);
    return in;
  }

  // The first input of the shortest known way from `at` to a control for which `goal` holds.
  int way(ImGuiID at, const std::function<bool(ImGuiID)> &goal) const {
    std::map<ImGuiID, int> first;
    std::deque<ImGuiID> queue{at};
    first[at] = -1;
    while (!queue.empty()) {
      const ImGuiID n = queue.front();
      queue.pop_front();
      if (n != at && goal(n)) return first[n];
      const auto e = led.find(n);
      if (e == led.end()) continue;
      for (const auto &[in, to] : e->second)
        if (!first.count(to)) {
          first[to] = n == at ? in : first[n];
          queue.push_back(to);
        }
    }
    return -1;
  }
  bool untried(ImGuiID n) const {
    const auto e = led.find(n);
    const size_t known = e == led.end() ? 0 : e->second.size();
    return known < tries(n).size();
  }
  // The next input towards an untried press: from here, else from the nearest place that has one.
  int explore_input(ImGuiID at) const {
    const auto e = led.find(at);
    for (Input in : tries(at))
      if (e == led.end() || !e->second.count(in)) return in;
    return way(at, [this](ImGuiID n) { return untried(n); });
  }

  void begin_page(const LauncherModel *m) {
    page = m->page;
    view = m->mods_view;
    controls.clear();
    focused.clear();
    led.clear();
    last = -1;
  }
  void skip_step() {
    presses = 0;
    wait = 0;
    last = -1;
    ++next;
  }
  void press(Input in) {
    from = GImGui->NavId;
    last = in;
    dev.down(in);
    stage = 1;
    ++presses;
  }

  std::string missing() const {
    std::string out;
    for (const auto &[id, c] : controls)
      if (c.enabled && !focused.count(id)) out += " \"" + c.label + "\" (" + c.window + ")";
    return out;
  }
  // The control a step presses, as the last frame drew it: by its row's label, or by its own.
  const Control *find(const Step &s, ImGuiID *id) const {
    if (s.row) {
      const auto c = frame.find(control_after(events, s.row, s.panel ? s.panel : ""));
      if (c == frame.end() || !c->second.enabled) return nullptr;
      *id = c->first;
      return &c->second;
    }
    for (const auto &[i, c] : frame)
      if (c.enabled && (!s.label || c.label == s.label) &&
          (!s.panel || c.window.find(s.panel) != std::string::npos)) {
        *id = i;
        return &c;
      }
    return nullptr;
  }

  void step(LauncherModel *m) {
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    ImGuiContext &g = *GImGui;
    if (++frames > 40000) return fail(m, "the walk did not end within 40000 frames");
    if (stage == 1) {
      dev.up();
      stage = 2;
      return;
    }
    const bool new_page = m->page != page || m->mods_view != view;
    if (new_page) {
      stage = 0;
      // The frame that switched drew the old page's header: its controls are not the new page's.
      // The launcher opens with the window's default focus (Play); later pages are switched to.
      switched = page >= 0;
      begin_page(m);
      wait = 0;
      return;
    }
    for (const auto &[id, c] : frame) controls.emplace(id, c);
    if (g.NavId != 0 && in_launcher_window(g.NavWindow)) focused.insert(g.NavId);
    if (stage == 2) {
      // The press has moved the cursor (or not) by now.
      stage = 0;
      if (last >= 0) led[from][last] = g.NavId;
      // No press leaves the player without a cursor.
      if (from != 0 && g.NavId == 0 && dropped.insert(page * 10 + view).second)
        note(std::string(last >= 0 ? kInputNames[last] : "Activate") + " from \"" +
             name(from) + "\" on the " + here() +
             " page left no control focused");
    }
    if (switched) {
      // The page opened with a control of its own focused, once the frame after the switch is drawn.
      if (++wait < 3) return;
      switched = false;
      // A control of the page: one drawn in the page's body, when the body has any.
      const auto on = controls.find(g.NavId);
      bool ok = g.NavId != 0 && on != controls.end() && in_launcher_window(g.NavWindow);
      bool body_has_controls = false;
      for (const auto &[id, c] : controls)
        body_has_controls |= c.enabled && c.window.find("/body_") != std::string::npos;
      if (ok && body_has_controls) ok = on->second.window.find("/body_") != std::string::npos;
      if (!ok)
        note("after switching to the " + here() + " page no control of the page has focus" +
             (on != controls.end() ? " (it is on \"" + on->second.label + "\" in " + on->second.window + ")" : "") +
             (g.NavWindow ? std::string(" window ") + g.NavWindow->Name : std::string()));
    }
    if (next == steps.size()) {
      m->result = 2;
      return;
    }
    Step &s = steps[next];
    if (s.kind == Step::kExplore) {
      if (presses == 0) {
        // From the page's first focus, with nothing known yet.
        focused = {g.NavId};
        led.clear();
      }
      const int in = presses < 1500 ? explore_input(g.NavId) : -1;
      if (in >= 0) return press(Input(in));
      if (!missing().empty())
        note(std::string(dev.pad ? "the gamepad" : "the keyboard") + " never reached on the " + here() + " page:" +
             missing());
      presses = 0;
      ++next;
      return;
    }
    if (s.kind == Step::kTabRound) {
      // Tab from where the cursor is until it comes back to a control it has been on (the start,
      // or the first control when the start takes no Tab stop, as a disabled Play does not).
      const bool again = tab_count > 0 && std::count(tab_order.begin() + 1, tab_order.end(), g.NavId) > 0;
      if (tab_count == 0) {
        focused = {g.NavId};
        tab_order.clear();
      }
      tab_order.push_back(g.NavId);
      if (tab_count > 0 && (g.NavId == tab_order.front() || again)) {
        const std::string miss = missing();
        if (!miss.empty())
          note(std::string(kInputNames[s.tab]) + " alone never reached on the " + here() + " page:" + miss +
               "; it went to" + order());
        tab_count = 0;
        ++next;
        return;
      }
      if (++tab_count > 200)
        return fail(m, std::string(kInputNames[s.tab]) + " never came back round on the " + here() +
                           " page; it went to" + order());
      return press(s.tab);
    }
    if (s.kind == Step::kDialog) return dialog_step(m, s);
    if (s.kind == Step::kKeyHere) {
      const std::string what = std::string(SDL_GetScancodeName(s.key)) + " on the " + here() + " page";
      if (wait == 0) {
        // A press acts on the control under the cursor: the cursor must be on one this frame drew.
        if (!frame.count(g.NavId))
          note("before " + what + " the cursor is on no control drawn (it was on \"" + name(g.NavId) + "\")");
        from = g.NavId;
        last = -1;
        wait = 1;
        dev.key_down(s.key);
        stage = 1;
        return;
      }
      if (s.done(m)) {
        if (g.NavId != from) note(what + " moved the cursor");
        if (s.undo) s.undo(m);
        return skip_step();
      }
      if (++wait > 60) {
        note(what + " did nothing");
        return skip_step();
      }
      return;
    }
    // Go to the control and press it.
    if (s.done(m)) {
      if (s.stays) {
        // The press changed what the control shows: once the frames after it are drawn, the
        // cursor is still on it.
        if (++settle < 3) return;
        settle = 0;
        const ImGuiID now = control_after(events, s.row, s.panel ? s.panel : "");
        if (now == 0 || g.NavId != now)
          note(std::string(dev.pad ? "A" : "Space") + " on \"" + s.row + "\" on the " + here() + " page left " +
               (g.NavId == 0 ? std::string("no control focused")
                             : "the cursor on \"" + name(g.NavId) + "\"" +
                                   (frame.count(g.NavId) ? "" : ", no longer drawn")));
      }
      if (s.undo) s.undo(m);
      // What the press changed may change where the moves lead (a check box enables the rows
      // below it): the way to the next control is learnt again.
      led.clear();
      presses = 0;
      wait = 0;
      last = -1;
      ++next;
      return;
    }
    ImGuiID target = 0;
    if (!find(s, &target)) {
      if (++wait > 100)
        return fail(m, std::string("\"") + (s.row ? s.row : s.label ? s.label : s.panel) + "\" is not drawn on the " +
                           here() + " page");
      return;
    }
    if (g.NavId != target) {
      int in = way(g.NavId, [target](ImGuiID n) { return n == target; });
      if (in < 0 && presses < 1500) in = explore_input(g.NavId);
      if (in < 0) {
        note("no way to \"" + name(target) + "\" on the " + here() + " page");
        return skip_step();
      }
      return press(Input(in));
    }
    if (wait == 0 || wait > 20) {
      if (wait > 20) {
        note("pressing \"" + name(target) + "\" on the " + here() + " page did nothing" +
             (g.NavDisableHighlight ? " (the cursor is hidden)" : ""));
        return skip_step();
      }
      wait = 1;
      last = -1;  // a press is not a move
      from = g.NavId;
      dev.down(kActivate);
      stage = 1;
      return;
    }
    ++wait;
  }

  // The moves made in a dialog: the arrows or the d-pad each way, and for the keyboard Tab and
  // Shift+Tab too; the last ones are arrows, which leave a text field the Tab may have entered.
  std::vector<Input> dialog_moves() const {
    if (dev.pad) return {kDown, kRight, kLeft, kUp, kDown, kUp};
    return {kTab, kTab, kTab, kBackTab, kDown, kRight, kLeft, kUp, kDown, kUp};
  }
  void check_behind(const LauncherModel *m, const std::string &when) {
    const std::string changed = behind_changes(behind, behind_now(m));
    if (!changed.empty()) note(when + " reached the page behind:" + changed);
  }
  void dialog_step(LauncherModel *m, const Step &s) {
    ImGuiContext &g = *GImGui;
    ImGuiWindow *d = open_dialog(s.dialog);
    const std::string what = std::string("\"") + s.dialog + "\" on the " + here() + " page";
    if (dialog_stage == 0) {
      // The press of the step before opened the dialog, which takes the cursor.
      if (!d || !g.NavWindow || g.NavWindow->RootWindow != d) {
        if (++wait > 60) {
          note(what + " did not open with the cursor in it");
          return skip_step();
        }
        return;
      }
      behind = behind_now(m);
      opener = from;
      reached.clear();
      tabbed.clear();
      dialog_move = 0;
      dialog_stage = 1;
      wait = 0;
    }
    if (dialog_stage == 1) {
      // After each move the dialog is still open with the cursor on one of its controls, and
      // nothing behind it changed.
      if (dialog_move > 0) {
        const std::string move = std::string(kInputNames[last]) + " in " + what;
        if (!d) {
          note(move + " closed it");
          dialog_stage = 0;
          return skip_step();
        }
        if (g.NavId == 0 || !g.NavWindow || g.NavWindow->RootWindow != d)
          note(move + " took the cursor out of the dialog");
        else
          (last == kTab || last == kBackTab ? tabbed : reached).insert(g.NavId);
        check_behind(m, move);
      }
      const std::vector<Input> moves = dialog_moves();
      if (dialog_move < moves.size()) return press(moves[dialog_move++]);
      if (reached.size() < 2)
        note(std::string(dev.pad ? "the d-pad" : "the arrows") + " reached " + std::to_string(reached.size()) +
             " of the controls of " + what);
      if (!dev.pad && tabbed.size() < 2)
        note("Tab reached " + std::to_string(tabbed.size()) + " of the controls of " + what);
      // "Back": the dialog's Cancel.
      from = g.NavId;
      last = -1;
      if (s.key != SDL_SCANCODE_UNKNOWN)
        dev.key_down(s.key);
      else
        dev.down(kCancel);
      stage = 1;
      dialog_stage = 2;
      wait = 0;
      return;
    }
    const std::string back = s.key != SDL_SCANCODE_UNKNOWN ? SDL_GetScancodeName(s.key) : dev.pad ? "B" : "Escape";
    if (d) {
      if (++wait > 60) {
        const bool out = g.NavId == 0 || !g.NavWindow || g.NavWindow->RootWindow != d;
        note(back + " did not close " + what + (out ? " and took the cursor to \"" + name(g.NavId) + "\" behind it" : ""));
        check_behind(m, back + " in " + what);
        dialog_stage = 0;
        return skip_step();
      }
      return;
    }
    // Closed: once the frames after are drawn, as its Cancel button closes it, with the cursor
    // back on the control that opened it and nothing behind it changed.
    if (++settle < 3) return;
    settle = 0;
    check_behind(m, back + " in " + what);
    if (!s.done(m)) note(back + " closed " + what + " other than as its Cancel does");
    if (g.NavId != opener || !in_launcher_window(g.NavWindow))
      note("after " + back + " closed " + what + " the cursor is on \"" + name(g.NavId) + "\", not on \"" +
           name(opener) + "\" which opened it");
    dialog_stage = 0;
    skip_step();
  }
};

Walk *g_walk = nullptr;

bool settings_changed(const LauncherModel *m, const OrlixLauncherCSettings &before) {
  return std::memcmp(&m->settings, &before, sizeof before) != 0;
}
OrlixLauncherCSettings g_before;
std::function<bool(const LauncherModel *)> changes_settings() {
  return [](const LauncherModel *m) { return settings_changed(m, g_before); };
}
// The settings as they are now, for the next changes_settings().
void remember(LauncherModel *m) { g_before = m->settings; }
std::function<bool(const LauncherModel *)> on_page(int page, int view = -1) {
  return [page, view](const LauncherModel *m) { return m->page == page && (view < 0 || m->mods_view == view); };
}

// The walk a player makes through every page the demo's launcher offers.
std::vector<Step> tour(bool pad) {
  std::vector<Step> s;
  const auto explore = [&] { s.push_back({Step::kExplore, nullptr, nullptr, nullptr, nullptr}); };
  const auto press = [&](const char *label, const char *panel, std::function<bool(const LauncherModel *)> done,
                         std::function<void(LauncherModel *)> undo = nullptr) {
    s.push_back({Step::kPress, label, panel, std::move(done), std::move(undo)});
  };
  const auto tabs = [&] {
    if (pad) return;
    Step tab{Step::kTabRound, nullptr, nullptr, nullptr, nullptr};
    s.push_back(tab);
    tab.tab = kBackTab;
    s.push_back(tab);
  };
  explore();
  tabs();
  press("Settings", nullptr, on_page(1), remember);
  explore();
  tabs();
  // One control of each panel: a display check box, an audio check box, the BIOS picker, a hotkey.
  press("##persptex", "/disp_", changes_settings(), remember);
  press("##spuhq", "/audio_", changes_settings(), remember);
  press("Browse", "/system_", [](const LauncherModel *) { return g_rom_picker.open; },
        [](LauncherModel *) { g_rom_picker.open = false; });
  press(nullptr, "/hotkeys_", [](const LauncherModel *m) { return m->hotkey_capture_active != 0; },
        [](LauncherModel *m) { launcher_model_cancel_hk_capture(m); });
  press("< Back", nullptr, on_page(0));
  press("Mods", nullptr, on_page(4, 0));
  explore();
  tabs();
  press("Installed packages", nullptr, on_page(4, 1));
  explore();
  tabs();
  press("< Back", nullptr, on_page(0));
  press("Credits", nullptr, on_page(6));
  explore();
  tabs();
  press("< Back", nullptr, on_page(0));
  press("Configure", "player0", on_page(2));
  explore();
  tabs();
  return s;
}

// Opens the demo's launcher for `players` players and walks `steps` with the gamepad or the
// keyboard; returns why the walk failed.
ImVec2 g_window_size;  // the size the launcher's window is given once open (0: as it opens)
bool g_assist_tools = false;  // the host offers the Assist Tools page
bool g_pad_player = false;    // player 1 plays on a gamepad (attached for the keyboard's walks too)

std::string walk_launcher(bool pad, int players, std::vector<Step> steps, ImVec2 window_size = ImVec2(0, 0)) {
  g_window_size = window_size;
  SDL_Quit();
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) return "skip: " + display.why();
  const std::string dir = launcher_test_dir();
  g_dir = dir;

  FakeMods mods;
  mods.add_package("pack", "Pack", "Someone", "A package.");
  OrlixLauncherCModFeature &f = mods.add_feature("pack", "opts", "Tuning", "", 1);
  f.option_count = 1;
  OrlixLauncherCModOption o{};
  std::snprintf(o.id, sizeof o.id, "level");
  std::snprintf(o.label, sizeof o.label, "Level");
  std::snprintf(o.value, sizeof o.value, "55");
  o.type = 2;
  o.min = 5;
  o.max = 95;
  o.step = 10;
  mods.options.push_back(o);

  // The demo's launcher, as the program configures it.
  static const char *const kRenderers[] = {"Software", "OpenGL (Recommended)"};
  static const char *const kAssist[] = {"Rewind", "Save states"};
  PsxLauncherSetup setup(dir, players);
  OrlixLauncherCConfig &cfg = setup.cfg;
  OrlixLauncherCSettings &settings = setup.settings;
  cfg.offers_fmv_filter = 1;
  cfg.offers_window_size = cfg.offers_renderer = cfg.offers_supersampling = cfg.offers_antialiasing = 1;
  cfg.antialiasing_on_off = 1;
  cfg.offers_texture_filter = cfg.offers_screen_model = 1;
  cfg.offers_spu_hq = 1;
  cfg.offers_bios_panel = 1;
  cfg.deadzone_in_steps = 1;
  cfg.offers_perspective_textures = cfg.offers_rewind = cfg.offers_vsync = 1;
  cfg.renderer_labels = kRenderers;
  cfg.renderer_count = 2;
  cfg.offers_assist_bindings = 1;
  cfg.assist_labels = kAssist;
  cfg.assist_count = 2;
  cfg.mod_provider = &mods.table;
  if (g_assist_tools) {
    cfg.offers_assist_tools = 1;
    cfg.fast_forward_min = 2;
    cfg.fast_forward_max = 8;
  }
  settings.memcard1_enabled = settings.memcard2_enabled = 1;
  std::snprintf(settings.memcard1_path, sizeof settings.memcard1_path, "%s/card1.mcd", dir.c_str());
  std::snprintf(settings.memcard2_path, sizeof settings.memcard2_path, "%s/card2.mcd", dir.c_str());
  if (g_assist_tools) settings.assist_keys[0] = SDL_SCANCODE_F1;
  if (g_pad_player) settings.player_source[0] = 2;  // the launcher ties player 1 to the pad it finds

  Walk walk;
  walk.dev.pad = pad;
  walk.steps = std::move(steps);
  g_walk = &walk;
  const UiPickers saved = g_ui_pickers;
  g_ui_pickers = UiPickers{};
  g_rom_picker = BuiltinRomPicker{};
  setenv("ORLIX_UI_BUILTIN_FILE_PICKER", "1", 1);
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  unsetenv("LNG_NAV_ALWAYS");
  g_events.clear();
  g_items_seen = 0;
  launcher_i18n_set_observer(observe_label);
  g_submitted_item_recorder = record_item;
  launcher_after_frame_hook = [](LauncherPlatformWindow *window, LauncherModel *m) {
    Walk &w = *g_walk;
    w.frame = frame_controls(g_events);
    w.events = g_events;
    if (w.frames == 0 && g_window_size.x > 0) {
      SDL_SetWindowSize(window->window, int(g_window_size.x), int(g_window_size.y));
      launcher_platform_refresh_metrics(window);
    }
    if ((w.dev.pad || g_pad_player) && !w.joy) {
      // Attached once the launcher's SDL is up; the pad is the only one, as a player's would be.
      const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                  SDL_CONTROLLER_BUTTON_MAX, 0);
      w.joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
      if (!w.joy) return w.fail(m, "no virtual gamepad could be attached");
      if (w.dev.pad) w.dev.joy = w.joy;
    }
    w.step(m);
    g_events.clear();
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  g_submitted_item_recorder = nullptr;
  unsetenv("ORLIX_UI_BUILTIN_FILE_PICKER");
  g_ui_pickers = saved;
  g_walk = nullptr;
  if (walk.joy) SDL_JoystickClose(walk.joy);
  SDL_Quit();
  if (result == 2 && walk.frames == 0) return "skip: no launcher window could open on this display";
  if (g_items_seen == 0) return "no item the launcher submitted was seen (is ImGui::ItemAdd wrapped?)";
  if (!walk.failure.empty()) return walk.failure;
  if (walk.next != walk.steps.size()) return "the launcher closed before the walk ended";
  return "";
}

// A keyboard player binds a key (Space on its button, then the key) and, without moving, presses
// Space on the button again: the button stays under the cursor through the capture whatever it
// shows meanwhile, so a second capture starts. The Settings page's hotkeys and the Assist Tools
// page's shortcuts.
int g_row = -1;  // the row whose capture the first Space started
struct RebindCase {
  const char *what, *page_button, *label, *panel;
  bool assist_tools;
  int page;
  int (*listening)(const LauncherModel *);  // the row listening, -1 when none is
  bool (*bound)(const LauncherModel *, int row);
};
const RebindCase kRebindCases[] = {
    {"a hotkey", "Settings", nullptr, "/hotkeys_", false, 1,
     [](const LauncherModel *m) {
       return m->hotkey_capture_active && drawn("[ press... ]") ? m->hotkey_capture_index : -1;
     },
     [](const LauncherModel *m, int row) { return std::strcmp(m->hotkey_labels[row], "F5") == 0 && drawn("F5"); }},
    {"an assist shortcut's key", "Assist Tools", "F1", nullptr, true, 5,
     [](const LauncherModel *m) {
       return m->capture_active && m->capture_assist && !m->capture_from_pad && drawn("[ press a key... ]")
                  ? m->capture_button
                  : -1;
     },
     [](const LauncherModel *m, int row) {
       return m->settings.assist_keys[row] == int(SDL_SCANCODE_F5) && drawn("F5");
     }},
};

TEST(PageNavigation, AKeyJustBoundFromTheKeyboardStartsANewCaptureOnTheSamePress) {
  for (const RebindCase &c : kRebindCases) {
    SCOPED_TRACE(c.what);
    static const RebindCase *now;
    now = &c;
    g_row = -1;
    const int page = c.page;
    std::vector<Step> steps;
    steps.push_back({Step::kPress, c.page_button, nullptr, [page](const LauncherModel *m) { return m->page == page; },
                     nullptr});
    steps.push_back({Step::kPress, c.label, c.panel,
                     [](const LauncherModel *m) { return (g_row = now->listening(m)) >= 0; }, nullptr});
    steps.push_back({Step::kKeyHere, nullptr, nullptr,
                     [](const LauncherModel *m) { return g_row >= 0 && now->listening(m) < 0 && now->bound(m, g_row); },
                     nullptr, kTab, SDL_SCANCODE_F5});
    steps.push_back({Step::kKeyHere, nullptr, nullptr,
                     [](const LauncherModel *m) { return g_row >= 0 && now->listening(m) == g_row; },
                     [](LauncherModel *m) {
                       launcher_model_cancel_hk_capture(m);
                       launcher_model_cancel_capture(m);
                     },
                     kTab, SDL_SCANCODE_SPACE});
    g_assist_tools = c.assist_tools;
    const std::string why = walk_launcher(false, 2, steps);
    g_assist_tools = false;
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    EXPECT_EQ(why, "");
  }
}

TEST(PageNavigation, AGamepadAloneAndAKeyboardAloneReachEveryControlOfEveryPage) {
  for (const bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "gamepad" : "keyboard");
    const std::string why = walk_launcher(pad, 2, tour(pad));
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    EXPECT_EQ(why, "");
  }
}

// A button that shows its value (each choice of the video panel, the sample rate) changes what it
// shows when pressed, and the cursor stays on it, by Space and by the pad's A alike: the next
// press goes on cycling it.
TEST(PageNavigation, PressingAValueButtonOfTheSettingsPageLeavesItFocused) {
  // Antialiasing on enables FMV filtering; Rewind on enables its two rows (null: its check box).
  // The window size has one choice on the test's display, so a press changes nothing there.
  static const char *const kRows[] = {"Renderer",      "Supersampling", "Fullscreen",    "Texture filtering",
                                      "Antialiasing",  "FMV filtering", "Screen model",  "VSync",
                                      nullptr,         "Rewind buffer", "Rewind interval", "Sample rate"};
  for (const bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "gamepad" : "keyboard");
    std::vector<Step> steps;
    steps.push_back({Step::kPress, "Settings", nullptr, on_page(1), remember});
    for (const char *row : kRows) {
      Step s{Step::kPress, row ? nullptr : "##rewind_enabled", nullptr, changes_settings(), remember};
      s.row = row;
      s.stays = row != nullptr;
      steps.push_back(s);
    }
    const std::string why = walk_launcher(pad, 2, steps);
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    EXPECT_EQ(why, "");
  }
}

// A dialog holds every press while it is open: the moves (the arrows, Tab, the d-pad) go among its
// own controls, and "back" (Escape, Backspace, the pad's B) is its Cancel, leaving the cursor on
// the control that opened it; no press reaches the page behind (no page switch, no setting or
// file changed, Play not started). Every dialog the demo's dashboard and Controller page open,
// by the keyboard and by the gamepad.
TEST(PageNavigation, ADialogHoldsEveryPressAndBackIsItsCancel) {
  using Done = std::function<bool(const LauncherModel *)>;
  struct Dialog {
    const char *name;
    std::vector<std::pair<const char *, const char *>> opened_by;  // the controls pressed, with their panels
    std::vector<Done> pressed;                                      // what each press did
    Done cancelled;                                                 // what the dialog's Cancel does
  };
  const Dialog kDialogs[] = {
      {"Skip the launcher on boot?",
       {{"Skip launcher on boot", nullptr}},
       {[](const LauncherModel *m) { return m->skip_confirm_open != 0; }},
       [](const LauncherModel *m) { return !m->skip_confirm_open && !m->settings.skip_launcher; }},
      {"Select game file",
       {{"Browse For Disc", "game"}},
       {[](const LauncherModel *) { return g_rom_picker.open; }},
       [](const LauncherModel *) { return !g_rom_picker.open; }},
      // The name it keeps is in input.ini, which no press may write.
      {"Rename Gamepad",
       {{"Configure", "player0"}, {"Rename Gamepad", nullptr}},
       {on_page(2), [](const LauncherModel *) { return open_dialog("Rename Gamepad") != nullptr; }},
       [](const LauncherModel *) { return true; }},
  };
  struct Back {
    bool pad;
    SDL_Scancode key;  // none: Escape, or the pad's B
    const char *name;
  };
  const Back kBacks[] = {{false, SDL_SCANCODE_UNKNOWN, "Escape"},
                         {false, SDL_SCANCODE_BACKSPACE, "Backspace"},
                         {true, SDL_SCANCODE_UNKNOWN, "the pad's B"}};
  for (const Dialog &d : kDialogs)
    for (const Back &b : kBacks) {
      SCOPED_TRACE(std::string(d.name) + ", " + b.name);
      std::vector<Step> steps;
      for (size_t i = 0; i < d.opened_by.size(); ++i)
        steps.push_back({Step::kPress, d.opened_by[i].first, d.opened_by[i].second, d.pressed[i], nullptr});
      Step dialog{Step::kDialog, nullptr, nullptr, d.cancelled, nullptr, kTab, b.key};
      dialog.dialog = d.name;
      steps.push_back(dialog);
      g_pad_player = true;
      const std::string why = walk_launcher(b.pad, 2, steps);
      g_pad_player = false;
      if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
      EXPECT_EQ(why, "");
    }
}

// In a small window the dashboard's panels stack and the page scrolls; with four players the
// controller panels also scroll inside their column. The cursor goes up out of a scrolled page or
// column as well as down into it, to every control.
TEST(PageNavigation, OnADashboardThatScrollsEveryControlIsReachedAndNoPressLosesTheCursor) {
  for (const bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "gamepad" : "keyboard");
    const std::string why =
        walk_launcher(pad, 4, {{Step::kExplore, nullptr, nullptr, nullptr, nullptr}}, ImVec2(760, 560));
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    EXPECT_EQ(why, "");
  }
}

}  // namespace
