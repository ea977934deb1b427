#pragma once
// The ALSA library's own complaints (a card that is not there, a device it cannot open) stay off
// the terminal: SDL reaches the sound card through the library, which prints them on standard
// error by itself. The first one held explains a failed open in the program's own line.
#include <string>

// Before SDL's audio starts: from now on the library's messages are held, not printed, and what
// was held before is forgotten.
void alsa_messages_hold();
// The first message held since the last call or since holding began (empty when none), without
// control characters; forgets all that was held.
std::string alsa_messages_take_first();
