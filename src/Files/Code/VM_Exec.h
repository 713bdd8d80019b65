// The bytecode interpreter.
//
// Code is a sequence of 32-bit little-endian instruction words:
//   bits 24-31  opcode byte; bits 0-4 of it select one of 32 handlers
//   bit 30      an operand follows the word (its length from the first type)
//   bits 16-19  first type, bits 20-23 second type
//   bits 0-15   a signed field whose meaning depends on the instruction
// The value stack is one block per run, growing downwards; entries are packed
// by type size (4, 8 or 16 bytes) and carry no tag. Calls between bytecode
// scripts push a VMFrame below the callee's arguments and continue in the
// same loop. Frames keep the caller's frame and argument pointers as
// distances from the top of the stack block, so growth (which moves the
// block) leaves them valid.
//
// Main thread only, except the stack-page pool, which takes its own lock.
#pragma once

#include "Files/Code/Code_Code.h"
#include "Files/Code/RValue.h"

#include <cstdint>

class CInstance;
class VVObjectBase;
struct ScriptTryRecord;

inline constexpr uint32_t kVMFrameMarker = 0xAABBCCDD;

// Operand and stack-entry types (the 4-bit type fields).
enum VMType : int32_t {
    kVMTypeDouble = 0,
    kVMTypeFloat = 1,
    kVMTypeInt = 2,
    kVMTypeLong = 3,
    kVMTypeBool = 4,
    kVMTypeValue = 5,
    kVMTypeString = 6,
    kVMTypeDebugString = 7,
    kVMTypeDelete = 8,
    kVMTypeUnset = 9,
    kVMTypeNone = 15,
};

inline constexpr uint32_t kVMOperandBit = 0x40000000u;
inline constexpr int32_t kVMStackBlockSize = 0x8000;
// Growth happens when fewer than this many bytes are left below the stack pointer.
inline constexpr int32_t kVMStackRoom = 1024;
// Each growth adds this many bytes below the old contents.
inline constexpr int32_t kVMStackGrowth = 0x4000;

inline int32_t VMOpcodeOf(uint32_t word) {
    return static_cast<int32_t>(word >> 24);
}
inline int32_t VMFirstTypeOf(uint32_t word) {
    return static_cast<int32_t>((word >> 16) & 0xF);
}
inline int32_t VMSecondTypeOf(uint32_t word) {
    return static_cast<int32_t>((word >> 20) & 0xF);
}
inline int32_t VMShortOf(uint32_t word) {
    return static_cast<int16_t>(word & 0xFFFF);
}

// The call frame; it lies on the value stack directly below the callee's
// arguments. Stack entries are packed by size, so a frame may sit at any
// multiple of 4: the structure is declared with 4-byte alignment (the
// explicit pad keeps the natural field offsets and a size that is a multiple
// of 8).
struct __attribute__((packed, aligned(4))) VMFrame {
    uint32_t marker;
    int32_t returnPosition;
    int32_t state;
    int32_t argCount;
    int32_t frameDistance; // caller's frame from the top of the block; -1 for none
    int32_t localsBorrowed;
    int32_t argsDistance; // caller's arguments from the top of the block
    int32_t pad;
    CInstance* pSelf;
    CInstance* pOther;
    CCode* pCode;
    VMBuffer* pBuffer; // null in the bottom frame of a run
    VMBuffer* pLineTable;
    const char* pFunctionName;
    const char* pName;
    ScriptTryRecord* pTry; // innermost try record of this frame
    VVObjectBase* pLocals;
};
static_assert(sizeof(VMFrame) == 104, "frame layout");

// One interpreter run.
struct VMExec {
    VMExec* pChild;
    VMExec* pCaller;
    uint8_t* pStack; // base of the stack block
    int32_t localsBorrowed;
    VVObjectBase* pLocals;
    CInstance* pSelf;
    CInstance* pOther;
    CCode* pCode;
    RValue* pArgs;
    int32_t argCount;
    uint8_t* pCodeBytes;
    uint8_t* pFrame; // the current VMFrame
    VMBuffer* pBuffer;
    int32_t state;
    const char* pName;
    VMBuffer* pLineTable;
    const char* pFunctionName;
    int32_t stackSize;
    int32_t position;
    int32_t nextIndex;
    int32_t callDepth;
    int32_t codeSize;
    int32_t instructionPosition;
    VMHandler* pHandlers;
    int32_t* pWordIndex;
};

extern VMExec* g_pCurrentExec; // null outside the interpreter
extern RValue* g_pCurrentArgs; // the current argument frame
extern int32_t g_CurrentArgCount;
// How many VMExecuteScript calls are active on the native stack (runs nested
// through built-ins). Kept for the guard against native stack overflow.
extern int32_t g_VMNativeDepth;

// Operand length in bytes by first type.
extern const int32_t g_VMOperandLength[16];
// The handler table indexed by opcode & 0x1F. Writable: entries are filled in place.
extern VMHandler g_VMHandlers[32];

// A 32 KB stack page aligned to 32 KB from the pool; zero-filled when asked.
uint8_t* VMStackPageAlloc(bool zero);
// Pool page back to the pool, any other block back to the memory manager.
void VMStackBlockRelease(uint8_t* block);

// Grows the stack block when fewer than kVMStackRoom bytes are left below the
// stack pointer; returns the (possibly moved) stack pointer.
uint8_t* GrowVMStack(VMExec* exec, uint8_t* stack);

// Enters a bytecode script: argc RValue arguments are on top of the stack.
// Pushes a frame, switches the context to the callee and returns the new
// stack pointer.
uint8_t* VMEnterScript(VMExec* exec, uint8_t* stack, int argc, CCode* code, VVObjectBase* locals);
// Pops the current frame (the context returns to the caller; the callee's
// arguments are released, its locals and try records freed); returns the
// address just above the callee's arguments. The stack pointer is not needed
// and may be null.
uint8_t* PopVMFrame(VMExec* exec, uint8_t* stack);

// The top of the context's stack block (frames keep distances from it).
inline uint8_t* VMStackTop(const VMExec* exec) {
    return exec->pStack + exec->stackSize;
}
// The context's innermost frame, its marker checked; null when it has none.
VMFrame* VMInnermostFrame(VMExec* exec);
// The frame of the caller of frame's code, its marker checked; null for the
// bottom frame.
VMFrame* VMOuterFrame(VMExec* exec, const VMFrame* frame);
// The stack is corrupt (a frame marker does not match): stops the process
// with a breakpoint trap.
[[noreturn]] void VMCorruptFrame();

void VMExecuteScript(CCode* code, CInstance* self, CInstance* other, RValue* result, VVObjectBase* locals,
                     int argc, RValue* args);
void VMRun(VMExec* exec, RValue* result);

uint8_t* DoRet(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoExit(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoPopNull(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// Every instruction without a handler yet: a fatal error naming the word.
uint8_t* VMUnbuiltHandler(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// pop.v.v to a local with an operand.
uint8_t* PopLocalFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
