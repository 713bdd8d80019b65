// The engine's globals at the start of the process: every subsystem finds
// its containers empty and ready before any runner code runs. The globals
// are defined with constant initialisers in their own areas (so no
// definition depends on the order in which files are initialised); this
// unit puts each into its start state explicitly, once, in one fixed order
// (a global made from another comes after it), at the top of the process
// entry. Main thread only.
#pragma once

#include <cstdint>
#include <span>

// One global: its place in the start-up order and how it is set up.
struct EngineGlobalRow {
    int32_t position;
    const char* name;
    void (*init)();
};

// The rows in start-up order (ascending positions).
std::span<const EngineGlobalRow> GetEngineGlobalRows();
// Sets every global of the rows up, in order. Idempotent.
void InitEngineGlobals();
