// Type, handle, method and weak-reference built-ins: the predicates that ask
// what a value is (is_*, typeof, instanceof, is_instanceof), handle_parse,
// the method built-ins (method, method_call, method_get_index,
// method_get_self) and the weak-reference built-ins, plus the helpers other
// subsystems call: ReferenceExists and GetMethodFunctionId.
//
// Every routine has the built-in signature and leaves its result undefined
// unless it writes it. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

void F_IsReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsPtr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsUndefined(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInt32(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInt64(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsBool(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsNumeric(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsStruct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsMethod(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsCallable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsNaN(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInfinity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Typeof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Instanceof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInstanceof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_HandleParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodGetSelf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAnyAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Does a reference of that type id and index name a live resource?
bool ReferenceExists(int32_t typeId, int32_t index);
// The function id of what a method value calls (100000 + script index, or a
// built-in id); -1 when the value is no method or nothing matches.
int32_t GetMethodFunctionId(const RValue* method);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// is_bool .. is_instanceof (22 rows).
extern const BuiltinRows kTypeBuiltins;
// handle_parse (1 row).
extern const BuiltinRows kHandleParseBuiltins;
// weak_ref_create .. weak_ref_any_alive (3 rows).
extern const BuiltinRows kWeakRefBuiltins;
