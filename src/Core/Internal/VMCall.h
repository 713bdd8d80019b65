// The interpreter's call instruction and the call-stack built-ins that live
// with the interpreter.
//
// `call` with a function index operand calls a built-in (index below
// 100000), a script (100000 + script index; 499999 takes the script id from
// the first argument) or an extension function (500000 + index). `call` with
// the callee on the stack calls a callable value: a method value, or a
// number or script reference naming a built-in or script. A call of a
// bytecode script pushes a frame and the loop continues in the callee.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"

#include <cstdint>

class CInstance;
struct VMExec;

// Handler 25 (handler signature of the interpreter).
uint8_t* DoCall(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);

// What entering a method of a bytecode script takes, as the call of a value
// enters it: the callee's code, self and other, the outer scope of its
// locals object, the bound argument values that go first and the declared
// length the arguments are padded to.
struct VMScriptMethodCall {
    class CCode* code;
    CInstance* self;
    CInstance* other;
    class VVObjectBase* scope;       // null when none
    const class VVObjectBase* bound; // slots are the values; null when none
    int32_t boundCount;
    int32_t length;
};

// What one call site keeps of the method it called last, so that a call of
// a method of the same script finds its code and declared length with a few
// compares instead of looking them up. It serves a method without
// properties of its own (so without bound arguments or a "length" of its
// own) whose prototype is the one it was found with; the length is the
// prototype's (-1: looked up at every call, when the prototype has one or
// is not a plain property map without prototypes of its own). It holds
// while g_VMCodeGeneration (code objects made or destroyed) and
// g_DeclaredLengthGeneration (a "length" property made on any object, the
// collector's roots dropped) are the ones it was filled in. Zeroed: empty.
struct VMMethodCallSite {
    const class CScript* script;
    const class VVObjectBase* prototype;
    class CCode* code;
    uint32_t codeGeneration;
    uint32_t lengthGeneration;
    int32_t length;
};

// The call of a value at stack (the callee on top, the receiver below it)
// calls a method of a bytecode script that is no constructor, with a
// receiver whose entry releases nothing: true, with what entering it takes.
// False for every other call (its handler runs it); nothing has changed
// then but the method made for a number naming a function, which the
// handler finds again. The site (may be null) is the call site's cache:
// read, and filled when the method is one it can serve.
bool VMFindScriptMethodCall(VMExec* exec, const uint8_t* stack, VMScriptMethodCall* call,
                            VMMethodCallSite* site);

// Copies of the bound argument values (VMScriptMethodCall::bound) written
// from at on, the first lowest.
void VMCopyBoundArguments(const class VVObjectBase* values, uint8_t* at);

// A call of a built-in with argc arguments on top of the stack at args, in
// place: the routine gets them as they lie (moved down and padded with
// undefined up to the entry's registered count when argc is below it, so it
// never reads the caller's entries beyond them), named by a trace frame and as
// the current built-in, with no owner for the copies it makes; unless it
// leaves an exception pending, the arguments are released and the result
// takes the deepest argument slot (pushed without arguments), whose address
// is returned. The slots the result does not take become free stack space
// (released, not cleared). An error releases the arguments.
uint8_t* VMCallBuiltinInPlace(struct BuiltinFunctionEntry* entry, int32_t argc, uint8_t* args, VMExec* exec);
