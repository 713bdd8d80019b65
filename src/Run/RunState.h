// The run state: every area's mutable state that a game can change, and the
// one list of the resets that bring each area back to its start-up state.
//
// Each area keeps its state in its own files (a state struct, or globals
// whose names are fixed) and offers one reset for it in its interface
// header. This list names those resets once, in the order they run: the
// restart loop walks it after a game ends (ResetRunState), and test fixtures
// walk it to start from a fresh runtime.
//
// What survives a restart is not on the list: the process-wide values (main
// thread, the time base, the scheduler resolution, the shared runner block,
// the executable and temporary folders, the built-in registry and the
// built-in variables, the memory manager and the consoles), the command line
// the restart produced and MathEpsilon.
//
// Main thread only.
#pragma once

#include <span>

struct RunStateArea {
    const char* name;
    void (*reset)();
};

// The areas in the order their resets run: the areas that hold script
// values release them before the collector's roots are dropped and
// everything is collected.
std::span<const RunStateArea> GetRunStateAreas();

// Runs every area's reset, in order.
void ResetRunState();
