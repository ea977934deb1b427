// Load-speed hooks of the CD-ROM controller. Warm routes and read bursts are not built yet: no
// route is ever active, so every read runs at the divisor's or the instant budget's pace.
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_internal {

int cdrom_warm_route_active() { return 0; }
int cdrom_warm_route_index_valid() { return 0; }
i32 cdrom_warm_route_rate() { return g_instant_max_per_frame; }
void cdrom_warm_route_reset() {}
void cdrom_warm_route_on_setloc(i32) {}
void cdrom_warm_route_note_wait(u32) {}
void cdrom_note_sector_burst() {}

}  // namespace cdrom_internal

void cdrom_notify_game_started() { cdrom_internal::g_disc_speed_divisor = cdrom_internal::g_game_divisor; }
