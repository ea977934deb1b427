#pragma once
// Reading files named by the user. A FIFO blocks in open() until a writer appears and a device
// such as /dev/zero never ends, so only regular files are opened, without blocking, and every
// read is bounded by what the file can sensibly hold.
#include <cstdint>
#include <string>
#include <vector>

enum class PsxFileStatus {
  Ok,
  Missing,      // nothing at the path
  NotRegular,   // a folder, FIFO, socket or device
  TooLarge,     // larger than the caller's bound
  Unreadable,   // exists but open() or read() failed (the reason is in the text)
};

// Opens a regular file read-only; -1 with *status set otherwise. The descriptor is blocking again
// when returned. why (optional) receives a short reason such as "it is a folder".
int psx_open_regular_file(const char *path, PsxFileStatus *status, std::string *why = nullptr);

// Reads a whole regular file of at most max_bytes. On failure out is left empty.
PsxFileStatus psx_read_regular_file(const char *path, std::uint64_t max_bytes, std::string *out,
                                    std::string *why = nullptr);
PsxFileStatus psx_read_regular_file(const char *path, std::uint64_t max_bytes,
                                    std::vector<unsigned char> *out, std::string *why = nullptr);

// The size of a regular file without opening it; false (with status) for anything else.
bool psx_regular_file_size(const char *path, std::uint64_t *size, PsxFileStatus *status,
                           std::string *why = nullptr);

// Why a file of this st_mode is not read, for messages ("it is a folder, not a file").
const char *psx_not_regular_reason(unsigned mode);

// The text files the runtime reads (cue sheets, game.toml, settings.toml, INI files) are small;
// a larger one is a mistake, not a configuration.
constexpr std::uint64_t kPsxTextFileLimit = 16ull * 1024 * 1024;
