#pragma once
// What the guest machine core uses of the host frame.

// Writes the host stack profile as one JSON object into buffer (at most size bytes); returns the
// characters written, 0 or less when nothing was written.
int stack_profile_json(char *buffer, int size);
