#pragma once
// One running copy of the program owns a folder of saved state (memory cards, save-state slots,
// settings, mod choices) at a time. Each copy claims the folders it writes at start-up with a lock
// that the system drops when the process ends, however it ends; a second copy started on the same
// folders finds them held and leaves them alone, so it never writes over the first one's saves.
#include <string>

// Claims folder for this process for the rest of its life. True when this process holds it (or
// the folder cannot carry a lock at all, for example because it is read-only: writes there fail on
// their own and are reported). False when another live copy of the program holds it; *holder then
// names that copy ("pid 1234") when it can be told. A folder already claimed answers as before.
bool psx_state_claim_folder(const char *folder, std::string *holder = nullptr);

// Claims again a folder this process held that was removed and made again: the lock went with
// the old folder. False when another copy claimed the new one first (it is then held elsewhere).
bool psx_state_reclaim_folder(const char *folder);

// True when path lies in (or below) a folder that another running copy holds: the caller must not
// write there. reason gets a sentence for the player.
bool psx_state_path_held_elsewhere(const char *path, std::string *reason = nullptr);

// Tests that play several starts in one process: every claim is given up.
void psx_state_release_all_for_tests();
