// Struct and variable built-ins: reflective access to the variables of
// structs, instances and the global object by name and by slot id, the
// static (prototype) struct of a struct or script, and deep copies of values
// (variable_clone keeps cycles and sharing and re-binds methods whose bound
// self was copied along).
//
// The variable_instance_*, variable_struct_* and struct_* forms of one
// operation (exists, get, set, get_names, names_count, remove) behave alike.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

// Stores a named counter of the memory report in the struct as an int64
// property without attributes; nothing when the struct is null.
void AddMemoryCounterToStruct(VVObjectBase* target, const char* name, int64_t value);

// The routines, in registration order.
void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructRemove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGetHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructSetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructRemove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructRemoveFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// variable_global_exists .. static_set (31 rows).
extern const BuiltinRows kVariableBuiltins;
