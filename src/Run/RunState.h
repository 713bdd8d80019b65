// The run state: every area's mutable state, and the one table that starts
// it at the process entry and brings it back after a game ends.
//
// Each area keeps its state in its own files (a state struct, or globals
// whose names are fixed) and defines its rows {name, init, reset}
// (Platform/RunStateRow.h) beside the routines they name, declaring them in
// its interface header. The table joins the rows in start-up order: a row
// comes after every row whose state its own is made from, points into or
// holds something of. The process entry runs the inits in that order
// (InitRunState); the restart loop runs the resets in the reverse order
// (ResetRunState), as a stack unwinds, so an area lets go of what it holds
// of another's state before that state starts over; test fixtures walk the
// resets too to start from a fresh runtime.
//
// What survives a restart has no reset: the process-wide values (main
// thread, the time base, the scheduler resolution, the shared runner block,
// the executable and temporary folders, the built-in registry and the
// built-in variables, the memory manager, the collector's object registry
// and the consoles), the command line the restart produced and MathEpsilon.
//
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <span>

// The rows in start-up order.
std::span<const RunStateRow* const> GetRunStateRows();

// Runs every row's init, in table order, once per process (later calls do
// nothing): at the process entry, before any runner code runs.
void InitRunState();

// Runs every row's reset, in the reverse of table order.
void ResetRunState();

// The two walks of those, over any rows: the inits in order, the resets in
// reverse order, each passing over the rows without that routine.
void RunStateInits(std::span<const RunStateRow* const> rows);
void RunStateResets(std::span<const RunStateRow* const> rows);
