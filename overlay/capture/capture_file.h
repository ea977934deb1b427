#pragma once
// Overlay capture files: the JSON windows of RAM that hold executed code, their commit (temporary
// file, fsync, rename over the latest file, additive history folder) and the durable history.
// The one reader of what this writes is the outside compile step; the one writer is here.
#include <string>

#include "core/cpu_context.h"

constexpr u32 CAPTURE_PAGE_WORDS = 16;  // 512 pages in 32-bit words

// Selects the pages in [low, high) (with one page of margin each side when margin is set) whose
// executed-word marks are not all zero.
void capture_executed_pages(u32 *selection, u32 word_count, const u8 *exec_marks, u32 low, u32 high, int margin);

// Writes the capture file (windows of the selected pages, split at 0x10000 and the overlay floor)
// through a temporary file and a rename; 1 on success.
int write_json_snapshot(const char *path, u32 word_count, const u32 *selection, const u8 *dispatch_marks,
                        const u8 *exec_marks, const u8 *ram, u32 region_floor);

// 64-bit FNV-1a of a file's bytes from the capture basis; 0 when it cannot be read.
u64 capture_file_signature(const char *path);

// Writes to a temporary file beside the capture file and commits: history copy, latest file (never replaced by an
// older sequence), durable history. Returns the signature or 0 when the commit failed.
u64 write_and_commit_snapshot(u32 word_count, const u32 *selection, const u8 *dispatch_marks, const u8 *exec_marks,
                              const u8 *ram, const char *reason, u64 sequence);

// The latest capture file's path (set by overlay_capture_set_path) and the floor it splits at.
void capture_file_set_path(const char *path);
std::string capture_file_path();
void capture_file_set_region_floor(u32 floor);

void capture_history_configure(int enabled, const char *immutable_dir, const char *game_id);
std::string capture_history_addendum_path();
std::string capture_history_game_id();
// How many history files to keep in the history folder ("%s.d"); the oldest go first.
void capture_history_set_cap(u32 max_files);

// Resets the sequence bookkeeping (tests).
void capture_file_reset_for_tests();
