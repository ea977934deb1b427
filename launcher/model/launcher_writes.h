#pragma once
// The launcher's own writes of the player's files (a new memory card, config.ini, the choice files,
// the bindings) go through the write worker as the game's do: the window keeps drawing while a
// folder that crawls or hangs holds one. While a write waits the notice says so each second, naming
// every launcher write still under way; the end is told on the launcher's thread, where a failure
// keeps its words and advice. A write the window's close leaves behind is waited for, and named
// when not done, by the stop.
#include <functional>
#include <string>

#include "core/write_worker.h"

struct LauncherModel;

// The model whose notice the writes speak on: set while the launcher's window is up. An end told
// once it has closed gets a null model (standard error is then the only place to say it).
void launcher_writes_attach(LauncherModel *m);
void launcher_writes_detach();
LauncherModel *launcher_writes_model();

using LauncherWriteEnded = std::function<void(LauncherModel *m, const PsxWriteOutcome &o)>;
// Hands a write the player made on model m to the worker: target is the file's path (writes to
// one path keep their order), what its name for the player ("keybinds.ini"). body runs on a
// writer thread; ended on the launcher's thread, with m while its window is up (or when the
// worker runs writes in place and ends this one at once), else with null.
void launcher_write_later(LauncherModel *m, const std::string &target, const std::string &what, PsxWriteBody body,
                          LauncherWriteEnded ended);
// Whether a write handed over here has not yet been told (the window then draws often).
bool launcher_writes_pending();
// The notice while writes wait: "Saving <what>, <what>: the folder has not answered for N s".
std::string launcher_writes_waiting_text(int seconds);
// The cause of a failed write in words: the system's reason, else the worker's own (every writer
// thread held), else "Input/output error".
std::string launcher_write_cause(const PsxWriteOutcome &o);
