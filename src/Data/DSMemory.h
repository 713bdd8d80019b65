// Memory that the data structures keep between uses: the 16 KB blocks of
// large maps (record blocks and index pieces) and the item arrays of large
// lists. A structure that lets such memory go hands it here, and the next
// one that needs it takes it back, instead of the heap returning the pages
// to the system and the next structure faulting fresh pages in again (a map
// or list made and destroyed over and over would otherwise pay for every one
// of its pages each time).
//
// What is kept is ordinary memory-manager memory, counted as in use while it
// is kept. It is bounded (kKeptCeiling bytes in all; what is given last is
// kept, older arrays and blocks being freed to make room), and
// ReleaseKeptMemory (called by DestroyAllDataStructures, at shutdown and on
// a game change) frees all of it. Any thread may give and take.
#pragma once

#include "Core/RValue.h"

#include <cstdint>

namespace ds_memory {

constexpr uint64_t kBlockBytes = 16384;
// The most that is kept at once, blocks and arrays together.
constexpr uint64_t kKeptCeiling = uint64_t{32} << 20;
// Item arrays from this size on are kept.
constexpr uint64_t kKeptArrayBytes = uint64_t{1} << 20;

// A 16 KB block, not zero-filled, on a 64-byte boundary (unless memory is
// short): a kept one, else a new one.
void* TakeBlock();
// Keeps the block (kept arrays freed to make room) or frees it.
void GiveBlock(void* block);

// A kept item array of at least `wanted` slots, if there is one that is not
// much larger (at most 8 times), as its last user left it (not zero-filled);
// its slot count goes to *slots. Null otherwise.
RValue* TakeArray(int64_t wanted, int32_t* slots);
// Keeps an item array of `slots` slots, whose values hold nothing any more,
// when it is large enough to be worth keeping and no larger than the
// ceiling (older kept memory freed to make room); false when it is not kept
// and the caller frees it.
bool GiveArray(RValue* items, int32_t slots);

// Frees everything that is kept.
void ReleaseKeptMemory();
// Bytes kept now (for tests).
uint64_t KeptBytes();

} // namespace ds_memory
