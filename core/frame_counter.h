#pragma once
// The host frame counter stamped into every trace ring entry; zero at boot, advanced by one at
// the start of every host frame.
#include <cstdint>

extern std::uint64_t s_frame_count;
