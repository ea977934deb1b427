#pragma once
// Memory-card image files (one raw 131,072-byte ".mcd" image per console port) and the
// game-specific card workarounds of the serial port.
#include <chrono>
#include <string>

#include "core/cpu_context.h"

constexpr u32 MEMCARD_IMAGE_BYTES = 131072;
constexpr u32 MEMCARD_SECTOR_BYTES = 128;
constexpr int MEMCARD_SECTORS = 1024;
constexpr int MEMCARD_DATA_BLOCKS = 15;

struct MemcardSlotConfig {
  const char *path;  // null or empty: the default path in the memory-card folder
  i32 enabled;
};

struct MemcardSummary {
  i32 exists;
  i32 formatted;
  i32 used_blocks;
  i32 total_blocks;  // always 15
  u8 used[MEMCARD_DATA_BLOCKS];
  i64 mtime;
  i64 bytes_read;
};

// While the start waits for a card's folder to answer: told each poll what it waits for ("" in
// the first second, then "Waiting for memory card 1, card1.mcd: the folder has not answered for
// N s"), on the start's thread. False gives the wait up (the player closed the window that shows
// it, or pressed its Cancel): the game does not start. Null: the wait is said on standard error only.
extern bool (*memcard_start_wait_shown)(const char *what);

// Sets up both ports from the memory-card folder (created when missing) and the optional
// per-port configuration; reports each port's outcome on stdout and in "writable-state.log".
// The card files are looked at on a thread of their own; the caller waits, told on stderr each
// second from the first what it waits for. A card file that is missing gets a blank card at once,
// whose file is the card writer's first write; its outcome is reported when that write ends, and
// a failure then also on the player's screen. Returns 0, or -1 when a stop signal came while a card
// folder had not answered: the cards are not set up and the look is left to its thread.
int memcard_init_slots(const char *dir, const MemcardSlotConfig cfg[2]);
void memcard_init(const char *dir);

// Writes a newly formatted image to path; 0 on success, -1 otherwise.
int memcard_format_file(const char *path);
// Fills image (131,072 bytes) with a newly formatted card.
void memcard_format_image(u8 *image);

int memcard_is_present(int port);
int memcard_read_sector(int port, int sector, u8 out[128]);
// -1 also for a write-protected card (a read-only file, or one another running copy of the
// program holds): the game's write is refused and the player told once.
int memcard_write_sector(int port, int sector, const u8 in[128]);
// Hands a dirty image to the card writer thread, which writes the newest image when it is free
// (sector writes in a burst coalesce into one file write). Returns at once.
void memcard_write_later(int port);
// Has an unsaved image written back to its file now (temporary file, flush, rename) by the writer
// thread, after any write it has in progress, and waits for it (its message printed too): until
// the stop's deadline once the stop has begun (core/stop_deadline.h), for at most ten seconds
// before; after a second it says on stderr what it waits for. Once a wait has run out, later calls
// do not wait for the writer until it has ended a write. A failed write keeps the card unsaved; the
// writer thread tries it again while the program runs. Every failure after a new save is reported
// (stderr and a notice for the screen).
void memcard_flush(int port);
// Asks for both cards' writes at once, then waits for each.
void memcard_flush_all();
// Asks for both cards' writes, as a flush does, and returns at once: the stop starts the cards'
// writes before its other writes, so that they share its time.
void memcard_flush_begin();

// 1 when the port's saves are only in memory (its last write failed, is still under way, or it was
// never written): the file path and the reason for the exit message.
int memcard_unsaved(int port, std::string *path, std::string *reason);
// 1 when the port's saves are only in memory and a write of the card is under way: the card may yet
// reach its file. *digest gets the digest of its newest image (memcard_image_digest), the one a
// file holding every save of the run holds.
int memcard_write_under_way(int port, std::string *digest);
// 1 when the port's saves are only in memory; *digest gets the digest of its newest image.
int memcard_unsaved_digest(int port, std::string *digest);
// Gives the card's write under way until `until` to end (the stop's last look at a card).
void memcard_wait_write_under_way(int port, std::chrono::steady_clock::time_point until);
// The digest of a card image (SHA-256, as lowercase hex), and of the image in a card file (empty
// when the file is no card image or cannot be read): the next start tells from it whether the write
// a stop could not wait for reached the file.
std::string memcard_image_digest(const u8 *image);
std::string memcard_file_digest(const char *path);
// The oldest message for the player's screen (a failed or recovered save, a write-protected
// card); 0 when there is none.
int memcard_take_notice(std::string *text);

int memcard_summary_path(const char *path, MemcardSummary *out);
u32 memcard_debug_file_writes();  // card files written since start
// *dirty is 1 while the card's newest image is not in its file, its write under way included.
int memcard_debug_info(int port, const char **path, u8 magic[2], int *present, int *dirty);
u32 memcard_debug_read_buffer(int port, u32 offset, u32 length, u8 *dst);
int memcard_export_raw(int port, u8 *dst);
// Both write the cards through the writer thread, as a game's save, and wait for it as a flush.
int memcard_import_raw(int port, const u8 *src);
int memcard_rebind_dir(const char *dir);
int memcard_rebind_paths(const char *path1, const char *path2);
int memcard_reload_bound();

// The game-specific card unstick acts only in the game whose configuration switches it on
// ([runtime] card_unstick = true); off by default.
void sio_card_unstick_enable_for_game(int on);
// Runs the card unstick check when one is pending and no card transaction is open.
void sio_wix_card_unstick_pump();
