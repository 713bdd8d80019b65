// The list and map built-ins (ds_list_*, ds_map_*) and the registration rows
// of every ds_* built-in.
//
// A routine checks its handle argument against the kind's handle table,
// reads the rest with the argument getters and calls the container
// operation. The map built-ins hold "DsMutex" for their whole run, as do
// ds_list_create and ds_list_clear; the other list built-ins take no lock.
// Values read out of a container into a result lose the nested-structure
// marks of their kind word. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

// The rows of the 137 ds_* built-ins in their registration order
// (ds_set_precision, ds_exists, then stacks .. grids); the start-up
// registration places them among the other areas' rows.
extern const BuiltinRows kDataStructureBuiltins;

// The number of rows of kDataStructureBuiltins.
inline constexpr int32_t kDataStructureFunctionCount = 137;

// ---------------------------------------------------------------------------
// Lists.

void F_DsListCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListFindValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListIsMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListIsList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListMarkAsList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListMarkAsMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListSort(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListShuffle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsListSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Maps.

void F_DsMapCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapAddList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapAddMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapReplaceList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapReplaceMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapKeysToArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapValuesToArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapFindValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapIsMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapIsList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapFindPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapFindNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapFindFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapFindLast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
