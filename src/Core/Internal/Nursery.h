// The temporary-text nursery: short-lived memory (formatted argument strings,
// temporary values) handed out by a bump allocator and released all at once
// by NurseryReset, which the frame loop calls at the start of every frame.
// Memory taken in a frame stays valid until the next reset.
//
// Usable from any thread: every operation takes "NurseryMutex".
#pragma once

#include "Core/RValue.h"

#include <cstddef>

// size bytes, 8-byte aligned (sizes are rounded up to a multiple of 8; 0
// counts as 8). When the current block has too little room, a new overflow
// block of 1.5 times the previous capacity (or 1.5 times size when that is
// larger) is taken; overflow blocks live until the next reset.
void* NurseryAlloc(size_t size);
// Gives back the last allocation, whose bytes are handed out again; any
// other address (null included) is ignored.
void NurseryFree(void* memory);
// Frees the overflow blocks, grows the current block to the capacity reached,
// and starts handing out from its beginning again.
void NurseryReset();
// A temporary value (unset) valid until the next reset.
RValue* NurseryAllocValue();
