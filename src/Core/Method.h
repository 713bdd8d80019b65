// Method values, plain structs, "Locals" structs and static structs, calls of
// callable values, script calls by index from the interpreter, and the
// interpreter's call and conversion fast paths.
//
// Every script has one static struct, shared by all its method values and
// made on first use; static structs live in the root container for the whole
// run.
//
// Main thread only.
#pragma once

#include "Core/Code.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>
#include <vector>

class CInstance;
class CScript;
class CScriptRef;
struct VMExec;

// The new-call counter: above 0 while a constructor may run.
extern int32_t g_NewCallCount;

// Sets the new-call counter for a call that may run a constructor and puts
// the old count back after it, also when it unwinds.
class NewCallScope {
public:
    NewCallScope() : m_saved(g_NewCallCount) { g_NewCallCount = 1; }
    ~NewCallScope() { g_NewCallCount = m_saved; }
    NewCallScope(const NewCallScope&) = delete;
    NewCallScope& operator=(const NewCallScope&) = delete;

private:
    int32_t m_saved;
};

// Copies of call arguments, released (left undefined) after the call, also
// when it unwinds.
class ArgumentValueCopies {
public:
    ArgumentValueCopies(int argc, const RValue* args) : m_values(static_cast<size_t>(argc > 0 ? argc : 0)) {
        for (size_t i = 0; i < m_values.size(); ++i)
            CopyRValue(&m_values[i], &args[i]);
    }
    ~ArgumentValueCopies() {
        for (RValue& value : m_values) {
            value.ReleaseIfCounted();
            value.kind = VALUE_UNDEFINED;
        }
    }
    ArgumentValueCopies(const ArgumentValueCopies&) = delete;
    ArgumentValueCopies& operator=(const ArgumentValueCopies&) = delete;

    RValue* Values() { return m_values.empty() ? nullptr : m_values.data(); }
    int Count() const { return static_cast<int>(m_values.size()); }

private:
    std::vector<RValue> m_values;
};

// out = a struct value holding a new plain struct (nothing is released first).
void CreateStructValue(RValue* out);
// out = a struct value holding a new function object with no routine.
void CreateScriptRefValue(RValue* out);
// out = a method value for the compiled routine, bound to the self when one
// is given; a routine of a script links the script's static struct.
void MakeMethodValue(RValue* out, ScriptFunction routine, VVObjectBase* boundSelf);
// A new "Locals" struct with count slots; null when count <= 0.
VVObjectBase* CreateLocalsObject(int32_t count);
// A new static struct (class name "[[Method]]", prototype "Object", rooted).
VVObjectBase* CreatePrototypeStruct();
// The prototype every instance shares: a prototype struct of class
// "[[Instance]]", made on first use (it lives through the root container).
VVObjectBase* GetInstancePrototype();
// Forgets it (collector shutdown; remade on next use).
void ForgetInstancePrototype();
// The static struct of a script id (100000 and up), made on first use and
// cached; null below 100000 or without such a script or code entry.
VVObjectBase* GetScriptStaticStruct(int32_t scriptId);
// Empties the static-struct cache (game end).
void ForgetStaticStructCache();

// The script a function id names (bit 24 clear, not a built-in): a code id
// below 100000, a script number from there up; null when none matches.
CScript* ScriptOfFunctionId(int32_t id);
// Makes the method value of a script in result: class "method", the script's
// static struct (made and stored back when neither the script nor its code
// object has one), the method prototype, the constructor bit, the bound self
// and either the script record (bytecode) or the compiled function.
CScriptRef* MakeScriptMethod(RValue& result, CScript* script, VVObjectBase* boundSelf);
// result = the method value of a function id (a built-in index, a code id or
// a script id), bound to the self when one is given; unbound ones are made
// once per id and cached. Leaves result unchanged for -1, a foreign id or an
// id that names nothing.
void MakeMethodFromFunctionId(RValue& result, int32_t id, VVObjectBase* boundSelf);
// Forgets the cached unbound method objects. Call it whenever the global
// roots are dropped: the cached objects were kept alive only by the root
// container.
void ForgetMethodCache();

// A new function object that is a copy of the method: its script or
// routine, scope, bound self, static struct, callbacks, name and
// constructor bit, with the write barriers the copy needs.
CScriptRef* CopyMethodObject(const CScriptRef* method);

// Calls a callable value (method value, built-in or script number, script
// reference) with argument pointers. A failing call leaves result unchanged.
// True for a built-in index or the script id of an existing script.
bool NamesCallableFunction(int32_t index);
RValue& CallMethodValue(CInstance* self, CInstance* other, RValue& result, int argc, const RValue* callee,
                        RValue** args);
// The calls CallMethodValue makes of callee when it is a method object of a
// script or native routine, set up once for a built-in that calls it many
// times (a sort's comparator); false for every other callee.
bool PrepareMethodObjectCall(CInstance* self, CInstance* other, const RValue* callee,
                             class ScriptFunctionCall* call);

// Checks, trace line, constructor check, then enters the script's bytecode.
// Returns the new stack pointer.
uint8_t* CallScriptByIndex(CScript* script, int argc, uint8_t* stack, VMExec* exec, VVObjectBase* locals);

// Interpreter fast paths (handler signature).
uint8_t* CallScriptFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* CallBuiltinFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* IntToRealFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
