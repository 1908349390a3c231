// The capture thread: turns what the user copies into history entries.
#pragma once

#include <chrono>
#include <cstdint>

#include "shell.h"

namespace monitor {

// The pause between the end of one poll and the start of the next.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{400};

// Starts the detached capture thread, which polls the clipboard until the process ends.
void start(shell::AppHandle app);

// Wall-clock time in whole seconds since the Unix epoch; 0 for a clock set before it.
uint64_t now();

}  // namespace monitor
