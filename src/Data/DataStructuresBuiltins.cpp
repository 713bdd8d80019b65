/*
 * Implements the list and map script routines and holds the table that names the ds_* routines for
 * start-up registration. A call first turns args[0] into a container pointer; where that lookup
 * gives null, the routine returns early and leaves the result as it came in. The rest is handed to
 * the container's own methods, and templates from ds_routines cover the operations that the kinds
 * have in common. A handle stored inside another container carries a mark in the top bits of its
 * kind word: the add, replace and mark-as routines set it, the is-list and is-map routines test
 * it, and SetStoredCopy strips it from values handed back to the script. Map pointers and entry
 * pointers are used only while the routine's DsMutexScope is alive, so a new map routine must open
 * that scope before its lookup.
 */
#include "Data/DataStructuresBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/ValueArray.h"
#include "Data/DSContainers.h"
#include "Data/DSGridBuiltins.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DSRoutines.h"
#include "Data/DSSecureSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

using namespace ds_routines;

// The kind word of a value read out of a container: the marks and every
// other bit of the top byte cleared.
constexpr uint32_t kResultKindMask = 0x00FFFFFFu;
// The bits a handle value loses before it is stored with a nested mark.
constexpr uint32_t kMarkClearMask = 0x0FFFFFFFu;

// The result may still hold counted content from earlier use, so that is released before the kind
// and payload are overwritten; doing it afterwards would lose the reference.
void SetBool(RValue& result, bool b) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(b ? 1 : 0);
}

// result becomes a copy of a stored value without its marks.
void SetStoredCopy(RValue& result, const RValue* stored) {
    // Copying a value onto itself has to stop here, because the release below would drop the very
    // content that is about to be shared. In that case the marks stay as they are.
    if (&result == stored) return;
    result.ReleaseIfCounted();
    result.flags = stored->flags;
    // The top byte goes and the low 24 bits stay: a kind word of 0x81000005 becomes 0x00000005.
    // The container's own value is const here and keeps its mark, so a later is-list or is-map
    // test on it still works.
    result.kind = stored->kind & kResultKindMask;
    result.ShareContentFrom(stored);
}

// The value stored for a nested structure: the handle argument with its top
// four kind bits replaced by the mark.
RValue MarkedHandle(const RValue* handle, uint32_t mark) {
    // The payload is copied as raw 64 bits and no reference count is taken, unlike SetStoredCopy,
    // so this is meant for plain handle values.
    RValue value;
    value.v64 = handle->v64;
    value.flags = handle->flags;
    // Clearing first means that an earlier mark on the argument cannot mix with the new one. A
    // kind word of 0x91000005 is cut to 0x01000005 before the mark is added; bits 24 to 27 survive
    // here although kResultKindMask clears them on the way out.
    value.kind = (handle->kind & kMarkClearMask) | mark;
    return value;
}

// The ds_map_keys_to_array / ds_map_values_to_array walk.
void MapToArray(RValue& result, int argc, RValue* args, bool keys) {
    // Covers the whole walk, since the entry pointers passed to the lambda belong to the map.
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    // Done before the second argument is checked, so a call that raises over a wrong argument type
    // leaves undefined in the result. Only a failed map lookup leaves the result untouched.
    SetUndefined(result);
    int32_t start = 0;
    if (argc >= 2) {
        const RValue* given = &args[1];
        if ((given->kind & KIND_MASK) != VALUE_ARRAY) {
            RaiseRuntimeError("expected array got %s\n", GetKindName(given));
            return;
        }
        // The same array (one more count); the new elements follow its own.
        // Its length grows with each write, so a copy-on-write copy made by
        // the first write leaves the caller's array exactly as it was.
        CopyRValue(&result, given);
        // The first new element goes right behind the existing ones: with a given array of length
        // 3 and a map of two entries, the writes go to indices 3 and 4. A null array pointer
        // counts as length 0.
        start = result.pArray != nullptr ? result.pArray->length : 0;
    } else {
        result.kind = VALUE_ARRAY;
        result.pArray = CreateArray();
        // The array is ours alone: give it its final length at once.
        ResizeArray(result.pArray, map->GetCount());
    }
    // Elements follow the order in which ForEachEntry visits the map. Keys and values go through
    // this same walk, so for an unchanged map the two arrays match index by index.
    int32_t index = start;
    map->ForEachEntry([&](DsMapEntry* entry) {
        // The array receives the values without their nested marks.
        RValueHolder element(keys ? entry->key : entry->value);
        // The mask is applied to the local holder and not to the entry, so the nested structure
        // stays marked inside the map.
        element.kind &= kResultKindMask;
        SetValueAtIndex(&result, &element, nullptr, index);
        ++index;
    });
}

// ds_map_replace_list / ds_map_replace_map: the third argument read as a slot
// index of the table, then stored with the mark.
template <typename T>
void ReplaceNested(RValue& result, RValue* args, uint32_t mark, const char* invalidMessage, bool refuseSelf) {
    // Taken here because the two routines that call this helper do not lock themselves. It also
    // spans the existence check and the store, so both see the same table state.
    DsMutexScope lock;
    // Filled by the lookup with the map's own index, which is needed only for the self comparison
    // below.
    int32_t self = -1;
    CDS_Map* map = Arg<CDS_Map>(args, 0, &self);
    if (map == nullptr) return;
    const int32_t index = GetArgInt32(args, 2);
    // The comparison makes sense only when the value is also a map. Lists have a table of their
    // own, so list 4 and map 4 are unrelated, and the list caller passes false.
    if (refuseSelf && index == self) {
        RaiseRuntimeError("Unable to use same map for replace");
        return;
    }
    // Checked before anything is stored, so a dead index raises and the map keeps its old value
    // for the key.
    if (!DsKindOf<T>::Table().Exists(index)) {
        RaiseRuntimeError("%s", invalidMessage);
        return;
    }
    // The original argument is stored, not the integer read from it: a real 2.0 stays a real 2.0
    // and gains only the mark.
    const RValue marked = MarkedHandle(&args[2], mark);
    // The script sees 1 or 0 according to what Replace returned.
    SetReal(result, map->Replace(&args[1], &marked) ? 1.0 : 0.0);
}

// ds_map_add_list / ds_map_add_map: the third argument checked as a live
// handle, then stored with the mark.
template <typename T>
void AddNested(RValue& result, RValue* args, uint32_t mark) {
    // As in ReplaceNested, the lock is the helper's job, and it lasts from the first lookup until
    // the marked value is in the map.
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    // Only the lookup's success matters; the pointer is dropped because the map stores the handle,
    // not the address. Returning here leaves both the map and the result unchanged.
    if (Arg<T>(args, 2) == nullptr) return;
    const RValue marked = MarkedHandle(&args[2], mark);
    SetReal(result, map->Add(&args[1], &marked) ? 1.0 : 0.0);
}

// Each row pairs a script name with its function and an argument count. The value -1 stands on
// routines that look at argc themselves, such as ds_list_add, which loops over it, and the
// map-to-array pair, which takes an optional array. The order of the rows is the registration
// order, so a new row's position matters.
const BuiltinRow kDataStructureRows[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},
    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},
    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
    {"ds_grid_to_mp_grid", F_DsGridToMpGrid, -1},
};
// Adding or removing a row without changing the constant in the header stops the build. Only the
// number is compared, so a name paired with the wrong function still compiles.
static_assert(std::size(kDataStructureRows) == kDataStructureFunctionCount,
              "every ds_* built-in has its row");

} // namespace

// A constexpr object at namespace scope would normally be private to its source file; the extern
// declaration in the included header is what makes this one visible to the registration code.
constexpr BuiltinRows kDataStructureBuiltins{kDataStructureRows};

// ---------------------------------------------------------------------------
// Lists.

void F_DsListCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    DsMutexScope lock;
    Create<CDS_List>(result);
}

void F_DsListDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Range check only: an empty slot is quietly accepted. The slot is
    // emptied before the list goes, so a nested mark that leads back to it
    // finds it gone.
    DestroyDsList(SlotArg<CDS_List>(args, 0));
}

// The list stays alive under the same handle; only ds_list_destroy gives up the slot.
void F_DsListClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    Clear<CDS_List>(args);
}

// Copy, like Size, Empty and Write below, reads the handles from args itself. The map routines
// call the same templates but open a DsMutexScope first.
void F_DsListCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Copy<CDS_List>(args);
}

void F_DsListSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Size<CDS_List>(result, args);
}

void F_DsListEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Empty<CDS_List>(result, args);
}

// args[0] is the list, so values start at 1. With argc 4 the three values args[1] to args[3] are
// added in that order; with argc 1 the loop does not run and the list is unchanged.
void F_DsListAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    for (int i = 1; i < argc; ++i)
        list->Add(&args[i]);
}

// The position is passed on as converted, with no range check at this level, so the container's
// Insert decides what an out-of-range position does. Replace and Delete work the same way.
void F_DsListInsert(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    list->Insert(GetArgInt32(args, 1), &args[2]);
}

void F_DsListReplace(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    list->Replace(GetArgInt32(args, 1), &args[2]);
}

void F_DsListDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    list->Delete(GetArgInt32(args, 1));
}

// The search result is an integer in the container and reaches the script as a real.
void F_DsListFindIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CDS_List* list = Arg<CDS_List>(args, 0)) SetReal(result, list->FindIndex(&args[1]));
}

void F_DsListFindValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    // The pointer refers to the item inside the list, so it must be used before anything changes
    // the list. Null means there is no item at that position, and the script then gets undefined.
    const RValue* item = list->GetItem(GetArgInt32(args, 1));
    if (item != nullptr)
        SetStoredCopy(result, item);
    else
        SetUndefined(result);
}

namespace {

// Tests the mark bit alone and does not check that the handle still names a live structure. A
// missing position gives undefined rather than false, so a script can tell "not marked" from "no
// such item".
void ListIsMarked(RValue& result, RValue* args, uint32_t mark) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    const RValue* item = list->GetItem(GetArgInt32(args, 1));
    if (item != nullptr)
        SetBool(result, (item->kind & mark) != 0);
    else
        SetUndefined(result);
}

// Changes the stored item in place, which is why the item pointer is not const here. A position
// without an item gives -1 and changes nothing.
void ListMarkAs(RValue& result, RValue* args, uint32_t mark) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    RValue* item = list->GetItem(GetArgInt32(args, 1));
    if (item == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    // The mark is added without clearing the other one. An item marked first as a list and then as
    // a map answers true to both ds_list_is_list and ds_list_is_map, unlike MarkedHandle, which
    // replaces the mark.
    item->kind |= mark;
    // The script gets the item's value back without the mark that was just set.
    SetStoredCopy(result, item);
}

} // namespace

void F_DsListIsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ListIsMarked(result, args, DS_MARK_MAP);
}

void F_DsListIsList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ListIsMarked(result, args, DS_MARK_LIST);
}

void F_DsListMarkAsList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ListMarkAs(result, args, DS_MARK_LIST);
}

void F_DsListMarkAsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ListMarkAs(result, args, DS_MARK_MAP);
}

void F_DsListSort(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    // The second argument is reduced to a boolean that selects how Sort orders the items.
    list->Sort(GetArgBool(args, 1));
}

void F_DsListShuffle(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CDS_List* list = Arg<CDS_List>(args, 0)) list->Shuffle();
}

void F_DsListWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Write<CDS_List>(result, args);
}

void F_DsListRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Read<CDS_List>(argc, args);
}

void F_DsListSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Receives the list's index from the lookup, for use in the message only.
    int32_t index = -1;
    CDS_List* list = Arg<CDS_List>(args, 0, &index);
    if (list == nullptr) return;
    const int32_t pos = GetArgInt32(args, 1);
    // A negative position is reported on the console and ignored; no error is raised and the
    // script goes on. Position -2 on list 3 prints "LIST 3 index is negative (-2)".
    if (pos < 0) {
        DebugConsole->Output("LIST %d index is negative (%d)\n", index, pos);
        return;
    }
    list->Set(pos, &args[2]);
}

void F_DsListSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    // Set hands the replaced value to this holder, which keeps it alive after the list has let go
    // of it. The result takes its own share before the holder is released at the end of the
    // routine.
    RValueHolder previous;
    list->Set(GetArgInt32(args, 1), &args[2], &previous);
    SetStoredCopy(result, &previous);
}

// Returns the newly stored value, whereas ds_list_set_post returns the one it replaced. The copy
// is made from the argument, so the list is not read again.
void F_DsListSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_List* list = Arg<CDS_List>(args, 0);
    if (list == nullptr) return;
    list->Set(GetArgInt32(args, 1), &args[2]);
    SetStoredCopy(result, &args[2]);
}

// ---------------------------------------------------------------------------
// Maps.

void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    // With one argument it is the bucket count; 0 or less keeps the default.
    const int32_t buckets = argc == 1 ? GetArgInt32(args, 0) : 0;
    // The slot, then the map with its buckets: an allocation that raises
    // leaves nothing behind but a free slot.
    Create<CDS_Map>(result, buckets > 0 ? buckets : CDS_Map::kDefaultBuckets);
}

void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Opened before the slot is looked up and held until DestroyDsMap returns, so the lookup and
    // the removal form one step for other holders of the lock.
    DsMutexScope lock;
    DestroyDsMap(SlotArg<CDS_Map>(args, 0));
}

void F_DsMapClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    Clear<CDS_Map>(args);
}

void F_DsMapCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // One lock covers both the source and the destination map for the whole copy.
    DsMutexScope lock;
    Copy<CDS_Map>(args);
}

void F_DsMapSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    Size<CDS_Map>(result, args);
}

void F_DsMapEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    Empty<CDS_Map>(result, args);
}

void F_DsMapAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    // Add's success flag becomes 1 or 0. When the handle lookup fails, neither is written, so 0
    // means that the map was found but the pair was not added.
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetReal(result, map->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}

// Gives the script no result, unlike ds_map_add and ds_map_replace, which report whether they
// stored the value.
void F_DsMapSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) map->Set(&args[1], &args[2]);
}

void F_DsMapSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    // The result is the new value, taken from the argument before the map is changed, so it does
    // not depend on what Set does with the pair.
    SetStoredCopy(result, &args[2]);
    map->Set(&args[1], &args[2]);
}

void F_DsMapSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    // Keeps the replaced value alive while the result takes its share, as in ds_list_set_post.
    RValueHolder previous;
    map->Set(&args[1], &args[2], &previous);
    SetStoredCopy(result, &previous);
}

// No lock is opened here or in the other three nested add and replace routines, because the shared
// helpers do it.
void F_DsMapAddList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    AddNested<CDS_List>(result, args, DS_MARK_LIST);
}

void F_DsMapAddMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    AddNested<CDS_Map>(result, args, DS_MARK_MAP);
}

void F_DsMapReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetReal(result, map->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapReplaceList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReplaceNested<CDS_List>(result, args, DS_MARK_LIST, "Invalid list index for value", false);
}

// The self check is on, so replacing a value in map 4 with map 4 raises an error instead of making
// the map its own nested child.
void F_DsMapReplaceMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReplaceNested<CDS_Map>(result, args, DS_MARK_MAP, "Invalid map index for value", true);
}

void F_DsMapDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) map->Delete(&args[1]);
}

void F_DsMapExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    // The answer is a real 1 or 0, while the is-map and is-list routines write a boolean.
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetReal(result, map->Exists(&args[1]) ? 1.0 : 0.0);
}

// The flag selects keys here and values in the next routine; everything else, including appending
// to a given array, is the same.
void F_DsMapKeysToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    MapToArray(result, argc, args, true);
}

void F_DsMapValuesToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    MapToArray(result, argc, args, false);
}

namespace {

// Writes the entry's key or value, or undefined for no entry.
void SetEntryPart(RValue& result, const DsMapEntry* entry, bool key) {
    // A stored value that is itself undefined gives the same result as a missing entry, so a
    // script that must tell them apart needs ds_map_exists.
    if (entry == nullptr)
        SetUndefined(result);
    else
        SetStoredCopy(result, key ? &entry->key : &entry->value);
}

// Looks at the kind word of the entry's value, never of its key. An absent key gives undefined,
// matching ListIsMarked.
void MapIsMarked(RValue& result, RValue* args, uint32_t mark) {
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    const DsMapEntry* entry = map->FindEntry(&args[1]);
    if (entry != nullptr)
        SetBool(result, (entry->value.kind & mark) != 0);
    else
        SetUndefined(result);
}

} // namespace

void F_DsMapFindValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    // The entry pointer is read inside the same statement, while the lock is still held, and does
    // not outlive the call.
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetEntryPart(result, map->FindEntry(&args[1]), false);
}

void F_DsMapIsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MapIsMarked(result, args, DS_MARK_MAP);
}

void F_DsMapIsList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MapIsMarked(result, args, DS_MARK_LIST);
}

// The stepping routines return keys, not values, and find their place again from the key passed
// in. A script walks a map by taking ds_map_find_first and feeding each key to ds_map_find_next
// until it gets undefined.
void F_DsMapFindPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetEntryPart(result, map->PreviousEntry(&args[1]), true);
}

void F_DsMapFindNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetEntryPart(result, map->NextEntry(&args[1]), true);
}

// No key is needed here. On an empty map there is no entry to return, so the script gets
// undefined, which also ends a walk before it starts.
void F_DsMapFindFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetEntryPart(result, map->FirstEntry(), true);
}

void F_DsMapFindLast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    if (CDS_Map* map = Arg<CDS_Map>(args, 0)) SetEntryPart(result, map->LastEntry(), true);
}

void F_DsMapWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DsMutexScope lock;
    Write<CDS_Map>(result, args);
}

// Calls the map's own Read instead of the shared template that ds_list_read uses. The handle is
// resolved first, so with a bad handle the text argument is not looked at.
void F_DsMapRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DsMutexScope lock;
    CDS_Map* map = Arg<CDS_Map>(args, 0);
    if (map == nullptr) return;
    // A third argument is read (and has no effect).
    if (argc == 3) (void)GetArgInt32(args, 2);
    // A null text ends the call before Read, which leaves the map's contents as they were.
    const char* text = GetArgString(args, 1);
    if (text == nullptr) return;
    map->Read(text);
}
