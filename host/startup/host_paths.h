#pragma once
// The folder the executable lives in: where input.ini, keybinds.ini and config.ini are read and
// written (never the current folder).

// Writes the folder (without a trailing separator) into buffer; returns the buffer. The parent of
// the absolute APPIMAGE path when that is set and not empty, else the parent of the running
// executable (argv0 when it names a path, else the process's own image).
const char *host_exe_folder(const char *argv0, char *buffer, int size);
// folder + "/" + name into buffer; returns the buffer.
const char *host_path_beside_exe(const char *argv0, const char *name, char *buffer, int size);
