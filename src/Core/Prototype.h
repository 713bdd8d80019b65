// The prototype layer: the script language's object semantics over the object
// model. The shared "Object" and "Function" prototypes, native function
// objects, property objects, error values, the standard property callbacks
// (get, define, delete) with their attribute rules, prototype-chain reads,
// calls of function objects and accessors, the "Arguments" object, the
// conversions to primitive, number and text that the language operators use,
// `typeof`, the default text of a struct, `instanceof` and struct-to-JSON.
//
// Result codes of the conversions and calls: 0 ok, 1 failed (no primitive
// could be obtained; the caller raises its own error), 2 a script exception
// is unwinding (the caller returns at once).
//
// Main thread only.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

class CCode;
class CScriptRef;
struct json_object;

// Shared objects of the prototype layer (kept alive by the root container).
extern VVObjectBase* g_pObjectPrototype;
extern VVObjectBase* g_pFunctionPrototype;
extern VVObjectBase* g_pGlobalScope;
// Cached slot id of "length", -1 before first use.
extern int32_t g_LengthSlotId;
// Moves on whenever a "length" property is made on any object (by the
// cached slot id) and when the collector's roots are dropped: declared
// lengths found along prototypes before then may be out of date (call
// sites keep them, VMMethodCallSite).
extern uint32_t g_DeclaredLengthGeneration;

// ---------------------------------------------------------------------------
// Creating objects.

// A new "Object" prototype (object kind 29, no prototype, the standard
// callbacks, "toString" = a function object for DefaultStructToText). Call it
// only while none exists; it becomes g_pObjectPrototype and is rooted.
VVObjectBase* CreateObjectPrototypes();
// The "Object" prototype, made on first need.
VVObjectBase* GetObjectPrototype();
// out = a new struct with prototype "Object", class "Object", the standard
// callbacks (nothing released first). Also the construct callback of
// constructor-capable native functions.
void CreateObjectValue(RValue* out);
// A native function object: prototype "Function", class "Function", the
// standard callbacks, has-instance InstanceOfCheck, construct callback
// CreateObjectValue when constructor is set, "length" = argumentCount.
CScriptRef* CreateFunctionObject(BuiltinRoutine routine, int32_t argumentCount, bool constructor);
// CreateFunctionObject (not a constructor) that also records a name for
// its text form.
CScriptRef* CreateNativeFunctionObject(BuiltinRoutine routine, int32_t argumentCount, const char* name);
// A property object (object kind 4) whose properties 0, 1 and 2 are pointer
// values: the target object, the getter and the setter.
VVObjectBase* CreatePropertyObject(VVObjectBase* target, PropertyRoutine getter, PropertyRoutine setter);
// An error struct: class "Error", the given prototype, "message" (argument 0
// as text, or empty), "name" and "callstack" (empty), and at slot id 0 a
// plain object whose "constructor" is the error struct.
void CreateErrorValue(const char* errorName, VVObjectBase* prototype, RValue* out, int argc, RValue* args);
// Throws a "ReferenceError" error value as a script exception.
[[noreturn]] void ThrowReferenceError(const char* message);

// ---------------------------------------------------------------------------
// Property callbacks and prototype-chain reads.

// Define callback: 1 when defined or unchanged, 2 x strict when rejected.
// The value's flags word carries the attributes.
int DefineOwnProperty(VVObjectBase* object, const char* name, RValue* value, bool strict);
// Delete callback: out becomes a bool. A non-configurable property is kept
// (false); in strict mode that also raises.
void DeleteOwnProperty(VVObjectBase* object, RValue* out, const char* name, bool strict);
// The nearest get callback along the chain, called with the object; out is
// unset when there is none.
void CallPropertyGetter(VVObjectBase* object, RValue* out, const char* name);
// For the object and then each prototype, the nearest get callback from that
// point; the first result that is not unset; unset when none. The result is a
// bitwise view of the cell (no reference taken).
void GetPropertyFromPrototypeChain(VVObjectBase* object, RValue* out, const char* name);
// GetPropertyFromPrototypeChain, with an accessor read through its getter
// (undefined when it has none). out is treated as uninitialised and receives
// a value of its own.
void GetPropertyValue(VVObjectBase* object, RValue* out, const char* name);
// Element of an "Array" struct by index (undefined past the end or for a
// negative index), or a named property of another struct, assigned to out.
// False when the value is no struct or the property does not exist.
bool ArrayLikeGet(const RValue* object, const RValue* name, RValue* out);
bool HasPropertyInPrototypeChain(VVObjectBase* object, const char* name);

// True for a struct value holding a method object. Raises for kinds it does
// not accept.
bool JS_IsCallable(const RValue* value);
// Object kind 3.
bool IsMethodObject(const VVObjectBase* object);
// A method value, or a number/reference naming a built-in or an existing script.
bool IsCallableValue(const RValue* value);

bool CanPut(VVObjectBase* object, const char* name);
void PutValue(VVObjectBase* object, RValue* value, const char* name, bool strict);
bool SameValue(const RValue* a, const RValue* b);
// Stores into the element store of an "Array" struct, growing it.
void ArraySetElement(VVObjectBase* array, int32_t index, const RValue* value);

// ---------------------------------------------------------------------------
// Calls.

// Calls a method value with self = its bound self (when bound) or the given
// self, and other = the given self. 1 when the value holds no method object,
// else CallFunctionObject's code.
int InvokeMethod(VVObjectBase* self, VVObjectBase* other, const RValue* method, int argc, RValue* args);
// As InvokeMethod, except that an unbound method runs with the given self
// and other; the call's value goes to result.
int InvokeMethodFrom(CInstance* self, CInstance* other, RValue& result, const RValue* method, int argc,
                     RValue* args);
// Runs a function object: an interpreted script, a native routine or a
// compiled function; missing arguments up to its "length" are filled with
// undefined. 0, or 2 when a script exception is unwinding.
int CallFunctionObject(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc,
                       RValue* args);
// A function object called the same way many times (a built-in's callback
// per element): what every call needs of it (its code, the count of
// arguments it declares, its locals) is found once, when the call is made.
class ScriptFunctionCall {
public:
    // Calls that do nothing.
    ScriptFunctionCall() = default;
    // Calls of function (null: calls that do nothing) with self and other.
    ScriptFunctionCall(CInstance* self, CInstance* other, CScriptRef* function);
    // Calls of a method value as InvokeMethodFrom makes them; a value that
    // is no method gives calls that do nothing.
    static ScriptFunctionCall ForMethod(CInstance* self, CInstance* other, const RValue* method);
    // As CallFunctionObject.
    int Call(RValue& result, int argc, RValue* args) const;

private:
    void RunInterpreted(RValue& result, int argc, RValue* args) const;

    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    CScriptRef* m_function = nullptr;
    CCode* m_code = nullptr; // interpreted functions only
    VVObjectBase* m_scope = nullptr;
    int32_t m_declared = 0;
    int32_t m_localsCount = 0;
    bool m_usesArguments = false;
    bool m_keepsLocals = false;
};

// Reads and writes an accessor value (a struct of object kind 2: getter at
// slot id 0, setter at slot id 1) with self as self and other.
void GetAccessorValue(CInstance* self, RValue* out, const RValue* accessor);
void SetAccessorValue(CInstance* self, const RValue* value, const RValue* accessor);

// The "Arguments" object of an interpreted call (out is treated as
// uninitialised).
void CreateArgumentsObject(RValue* out, CScriptRef* function, int argc, RValue* args, bool noCallee);
// Get callback of arguments objects: digit names read the element store.
void ArgumentsGet(VVObjectBase* object, RValue* out, const char* name);
// Writes of arguments objects: digit names store into the element store,
// other names go to the nearest define callback.
int ArgumentsPut(VVObjectBase* object, const char* name, RValue* value, bool strict);

// ---------------------------------------------------------------------------
// Conversions and text.

// The kinds a value's primitive may have: number, string, undefined, int32,
// int64, null, bool and reference.
bool IsPrimitiveKind(uint32_t kind);
// The primitive of a value, assigned to out. Hints: 0 default/number, 1
// string; a "Date" object treats every hint but 0, 7 and 10 as string.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
int ToPrimitiveObject(VVObjectBase* object, RValue* out, int hint);
// out (a value the caller owns) receives a number, or an int64.
int ToNumber(RValue* out, const RValue* value, bool forceInt64);
// out (a value the caller owns) receives a string.
int ToText(RValue* out, const RValue* value);
// The text of `typeof` (out is released first).
void TypeOfText(RValue* out, const RValue* value);
// "{ name : value, ... }" of a struct into result (released first).
void DefaultStructText(RValue* result, VVObjectBase* object);
// The has-instance callback of function objects: 1 when the struct held at
// the function's slot id 0 is on the value's prototype chain, 0 when not or
// when the value is no struct, 2 when the function has no such struct.
int InstanceOfCheck(CScriptRef* function, RValue* value);

// Owns a json-c tree (built or parsed) until it is handed on, so that a
// script error raised while it is converted does not leak it.
class JSONTreeOwner {
public:
    explicit JSONTreeOwner(json_object* tree) : m_tree(tree) {}
    ~JSONTreeOwner();
    JSONTreeOwner(const JSONTreeOwner&) = delete;
    JSONTreeOwner& operator=(const JSONTreeOwner&) = delete;
    json_object* Get() const { return m_tree; }
    json_object* Release() {
        json_object* tree = m_tree;
        m_tree = nullptr;
        return tree;
    }

private:
    json_object* m_tree;
};

// Converts one value to a json-c object (null for JSON null); key is the
// property name, the element index as text, or null for the top value.
using JSONValueWriter = json_object* (*)(const char* key, const RValue* value);
// A new json-c object of the struct's properties along its prototype chain
// (unset values, methods and the static-initialised marker skipped; own
// names first), each value converted by write with its property name.
json_object* StructToJSONObject(VVObjectBase* object, JSONValueWriter write);

// The default text routines of structs and methods (built-in signature):
// DefaultStructToText formats self with DefaultStructText.
void DefaultStructToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void MethodToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
