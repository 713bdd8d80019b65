// The operations native code uses to build and fill lists and maps: the
// producers of asynchronous-event data (networking, HTTP, extensions),
// compiled game code and the extension runner interface.
//
// Every index is a handle-table slot index, not a reference value. The map
// operations hold "DsMutex" while they touch a map; the lock is re-entrant,
// so a caller that already holds it around a whole event may call them.
// The checked operations raise the handle-check messages of the built-ins
// and release the lock on the way out.
#pragma once

#include "Core/RValue.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Maps.

// Adds key -> value to a live map. A dead index raises "Data structure with
// index %d, does not exist" and gives false; an existing key leaves the entry
// unchanged and gives false.
bool DsMapAddValue(int32_t mapIndex, const RValue* key, const RValue* value);
// Adds a string key with a string, real or int64 value. The index is not
// checked by the caller's contract; one that names no live map adds nothing
// and gives false. Safe from any thread.
bool DsMapAddStringUnchecked(int32_t mapIndex, const char* key, const char* value);
bool DsMapAddRealUnchecked(int32_t mapIndex, const char* key, double value);
bool DsMapAddInt64Unchecked(int32_t mapIndex, const char* key, int64_t value);
// Adds a copy of value under a string key; the index gets the handle check.
void DsMapAddValueCopy(int32_t mapIndex, const char* key, const RValue* value);
// ds_map_add_list (mapIndex, key, listIndex): the list is stored marked as a
// nested list of the map.
void DsMapAddList(int32_t mapIndex, const char* key, int32_t listIndex);
// Clears a map (marked nested structures are destroyed).
void DsMapClear(int32_t mapIndex);

// ---------------------------------------------------------------------------
// Lists.

// ds_list_create: the slot index of the new list.
int32_t DsListCreate();
// Appends an int64 value. Takes no lock.
void DsListAddInt64(int32_t listIndex, int64_t value);
// Appends mapIndex as a real and marks that item as a nested map.
void DsListAddMap(int32_t listIndex, int32_t mapIndex);
// Clears a list (marked nested structures are destroyed).
void DsListClear(int32_t listIndex);
