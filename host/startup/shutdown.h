#pragma once
#include <functional>
#include <string>

// The orderly end: host side released and what must survive the process saved, in a fixed
// order. Called at most once per process, once the machine is built. It begins the stop first
// (shutdown_begin) when its road has not, and waits, until the stop's one deadline, for every
// write begun.
void shutdown_runtime();
// As the stop begins, once, on every road into it: every write the stop makes or waits for starts
// at once, each on its own thread (the memory cards, the game options, the run's report, the
// record for the next start, the capture file), so that a folder that hangs holds only its own
// files, and the one deadline bounds them all together rather than one after the other.
void shutdown_begin();
// Another write of the stop (the exit trace), begun now beside the others and waited for with them
// (once the stop has begun).
void shutdown_start_write(std::function<void()> work);
// A road into the stop that ends the process: the stop marked begun, the stop in order, then exit
// with status (which the exit's verdict may turn into kExitSavesNotWritten).
[[noreturn]] void shutdown_and_exit(int status);

// Registered first at start, so it runs after every other exit hook (the memory cards' last flush
// and the game options' save among them), and so takes its final look after every other write of
// the stop. A memory card or the game options whose write failed, or whose saves were never
// written, is said NOT written (their saves are lost); a card whose write was still under way when
// the stop's deadline came is said not confirmed written, and the record carries what lets the next
// start look at the card file for its newest image. Either way it leaves the record for the
// next start and ends the process with kExitSavesNotWritten instead of a status that would claim
// success. A card whose write ended while the record was written is not named.
constexpr int kExitSavesNotWritten = 3;
// As the stop begins (the game no longer changes the cards): a record for the next start naming
// every card not yet in its file as not confirmed, with the checks that let the next start look at
// the card itself, written while the stop's other writes run. The verdict replaces it, or removes
// it when every card reached its file; should the verdict's own record not get written in time,
// this one still tells the next start, and never anything false. Once per process.
void shutdown_record_unsaved_cards_early();
// Installs the exit's verdict as an exit hook; installed before the others but the hand-over of
// the streams, it runs after them and judges what they managed to save. With nothing lost the
// process ends with the status it was ending with.
void shutdown_install_exit_verdict();
// The stop's one wait, once a process whatever the road into the stop: until the stop's one
// deadline, for everything the stop started or still has under way (the cards' last tries, the
// player's files handed to the write worker such as a slot, the settings or Play's files, every
// write begun with the stop, the save folder's log lines) at once. It names on standard error
// what it could not see written. A slot still being written counts as not written in the exit's
// status and the record, whose check lets the next start look at the slot file as it looks at a
// card.
void shutdown_wait();
// The last run's message about what it could not save, once (the record is removed); empty when
// it saved all, or when every card it was not sure of holds the image its last write carried.
// Several lines read as one sentence, parted by semicolons.
std::string shutdown_take_unsaved_cards_notice();
