// game_change: hands the game over to a new runner process. The new runner
// is this program (unless another executable is named), started with
// posix_spawn and an argument vector made of the parameters' tokens (never
// a shell), in the working directory given; it inherits the shared runner
// block through its descriptor and the environment variable that names it.
// This runner waits, for a limited time, until the new one raises the
// block's ready counter after its first frame, and then ends with exit
// code 0. A start that fails, a runner that ends before it is ready and one
// that is not ready in time are reported on the console, and the game goes
// on (a runner that was not ready in time is killed first).
//
// Main thread only.
#pragma once

#include <cstdint>

// How long the new runner may take to show its first frame.
inline constexpr int64_t kGameChangeTimeoutMicros = 30000000;

// executable: null or empty for this program. parameters: the new runner's
// command line after the program. workingDirectory: appended directly to
// the current directory. Returns only on failure (false); on success the
// process ends. timeoutMicros: how long to wait for the new runner.
bool GameChangeRelaunch(const char* executable, const char* parameters, const char* workingDirectory,
                        int64_t timeoutMicros = kGameChangeTimeoutMicros);
