#pragma once
// Calls the CD-ROM controller makes into neighbours that do not offer them yet. Each wrapper does
// what the absent neighbour would answer: nothing. Replace a body with the real call once its
// owner publishes it.

#include "devices/spu.h"

// Empties the sound unit's CD audio ring and zeroes its counters.
inline void cdrom_spu_cd_audio_reset() { spu_cd_audio_reset(); }
