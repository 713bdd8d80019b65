// Built-in variables, variable slots and variable access by object, target
// and global index, and the global-variables piece of save games.
//
// Variable ids: 0 to 9999 are built-in variables (at most 500 registered);
// 100000 + n is slot n of the slot-name table, a name shared by every object
// (structs, instances and the global object store a variable of a given name
// under the same id); where a routine expects a global variable, 0 .. globals
// - 1 is the index in the global name list. An array index of kArrayNoIndex
// means the whole value.
//
// Target numbers (where a variable is reached through a number): -1 self, -2
// other (both resolved by the caller), -3 all active instances of the room,
// -4 noone, -5 the global object, 0 .. 99999 an object index (its instances
// and its descendants'), 100000 and above an instance id.
//
// Everything here belongs to the main thread.
#pragma once

#include "Core/Instance.h"
#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

class IValueStream;
class VVObjectBase;

inline constexpr int32_t kFirstUserVariableSlot = 100000;

// ---------------------------------------------------------------------------
// Built-in variables.

inline constexpr int32_t kMaxBuiltinVariables = 500;
// Ids up to this are built-in variable indices.
inline constexpr int32_t kLastBuiltinVariableId = 9999;

using BuiltinVariableGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
using BuiltinVariableSetter = bool (*)(CInstance* self, int32_t arrayIndex, const RValue* value);

struct BuiltinVariableEntry {
    char* name; // owned copy
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter; // null for a read-only variable
    bool canSet;                  // setter != null
    // Its getter gives the same value, holding nothing counted, whatever
    // the instance, the index or the state (MarkConstantBuiltinVariable):
    // the interpreter may read it once per code body.
    bool constant;
};

extern BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
extern int32_t g_BuiltinVariableCount;
// Indices below this are per-instance variables.
extern int32_t g_InstanceBuiltinVariableCount;
// The argument-relative flag read by argument_relative: clear at start,
// cleared (and put back) around an object event's code.
extern bool g_ArgumentRelative;

// The start of a registration round: a new name map (capacity 8) and an
// empty table (names freed).
void ClearBuiltinVariables();
// Records the number registered so far as the instance built-in count.
void MarkInstanceBuiltinVariables();
// Appends an entry and enters the name; with 500 entries already, shows
// "INTERNAL ERROR: Adding too many variables" and registers nothing. The
// fourth argument is accepted and ignored.
void RegisterBuiltinVariable(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                             bool unused = false);
// One built-in variable as an area lists it beside its accessors.
struct BuiltinVariableRow {
    const char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter; // null for a read-only variable
};
// Registers the rows in their order.
void RegisterBuiltinVariableRows(std::span<const BuiltinVariableRow> rows);
// Marks a registered read-only variable as a constant (its getter always
// gives one value of a kind that holds nothing counted); nothing happens for
// a name not registered or with a setter.
void MarkConstantBuiltinVariable(const char* name);
// The index of a registered name, -1 when none.
int32_t FindBuiltinVariable(const char* name);
// The name, or "<unknown built-in variable>" for an index out of range.
const char* GetBuiltinVariableName(int32_t index);
// out becomes unset, then the getter's result for a registered index; false otherwise.
bool GetBuiltinVariable(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out);
// The setter's result for a registered index with a setter; false otherwise.
bool SetBuiltinVariable(CInstance* self, int32_t index, int32_t arrayIndex, const RValue* value);
// Shutdown: frees the names, empties the table and the name map, and frees
// the legacy byte table.
void FreeBuiltinVariables();

// ---------------------------------------------------------------------------
// Names and slots.

// Set when the game data uses the current layout (format version 15 or
// more): slot names come from the slot-name table, else the legacy list.
extern bool g_VariableNewLayout;
// The slot count of the global object and of new containers; 0 before the
// game data loads.
extern int32_t g_MaxVariableCount;

// Empties and re-sizes the global name list and the slot-name table, and
// makes a new empty name map of capacity 8.
void InitVariableTables(int32_t globalCapacity, int32_t slotCapacity);
// Appends a copy of the name to the global name list (the loader, after
// resolving it; the list grows to (capacity x 3 + 2) / 2 when full). The new
// global index.
int32_t AddGlobalVariableName(const char* name);
// The number of declared globals (the global name list's used count).
int32_t GetGlobalVariableCount();
// The name of the global at that index, null outside the list.
const char* GetGlobalVariableName(int32_t globalIndex);
// For names listed by the game data: the global index, else the map's id (0
// or more), else the built-in index, else a new slot.
int32_t ResolveVariableId(const char* name);
// For names met at run time: the map's id, else the built-in index, else a
// new slot (a full slot-name table grows to (capacity x 3 + 2) / 2 first).
int32_t FindOrAddVariableSlot(const char* name);
// Old layout: the built-in index, else 100000 + the position in the legacy
// name list (the name appended when absent).
int32_t FindOrAddLegacyVariable(const char* name);
// The map's id when 0 or more, else the built-in index; -1 when neither.
int32_t FindVariableSlot(const char* name);
// The map's id, -1 when absent.
int32_t FindVariableSlotInMap(const char* name);
// Enters a copy of the name with that id in the map.
void EnterVariableName(const char* name, int32_t id);
// Records the slot's name in the name-to-slot map (a copy, as
// EnterVariableName).
void RegisterVariableSlotName(const char* name, int32_t id);
// Gives the legacy name list room for count names (it never shrinks).
void SizeLegacyVariableNames(int32_t count);
// A slot id of 100000 or more named by the compiled game: a copy of the name
// goes to position id - 100000 of the legacy name list and of the slot-name
// table (each grows to cover it) and the pair into the name-to-slot map.
void SetVariableSlotName(int32_t id, const char* name);
// Below 100000 the built-in name; else the slot's name (the slot-name table,
// then the map; the legacy list for the old layout), "<unknown variable>"
// when none has it.
const char* GetVariableSlotName(int32_t id);
// The built-in index; else, for scope kinds 0, 1, 2 and 4, the map's id; -1
// otherwise. The debugger's watch and set commands use it.
int32_t FindVariableIdForDebugger(const char* name, int32_t scopeKind);

// The run state of the variable tables: the global name list, the slot-name
// table and its name map, the legacy name list and byte table, the layout
// switch, the slot count, the access state and the rollback checks go back
// to what a fresh process has before the game data is read. The built-in
// variables are registered once per process and stay.
void Variable_ResetState();
extern const RunStateRow kVariablesRunState;

// ---------------------------------------------------------------------------
// Legacy global byte table (indexed by variable id - 100000).

extern uint8_t* g_LegacyGlobalBytes;
extern int32_t g_LegacyGlobalByteCount;
// Start-up: 10,000 zero bytes.
void Variable_Global_Init();
// The byte for id - 100000, 0 outside the table.
uint8_t GetLegacyGlobalByte(int32_t id);

// ---------------------------------------------------------------------------
// Access state.

// The object whose variable is being accessed: it owns the arrays a variable
// access creates (null: the global object). Set for the duration of each read.
extern VVObjectBase* g_pVariableAccessObject;
// Set by the target searches when no instance was found; read by the reports.
// Each search clears it first.
extern bool g_VariableInstanceNotFound;

// Unresolved variables are ignored instead of raising errors: set by
// debug_event "VMBadRefsIgnore", cleared by "VMBadRefsCrash"; the debugger's
// watch evaluator sets it while it runs.
extern bool g_VMIgnoreUnresolved;

// The interpreter's context as variable access sees it (the interpreter sets
// both; null while no bytecode runs): the static struct of the code object
// being run, where reads continue when an object has no prototype, and the
// current self, whose id the reports show for target -1.
extern VVObjectBase* g_pRunningCodeStaticStruct;
extern CInstance* g_pInterpreterSelf;

// The rollback layer's managed-object checks: the switch (set when a rollback
// game is created or joined), the read-only counter (positive while a
// rollback frame processes managed objects) and the reason text of the last
// managed-object message.
extern bool g_RollbackManagedChecks;
extern int32_t g_RollbackReadOnlyCount;
extern const char* g_RollbackReasonText;

// ---------------------------------------------------------------------------
// Reading and writing.

// A variable of an object: an instance's built-in, its own property, then
// the prototype chain. With forWrite a missing variable is created as an
// empty array. False (out unset) for a missing variable.
bool GetObjectVariable(VVObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                       bool grow);
// Writes a variable of an object: managed-object checks, an instance's
// built-in setter, an own property, a property object of the prototype, or a
// new own property.
bool SetObjectVariable(VVObjectBase* object, int32_t slot, int32_t arrayIndex, const RValue* value);
// target.variable reads of compiled code; failures are reported.
bool GetTargetVariable(const RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                       bool grow);
// Numeric targets: -1 and -2 become self's and other's ids, then the read by
// number (ReadTargetVariable) with its report. A struct target is read
// without a report; other kinds do nothing. False only when a numeric read
// failed and the report returned.
bool GetTargetVariableOrSelf(const RValue* target, int32_t slot, int32_t arrayIndex, RValue* out,
                             CInstance* self, CInstance* other);
// target.variable = value of compiled code: every designated instance, no
// built-ins, no managed-object checks.
bool SetTargetVariable(const RValue* target, int32_t slot, int32_t arrayIndex, const RValue* value);
// The interpreter's read and write by target number.
bool ReadTargetVariable(int32_t target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                        bool grow);
bool StoreTargetVariable(int32_t target, int32_t slot, int32_t arrayIndex, const RValue* value);
// Below 100000: the object's first live instance (overridden by a live match
// of the pending, then the activation-change array); otherwise the instance
// of that id whatever its flags. Raises and returns null when none.
CInstance* ResolveTargetInstance(int64_t id);
// The interpreter's read and write of a declared global.
bool GetGlobalVariable(int32_t globalIndex, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
void SetGlobalVariable(int32_t globalIndex, int32_t arrayIndex, const RValue* value);
// What a target designates, named for interpreter messages: an instance's
// object name, "accessor", "function", "struct" or a class name.
const char* ObjectKindName(CInstance* self, CInstance* other, int32_t target);

// ---------------------------------------------------------------------------
// Save games.

// The global-variables piece: the declared globals, the legacy byte table and
// the global object's property map.
void SaveGlobalVariables(IValueStream* buffer);
// Reads the piece back. "Save game format has changed" (and false) when the
// global count differs; false for a malformed piece.
bool LoadGlobalVariables(IValueStream* buffer);

// The piece as read, not yet applied: each kept value holds its own
// reference until the record is destroyed. The cells sit in deques, which
// never copy a cell once it is in place (a value's copy shares its payload).
struct SavedGlobalVariables {
    struct Cell {
        int32_t key;
        RValue value;
    };
    std::deque<Cell> slots;
    std::vector<uint8_t> legacyBytes;
    std::deque<Cell> properties;

    SavedGlobalVariables() = default;
    SavedGlobalVariables(const SavedGlobalVariables&) = delete;
    SavedGlobalVariables& operator=(const SavedGlobalVariables&) = delete;
    ~SavedGlobalVariables();
};
// LoadGlobalVariables in two halves, so a saved game can read every piece
// before it changes anything: the read changes no variable (its messages are
// LoadGlobalVariables'); the apply assigns what was read.
bool ReadGlobalVariables(IValueStream* buffer, SavedGlobalVariables* out);
void ApplyGlobalVariables(SavedGlobalVariables& saved);
