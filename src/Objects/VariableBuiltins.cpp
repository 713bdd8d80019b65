#include "Objects/VariableBuiltins.h"

#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Nesting.h"
#include "Core/Operators.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Prototype chains are walked at most this far, so that a chain that loops
// (made elsewhere) cannot hang a built-in.
constexpr int32_t kMaxPrototypeDepth = 10000;
constexpr int32_t kDefaultCloneDepth = 128;

uint32_t KindOf(const RValue* value) {
    return value->kind & KIND_MASK;
}

bool IsStructValue(const RValue* value) {
    return KindOf(value) == VALUE_OBJECT;
}

// Instances that are destroyed, deactivated or about to be destroyed are
// skipped by the exists built-ins. Objects that are not instances (the global
// object, a struct self) carry no instance flags and always count.
bool IsAliveTarget(VVObjectBase* object) {
    return !IsInstanceObject(object) || AsInstance(object)->IsAlive();
}

void SetBoolResult(RValue& result, bool b) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(b ? 1 : 0);
}

void SetStructResult(RValue& result, VVObjectBase* object) {
    result.ReleaseIfCounted();
    result.flags = 0;
    if (object == nullptr) {
        result.v64 = 0;
        result.kind = VALUE_UNDEFINED;
        return;
    }
    result.pObject = object;
    result.kind = VALUE_OBJECT;
}

// The result takes the value read; an unset value becomes undefined.
void TakeReadValue(RValue& result, const RValue& read) {
    if (KindOf(&read) == VALUE_UNSET) {
        SetUndefined(result);
        return;
    }
    result.AssignFrom(read);
}

// The object the first argument designates: a struct value's object, else
// the first instance the instance iterator yields for the number.
VVObjectBase* FirstTarget(const RValue* args, CInstance* self, CInstance* other) {
    if (IsStructValue(&args[0])) return args[0].pObject;
    const int32_t target = GetArgInt32(args, 0);
    CInstanceIterator iterator;
    iterator.Begin(target, self, other, false);
    return AsObject(iterator.Current());
}

// Name -> slot id for reading, testing and removing: the built-in index,
// else the existing slot id; -1 when the name has neither.
int32_t SlotForReading(const char* name) {
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return FindVariableSlot(name);
}

// Name -> slot id for writing: the built-in index, else the slot id, made
// for a new name.
int32_t SlotForWriting(const char* name) {
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return FindOrAddVariableSlot(name);
}

bool IsInternalName(const char* name) {
    return name[0] == '@' && name[1] == '@';
}

// The name checks of the set family. False when an error was raised (and
// returned).
bool CheckSetName(const char* name, const char* emptyMessage) {
    if (IsInternalName(name)) {
        RaiseRuntimeError("illegal to use internal names (names that start with @@)");
        return false;
    }
    if (name[0] == '\0') {
        RaiseRuntimeErrorText(emptyMessage);
        return false;
    }
    return true;
}

// The own cell of a slot, null when absent or unset.
const RValue* SetCell(const VVObjectBase* object, int32_t slot) {
    const RValue* cell = object->FindSlot(slot);
    return cell != nullptr && KindOf(cell) != VALUE_UNSET ? cell : nullptr;
}

// Whether the object has the variable: an instance answers through the
// variable read (built-ins included); any other object looks in itself, its
// prototype and its prototype's prototype.
bool HasVariableSlot(VVObjectBase* object, int32_t slot) {
    if (object == nullptr || slot < 0) return false;
    if (IsInstanceObject(object)) {
        RValueHolder read;
        return GetObjectVariable(object, slot, kArrayNoIndex, &read, false, false) &&
               KindOf(&read) != VALUE_UNSET;
    }
    const VVObjectBase* link = object;
    for (int level = 0; level < 3 && link != nullptr; ++level, link = link->m_prototype)
        if (SetCell(link, slot) != nullptr) return true;
    return false;
}

bool HasVariable(VVObjectBase* object, const char* name) {
    return HasVariableSlot(object, SlotForReading(name));
}

// ---- exists, get, set, names, remove -----------------------------------------------

void ExistsByName(RValue& result, CInstance* self, CInstance* other, RValue* args) {
    SetBoolResult(result, false);
    if (IsStructValue(&args[0])) {
        const char* name = GetArgString(args, 1);
        SetBoolResult(result, HasVariable(args[0].pObject, name));
        return;
    }
    const int32_t target = GetArgInt32(args, 0);
    const char* name = GetArgString(args, 1);
    const int32_t slot = SlotForReading(name);
    if (slot < 0) return;
    CInstanceIterator iterator;
    iterator.Begin(target, self, other, false);
    for (CInstance* instance = iterator.Current(); instance != nullptr;
         iterator.Next(), instance = iterator.Current()) {
        VVObjectBase* object = AsObject(instance);
        if (!IsAliveTarget(object)) continue;
        if (HasVariableSlot(object, slot)) {
            SetBoolResult(result, true);
            return;
        }
    }
}

void ReadSlot(RValue& result, VVObjectBase* object, int32_t slot) {
    if (object == nullptr || slot < 0) {
        SetUndefined(result);
        return;
    }
    RValueHolder read;
    if (!GetObjectVariable(object, slot, kArrayNoIndex, &read, false, false)) {
        SetUndefined(result);
        return;
    }
    TakeReadValue(result, read);
}

void GetByName(RValue& result, CInstance* self, CInstance* other, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    const char* name = GetArgString(args, 1);
    ReadSlot(result, object, object != nullptr ? SlotForReading(name) : -1);
}

void SetByName(CInstance* self, CInstance* other, RValue* args) {
    const char* name = GetArgString(args, 1);
    if (!CheckSetName(name, "variable_struct_set: illegal to use empty names")) return;
    VVObjectBase* object = FirstTarget(args, self, other);
    if (object == nullptr) return;
    SetObjectVariable(object, SlotForWriting(name), kArrayNoIndex, &args[2]);
}

// The set that reports a value: the old one (post) or the new one (pre).
void SetReporting(RValue& result, CInstance* self, CInstance* other, RValue* args, bool post) {
    const char* name = GetArgString(args, 1);
    if (!CheckSetName(name, post ? "variable_struct_set: illegal to use empty names"
                                 : "illegal to use empty names"))
        return;
    VVObjectBase* object = FirstTarget(args, self, other);
    if (object == nullptr) return;
    const int32_t slot = SlotForWriting(name);
    if (object != g_pGlobalObject && slot > g_InstanceBuiltinVariableCount) {
        GCRootScope protect(object);
        RValue* cell = object->GetOrCreateSlot(slot);
        if (cell == nullptr) return;
        if (post) TakeReadValue(result, *cell);
        SetValueAtIndex(cell, &args[2], object, kArrayNoIndex);
    } else {
        if (post) {
            RValueHolder old;
            GetObjectVariable(object, slot, kArrayNoIndex, &old, false, false);
            TakeReadValue(result, old);
        }
        SetObjectVariable(object, slot, kArrayNoIndex, &args[2]);
    }
    if (!post) result.AssignFrom(args[2]);
}

void NamesOf(RValue& result, CInstance* self, CInstance* other, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    ValueArray* array = NewResultArray(result);
    if (object == nullptr || object->m_propertyMap == nullptr) return;
    const PropertyMap& map = *object->m_propertyMap;
    ResizeArray(array, map.GetCount());
    int32_t stored = 0;
    for (const PropertyMap::Entry& entry : map) {
        const char* name = GetVariableSlotName(entry.key);
        if (name[0] == '<' && name[1] == 'u') continue;
        if (stored >= array->length) break;
        SetStringValue(&array->items[stored], name);
        ++stored;
    }
    ResizeArray(array, stored);
}

void NamesCountOf(RValue& result, CInstance* self, CInstance* other, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    if (object == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, object->m_propertyMap != nullptr ? object->m_propertyMap->GetCount() : 0);
}

// Releases the property of that slot and removes it from the map. False
// when the map does not hold the slot.
bool RemoveSlot(VVObjectBase* object, int32_t slot) {
    PropertyMap* map = object->m_propertyMap;
    if (map == nullptr || slot < 0) return false;
    PropertyMap::Entry* entry = map->Find(slot);
    if (entry == nullptr) return false;
    RValue* cell = entry->value;
    map->Delete(slot);
    if (cell != nullptr) {
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        cell->AssignFrom(undefined);
        cell->flags = 0;
        ReleaseValueSlot(cell, nullptr);
    }
    return true;
}

void RemoveByName(CInstance* self, CInstance* other, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    const char* name = GetArgString(args, 1);
    if (object == nullptr || object->m_propertyMap == nullptr) return;
    const int32_t slot = SlotForReading(name);
    if (slot < 0) return;
    if (RemoveSlot(object, slot)) return;
    // A built-in name may also be stored under its own slot id.
    const int32_t other_slot = FindVariableSlot(name);
    if (other_slot != slot) RemoveSlot(object, other_slot);
}

// ---- variable_clone --------------------------------------------------------------------

using PointerMap = COpenHashMap<const void*, const void*, PointerKeyTraits>;

struct CloneKeyTraits {
    static uint32_t Hash(int64_t key) {
        return HashPointer(reinterpret_cast<const void*>(static_cast<uintptr_t>(key)));
    }
    static bool Equals(int64_t a, int64_t b) { return a == b; }
};

// The clone already made for a source array or struct, by the source's hash
// key; the source is kept to compare with. The records are bitwise copies:
// every recorded value is an array or a struct the walk holds for its whole
// duration.
struct CloneRecordBits {
    int64_t sourceBits;
    uint32_t sourceFlags;
    uint32_t sourceKind;
    int64_t cloneBits;
    uint32_t cloneFlags;
    uint32_t cloneKind;
};
using CloneVisitedMap = COpenHashMap<int64_t, CloneRecordBits, CloneKeyTraits>;

// Source value -> the clone made for it, for one top-level clone at a time.
CloneVisitedMap VariableCloneVisited;

RValue FromBits(int64_t bits, uint32_t flags, uint32_t kind) {
    RValue value;
    value.v64 = bits;
    value.flags = flags;
    value.kind = kind;
    return value;
}

void RecordClone(const RValue* source, const RValue* clone) {
    CloneRecordBits record{source->v64, source->flags, source->kind, clone->v64, clone->flags, clone->kind};
    VariableCloneVisited.Insert(GetRValueHashKey(source), record);
}

// The clone recorded for the source; false when none. Only arrays and
// structs are ever recorded, so only they are looked up.
bool FindClone(const RValue* source, RValue* found) {
    const uint32_t kind = KindOf(source);
    if (kind != VALUE_ARRAY && kind != VALUE_OBJECT) return false;
    if (VariableCloneVisited.GetCapacity() == 0 || VariableCloneVisited.GetCount() == 0) return false;
    CloneVisitedMap::Entry* entry = VariableCloneVisited.Find(GetRValueHashKey(source));
    if (entry == nullptr) return false;
    const RValue recorded =
        FromBits(entry->value.sourceBits, entry->value.sourceFlags, entry->value.sourceKind);
    if (CompareValues(source, &recorded, MathEpsilon, false) != 0) return false;
    *found = FromBits(entry->value.cloneBits, entry->value.cloneFlags, entry->value.cloneKind);
    return true;
}

struct CloneWalk {
    PointerMap cloneMap; // old object or array holder -> new one
    PointerMap visited;  // fix-up: objects and arrays already walked
    PointerMap made;     // method objects made by this clone
    VVObjectBase* self;
};

// out is a value the caller owns (released before it is written).
void CloneValue(RValue* out, const RValue* source, int32_t depth, CloneWalk& walk);

void CloneArray(RValue* out, const RValue* source, int32_t depth, CloneWalk& walk) {
    out->ReleaseIfCounted();
    // The copy is written by the running script code's self, so that filling
    // it (and the cycles it holds) never makes a copy-on-write copy.
    ValueArray* array = CreateArray();
    array->writer = CurrentArrayOwner;
    out->pArray = array;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    GCRootScope protect(array->holder);
    RecordClone(source, out);
    const ValueArray* from = source->pArray;
    if (from == nullptr) return;
    walk.cloneMap.Insert(from->holder, array->holder);
    for (int32_t i = from->length - 1; i >= 0; --i) {
        if (source->pArray == nullptr || i >= source->pArray->length) continue;
        RValueHolder element;
        CloneValue(&element, &source->pArray->items[i], depth - 1, walk);
        SetArrayElement(out, &element, walk.self, i);
    }
}

void CloneObject(RValue* out, const RValue* source, int32_t depth, CloneWalk& walk) {
    VVObjectBase* from = source->pObject;
    if (from == nullptr) {
        RaiseRuntimeError(
            "variable_clone(): Trying to clone variable of object type but object pointer is null");
        DebugConsole->Output("variable_clone(): Trying to clone unsupported object type - object will only "
                             "be shallow copied\n");
        out->AssignFrom(*source);
        return;
    }
    VVObjectBase* made = nullptr;
    switch (from->m_kind) {
    case OBJECT_KIND_STRUCT: {
        made = VVObjectBase::Alloc(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET, OBJECT_KIND_STRUCT,
                                   false);
        SetPlainStructPrototype(made);
        break;
    }
    case OBJECT_KIND_SCRIPTREF: {
        const CScriptRef* method = static_cast<const CScriptRef*>(from);
        CScriptRef* copy = CopyMethodObject(method);
        walk.cloneMap.Insert(from, copy);
        walk.made.Insert(copy, copy);
        made = copy;
        break;
    }
    case OBJECT_KIND_PROTOTYPE:
        RaiseRuntimeError("variable_clone(): Unable to clone a static structure");
        return;
    default:
        DebugConsole->Output("variable_clone(): Trying to clone unsupported object type - object will only "
                             "be shallow copied\n");
        out->AssignFrom(*source);
        return;
    }

    out->ReleaseIfCounted();
    out->pObject = made;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    GCRootScope protect(made);
    made->m_prototype = from->m_prototype;
    GCWriteBarrier(made, made->m_prototype);
    made->m_class = from->m_class;
    RecordClone(source, out);
    walk.cloneMap.Insert(from, made);

    const PropertyMap* map = from->m_propertyMap;
    if (map == nullptr) return;
    for (const PropertyMap::Entry& entry : *map) {
        const RValue* cell = entry.value;
        if (cell == nullptr || KindOf(cell) == VALUE_UNSET) continue;
        RValueHolder copy;
        CloneValue(&copy, cell, depth - 1, walk);
        SetObjectVariable(made, entry.key, kArrayNoIndex, &copy);
    }
}

void CloneValue(RValue* out, const RValue* source, int32_t depth, CloneWalk& walk) {
    const uint32_t kind = KindOf(source);
    // Unset values are never recorded; they are refused before the lookup,
    // which cannot hash them.
    if (kind == VALUE_UNSET) {
        RaiseRuntimeError("variable_clone :: argument is unset");
        return;
    }
    RValue found;
    if (FindClone(source, &found)) {
        out->AssignFrom(found);
        return;
    }
    if (depth < 1) {
        out->AssignFrom(*source);
        return;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        out->AssignFrom(*source);
        return;
    case VALUE_ARRAY: {
        const ValueNestingScope nesting;
        if (!nesting.Stopped()) CloneArray(out, source, depth, walk);
        return;
    }
    case VALUE_OBJECT: {
        const ValueNestingScope nesting;
        if (!nesting.Stopped()) CloneObject(out, source, depth, walk);
        return;
    }
    default:
        // vec3, vec4, vec44, accessor, null, iterator: out is left as it is.
        return;
    }
}

void FixupValue(const RValue* value, int32_t depth, CloneWalk& walk);

// A method made by this clone whose bound self was cloned is bound to the
// clone of its self. Methods the clone shares with the source are left
// alone, so the source never changes.
void FixupElement(const RValue* element, int32_t depth, CloneWalk& walk) {
    if (KindOf(element) == VALUE_OBJECT && element->pObject != nullptr &&
        element->pObject->m_kind == OBJECT_KIND_SCRIPTREF) {
        CScriptRef* method = static_cast<CScriptRef*>(element->pObject);
        walk.visited.Insert(method, method);
        if (walk.made.Find(method) == nullptr) return;
        if (KindOf(&method->m_boundSelf) != VALUE_OBJECT || method->m_boundSelf.pObject == nullptr) return;
        PointerMap::Entry* mapped = walk.cloneMap.Find(method->m_boundSelf.pObject);
        if (mapped == nullptr) return;
        VVObjectBase* newSelf = const_cast<VVObjectBase*>(static_cast<const VVObjectBase*>(mapped->value));
        method->m_boundSelf.pObject = newSelf;
        GCWriteBarrier(method, newSelf);
        return;
    }
    FixupValue(element, depth - 1, walk);
}

void FixupValue(const RValue* value, int32_t depth, CloneWalk& walk) {
    if (depth <= 0) return;
    const uint32_t kind = KindOf(value);
    if (kind == VALUE_ARRAY) {
        const ValueArray* array = value->pArray;
        if (array == nullptr) {
            RaiseRuntimeError("Fixup_Scriptrefs: NULL array pointer");
            return;
        }
        if (walk.visited.Find(array) != nullptr) return;
        walk.visited.Insert(array, array);
        for (int32_t i = array->length - 1; i >= 0; --i) {
            if (i >= value->pArray->length) continue;
            FixupElement(&value->pArray->items[i], depth, walk);
        }
    } else if (kind == VALUE_OBJECT) {
        VVObjectBase* object = value->pObject;
        if (object == nullptr) {
            RaiseRuntimeError("Fixup_Scriptrefs: NULL object pointer");
            return;
        }
        if (walk.visited.Find(object) != nullptr) return;
        walk.visited.Insert(object, object);
        const PropertyMap* map = object->m_propertyMap;
        if (map == nullptr) return;
        for (const PropertyMap::Entry& entry : *map)
            if (entry.value != nullptr) FixupElement(entry.value, depth, walk);
    }
}

// Empties the visited map when the clone ends, however it ends.
class CloneVisitedScope {
public:
    // The depth only hints at the number of entries; the map grows as it
    // fills, so a deep limit reserves no more than a bounded table.
    explicit CloneVisitedScope(int32_t depth) {
        constexpr int32_t kMaxReserved = 1024;
        VariableCloneVisited.Init(std::clamp(depth, 8, kMaxReserved));
    }
    ~CloneVisitedScope() { VariableCloneVisited.Free(); }
    CloneVisitedScope(const CloneVisitedScope&) = delete;
    CloneVisitedScope& operator=(const CloneVisitedScope&) = delete;
};

// The two arguments of one struct_foreach call: the variable's name, then
// its value as the struct holds it. A string value is shared, so that the
// callable may drop the variable while it still uses the text; arrays and
// structs belong to the collector and are passed as they are. Released
// however the call ends.
struct ForeachArguments {
    ForeachArguments(int32_t slot, const RValue* cell) {
        CreateStringValue(&args[0], GetVariableSlotName(slot));
        args[1].flags = cell->flags;
        args[1].kind = cell->kind;
        if (KindOf(cell) == VALUE_STRING)
            args[1].ShareContentFrom(cell);
        else
            args[1].v64 = cell->v64;
    }
    ~ForeachArguments() {
        args[0].ReleaseIfCounted();
        if (KindOf(&args[1]) == VALUE_STRING) args[1].ReleaseIfCounted();
    }
    ForeachArguments(const ForeachArguments&) = delete;
    ForeachArguments& operator=(const ForeachArguments&) = delete;

    RValue args[2];
};

} // namespace

void AddMemoryCounterToStruct(VVObjectBase* target, const char* name, int64_t value) {
    if (target != nullptr) target->AddInt64(name, value, 0);
}

// ---- Global variables ---------------------------------------------------------------------

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, false);
    const char* name = GetArgString(args, 0);
    const int32_t slot = SlotForReading(name);
    if (slot < 0 || g_pGlobalObject == nullptr) return;
    RValueHolder read;
    const bool found = GetObjectVariable(g_pGlobalObject, slot, kArrayNoIndex, &read, false, false);
    SetBoolResult(result, found && KindOf(&read) != VALUE_UNSET);
}

void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0 && builtin < g_InstanceBuiltinVariableCount) {
        SetUndefined(result);
        return;
    }
    ReadSlot(result, g_pGlobalObject, builtin >= 0 ? builtin : FindVariableSlot(name));
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin < 0) {
        SetGlobalVariable(FindOrAddVariableSlot(name), kArrayNoIndex, &args[1]);
    } else if (builtin >= g_InstanceBuiltinVariableCount && g_pGlobalObject != nullptr) {
        SetObjectVariable(g_pGlobalObject, builtin, kArrayNoIndex, &args[1]);
    }
}

// ---- Instances and structs by name -------------------------------------------------------

void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ExistsByName(result, self, other, args);
}
void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    GetByName(result, self, other, args);
}
void F_VariableInstanceSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    SetByName(self, other, args);
}
void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesOf(result, self, other, args);
}
void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesCountOf(result, self, other, args);
}

void F_VariableStructExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ExistsByName(result, self, other, args);
}
void F_VariableStructGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    GetByName(result, self, other, args);
}
void F_VariableStructSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    SetByName(self, other, args);
}
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetReporting(result, self, other, args, false);
}
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetReporting(result, self, other, args, true);
}
void F_VariableStructGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesOf(result, self, other, args);
}
void F_VariableStructNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesCountOf(result, self, other, args);
}
void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    RemoveByName(self, other, args);
}

void F_StructExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ExistsByName(result, self, other, args);
}
void F_StructGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    GetByName(result, self, other, args);
}
void F_StructSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    SetByName(self, other, args);
}
void F_StructGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesOf(result, self, other, args);
}
void F_StructNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    NamesCountOf(result, self, other, args);
}
void F_StructRemove(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    RemoveByName(self, other, args);
}

// ---- By slot id ---------------------------------------------------------------------------

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    if (std::strcmp(name, "@@Dispose@@") == 0) {
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, FindOrAddVariableSlot(name));
}

void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetBoolResult(result, false);
    if (IsStructValue(&args[0])) {
        SetBoolResult(result, HasVariableSlot(args[0].pObject, GetArgInt32(args, 1)));
        return;
    }
    const int32_t target = GetArgInt32(args, 0);
    const int32_t slot = GetArgInt32(args, 1);
    if (slot < 0) return;
    CInstanceIterator iterator;
    iterator.Begin(target, self, other, false);
    for (CInstance* instance = iterator.Current(); instance != nullptr;
         iterator.Next(), instance = iterator.Current()) {
        VVObjectBase* object = AsObject(instance);
        if (IsAliveTarget(object) && HasVariableSlot(object, slot)) {
            SetBoolResult(result, true);
            return;
        }
    }
}

void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    ReadSlot(result, object, GetArgInt32(args, 1));
}

void F_StructSetFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    const int32_t slot = GetArgInt32(args, 1);
    if (object == nullptr) return;
    SetObjectVariable(object, slot, kArrayNoIndex, &args[2]);
}

void F_StructRemoveFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    VVObjectBase* object = FirstTarget(args, self, other);
    const int32_t slot = GetArgInt32(args, 1);
    if (object == nullptr || slot < 0) return;
    RemoveSlot(object, slot);
}

// ---- Iteration ----------------------------------------------------------------------------

void F_StructForeach(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetUndefined(result);
    if (args[0].kind != VALUE_OBJECT) {
        RaiseRuntimeError("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    VVObjectBase* object = args[0].pObject;
    const RValue* callable = GetArgCallable(args, 1, AsObject(self), AsObject(other));
    if (callable == nullptr || object == nullptr) return;
    RValueHolder method(*callable);
    GCRootScope protect(object);
    // Removing a variable moves the entries after it back in the map, so after
    // a call the same position is looked at again; the variables already
    // shown are remembered, so none is shown twice or skipped.
    std::unordered_set<int32_t> shown;
    for (int32_t i = 0;;) {
        // Re-read after every call: the callable may change the struct.
        const PropertyMap* map = object->m_propertyMap;
        if (map == nullptr || i >= map->GetCapacity()) break;
        const PropertyMap::Entry& entry = map->GetEntries()[i];
        if (entry.hash == 0 || entry.value == nullptr || !shown.insert(entry.key).second) {
            ++i;
            continue;
        }
        ForeachArguments call(entry.key, entry.value);
        RValueHolder dropped;
        InvokeMethodFrom(self, other, dropped, &method, 2, call.args);
    }
}

// ---- Static structs -----------------------------------------------------------------------

void F_StaticGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    VVObjectBase* found = nullptr;
    const RValue* value = &args[0];
    if (value->kind == VALUE_OBJECT && value->pObject != nullptr && !IsInstanceObject(value->pObject)) {
        VVObjectBase* object = value->pObject;
        if (object->m_class != nullptr && std::strcmp(object->m_class, "method") == 0 &&
            object->m_kind == OBJECT_KIND_SCRIPTREF)
            found = static_cast<CScriptRef*>(object)->m_staticStruct;
        else
            found = object->m_prototype;
    } else {
        found = GetScriptStaticStruct(GetArgInt32(args, 0));
    }
    SetStructResult(result, found);
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    VVObjectBase* a = GetArgStruct(args, 0);
    VVObjectBase* b = GetArgStruct(args, 1);
    if (a == nullptr) return;
    int32_t depth = 0;
    for (VVObjectBase* link = b; link != nullptr && depth < kMaxPrototypeDepth;
         link = link->m_prototype, ++depth) {
        if (link == a) {
            RaiseRuntimeError("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    a->m_prototype = b;
    GCWriteBarrier(a, b);
}

// ---- Copies -------------------------------------------------------------------------------

void F_VariableClone(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        SetUndefined(result);
        return;
    }
    int32_t depth = kDefaultCloneDepth;
    if (argc > 1) {
        depth = GetArgInt32(args, 1);
        if (depth < 1) depth = 0;
    }
    CloneWalk walk;
    walk.cloneMap.Init(8);
    walk.visited.Init(8);
    walk.made.Init(8);
    walk.self = AsObject(self);
    RValueHolder copy;
    {
        CloneVisitedScope visitedScope(depth);
        CloneValue(&copy, &args[0], depth, walk);
    }
    FixupValue(&copy, depth, walk);
    result.AssignFrom(copy);
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

constexpr BuiltinRow kVariableRows[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableStructExists, 2},
    {"variable_struct_get", F_VariableStructGet, 2},
    {"variable_struct_set", F_VariableStructSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableStructGetNames, 1},
    {"variable_struct_names_count", F_VariableStructNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_StructExists, 2},
    {"struct_exists_from_hash", F_StructExistsFromHash, 2},
    {"struct_get", F_StructGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_StructSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_StructGetNames, 1},
    {"struct_names_count", F_StructNamesCount, 1},
    {"struct_remove", F_StructRemove, 2},
    {"struct_remove_from_hash", F_StructRemoveFromHash, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
};

} // namespace

constexpr BuiltinRows kVariableBuiltins{kVariableRows};
