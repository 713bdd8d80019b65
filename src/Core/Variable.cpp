/*
 * Turns script variable names into numeric ids and reads and writes the variables behind those ids
 * on instances, structs and the global object. Names get their ids first; an access then resolves
 * its target number to live instances and ends at a built-in's getter or setter or at a property
 * cell. Failed lookups leave their cause in g_ArrayIndexError and g_VariableInstanceNotFound,
 * which the reporting code reads before another access clears them. Saving writes the globals, the
 * legacy bytes and the global object's mapped properties in a fixed order, and loading reads all
 * of them into a holding object before any variable changes.
 */
#include "Core/Variable.h"

#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/ValueStream.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

// The position of an entry is the variable's id. Each entry owns its name, and g_builtinNames
// borrows that same text as its key.
BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
int32_t g_BuiltinVariableCount = 0;
// Entries below this count are built-ins of instances. They have to be registered before the
// others, since one number divides the table.
int32_t g_InstanceBuiltinVariableCount = 0;

// Chooses the list GetVariableSlotName takes its names from: g_slotNames when true, g_legacyNames
// when false.
bool g_VariableNewLayout = true;
int32_t g_MaxVariableCount = 0;

// One byte per id counted from kFirstUserVariableSlot; null whenever the count is 0.
uint8_t* g_LegacyGlobalBytes = nullptr;
int32_t g_LegacyGlobalByteCount = 0;

// The object an access was asked of. It differs from the owner of the cell when the cell was found
// on a prototype.
VVObjectBase* g_pVariableAccessObject = nullptr;
// Tells the reporting code that no live instance matched, as opposed to an instance that lacks the
// variable.
bool g_VariableInstanceNotFound = false;
// Where GetObjectVariable goes on searching when the object has no prototype of its own.
VVObjectBase* g_pRunningCodeStaticStruct = nullptr;
CInstance* g_pInterpreterSelf = nullptr;

bool g_RollbackManagedChecks = false;
// While this is above 0 and the managed checks are on, SetObjectVariable refuses writes to managed
// instances and adds g_RollbackReasonText to the error.
int32_t g_RollbackReadOnlyCount = 0;
const char* g_RollbackReasonText = "No error";

namespace {

constexpr int32_t kLegacyByteCount = 10000;

// A growable list of owned names.
struct NameList {
    // The list owns each text. Positions without a name are null.
    char** items = nullptr;
    int32_t capacity = 0;
    // One past the highest position given a name. PlaceName can leave null gaps below it, so a
    // search has to test for null.
    int32_t used = 0;
};

// Built-in name -> index; keys are the entries' names.
CStringHashMap* g_builtinNames = nullptr;
// Variable name -> id; every key is the map's own copy.
CStringHashMap* g_slotMap = nullptr;
// The position is the global's index, which is also its slot key on the global object.
NameList g_globalNames;
// Position n names the id 100000 + n.
NameList g_slotNames;
// Numbered like g_slotNames, but filled and searched separately.
NameList g_legacyNames;

// ---- Name tables -------------------------------------------------------------

CStringHashMap* NewNameMap(bool ownsKeys) {
    // The map is constructed in memory from MEMORY_ALLOC, so it must go through DeleteNameMap,
    // which runs the destructor by hand, and not through delete.
    CStringHashMap* map = static_cast<CStringHashMap*>(MEMORY_ALLOC(sizeof(CStringHashMap)));
    new (map) CStringHashMap();
    map->Init(8);
    // A replaced key is freed when the map owns its keys.
    if (ownsKeys)
        map->SetReleaseCallback([](const char** key, int32_t*) { MEMORY_FREE(const_cast<char*>(*key)); });
    return map;
}

// ownsKeys must be the value the map was made with: true for the slot map with its own copies,
// false for the built-in map, whose keys are freed with their entries.
void DeleteNameMap(CStringHashMap*& map, bool ownsKeys) {
    if (map == nullptr) return;
    // The keys are freed while the map can still be walked; the destructor follows.
    if (ownsKeys)
        for (CStringHashMap::Entry& entry : *map)
            MEMORY_FREE(const_cast<char*>(entry.key));
    map->~CStringHashMap();
    MEMORY_FREE(map);
    map = nullptr;
}

// Made on first use, so that names can be given slots before the game data
// sizes the tables.
CStringHashMap& SlotMap() {
    if (g_slotMap == nullptr) g_slotMap = NewNameMap(true);
    return *g_slotMap;
}

// Leaves an empty list with capacity 0, which GrowIfFull can fill again.
void FreeNameList(NameList& list) {
    for (int32_t i = 0; i < list.used; ++i)
        MEMORY_FREE(list.items[i]);
    MEMORY_FREE(list.items);
    list = NameList();
}

// False, with the list as it was, when the memory is not there (reported as
// out of memory).
bool ResizeNameList(NameList& list, int32_t capacity) {
    if (!MEMORY_GROW(list.items, static_cast<uint64_t>(capacity) * sizeof(char*))) return false;
    // The grown part has no defined content, and both PlaceName and FindInList rely on null for a
    // position without a name.
    for (int32_t i = list.capacity; i < capacity; ++i)
        list.items[i] = nullptr;
    list.capacity = capacity;
    return true;
}

// Grows a full list to (capacity x 3 + 2) / 2 entries (0, 1, 2, 4, 7, 11 ...).
// False when it is full and cannot grow.
bool GrowIfFull(NameList& list) {
    if (list.used < list.capacity) return true;
    // From capacity 4 this gives (4 x 3 + 2) / 2 = 7. The added 2 gets an empty list started, and
    // the 64-bit product keeps a large capacity from overflowing before the division.
    return ResizeNameList(list, static_cast<int32_t>((static_cast<int64_t>(list.capacity) * 3 + 2) / 2));
}

// A linear search in which the lowest position wins when a name occurs twice.
int32_t FindInList(const NameList& list, const char* name) {
    for (int32_t i = 0; i < list.used; ++i)
        if (list.items[i] != nullptr && std::strcmp(list.items[i], name) == 0) return i;
    return -1;
}

// found is reported apart from the id because EnterVariableName accepts any number, so a negative
// result alone does not prove that the name is missing. The lookup does not make the map.
int32_t MapId(const char* name, bool* found) {
    CStringHashMap::Entry* entry = g_slotMap != nullptr ? g_slotMap->Find(name) : nullptr;
    *found = entry != nullptr;
    return entry != nullptr ? entry->value : -1;
}

// A new slot for the name: position n = used gets a copy, the map the pair
// (copy, 100000 + n). The table grows when full.
int32_t AddSlot(const char* name) {
    if (!GrowIfFull(g_slotNames)) return -1;
    const int32_t n = g_slotNames.used;
    // The list and the map each get their own copy, as FreeNameList and DeleteNameMap free them
    // independently.
    g_slotNames.items[n] = DuplicateString(name);
    g_slotNames.used = n + 1;
    // The first added name gets 100000 and the fourth 100003. GetVariableSlotName subtracts the
    // same base to get back to the position.
    const int32_t id = kFirstUserVariableSlot + n;
    SlotMap().Insert(DuplicateString(name), id);
    return id;
}

// ---- Access helpers ------------------------------------------------------------

// Makes the object the one whose variable is being accessed, for a scope.
class VariableAccessScope {
public:
    // Keeping the previous object lets scopes nest: a getter may read another variable and the
    // outer access then carries on with its own object.
    explicit VariableAccessScope(VVObjectBase* object) : m_saved(g_pVariableAccessObject) {
        g_pVariableAccessObject = object;
    }
    ~VariableAccessScope() { g_pVariableAccessObject = m_saved; }
    VariableAccessScope(const VariableAccessScope&) = delete;
    VariableAccessScope& operator=(const VariableAccessScope&) = delete;

private:
    VVObjectBase* m_saved;
};

// The cast is unchecked, so callers establish first that the object is an instance.
CInstanceCore* ToInstance(VVObjectBase* object) {
    return static_cast<CInstanceCore*>(object);
}

bool IsBuiltinSlotOf(const VVObjectBase* object, int32_t slot) {
    // On any other object the same number is an ordinary key. The global object depends on this,
    // because its low keys are the indexes of the globals.
    return IsInstanceObject(object) && slot >= 0 && slot < g_InstanceBuiltinVariableCount &&
           slot <= kLastBuiltinVariableId;
}

// The object's own property cell, null when absent.
RValue* OwnCell(const VVObjectBase* object, int32_t slot) {
    // With a slot array the number is a direct index and a cell inside it is returned even when it
    // holds unset. Null therefore means outside the array, or not found by FindSlot when there is
    // no array.
    if (object->m_slots != nullptr)
        return slot >= 0 && static_cast<uint32_t>(slot) < object->m_slotCount ? &object->m_slots[slot]
                                                                              : nullptr;
    return object->FindSlot(slot);
}

// Recognises a cell that holds a getter/setter pair. A store to such a cell has to reach the
// setter and must not replace the pair.
bool IsPropertyObjectValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr &&
           value->pObject->m_kind == OBJECT_KIND_PROPERTY;
}

// out must already hold a valid value, because its content is released first. Its flags stay as
// they were, while SetUndefined clears them.
void SetUnset(RValue* out) {
    out->ReleaseIfCounted();
    out->v64 = 0;
    out->kind = VALUE_UNSET;
}

void SetUndefined(RValue* out) {
    out->ReleaseIfCounted();
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
}

bool IsLive(const CInstanceCore* instance) {
    return instance != nullptr && instance->IsAlive();
}

// These arrays mix instances of different objects, hence the MatchesObject test; the per-object
// list searched below needs none.
CInstanceCore* FirstLiveInArray(const CInstanceArray& array, int32_t objectIndex) {
    for (int32_t i = 0; i < array.m_count; ++i) {
        CInstanceCore* instance = AsInstanceCore(array.m_pItems[i]);
        if (IsLive(instance) && instance->MatchesObject(objectIndex)) return instance;
    }
    return nullptr;
}

CInstanceCore* FirstLiveInObjectList(int32_t objectIndex) {
    for (const CInstanceListNode* node = InstanceDirectory().GetObjectInstanceList(objectIndex);
         node != nullptr; node = node->m_pNext)
        if (IsLive(AsInstanceCore(node->m_pInstance))) return AsInstanceCore(node->m_pInstance);
    return nullptr;
}

// The first live instance of an object in the search order: its instance
// list, the pending-instance array, the activation-change array.
CInstanceCore* FirstLiveOfObject(int32_t objectIndex) {
    if (CInstanceCore* found = FirstLiveInObjectList(objectIndex)) return found;
    if (CInstanceCore* found = FirstLiveInArray(PendingInstanceArray, objectIndex)) return found;
    return FirstLiveInArray(ActivationChangeArray, objectIndex);
}

// The running room's active instances, as the core sees them.
CInstanceCore* FirstActive() {
    return AsInstanceCore(RoomInstanceView().FirstActive());
}
CInstanceCore* NextActive(const CInstanceCore* instance) {
    return AsInstanceCore(instance->m_pNextActive);
}

// Calls visit on each live instance of the running room's active list.
template <typename Visit>
void ForEachLiveOfRoom(Visit visit) {
    // The link to the next instance is read after visit returns, so visit must leave the visited
    // instance readable.
    for (CInstanceCore* instance = FirstActive(); instance != nullptr; instance = NextActive(instance))
        if (IsLive(instance)) visit(instance);
}

// Calls visit on each live instance in the object's instance list, then on
// each live instance of the object in the given arrays.
template <typename Visit>
void ForEachLiveOfObject(int32_t objectIndex, std::initializer_list<const CInstanceArray*> arrays,
                         Visit visit) {
    for (const CInstanceListNode* node = InstanceDirectory().GetObjectInstanceList(objectIndex);
         node != nullptr; node = node->m_pNext)
        if (CInstanceCore* instance = AsInstanceCore(node->m_pInstance); IsLive(instance)) visit(instance);
    // Nothing filters duplicates: an instance found both in the list and in one of the arrays is
    // visited once for each.
    for (const CInstanceArray* array : arrays) {
        for (int32_t i = 0; i < array->m_count; ++i) {
            CInstanceCore* instance = AsInstanceCore(array->m_pItems[i]);
            if (IsLive(instance) && instance->MatchesObject(objectIndex)) visit(instance);
        }
    }
}

CInstanceCore* FirstLiveOfRoom() {
    for (CInstanceCore* instance = FirstActive(); instance != nullptr; instance = NextActive(instance))
        if (IsLive(instance)) return instance;
    return nullptr;
}

// The instance of an id unless unknown or destroyed (or destruction pending).
CInstanceCore* LiveInstanceById(int32_t id) {
    // An id names one instance directly, so no search order applies. The gone flags are tested
    // here, where the searches ask IsAlive.
    CInstanceCore* instance = AsInstanceCore(InstanceDirectory().FindInstanceById(id));
    if (instance == nullptr || (instance->m_flags & INSTANCE_GONE_MASK) != 0) return nullptr;
    return instance;
}

// GetObjectName for the messages: a record without a name prints "(null)".
const char* ObjectNameForReport(int32_t objectIndex) {
    const char* name = InstanceDirectory().GetObjectName(objectIndex);
    return name != nullptr ? name : "(null)";
}

// The object record's name as the messages print it.
const char* ObjectNameOrNull(int32_t objectIndex) {
    // The number may be whatever a script passed as a target, so the object's existence is checked
    // before its name is asked for.
    const char* name = InstanceDirectory().ObjectIndexExists(objectIndex)
                           ? InstanceDirectory().GetObjectName(objectIndex)
                           : nullptr;
    return name != nullptr ? name : "(null)";
}

int32_t InstanceIdOf(const CInstance* instance) {
    const VVObjectBase* object = AsObject(const_cast<CInstance*>(instance));
    return IsInstanceObject(object) ? AsInstanceCore(instance)->m_id : -1;
}

// The target number of a value that is not a struct.
int32_t TargetNumber(const RValue* target) {
    // A ref keeps its type in the upper 32 bits and its index or id in the lower 32. One with 1
    // above and 100003 below gives 100003, where the payload as a whole would be far outside the
    // int32 range.
    switch (target->kind & KIND_MASK) {
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<int32_t>(static_cast<uint32_t>(target->v64));
    default:
        // Numbers are truncated, saturating outside the int32 range.
        return RValueToInt32(target);
    }
}

// The report of a failed read by number, in its order of precedence.
void ReportNumberReadFailure(int32_t target, int32_t slot, int32_t arrayIndex) {
    // Uses the flags left by the failed lookup, so it has to run before any other variable access.
    // An index error comes first, because in that case the variable itself was found.
    if (g_ArrayIndexError.failed) {
        RaiseRuntimeError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                          g_ArrayIndexError.length, target, slot, slot, arrayIndex);
    } else if (g_VariableInstanceNotFound) {
        RaiseRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                          ObjectNameForReport(target));
    } else {
        // For self the message shows the id of the interpreter's current instance, or -1 when that
        // is not an instance, since the bare target number would not tell which one it was.
        const int32_t shown = target == kTargetSelf && g_pInterpreterSelf != nullptr
                                  ? InstanceIdOf(g_pInterpreterSelf)
                                  : target;
        RaiseRuntimeError("Variable Get %d (%d, %d)", shown, slot, arrayIndex);
    }
}

// Stores into a variable's cell. A value's flags word is, in a cell, the
// property's attributes: a cell that was unset becomes an ordinary script
// property (enumerable, configurable, writable) and a cell that held a value
// keeps its attributes, whatever flags the stored value carried. The other
// flag bits (an owned pointer's) come with the value.
bool StorePropertyCell(RValue* cell, const RValue* value, VVObjectBase* owner, int32_t arrayIndex) {
    // Taken before the store, because the store may change both the kind and the flags this
    // depends on.
    const uint32_t attributes =
        (cell->kind & KIND_MASK) == VALUE_UNSET ? PROPERTY_DEFAULT : (cell->flags & PROPERTY_DEFAULT);
    const bool stored = SetValueAtIndex(cell, value, owner, arrayIndex);
    // With PROPERTY_DEFAULT as 7, a cell that had flags 3 and comes out of the store with 15 ends
    // as (15 & ~7) | 3 = 11: the old attributes plus the value's other bit.
    cell->flags = (cell->flags & ~PROPERTY_DEFAULT) | attributes;
    return stored;
}

// Takes (or creates) the instance's slot and stores into it, protected from
// collection: the write of SetTargetVariable.
bool StoreIntoInstance(CInstanceCore* instance, int32_t slot, int32_t arrayIndex, const RValue* value) {
    // Goes straight to the cell, without the built-in setters, managed-object checks and prototype
    // setters of SetObjectVariable.
    GCRootScope protect(instance);
    RValue* cell = instance->GetOrCreateSlot(slot);
    if (cell == nullptr) return false;
    return StorePropertyCell(cell, value, instance, arrayIndex);
}

// A method value for a function routine: a new function object (slot count
// of the global object, default kind unset) whose native routine is routine.
void MakeRoutineMethod(RValue* out, BuiltinRoutine routine) {
    // Without a global object the method gets no slots. The new object exists before out's old
    // content is released, so out has to be initialised.
    const uint32_t slotCount = g_pGlobalObject != nullptr ? g_pGlobalObject->m_slotCount : 0;
    CScriptRef* method = new CScriptRef(slotCount, VALUE_UNSET);
    method->m_nativeRoutine = routine;
    out->ReleaseIfCounted();
    out->pObject = method;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// Assigns a whole value to the global object's slot of that key, keeping
// the slot's property flags, or giving it 7 when it was unset.
void AssignGlobalSlot(int32_t key, int32_t arrayIndex, const RValue* value) {
    VVObjectBase* global = g_pGlobalObject;
    // Without a global object, or with one that has no slots, the assignment is silently dropped.
    if (global == nullptr) return;
    GCRootScope protect(global);
    if (global->m_slotCount == 0) return;
    RValue* cell = global->GetOrCreateSlot(key);
    if (cell == nullptr) return;
    StorePropertyCell(cell, value, global, arrayIndex);
}

// ---- Save-game helpers ------------------------------------------------------------

void WriteInt32(IValueStream* buffer, int32_t number) {
    RValue value;
    value.v32 = number;
    value.kind = VALUE_INT32;
    buffer->Write(BUFFER_S32, &value);
}

// A struct or accessor record comes back without its object: such a value
// must not replace what the variable holds (the global object's root
// container link among them).
bool CarriesNoObject(const RValue* value) {
    // Method values are of kind VALUE_OBJECT as well, so the ones SaveGlobalVariables makes for
    // functions are also recognised here after loading.
    const uint32_t kind = value->kind & KIND_MASK;
    return (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObject == nullptr;
}

// Reads one value record into a fresh value; false when the record is bad.
bool ReadValue(IValueStream* buffer, RValueHolder* out) {
    // ReadRValueFromBuffer keeps the flags it finds in out for nearly every kind, so they need a
    // defined value beforehand.
    out->flags = 0;
    return ReadRValueFromBuffer(out, buffer);
}

} // namespace

// ---------------------------------------------------------------------------
// Built-in variables.

namespace {

// Frees every entry's name and the name map, whose keys were those names.
void ReleaseBuiltinVariables() {
    // Walks the full table and not just the registered count, so that every entry ends up blank.
    for (int32_t i = 0; i < kMaxBuiltinVariables; ++i) {
        MEMORY_FREE(g_BuiltinVariables[i].name);
        g_BuiltinVariables[i] = BuiltinVariableEntry{};
    }
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinVariableCount = 0;
    // The keys were the names just freed; passing false keeps them from being freed a second time.
    DeleteNameMap(g_builtinNames, false);
}

} // namespace

// Ends with an empty name map in place, ready for registration, where FreeBuiltinVariables leaves
// none.
void ClearBuiltinVariables() {
    ReleaseBuiltinVariables();
    g_builtinNames = NewNameMap(false);
    // Translated code holds the values of constant built-ins by index.
    VMCodeWordsChanged();
}

void MarkInstanceBuiltinVariables() {
    // Call this after the instance variables are registered and before the rest. After 120
    // registrations, slots 0 to 119 are dispatched to getters and setters on instances, and later
    // entries are not.
    g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
}

void RegisterBuiltinVariable(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                             bool unused) {
    (void)unused;
    // A full table reports the problem and drops the variable; the entries already made stay
    // valid.
    if (g_BuiltinVariableCount >= kMaxBuiltinVariables) {
        ShowMessageBoxUtf8("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (name == nullptr) return;
    if (g_builtinNames == nullptr) g_builtinNames = NewNameMap(false);
    // No lookup for an existing name is made, so a name registered twice takes up two entries.
    const int32_t index = g_BuiltinVariableCount;
    BuiltinVariableEntry& entry = g_BuiltinVariables[index];
    // A name left from an earlier registration round.
    MEMORY_FREE(entry.name);
    entry.name = DuplicateString(name);
    entry.getter = getter;
    entry.setter = setter;
    // Derived from the setter, so SetBuiltinVariable and SetObjectVariable can test canSet alone
    // before they call it.
    entry.canSet = setter != nullptr;
    entry.constant = false;
    g_BuiltinVariableCount = index + 1;
    // The key is the entry's own text and not a copy, so the name must live as long as the map
    // uses it.
    g_builtinNames->Insert(entry.name, index);
}

void RegisterBuiltinVariableRows(std::span<const BuiltinVariableRow> rows) {
    for (const BuiltinVariableRow& row : rows)
        RegisterBuiltinVariable(row.name, row.getter, row.setter);
}

void MarkConstantBuiltinVariable(const char* name) {
    const int32_t index = FindBuiltinVariable(name);
    // Only a variable with a getter and no setter qualifies: translated code may hold its value,
    // and a store would make that held value stale. Unknown names are ignored.
    if (index < 0 || g_BuiltinVariables[index].canSet || g_BuiltinVariables[index].getter == nullptr) return;
    g_BuiltinVariables[index].constant = true;
    VMCodeWordsChanged();
}

// The index returned is also the slot id by which instance built-ins are read and written.
int32_t FindBuiltinVariable(const char* name) {
    if (name == nullptr || g_builtinNames == nullptr) return -1;
    CStringHashMap::Entry* entry = g_builtinNames->Find(name);
    return entry != nullptr ? entry->value : -1;
}

const char* GetBuiltinVariableName(int32_t index) {
    // A printable text instead of null lets callers put the result straight into a message.
    if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
    return g_BuiltinVariables[index].name;
}

bool GetBuiltinVariable(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out) {
    // Done before the checks, so out is unset and not left over when the index is unknown or there
    // is no getter.
    SetUnset(out);
    if (index < 0 || index >= g_BuiltinVariableCount) return false;
    const BuiltinVariableEntry& entry = g_BuiltinVariables[index];
    return entry.getter != nullptr && entry.getter(self, arrayIndex, out);
}

bool SetBuiltinVariable(CInstance* self, int32_t index, int32_t arrayIndex, const RValue* value) {
    if (index < 0 || index >= g_BuiltinVariableCount) return false;
    const BuiltinVariableEntry& entry = g_BuiltinVariables[index];
    return entry.canSet && entry.setter(self, arrayIndex, value);
}

void FreeBuiltinVariables() {
    // Removes the name map too; a later RegisterBuiltinVariable makes a new one.
    ReleaseBuiltinVariables();
    MEMORY_FREE(g_LegacyGlobalBytes);
    g_LegacyGlobalBytes = nullptr;
    g_LegacyGlobalByteCount = 0;
}

// ---------------------------------------------------------------------------
// Names and slots.

void InitVariableTables(int32_t globalCapacity, int32_t slotCapacity) {
    // Numbering starts over: the next added name gets 100000 again. An id kept from before, such
    // as the one cached for GetWeakRefSlotId, has to be looked up anew.
    FreeNameList(g_globalNames);
    FreeNameList(g_slotNames);
    // The sizes are capacities only. Both lists still count 0 names and grow past these sizes when
    // needed.
    if (globalCapacity > 0 && !ResizeNameList(g_globalNames, globalCapacity)) return;
    if (slotCapacity > 0 && !ResizeNameList(g_slotNames, slotCapacity)) return;
    DeleteNameMap(g_slotMap, true);
    g_slotMap = NewNameMap(true);
}

// Returns the state of a run to its starting values. Built-in variables stay registered, and the
// slot map is made again by SlotMap when the first name is added.
void Variable_ResetState() {
    FreeNameList(g_globalNames);
    FreeNameList(g_slotNames);
    FreeNameList(g_legacyNames);
    DeleteNameMap(g_slotMap, true);
    g_VariableNewLayout = true;
    g_MaxVariableCount = 0;
    MEMORY_FREE(g_LegacyGlobalBytes);
    g_LegacyGlobalBytes = nullptr;
    g_LegacyGlobalByteCount = 0;
    g_pVariableAccessObject = nullptr;
    g_VariableInstanceNotFound = false;
    g_pRunningCodeStaticStruct = nullptr;
    g_pInterpreterSelf = nullptr;
    g_RollbackManagedChecks = false;
    g_RollbackReadOnlyCount = 0;
    g_RollbackReasonText = "No error";
}

const RunStateRow kVariablesRunState{"variables", nullptr, &Variable_ResetState};

// Indexes follow the order of the calls, and that order fixes the slots on the global object.
// Duplicates are not merged: a lookup by name finds the first.
int32_t AddGlobalVariableName(const char* name) {
    if (!GrowIfFull(g_globalNames)) return -1;
    const int32_t index = g_globalNames.used;
    g_globalNames.items[index] = DuplicateString(name);
    g_globalNames.used = index + 1;
    return index;
}

int32_t GetGlobalVariableCount() {
    return g_globalNames.used;
}

const char* GetGlobalVariableName(int32_t globalIndex) {
    // Gives null for an unknown index, unlike GetVariableSlotName, which answers with a
    // placeholder text.
    if (globalIndex < 0 || globalIndex >= g_globalNames.used) return nullptr;
    return g_globalNames.items[globalIndex];
}

int32_t ResolveVariableId(const char* name) {
    if (name == nullptr) return -1;
    // Global names win over slot names and built-ins. The number alone does not say which was
    // found: 2 may be the third global or the third built-in, so the caller has to know the scope.
    const int32_t globalIndex = FindInList(g_globalNames, name);
    if (globalIndex >= 0) return globalIndex;
    bool found = false;
    const int32_t mapped = MapId(name, &found);
    // A negative id in the map counts as not resolved here, and the search goes on.
    // FindOrAddVariableSlot returns such an id as it is.
    if (found && mapped >= 0) return mapped;
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return AddSlot(name);
}

int32_t FindOrAddVariableSlot(const char* name) {
    if (name == nullptr) return -1;
    bool found = false;
    // Global names are not consulted, so a name that is also a global still gets a slot of its own
    // for use on objects.
    const int32_t mapped = MapId(name, &found);
    if (found) return mapped;
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return AddSlot(name);
}

int32_t FindOrAddLegacyVariable(const char* name) {
    if (name == nullptr) return -1;
    // The legacy numbering neither reads nor fills the slot map, so one name can have different
    // ids in the two schemes.
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    const int32_t position = FindInList(g_legacyNames, name);
    if (position >= 0) return kFirstUserVariableSlot + position;
    if (!ResizeNameList(g_legacyNames, g_legacyNames.used + 1)) return -1;
    g_legacyNames.items[g_legacyNames.used] = DuplicateString(name);
    // The id uses the count from before the increment: with 5 names stored, the sixth goes to
    // position 5, gets 100005, and the count becomes 6.
    return kFirstUserVariableSlot + g_legacyNames.used++;
}

// A pure lookup that adds no slot. The map is asked before the built-ins, and -1 means that
// neither knows the name.
int32_t FindVariableSlot(const char* name) {
    if (name == nullptr) return -1;
    bool found = false;
    const int32_t mapped = MapId(name, &found);
    if (found && mapped >= 0) return mapped;
    return FindBuiltinVariable(name);
}

// Leaves the built-ins out, so -1 can also be the answer for a valid built-in name.
int32_t FindVariableSlotInMap(const char* name) {
    if (name == nullptr) return -1;
    bool found = false;
    return MapId(name, &found);
}

void EnterVariableName(const char* name, int32_t id) {
    if (name == nullptr) return;
    // The map needs a copy of its own because it frees its keys. Nothing is added to g_slotNames,
    // so GetVariableSlotName may have to find such a name by walking the map.
    SlotMap().Insert(DuplicateString(name), id);
}

void RegisterVariableSlotName(const char* name, int32_t id) {
    EnterVariableName(name, id);
}

void SizeLegacyVariableNames(int32_t count) {
    // Only ever enlarges, so names already placed are never cut off.
    if (count > g_legacyNames.capacity) ResizeNameList(g_legacyNames, count);
}

namespace {

// Puts a copy of the name at position n, growing the list to cover it.
void PlaceName(NameList& list, int32_t n, const char* name) {
    if (n >= list.capacity) ResizeNameList(list, n + 1);
    if (list.items[n] != nullptr) MEMORY_FREE(list.items[n]);
    list.items[n] = DuplicateString(name);
    // Placing at position 6 in a list that counts 3 makes the count 7 and leaves 3 to 5 null. The
    // next name added at the end then takes position 7.
    if (n >= list.used) list.used = n + 1;
}

} // namespace

void SetVariableSlotName(int32_t id, const char* name) {
    // Ids below 100000 belong to built-ins and globals and cannot be named here.
    if (name == nullptr || id < kFirstUserVariableSlot) return;
    const int32_t n = id - kFirstUserVariableSlot;
    // Both lists get the name, so it can be found whichever way g_VariableNewLayout is set. Id
    // 100004 goes to position 4 of each.
    PlaceName(g_legacyNames, n, name);
    PlaceName(g_slotNames, n, name);
    RegisterVariableSlotName(name, id);
}

const char* GetVariableSlotName(int32_t id) {
    // A low number is taken as a built-in. For the index of a global use GetGlobalVariableName, or
    // a built-in's name may come back.
    if (id < kFirstUserVariableSlot) return GetBuiltinVariableName(id);
    const int32_t n = id - kFirstUserVariableSlot;
    if (!g_VariableNewLayout) {
        if (n < g_legacyNames.used && g_legacyNames.items[n] != nullptr) return g_legacyNames.items[n];
        return "<unknown variable>";
    }
    if (n < g_slotNames.used) return g_slotNames.items[n];
    if (g_slotMap != nullptr) {
        // A name entered with a fixed id; the last live entry first.
        const CStringHashMap::Entry* entries = g_slotMap->GetEntries();
        // The map leads from name to id only, so the way back is a walk over the whole table. A
        // hash of 0 marks a free entry, whose value means nothing.
        for (int32_t i = g_slotMap->GetCapacity() - 1; i >= 0; --i)
            if (entries[i].hash != 0 && entries[i].value == id) return entries[i].key;
    }
    return "<unknown variable>";
}

int32_t FindVariableIdForDebugger(const char* name, int32_t scopeKind) {
    // Built-ins come first here, the reverse of FindVariableSlot. Nothing is added, so a name
    // typed into a debugger makes no new slot.
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    if (scopeKind == 0 || scopeKind == 1 || scopeKind == 2 || scopeKind == 4)
        return FindVariableSlotInMap(name);
    return -1;
}

// ---------------------------------------------------------------------------
// Legacy global byte table.

void Variable_Global_Init() {
    DebugConsole->Output("Variable_Global_Init()\n");
    MEMORY_FREE(g_LegacyGlobalBytes);
    g_LegacyGlobalBytes = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(kLegacyByteCount));
    g_LegacyGlobalByteCount = kLegacyByteCount;
}

uint8_t GetLegacyGlobalByte(int32_t id) {
    // Subtracting in 64 bits keeps an id near the lowest int32 from wrapping round to a valid
    // position. With the table at 10000 bytes, id 100000 reads byte 0 and 109999 the last.
    const int64_t n = static_cast<int64_t>(id) - kFirstUserVariableSlot;
    if (g_LegacyGlobalBytes == nullptr || n < 0 || n >= g_LegacyGlobalByteCount) return 0;
    return g_LegacyGlobalBytes[n];
}

// ---------------------------------------------------------------------------
// Reading and writing.

bool GetObjectVariable(VVObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                       bool grow) {
    if (object == nullptr) {
        SetUnset(out);
        return false;
    }
    if (IsBuiltinSlotOf(object, slot)) {
        const BuiltinVariableEntry& entry = g_BuiltinVariables[slot];
        return entry.getter != nullptr && entry.getter(AsInstance(object), arrayIndex, out);
    }
    VVObjectBase* holder = object;
    // An own cell hides the prototype's cell of that slot, even when it holds unset, because the
    // test is for a missing cell and not for its kind.
    RValue* property = OwnCell(object, slot);
    if (property == nullptr) {
        // An object without a prototype continues with the static struct of the running code,
        // which is how code reaches its static variables.
        VVObjectBase* link =
            object->m_prototype != nullptr ? object->m_prototype : g_pRunningCodeStaticStruct;
        // Bounded, so that a prototype cycle cannot hang the read.
        for (int32_t depth = 0; link != nullptr && depth < 10000; link = link->m_prototype, ++depth) {
            property = OwnCell(link, slot);
            if (property != nullptr) {
                // Remembered because an array in this cell belongs to the object that has the
                // cell, not to the one that was asked.
                holder = link;
                break;
            }
        }
    }
    if (property == nullptr) {
        if (!forWrite) {
            SetUnset(out);
            return false;
        }
        // An element reference to a variable that does not exist yet makes it on the object itself
        // as an empty array, so the slot handed out has somewhere to live.
        property = object->GetOrCreateSlot(slot);
        if (property == nullptr) {
            SetUnset(out);
            return false;
        }
        holder = object;
        property->ReleaseIfCounted();
        ValueArray* array = CreateArray();
        property->pArray = array;
        property->kind = VALUE_ARRAY;
        // Tells the collector of the new link from the object to the array's holder, which owns
        // the array's memory.
        GCWriteBarrier(object, array->holder);
    }
    // The two scopes can name different objects: array ownership follows the object that has the
    // cell, while a getter found on a prototype must still run for the object that was asked.
    ArrayOwnerScope owner(holder);
    VariableAccessScope access(object);
    return GetValueAtIndex(out, property, object, arrayIndex, forWrite, grow);
}

bool SetObjectVariable(VVObjectBase* object, int32_t slot, int32_t arrayIndex, const RValue* value) {
    if (object == nullptr) return false;
    const bool instance = IsInstanceObject(object);
    // Only instances can be managed, so structs and the global object skip these checks.
    if (g_RollbackManagedChecks && instance) {
        const CInstanceCore* self = ToInstance(object);
        if (self->ObjectIsManaged()) {
            const char* objectName = self->GetObjectRecordName();
            if (objectName == nullptr) objectName = "(null)";
            if (g_RollbackReadOnlyCount > 0) {
                RaiseRuntimeError("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                                  GetVariableSlotName(slot), objectName,
                                  g_RollbackReasonText != nullptr ? g_RollbackReasonText : "");
                // True here means that the write has been dealt with, not that the value was
                // stored: the error is already raised and the variable is unchanged.
                return true;
            }
            // The upper half of a ref is its type and the lower half the id, so refs to other
            // kinds of things pass. An id that no longer finds an instance passes as well.
            if ((value->kind & KIND_MASK) == VALUE_REF &&
                static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32) == kRefTypeInstance) {
                const CInstanceCore* referenced = AsInstanceCore(InstanceDirectory().FindInstanceById(
                    static_cast<int32_t>(static_cast<uint32_t>(value->v64))));
                if (referenced != nullptr && (referenced->m_flags & INSTANCE_FLAG_MANAGED) == 0) {
                    const char* otherName = referenced->GetObjectRecordName();
                    RaiseRuntimeError(
                        "Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                        otherName != nullptr ? otherName : "(null)", GetVariableSlotName(slot), objectName);
                    return true;
                }
            }
        }
    }
    if (IsBuiltinSlotOf(object, slot)) {
        const BuiltinVariableEntry& entry = g_BuiltinVariables[slot];
        if (entry.canSet) return entry.setter(AsInstance(object), arrayIndex, value);
        RaiseRuntimeError("unable to set built in variable %s\n", GetBuiltinVariableName(slot));
        return false;
    }
    // Making a slot and storing can allocate, so the object is kept from collection until the
    // store is finished.
    GCRootScope protect(object);
    RValue* cell = OwnCell(object, slot);
    if (cell == nullptr && object->m_prototype != nullptr) {
        // A getter/setter pair of the prototype: its setter runs with the
        // object as self instead of an own slot being made.
        RValue* inherited = OwnCell(object->m_prototype, slot);
        // A plain value on the prototype is not written through: the object gets its own cell,
        // which hides the inherited one from then on. Only the direct prototype is looked at.
        if (inherited != nullptr && IsPropertyObjectValue(inherited)) cell = inherited;
    }
    if (cell == nullptr) cell = object->GetOrCreateSlot(slot);
    if (cell == nullptr) return false;
    // The cell keeps its getter/setter pair and may belong to the prototype, so StorePropertyCell
    // must not touch its attributes.
    if (IsPropertyObjectValue(cell)) return SetValueAtIndex(cell, value, object, arrayIndex);
    return StorePropertyCell(cell, value, object, arrayIndex);
}

bool GetTargetVariable(const RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                       bool grow) {
    // Both causes are cleared first, so that a failure below is reported from this lookup and not
    // from an earlier one.
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    if ((target->kind & KIND_MASK) == VALUE_OBJECT) {
        VVObjectBase* object = target->pObject;
        const bool read = GetObjectVariable(object, slot, arrayIndex, out, forWrite, grow);
        if (read) return true;
        const int32_t id = IsInstanceObject(object) ? ToInstance(object)->m_id : -1;
        if (g_ArrayIndexError.failed) {
            RaiseRuntimeError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                              g_ArrayIndexError.length, id, slot, slot, arrayIndex);
        } else if (g_VariableInstanceNotFound) {
            RaiseRuntimeError("Unable to find any instance for object index '%d' name '%s'", id,
                              ObjectNameForReport(id));
        } else {
            RaiseRuntimeError("Unable to get variable %s from object %p\n", GetVariableSlotName(slot),
                              static_cast<void*>(object));
        }
        return false;
    }

    const int32_t number = TargetNumber(target);
    bool read = false;
    if (number >= kFirstInstanceId) {
        CInstanceCore* instance = LiveInstanceById(number);
        // A destroyed or unknown instance raises no error here: the call returns true and out
        // keeps what it held.
        if (instance == nullptr) return true;
        read = GetObjectVariable(instance, slot, arrayIndex, out, forWrite, grow);
    } else if (number >= 0) {
        CInstanceCore* instance = FirstLiveOfObject(number);
        if (instance == nullptr) return true;
        read = GetObjectVariable(instance, slot, arrayIndex, out, forWrite, grow);
    } else if (number == kTargetGlobal) {
        read = GetObjectVariable(g_pGlobalObject, slot, arrayIndex, out, forWrite, grow);
    } else if (number == kTargetNoone) {
        // Reading from noone succeeds and gives undefined.
        SetUndefined(out);
        return true;
    } else if (number == kTargetAll) {
        if (!RoomInstanceView().IsCurrent()) return false;
        // Reading from all takes the first live instance only, where writing reaches each of them.
        // In an empty room read stays false and the failure is reported below.
        CInstanceCore* instance = FirstLiveOfRoom();
        if (instance != nullptr) return GetObjectVariable(instance, slot, arrayIndex, out, forWrite, grow);
    }
    // Self and other are resolved by the callers; they, and numbers below
    // -5, are failed lookups.
    if (!read) ReportNumberReadFailure(number, slot, arrayIndex);
    return read;
}

bool GetTargetVariableOrSelf(const RValue* target, int32_t slot, int32_t arrayIndex, RValue* out,
                             CInstance* self, CInstance* other) {
    const uint32_t kind = target->kind & KIND_MASK;
    if (kind == VALUE_OBJECT) {
        // The outcome of a struct read is not passed on: a variable that is missing leaves out
        // unset and still gives true.
        if (target->pObject != nullptr)
            GetObjectVariable(target->pObject, slot, arrayIndex, out, false, false);
        return true;
    }
    // A target that cannot be a number names nothing to read; out is left alone and no error is
    // raised.
    if (!KindInMask(kind, MASK_NUMERIC | (1u << VALUE_REF))) return true;
    int32_t number = RValueToInt32(target);
    // A self or other that is not an instance has no id: the number stays
    // and the lookup fails.
    if (number == kTargetOther && IsInstanceObject(AsObject(other)))
        number = AsInstanceCore(other)->m_id;
    else if (number == kTargetSelf && IsInstanceObject(AsObject(self)))
        number = AsInstanceCore(self)->m_id;
    if (ReadTargetVariable(number, slot, arrayIndex, out, false, false)) return true;
    ReportNumberReadFailure(number, slot, arrayIndex);
    return false;
}

bool SetTargetVariable(const RValue* target, int32_t slot, int32_t arrayIndex, const RValue* value) {
    if ((target->kind & KIND_MASK) == VALUE_OBJECT)
        return SetObjectVariable(target->pObject, slot, arrayIndex, value);
    const int32_t number = RValueToInt32(target);
    // The result of each store is dropped, so true below says that the target number was
    // understood, not that an instance took the value.
    const auto store = [&](CInstanceCore* instance) { StoreIntoInstance(instance, slot, arrayIndex, value); };
    if (number == kTargetAll) {
        ForEachLiveOfRoom(store);
        return true;
    }
    if (number >= kFirstInstanceId) {
        if (CInstanceCore* instance = LiveInstanceById(number)) store(instance);
        return true;
    }
    if (number >= 0) {
        // One object index stands for all its live instances, those still pending included.
        // StoreTargetVariable covers the activation-change array as well.
        ForEachLiveOfObject(number, {&PendingInstanceArray}, store);
        return true;
    }
    // The remaining negative targets, such as self, other and global, are not resolved here and
    // have to be turned into an object or id by the caller.
    return false;
}

bool ReadTargetVariable(int32_t target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                        bool grow) {
    g_VariableInstanceNotFound = false;
    g_ArrayIndexError.failed = 0;
    // Stays null for the negative targets other than all, so an unresolved self, other or global
    // is reported as not found.
    CInstanceCore* instance = nullptr;
    if (target == kTargetAll)
        instance = FirstLiveOfRoom();
    else if (target >= kFirstInstanceId)
        instance = LiveInstanceById(target);
    else if (target >= 0)
        instance = FirstLiveOfObject(target);
    if (instance == nullptr) {
        g_VariableInstanceNotFound = true;
        return false;
    }
    return GetObjectVariable(instance, slot, arrayIndex, out, forWrite, grow);
}

bool StoreTargetVariable(int32_t target, int32_t slot, int32_t arrayIndex, const RValue* value) {
    bool written = false;
    const auto store = [&](CInstanceCore* instance) {
        SetObjectVariable(instance, slot, arrayIndex, value);
        // Records that an instance was visited, even when the store itself failed. The error below
        // is thus about missing instances only.
        written = true;
    };
    if (target == kTargetAll) {
        if (!RoomInstanceView().IsCurrent()) return false;
        ForEachLiveOfRoom(store);
        if (!written) RaiseRuntimeError("Unable to find any instance for object index '%d'", target);
        return written;
    }
    if (target >= kFirstInstanceId) {
        CInstanceCore* instance = LiveInstanceById(target);
        if (instance == nullptr) {
            RaiseRuntimeError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        return SetObjectVariable(instance, slot, arrayIndex, value);
    }
    if (target < 0) return false;
    ForEachLiveOfObject(target, {&PendingInstanceArray, &ActivationChangeArray}, store);
    if (!written)
        RaiseRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                          ObjectNameOrNull(target));
    return written;
}

CInstance* ResolveTargetInstance(int64_t id) {
    if (id >= 0 && id < kFirstInstanceId) {
        const int32_t objectIndex = static_cast<int32_t>(id);
        if (CInstanceCore* found = FirstLiveInObjectList(objectIndex)) {
            // Later finds replace earlier ones, so the activation-change array wins over the
            // pending array and that over the list, the reverse of FirstLiveOfObject. The arrays
            // matter only once the list has given a live instance.
            if (CInstanceCore* pending = FirstLiveInArray(PendingInstanceArray, objectIndex)) found = pending;
            if (CInstanceCore* changed = FirstLiveInArray(ActivationChangeArray, objectIndex))
                found = changed;
            return AsInstance(found);
        }
    }
    // The range is tested in 64 bits, because narrowing first would turn 4295067297 (2^32 +
    // 100001) into the valid-looking id 100001.
    if (id >= 0 && id <= INT32_MAX) {
        if (CInstance* instance = InstanceDirectory().FindInstanceById(static_cast<int32_t>(id)))
            return instance;
    }
    const int32_t shown = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(id)));
    RaiseRuntimeError("Unable to find any instance for object index '%d' name '%s'", shown,
                      ObjectNameOrNull(shown));
    return nullptr;
}

bool GetGlobalVariable(int32_t globalIndex, int32_t arrayIndex, RValue* out, bool forWrite, bool grow) {
    VVObjectBase* global = g_pGlobalObject;
    if (global == nullptr || global->m_slotCount == 0) return false;
    RValue* cell = global->GetOrCreateSlot(globalIndex);
    if (cell == nullptr) return false;
    // An element reference needs an array, so a global holding anything else loses its value and
    // becomes an empty array.
    if (forWrite && (cell->kind & KIND_MASK) != VALUE_ARRAY) {
        cell->ReleaseIfCounted();
        ValueArray* array = CreateArray();
        cell->pArray = array;
        cell->kind = VALUE_ARRAY;
        GCWriteBarrier(global, array->holder);
    }
    bool read;
    {
        ArrayOwnerScope owner(global);
        VariableAccessScope access(global);
        read = GetValueAtIndex(out, cell, global, arrayIndex, forWrite, grow);
    }
    // An unset global that has a function's name reads as that function. The method goes to out
    // only and the cell stays unset, so each such read makes a new object.
    if ((out->kind & KIND_MASK) == VALUE_UNSET) {
        int32_t id = -1;
        if (FindFunctionId(GetGlobalVariableName(globalIndex), &id)) {
            BuiltinRoutine routine = nullptr;
            GetBuiltinFunctionEntry(id, nullptr, &routine, nullptr);
            MakeRoutineMethod(out, routine);
            return true;
        }
    }
    return read;
}

void SetGlobalVariable(int32_t globalIndex, int32_t arrayIndex, const RValue* value) {
    AssignGlobalSlot(globalIndex, arrayIndex, value);
}

const char* ObjectKindName(CInstance* self, CInstance* other, int32_t target) {
    CInstanceIterator iterator;
    iterator.Begin(target, self, other, false);
    VVObjectBase* object = AsObject(iterator.Current());
    const char* name = nullptr;
    if (object != nullptr) {
        if (object->m_kind == OBJECT_KIND_INSTANCE) {
            name = ToInstance(object)->GetObjectRecordName();
        } else if (object->m_kind == OBJECT_KIND_ACCESSOR) {
            return "accessor";
        } else if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
            return "function";
        } else {
            name = object->m_class;
            if (name != nullptr) {
                static constexpr char kScriptPrefix[] = "qxl_Script_";
                // Must come before the struct test, which looks at what follows the prefix:
                // "qxl_Script_scr_move" gives "scr_move", and "qxl_Script____struct___7" becomes
                // "___struct___7" and then "struct".
                if (std::strncmp(name, kScriptPrefix, sizeof(kScriptPrefix) - 1) == 0)
                    name += sizeof(kScriptPrefix) - 1;
                if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
            }
        }
    }
    if (name == nullptr) {
        // Set for the caller that reports the failure; a successful call does not clear it.
        g_VariableInstanceNotFound = true;
        return "<unknown_object>";
    }
    return name;
}

// ---------------------------------------------------------------------------
// Save games.

void SaveGlobalVariables(IValueStream* buffer) {
    // ReadGlobalVariables expects exactly this sequence: a count with the globals, a count with
    // the legacy bytes, then a count with pairs of key and value.
    VVObjectBase* global = g_pGlobalObject;
    const int32_t globals = GetGlobalVariableCount();
    WriteInt32(buffer, globals);
    for (int32_t i = 0; i < globals; ++i) {
        RValue* cell = global != nullptr ? global->GetOrCreateSlot(i) : nullptr;
        // Written in place of a cell that cannot be had, so the number of records still matches
        // the count already written.
        RValue missing;
        WriteRValueToBuffer(cell != nullptr ? cell : &missing, buffer);
    }

    // Each byte takes a full 32-bit field, which is what the reader's limit of one entry per four
    // remaining bytes is based on.
    WriteInt32(buffer, g_LegacyGlobalByteCount);
    for (int32_t i = 0; i < g_LegacyGlobalByteCount; ++i)
        WriteInt32(buffer, g_LegacyGlobalBytes[i]);

    // The keys first: reading a property may run a getter.
    std::vector<int32_t> keys;
    if (global != nullptr && global->m_propertyMap != nullptr) {
        const PropertyMap::Entry* entries = global->m_propertyMap->GetEntries();
        for (int32_t i = 0; i < global->m_propertyMap->GetCapacity(); ++i)
            if (entries[i].hash > 0) keys.push_back(entries[i].key);
    }
    WriteInt32(buffer, static_cast<int32_t>(keys.size()));
    for (int32_t key : keys) {
        WriteInt32(buffer, key);
        RValueHolder value;
        // Looked up afresh for each key, since a getter run for an earlier key may have changed
        // the map and moved or removed cells.
        RValue* cell = global->FindSlot(key);
        if (cell != nullptr) value = *cell;
        if (global->m_slotCount > 0 && cell != nullptr) {
            ArrayOwnerScope owner(global);
            // Reads through the cell, so a getter/setter pair is saved as the value its getter
            // returns.
            GetValueAtIndex(&value, cell, global, kArrayNoIndex, false, false);
        }
        if ((value.kind & KIND_MASK) == VALUE_UNSET) {
            int32_t id = -1;
            // Only functions below kFunctionIdScriptBase are turned into method values; other
            // unset properties are written as unset.
            if (FindFunctionId(GetVariableSlotName(key), &id) && id >= 0 && id < kFunctionIdScriptBase) {
                BuiltinRoutine routine = nullptr;
                GetBuiltinFunctionEntry(id, nullptr, &routine, nullptr);
                MakeRoutineMethod(&value, routine);
            }
        }
        WriteRValueToBuffer(&value, buffer);
    }
}

namespace {

// Reads one value record; a value that carries an object is kept (with its
// own reference) under the key, others are dropped. False for a bad record.
bool ReadKeptValue(IValueStream* buffer, int32_t key, std::deque<SavedGlobalVariables::Cell>* out) {
    RValueHolder value;
    if (!ReadValue(buffer, &value)) return false;
    // The record was well formed, so reading goes on although nothing is kept. The entries in out
    // can thus be fewer than the records, which is why each carries its key.
    if (CarriesNoObject(&value)) return true;
    // The cell starts as the number 0 so that AssignFrom finds a valid value to replace; the local
    // value gives up its own reference on return.
    out->push_back(SavedGlobalVariables::Cell{key, MakeRealValue(0.0)});
    out->back().value.AssignFrom(value);
    return true;
}

} // namespace

SavedGlobalVariables::~SavedGlobalVariables() {
    // ApplyGlobalVariables only reads the cells, so their references are dropped here whether or
    // not the values were applied.
    for (Cell& cell : slots)
        cell.value.ReleaseIfCounted();
    for (Cell& cell : properties)
        cell.value.ReleaseIfCounted();
}

bool ReadGlobalVariables(IValueStream* buffer, SavedGlobalVariables* out) {
    int32_t globals = 0;
    if (!buffer->StreamReadInt32(&globals)) return false;
    // Globals are stored by position without names, so a different count means that values would
    // land in the wrong variables.
    if (globals != GetGlobalVariableCount()) {
        RaiseRuntimeError("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < globals; ++i) {
        if (!ReadKeptValue(buffer, i, &out->slots)) return false;
    }

    int32_t legacyCount = 0;
    if (!buffer->StreamReadInt32(&legacyCount)) return false;
    // Each entry takes at least four bytes: a larger count is malformed.
    if (legacyCount < 0 || legacyCount > buffer->StreamRemaining() / 4) return false;
    out->legacyBytes.resize(static_cast<size_t>(legacyCount));
    for (int32_t i = 0; i < legacyCount; ++i) {
        RValueHolder number;
        if (buffer->Read(BUFFER_S32, &number) != 0) return false;
        // Reduced to a truth value: a stored 5 comes back as 1.
        out->legacyBytes[static_cast<size_t>(i)] = GetArgBool(&number, 0) ? 1 : 0;
    }

    int32_t propertyCount = 0;
    if (!buffer->StreamReadInt32(&propertyCount)) return false;
    VVObjectBase* global = g_pGlobalObject;
    const int32_t current =
        global != nullptr && global->m_propertyMap != nullptr ? global->m_propertyMap->GetCount() : 0;
    // Reported without giving up, as each property record has its own key and does not depend on
    // its position.
    if (propertyCount != current) RaiseRuntimeError("Save game format has changed");
    // A pair takes at least eight bytes.
    if (propertyCount < 0 || propertyCount > buffer->StreamRemaining() / 8) return false;
    for (int32_t i = 0; i < propertyCount; ++i) {
        int32_t key = 0;
        if (!buffer->StreamReadInt32(&key)) return false;
        if (!ReadKeptValue(buffer, key, &out->properties)) return false;
    }
    return true;
}

void ApplyGlobalVariables(SavedGlobalVariables& saved) {
    for (SavedGlobalVariables::Cell& cell : saved.slots)
        AssignGlobalSlot(cell.key, kArrayNoIndex, &cell.value);
    // The old table is replaced as a whole and takes the saved size, which need not be the size
    // Variable_Global_Init gives it.
    MEMORY_FREE(g_LegacyGlobalBytes);
    const int32_t legacyCount = static_cast<int32_t>(saved.legacyBytes.size());
    // An empty table is kept as null with count 0, the form GetLegacyGlobalByte answers with 0.
    g_LegacyGlobalBytes = legacyCount > 0 ? static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(legacyCount)) : nullptr;
    g_LegacyGlobalByteCount = legacyCount;
    if (legacyCount > 0) std::memcpy(g_LegacyGlobalBytes, saved.legacyBytes.data(), saved.legacyBytes.size());
    // Applied after the slots, so a key present in both lists ends with its property value.
    for (SavedGlobalVariables::Cell& cell : saved.properties)
        AssignGlobalSlot(cell.key, kArrayNoIndex, &cell.value);
}

bool LoadGlobalVariables(IValueStream* buffer) {
    SavedGlobalVariables saved;
    // On a bad record nothing has been applied yet: the variables stay as they were, and the
    // values read so far are released with saved.
    if (!ReadGlobalVariables(buffer, &saved)) return false;
    ApplyGlobalVariables(saved);
    return true;
}
