#pragma once
#include <string>

// The orderly end: host side released and what must survive the process saved, in a fixed
// order. Called at most once per process, once the machine is built.
void shutdown_runtime();

// Registered first at start, so it runs after every other exit hook (the memory cards' last flush
// among them): when a memory card's saves are still only in memory, says so on stderr and ends the
// process with kExitSavesNotWritten instead of a status that would claim success.
constexpr int kExitSavesNotWritten = 3;
void shutdown_exit_verdict();
// The last run's unsaved-card message, once (the record is removed); empty when it saved all.
std::string shutdown_take_unsaved_cards_notice();
