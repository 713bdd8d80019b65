/*
 * Lets native code work on lists and maps by slot index. Some operations find the container
 * themselves and call its methods; the others pack their arguments as script values and run the
 * matching built-in. A bad index ends differently by path: the checked lookup raises a script
 * error on the main thread and only logs elsewhere, while the unchecked additions just return
 * false. Operations that take the mutex here hold it from the lookup through the change.
 */
#include "Data/DSCInterface.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DSRoutines.h"
#include "Data/DataStructuresBuiltins.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"

namespace {

RValue RealValue(double d) {
    RValue value;
    value.val = d;
    value.kind = VALUE_REAL;
    return value;
}

// The handle check of the built-ins for a slot index given as a number. Off
// the main thread no script error may be raised: the message is logged and
// the check fails.
template <typename T>
T* CheckedIndex(int32_t index) {
    const int32_t typeId = DsKindOf<T>::kTypeId;
    const DsHandleTable<T>& table = DsKindOf<T>::Table();
    if (!IsMainThread()) {
        T* live = table.Get(index);
        if (live == nullptr)
            DebugConsole->Output("%s argument %d invalid reference to (%s) - requested %d max is %d\n",
                                 CurrentBuiltinName(), 1, GetRefTypeName(typeId), index, table.count);
        return live;
    }
    // A real holds every int32 exactly, so the index can go through the same check as a script
    // argument; the slot that comes back is then looked up in the table.
    const RValue handle = RealValue(index);
    const int32_t slot = GetArgRefIndex(&handle, 0, typeId, table.count,
                                        reinterpret_cast<void* const*>(table.slots), false, false);
    return table.Get(slot);
}

// The three unchecked additions: a string key and a value of one kind, added
// under "DsMutex". An index that names no live map adds nothing.
bool AddUnchecked(int32_t mapIndex, const char* key, const RValue& value) {
    bool added = false;
    DsMapAddStringKeyed(mapIndex, key, value, &added);
    return added;
}

} // namespace

// ---------------------------------------------------------------------------
// Maps.

bool DsMapAddValue(int32_t mapIndex, const RValue* key, const RValue* value) {
    // Taken before the lookup, since DestroyDsMap empties the slot under the same lock; otherwise
    // the map could be deleted before Add runs.
    DsMutexScope lock;
    CDS_Map* map = g_DsMapTable.Get(mapIndex);
    if (map == nullptr) {
        if (IsMainThread())
            RaiseRuntimeError("Data structure with index %d, does not exist", mapIndex);
        else
            DebugConsole->Output("Data structure with index %d, does not exist\n", mapIndex);
        return false;
    }
    return map->Add(key, value);
}

bool DsMapAddStringUnchecked(int32_t mapIndex, const char* key, const char* value) {
    RValueHolder text;
    SetStringValue(&text, value);
    return AddUnchecked(mapIndex, key, text);
}

bool DsMapAddRealUnchecked(int32_t mapIndex, const char* key, double value) {
    return AddUnchecked(mapIndex, key, RealValue(value));
}

bool DsMapAddInt64Unchecked(int32_t mapIndex, const char* key, int64_t value) {
    RValue number;
    // Kept as an integer because a double rounds above 2^53: 9007199254740993 would become
    // 9007199254740992.
    number.v64 = value;
    number.kind = VALUE_INT64;
    return AddUnchecked(mapIndex, key, number);
}

void DsMapAddValueCopy(int32_t mapIndex, const char* key, const RValue* value) {
    // Made before the lock, so this copy is destroyed after the lock is released, while keyValue,
    // declared later, is destroyed with it still held.
    RValueHolder copy(*value);
    DsMutexScope lock;
    CDS_Map* map = CheckedIndex<CDS_Map>(mapIndex);
    if (map == nullptr) return;
    RValueHolder keyValue;
    SetStringValue(&keyValue, key);
    map->Add(&keyValue, &copy);
}

void DsMapAddList(int32_t mapIndex, const char* key, int32_t listIndex) {
    RValueHolder args[3];
    args[0] = RealValue(mapIndex);
    SetStringValue(&args[1], key);
    args[2] = RealValue(listIndex);
    RValueHolder result;
    F_DsMapAddList(result, nullptr, nullptr, 3, args);
}

void DsMapClear(int32_t mapIndex) {
    DsMutexScope lock;
    // Clear takes the lock again itself; the outer one is there to cover the lookup as well.
    if (CDS_Map* map = CheckedIndex<CDS_Map>(mapIndex)) map->Clear();
}

// ---------------------------------------------------------------------------
// Lists.

int32_t DsListCreate() {
    RValueHolder result;
    F_DsListCreate(result, nullptr, nullptr, 0, nullptr);
    // The built-in answers with a handle value; callers get only its slot index.
    return RefIndex(&result);
}

void DsListAddInt64(int32_t listIndex, int64_t value) {
    CDS_List* list = CheckedIndex<CDS_List>(listIndex);
    if (list == nullptr) return;
    RValue number;
    number.v64 = value;
    number.kind = VALUE_INT64;
    list->Add(&number);
}

void DsListAddMap(int32_t listIndex, int32_t mapIndex) {
    DsMutexScope lock;
    CDS_List* list = CheckedIndex<CDS_List>(listIndex);
    if (list == nullptr) return;
    const RValue item = RealValue(mapIndex);
    list->Add(&item);
    // Add appends, so a list that held 3 items now counts 4 and the mark goes to index 3. The lock
    // keeps a Clear on another thread from emptying the list between the two steps.
    RValue args[2] = {RealValue(listIndex), RealValue(list->GetCount() - 1)};
    RValueHolder result;
    F_DsListMarkAsMap(result, nullptr, nullptr, 2, args);
}

void DsListClear(int32_t listIndex) {
    DsMutexScope lock;
    if (CDS_List* list = CheckedIndex<CDS_List>(listIndex)) list->Clear();
}
