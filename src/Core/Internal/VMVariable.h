// Interpreter handlers that move values between the value stack and
// variables, copy and discard stack entries, branch and run with-blocks.
//
// Variable reference (the operand word of push.v, pop, push.l, push.g, push.b):
//   bits 0-26  variable slot id (built-in variables below 100000)
//   bit 28     prepare a nested write (the read yields a pointer to the
//              element, turning the variable into an array when needed);
//              with bit 31 also set, the array may grow
//   bit 29     the scope is the instruction's signed 16-bit field; clear: the
//              scope is popped from the stack as a 32-bit integer
//   bit 30     add 100000 to the scope (an instance id)
//   bit 31     no array index; clear (or with bit 28 also set): an index is
//              popped as a 32-bit integer
// pushv and popv carry no operand word: the slot is all ones, there is no
// index and the scope is the 16-bit field.
// Stack order of a variable access, from the top: index, scope, the scope's
// extra entries (one RValue for -9, two for -10: the container on top, the
// key below), then, for pop with first type .v, the value. pop with first
// type .i takes the value first, from the top.
//
// With-block record (8-byte words, from the top): the list word (null), the
// saved other, the saved self; with exactly two instances a fourth word on
// top holds the second; with three or more: the marker -1, the cursor, the
// list (instance pointers, entry 0 null), the saved other, the saved self.
//
// Main thread only.
#pragma once

#include "Core/RValue.h"

#include <cstdint>

struct VMExec;

// Scopes of a variable reference (besides 0 .. 99999 an object index and
// 100000 and above an instance id).
enum VMScope : int32_t {
    kVMScopeSelf = -1,
    kVMScopeOther = -2,
    kVMScopeAll = -3,
    kVMScopeNoone = -4,
    kVMScopeGlobal = -5,
    kVMScopeBuiltin = -6,
    kVMScopeLocal = -7,
    kVMScopeLocalOrSelf = -8,
    kVMScopeTarget = -9,
    kVMScopeKeyed = -10,
    kVMScopeOuterArgument = -13,
    kVMScopeUnset = -14,
    kVMScopeArgument = -15,
    kVMScopeStatic = -16,
};

// The reference word of a variable operand: the slot, and the form bits
// (nested write, scope in the instruction's field rather than on the stack,
// the scope an instance id less kFirstInstanceId, no index on the stack).
inline constexpr uint32_t kRefSlotMask = 0x7FFFFFFu;
inline constexpr uint32_t kRefWrite = 1u << 28;
inline constexpr uint32_t kRefScopeInField = 1u << 29;
inline constexpr uint32_t kRefInstanceScope = 1u << 30;
inline constexpr uint32_t kRefNoIndex = 1u << 31;

uint8_t* DoPush(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPushLocal(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPushGlobal(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPushBuiltin(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPushShort(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* Pop(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// pop.v.v with an operand word and scope -7 (bound by VMBuffer preparation);
// any other reference form goes on to Pop.
uint8_t* PopLocalFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// The popz form of DoPopNull (opcode bytes other than 0xFF): discards the top
// entry by the first type.
uint8_t* DoPopDiscard(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoDup(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoBranch(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoBranchTrue(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoBranchFalse(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// A with-block record is words of this size: the old self at +2 words, the
// old other at +1, and at +0 null for one target, else a second instance
// waiting or a list's marker.
inline constexpr int32_t kVMWithWordBytes = 8;
uint8_t* DoPushEnv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPopEnv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);

// The number of branch instructions executed so far; the window message pump
// runs each time it reaches a multiple of 4096.
// The bytes of stack entries a variable reference of the instruction takes
// (its index, a scope given on the stack, the entries of scopes -9 and -10),
// read as the handlers read them from stack, the top. A scope on the stack
// is read only when it lies below end; otherwise the bytes up to it are
// given (which pass end).
int64_t VMReferenceBytes(uint32_t instruction, const uint8_t* operand, const uint8_t* stack,
                         const uint8_t* end);
// The bytes of stack entries pushenv (the target) or popenv (the block's
// record) takes from stack; the top word is read only below end.
int64_t VMWithEntryBytes(uint32_t instruction, const uint8_t* stack, const uint8_t* end);

extern uint32_t g_VMBranchCount;

// The string table of bytecode supplied by the debugger (watch and
// breakpoint-condition code), read by push.ds. Set by the debugger link;
// null for none.
extern const char* const* g_pVMDebugStrings;
extern int32_t g_VMDebugStringCount;

// Registers the built-in variables the interpreter reads: argument_relative,
// argument, argument0 .. argument15 (consecutive indices, in that order) and
// argument_count. They read and write the current argument frame
// (g_pCurrentArgs, g_CurrentArgCount). Called from InitQXLFunctions; registers
// nothing while they are registered already.
void RegisterArgumentBuiltinVariables();
// The built-in index of argument (argument0 .. argument15 follow it); -1
// while not registered.
extern int32_t g_VMArgumentIndex;

// A read of the built-in scope's slot without an index (push.v of scope -6
// in its plain form) that reads a constant built-in variable
// (BuiltinVariableEntry::constant): true, with its value in *out (which
// holds nothing counted). False for every other slot.
bool VMConstantBuiltinRead(int32_t slot, RValue* out);
