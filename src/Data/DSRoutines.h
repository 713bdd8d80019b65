// What the ds_* built-in routines share (used by DataStructuresBuiltins.cpp
// and DSGridBuiltins.cpp only): the handle argument check over a kind's
// table, the result setters, and the routines that every kind has in the same
// form (create, destroy, clear, copy, size, empty, write, read), written once
// over the kind's container type.
//
// None of these takes "DsMutex": the routines that must hold it take it
// around the call.
#pragma once

#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Data/DSContainers.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

// The reference type id and handle table of a container type.
template <typename T>
struct DsKindOf;

template <typename T, int32_t TypeId, DsHandleTable<T>* TableOfKind>
struct DsKindTraits {
    static constexpr int32_t kTypeId = TypeId;
    static DsHandleTable<T>& Table() { return *TableOfKind; }
};

// clang-format off
template <> struct DsKindOf<CDS_Map> : DsKindTraits<CDS_Map, kDsMapTypeId, &g_DsMapTable> {};
template <> struct DsKindOf<CDS_List> : DsKindTraits<CDS_List, kDsListTypeId, &g_DsListTable> {};
template <> struct DsKindOf<CDS_Stack> : DsKindTraits<CDS_Stack, kDsStackTypeId, &g_DsStackTable> {};
template <> struct DsKindOf<CDS_Queue> : DsKindTraits<CDS_Queue, kDsQueueTypeId, &g_DsQueueTable> {};
template <> struct DsKindOf<CDS_Grid> : DsKindTraits<CDS_Grid, kDsGridTypeId, &g_DsGridTable> {};
template <> struct DsKindOf<CDS_Priority> : DsKindTraits<CDS_Priority, kDsPriorityTypeId, &g_DsPriorityTable> {};
// clang-format on

namespace ds_routines {

// The live structure named by argument n (a reference of the kind or a
// number); a bad handle raises the handle errors and gives null when the
// error returns instead of throwing. The slot index goes to *index when asked
// for.
template <typename T>
T* Arg(const RValue* args, int n, int32_t* index = nullptr) {
    const DsHandleTable<T>& table = DsKindOf<T>::Table();
    // A reference of the kind naming a live slot, the usual case, passes
    // without the general getter.
    const RValue& arg = args[n];
    if ((arg.kind & KIND_MASK) == VALUE_REF &&
        static_cast<int32_t>(static_cast<uint64_t>(arg.v64) >> 32) == DsKindOf<T>::kTypeId) {
        const int32_t live = LowWord(arg.v64);
        if (T* structure = table.Get(live)) {
            if (index != nullptr) *index = live;
            return structure;
        }
    }
    const int32_t slot = GetArgRefIndex(args, n, DsKindOf<T>::kTypeId, table.count,
                                        reinterpret_cast<void* const*>(table.slots), false, false);
    if (index != nullptr) *index = slot;
    return table.Get(slot);
}

// The slot index of argument n, range-checked only: an empty slot passes.
template <typename T>
int32_t SlotArg(const RValue* args, int n) {
    return GetArgRefIndex(args, n, DsKindOf<T>::kTypeId, DsKindOf<T>::Table().count, nullptr, false, false);
}

using ::SetReal;
using ::SetUndefined;

// result becomes a string holding the text, which is then freed.
inline void SetOwnedText(RValue& result, char* text) {
    SetStringValue(&result, text != nullptr ? text : "");
    if (text != nullptr) MEMORY_FREE(text);
}

// A new structure (constructor arguments passed on) in a free slot; result
// becomes its handle.
template <typename T, typename... Args>
void Create(RValue& result, Args&&... args) {
    const int32_t index = DsKindOf<T>::Table().Store(std::forward<Args>(args)...);
    SetDsHandleValue(&result, DsKindOf<T>::kTypeId, index);
}

// Destroy of a live handle: the slot is emptied, then the structure deleted.
template <typename T>
void Destroy(RValue* args) {
    int32_t index = -1;
    if (Arg<T>(args, 0, &index) != nullptr) delete DsKindOf<T>::Table().Take(index);
}

template <typename T>
void Clear(RValue* args) {
    if (T* structure = Arg<T>(args, 0)) structure->Clear();
}

// Copy of argument 1 into argument 0 (the container's Copy leaves a copy onto
// itself alone).
template <typename T>
void Copy(RValue* args) {
    T* structure = Arg<T>(args, 0);
    if (structure == nullptr) return;
    if (const T* source = Arg<T>(args, 1)) structure->Copy(source);
}

template <typename T>
void Size(RValue& result, RValue* args) {
    if (const T* structure = Arg<T>(args, 0)) SetReal(result, structure->GetCount());
}

template <typename T>
void Empty(RValue& result, RValue* args) {
    if (const T* structure = Arg<T>(args, 0)) SetReal(result, structure->Empty() ? 1.0 : 0.0);
}

// The container's text as the string result.
template <typename T>
void Write(RValue& result, RValue* args) {
    const T* structure = Arg<T>(args, 0);
    if (structure == nullptr) return;
    char* text = nullptr;
    structure->Write(&text);
    SetOwnedText(result, text);
}

// The legacy flag of the read built-ins: exactly three arguments and the
// third, read as an integer, above 0.
inline bool LegacyFlag(int argc, RValue* args) {
    return argc == 3 && GetArgInt32(args, 2) > 0;
}

// Read of the text argument 1, with the legacy flag `legacyFlag` gives.
template <typename T>
void Read(int argc, RValue* args, bool (*legacyFlag)(int, RValue*) = LegacyFlag) {
    T* structure = Arg<T>(args, 0);
    if (structure == nullptr) return;
    const char* text = GetArgString(args, 1);
    structure->Read(text, legacyFlag(argc, args));
}

} // namespace ds_routines
