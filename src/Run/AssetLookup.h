// The one asset lookup of the runner: an asset by name across every kind,
// the name of an asset by kind and index, and the indices of every asset of
// a kind. Objects, tile sets, scripts and rooms are read from their own
// tables; the other kinds through AssetTables.h.
//
// The reference services it installs (GetAssetReferenceServices) answer the
// runtime's asset questions (References.h: Asset_GetName, FindAssetByName)
// with it, so every caller, the JSON reader and writer included, shares it.
// Main thread only.
#pragma once

#include "Events/References.h"

#include <cstdint>
#include <vector>

// The asset whose name is the text exactly, the kinds in kAssetLookupOrder
// (first hit wins): its index (a script gives its id, 100000 + slot) with
// kind set; -1 with kind untouched when none.
int32_t AssetLookup_Find(const char* name, int32_t* kind);
// The name of an existing asset (scripts without their "qxl_Script_"
// prefix; script indices are ids or slots); null when there is none or the
// kind is 12 or unknown.
const char* AssetLookup_Name(int32_t index, int32_t kind);
// Appends the index of every existing asset of the kind: objects in table
// order without the internal object, scripts every id from 100000 to
// 100000 + count - 1 (filled or not), the others their filled slots
// ascending; nothing for kind 12 or an unknown kind.
void AssetLookup_ListIds(int32_t kind, std::vector<int32_t>* out);

// After a sprite's frames, origin or box changed: every instance of the
// running room (the active, then the deactivated) whose sprite index is the
// sprite's gets its box marked dirty and its collision data stale. Nothing
// without a running room.
void MarkInstancesUsingSprite(int32_t sprite);

// The reference services of the asset lookup: asset names and the lookup
// by name from here, time sources and particle tables from the others given
// (not owned; they must outlive their use).
IReferenceServices& GetAssetReferenceServices(IReferenceServices& others);
