// One row of the run-state table: a piece of an area's mutable state, how
// the process entry starts it and how a restart brings it back. Each area
// defines its rows beside the routines they name and declares them in its
// interface header; the program's top joins them in the one order
// (src/Run/RunState.cpp). Main thread only.
#pragma once

struct RunStateRow {
    // Names the state in messages and tests; unique in the table.
    const char* name;
    // Puts the state in its start state at the process entry, before any
    // runner code uses it. Runs once, in table order. Null when the state
    // needs nothing at start-up (constant-initialised, or made on first use).
    void (*init)();
    // Brings the state back to its start state after a game ends, in the
    // reverse of table order. Null when no game changes the state.
    void (*reset)();
};
