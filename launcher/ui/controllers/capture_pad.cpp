// A capture started from a gamepad belongs to that gamepad: its cancel button (the right face
// button, the interface's "back" everywhere else) cancels the capture once the press that started
// it has been let go, and the capture ends as cancelled when the pad goes away. Until that press is
// let go, no other pad's input binds either. The pad that started a capture is the one still
// holding a button when the frame that began the capture has been drawn: the interface acts on a
// pad press while it is down.
#include <SDL.h>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/window/launcher_platform.h"

namespace {

bool s_was_listening = false;
LauncherPadId s_starter = kLauncherNoPad;
bool s_starter_let_go = false;
bool s_hold_nav = false;

bool listening(const LauncherModel *m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

void cancel_all(LauncherModel *m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
  s_starter = kLauncherNoPad;
}

LauncherPadId pad_in_use() {
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return g_pads[i].instance_id;
  return kLauncherNoPad;
}

bool connected(LauncherPadId pad) {
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    if (g_pads[i].instance_id == pad) return true;
  return false;
}

// The starter's press counts as let go once the pad is at rest; from then on its cancel button
// is a cancel, not a binding.
void watch_starter(const LauncherModel *m) {
  if (!listening(m)) {
    s_starter = kLauncherNoPad;
    return;
  }
  if (s_starter.present() && !s_starter_let_go && launcher_input_gamepad_at_rest(s_starter)) s_starter_let_go = true;
}

// The pad an event comes from or is about; none for any other event.
LauncherPadId event_pad(const SDL_Event &e) {
  switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return launcher_pad_id(e.cbutton.which);
    case SDL_CONTROLLERAXISMOTION:
      return launcher_pad_id(e.caxis.which);
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      return launcher_pad_id(e.jbutton.which);
    case SDL_JOYAXISMOTION:
      return launcher_pad_id(e.jaxis.which);
    case SDL_JOYHATMOTION:
      return launcher_pad_id(e.jhat.which);
    default:
      return kLauncherNoPad;
  }
}

bool is_removal(const SDL_Event &e, LauncherPadId pad) {
  return (e.type == SDL_CONTROLLERDEVICEREMOVED && launcher_pad_id(e.cdevice.which) == pad) ||
         (e.type == SDL_JOYDEVICEREMOVED && launcher_pad_id(e.jdevice.which) == pad);
}

}  // namespace

void capture_pad_frame_drawn(const LauncherModel *m) {
  const bool now = listening(m);
  if (now && !s_was_listening) {
    s_starter = pad_in_use();
    s_starter_let_go = false;
  }
  s_was_listening = now;
  watch_starter(m);
}

void capture_pad_polled(LauncherModel *m) {
  watch_starter(m);
  if (s_starter.present() && !connected(s_starter)) cancel_all(m);
}

bool capture_pad_takes(LauncherModel *m, const SDL_Event &e) {
  watch_starter(m);
  if (!s_starter.present()) return false;
  if (is_removal(e, s_starter)) {
    cancel_all(m);
    return true;
  }
  const LauncherPadId from = event_pad(e);
  if (!from.present()) return false;
  // Another pad's input waits, with the capture, for the starting press to be let go.
  if (!s_starter_let_go) return from != s_starter;
  if (e.type != SDL_CONTROLLERBUTTONDOWN || from != s_starter || e.cbutton.button != SDL_CONTROLLER_BUTTON_B)
    return false;
  cancel_all(m);
  return true;
}

bool capture_pad_waits_for_starter(LauncherPadId pad) {
  return s_starter.present() && !s_starter_let_go && pad != s_starter;
}

bool capture_pad_holds_nav(const LauncherModel *m) {
  // A capture that ended since the last frame ended on a press that may still be down: the
  // interface would take it as a press of its own (A pressing the binding again, B leaving the
  // panel), so the pads navigate again only once they are all at rest.
  if (!listening(m) && s_was_listening) s_hold_nav = true;
  s_was_listening = listening(m);
  if (s_hold_nav && !pad_in_use().present()) s_hold_nav = false;
  return s_hold_nav;
}
