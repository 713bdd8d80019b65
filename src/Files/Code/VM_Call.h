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

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

#include <cstdint>

class CInstance;
struct VMExec;

// Handler 25 (handler signature of the interpreter).
uint8_t* DoCall(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);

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

// Calls of extension functions (500000 + index) go through this hook; with
// no hook installed the result stays undefined.
using ExtensionCallHook = void (*)(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args,
                                   RValue& result);
void SetExtensionCallHook(ExtensionCallHook hook);
ExtensionCallHook GetExtensionCallHook();
