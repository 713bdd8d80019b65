// The pieces of the prototype layer that the object model and the collector
// use: the shared "Object" prototype, native function objects, property
// objects, the standard property callbacks, prototype-chain reads, the
// callable test and method invocation.
#pragma once

#include "Files/Code/VVObject.h"

#include <cstdint>

class CScriptRef;

// Shared objects of the prototype layer (kept alive by the root container).
extern VVObjectBase* g_pObjectPrototype;
extern VVObjectBase* g_pFunctionPrototype;
extern VVObjectBase* g_pGlobalScope;
// Cached slot id of "length", -1 before first use.
extern int32_t g_LengthSlotId;

// The "Object" prototype, made on first need.
VVObjectBase* GetObjectPrototype();
// A native function object for the routine with its "length".
CScriptRef* CreateNativeFunctionObject(BuiltinRoutine routine, int32_t argumentCount, const char* name);
// A property object (object kind 4) whose properties 0, 1 and 2 are pointer
// values: the target object, the getter and the setter.
VVObjectBase* CreatePropertyObject(VVObjectBase* target, PropertyRoutine getter, PropertyRoutine setter);

// The standard callbacks.
int DefineOwnProperty(VVObjectBase* object, const char* name, RValue* value, bool strict);
void DeleteOwnProperty(VVObjectBase* object, RValue* out, const char* name, bool strict);

// For the object and then each prototype, the nearest get callback from that
// point; the first result that is not unset; unset when none.
void GetPropertyFromPrototypeChain(VVObjectBase* object, RValue* out, const char* name);
// True for a struct value holding a method object.
bool JS_IsCallable(const RValue* value);
// Calls a method value with the given self (the bound self when bound) and
// other; 1 when the value holds no method object, else 0.
int InvokeMethod(VVObjectBase* self, VVObjectBase* other, const RValue* method, int argc, RValue* args);

// The default text routines of structs and methods.
void DefaultStructToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void MethodToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
