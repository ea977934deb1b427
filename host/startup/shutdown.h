#pragma once
#include <string>

// The orderly end: host side released and what must survive the process saved, in a fixed
// order. Called at most once per process, once the machine is built.
void shutdown_runtime();

// Registered first at start, so it runs after every other exit hook (the memory cards' last flush
// and the game options' save among them): when a memory card's saves or the game options are still
// only in memory (a card write still under way counts so, once the bounded wait for it has run
// out), says so on stderr, leaves the record for the next start, and ends the process with
// kExitSavesNotWritten instead of a status that would claim success.
constexpr int kExitSavesNotWritten = 3;
void shutdown_exit_verdict();
// The last run's message about what it could not save, once (the record is removed); empty when
// it saved all.
std::string shutdown_take_unsaved_cards_notice();
