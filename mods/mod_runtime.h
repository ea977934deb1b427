#pragma once
// The mod runtime as start-up sees it: initialise from the installed packages, commit the
// selection for the chosen disc, and activate the plugins that set the mod-set values.
#include <string>

#include "core/cpu_context.h"

namespace VantrelV4 {
bool mod_runtime_initialize(const std::string &mods_dir, const std::string &game_id, u32 entry_pc,
                            const std::string &exe_path, std::string *error);
struct DiscOpening;

bool mod_runtime_commit(const std::string &disc_path, std::string *error);
// The same, for the disc the start opened: the mods read it from that opening (the cue sheet, its
// files and their layout as the drive mounts them) instead of opening it again. opened may be null.
bool mod_runtime_commit(const std::string &disc_path, const DiscOpening *opened, std::string *error);
// Play's commit for a launcher that draws its window meanwhile: the derived disc, when the plan
// has one, is built on a job of its own. 1 committed, 0 refused (error says why), 2 under way:
// mod_runtime_commit_poll then answers 2 with the build's progress while it is, and 1 or 0 as
// the commit would once it has ended.
struct DerivedDiscProgress;
int mod_runtime_commit_begin(const std::string &disc_path, std::string *error);
int mod_runtime_commit_poll(DerivedDiscProgress *progress, std::string *error);
void mod_runtime_commit_cancel();
// The launcher closed while the build ran: it is cancelled and waited for at most wait_ms, so
// that its temporary file goes with it; false when it had not ended by then.
bool mod_runtime_commit_abandon(long wait_ms);
// Waits at most ms for the work under way to end (true once it has, or when there is none).
bool mod_runtime_commit_wait_ms(long ms);
// The commit for a start that has a window up meanwhile (the one between the launcher and the
// game's): the disc is read, the plan judged and the derived disc built on jobs, while `frame`,
// once a frame, draws the line it is given (the step and the bytes done of the whole, or the
// folder's silence) and answers false once the player gave the start up. The work is then
// cancelled, and at a stop signal it ends by itself; either way it is waited for within the
// stop's bound and otherwise left to its job. error says why a commit was refused or given up.
enum class ModCommitEnd { committed, refused, given_up };
ModCommitEnd mod_runtime_commit_drawn(const std::string &disc_path, bool (*frame)(const char *line),
                                      std::string *error);
bool mod_runtime_clear_for_netplay(std::string *error);
// The derived disc image to mount after a commit; empty when the plan builds none.
std::string mod_runtime_effective_disc_path();
}  // namespace VantrelV4

extern "C" {
// Runs every activation callback of the committed plan, in plan order.
void mod_runtime_activate_plugins();
// Disc-sector patching may run from now on: the boot executable has been read stock.
void mod_runtime_enable_disc_patches();
// Called with every dispatched guest address; applies the main-executable plan at the first
// dispatch of the game's entry, before its code runs.
void mod_runtime_on_dispatch(u32 address);
// After a save state was restored, so the main-executable writes are present again.
void mod_runtime_on_savestate_loaded();
}
