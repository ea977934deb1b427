// The ALSA library's messages held instead of printed.
#include "host/audio/alsa_messages.h"

// The library's error.h declares snd_lib_error_set_local outside its extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

static std::mutex s_held_lock;
static std::string s_first_held;
static bool s_any_held = false;

// The library calls this on whichever thread uses it: the start-up's open, SDL's device
// enumeration, the loss watch's reopening.
__attribute__((format(printf, 5, 6))) static void hold_message(const char *file, int line, const char *function,
                                                              int err, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // A handler the library gives one of its threads for a while is that thread's messages' reader,
  // as with the library's own printer: its device enumeration silences its guesses that way.
  const snd_local_error_handler_t local = snd_lib_error_set_local(nullptr);
  snd_lib_error_set_local(local);
  if (local) {
    local(file, line, function, err, fmt, args);
    va_end(args);
    return;
  }
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string message = text;
  // As the library's own printer adds it.
  if (err) message += std::string(": ") + snd_strerror(err);
  // A card's name comes from a configuration file and goes to a terminal.
  for (char &c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::lock_guard<std::mutex> lock(s_held_lock);
  if (s_any_held) return;
  s_first_held = std::move(message);
  s_any_held = true;
}

void alsa_messages_hold() {
  snd_lib_error_set_handler(hold_message);
  alsa_messages_take_first();
}

std::string alsa_messages_take_first() {
  std::lock_guard<std::mutex> lock(s_held_lock);
  std::string first = std::move(s_first_held);
  s_first_held.clear();
  s_any_held = false;
  return first;
}
