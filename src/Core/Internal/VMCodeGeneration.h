// The generation count of the game's code: what the pre-decoded forms of
// instruction streams and the caches of calls and layouts compare against to
// see that code words or code objects changed since they were made.
//
// Main thread only.
#pragma once

#include "Core/Code.h"

#include <cstdint>

struct VMTranslation;

// Counts changes of code words after code has run (breakpoints armed and
// disarmed, words rewritten): pre-decoded forms made before a change are
// rebuilt before they run again.
extern uint32_t g_VMCodeGeneration;
// Code words were written: every pre-decoded form is out of date.
inline void VMCodeWordsChanged() {
    ++g_VMCodeGeneration;
}
// A code object was made or destroyed: the callees that pre-decoded calls
// found through the script table are looked up again.
inline void VMCodeObjectsChanged() {
    ++g_VMCodeGeneration;
}
// The handler that preparation binds to the instruction word at offset: its
// kind's entry of the handler table, or the fast path of the forms that have
// one.
VMHandler VMPreparedHandlerFor(const uint8_t* code, int32_t size, int32_t offset, uint32_t word);
// Frees a pre-decoded form (Internal/VMFast.cpp).
void VMFreeTranslation(VMTranslation* translation);
