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
// same loop (the plain loop writes a compact frame there first and the whole
// frame only when something may read it: kVMCompactFrameMarker). Frames
// keep the caller's frame and argument pointers as distances from the top
// of the stack block, so growth (which moves the block) leaves them valid.
//
// Main thread only, except the stack-page pool, which takes its own lock.
#pragma once

#include "Core/Code.h"
#include "Core/RValue.h"
#include "Core/Variable.h"
#include "Platform/RunStateRow.h"
// The handlers of the table (arithmetic, variables and stack, calls).
#include "Core/Internal/VMArith.h"
#include "Core/Internal/VMCall.h"
#include "Core/Internal/VMVariable.h"

#include <cstdint>
#include <cstring>

class CInstance;
class VVObjectBase;
struct ScriptTryRecord;

inline constexpr uint32_t kVMFrameMarker = 0xAABBCCDD;
// The marker of a compact frame: a frame the plain loop pushed for a call of
// a bytecode script that holds only what its return needs (VMFast.cpp lays it
// out); VMMaterialiseFrames writes it out as a whole VMFrame. Compact frames
// are always the innermost frames of a context. While there are any, the
// context's pCode, pFrame, argCount, pLocals, localsBorrowed, pSelf and
// pOther are those of the running code (as are the current argument frame
// and array owner), its other fields and g_pRunningCodeStaticStruct still
// those of the code that made the outermost compact call, and callDepth does
// not count them. VMMaterialiseFrames makes all of it exact; everything that
// reads frames or those fields runs after it.
inline constexpr uint32_t kVMCompactFrameMarker = 0xAABBCC00;

// Aligned argument frames. Stack entries are packed by size, so the
// arguments of a call (which callees read through RValue pointers) may start
// at an address that is only 4-byte aligned, as after "1 + f(x)" pushed its
// 4-byte integer. A call moves such arguments 4 bytes down first (the stack
// below its pointer is free room), so every argument frame is 8-byte
// aligned, and the value it returns goes where the caller reads it, the last
// 16 bytes of the arguments as they were pushed. A script frame whose
// arguments moved keeps kVMFrameArgumentsMoved in its state word (the
// caller's state word, which is otherwise always 0).
inline constexpr int32_t kVMArgumentShift = 4;
inline constexpr int32_t kVMFrameArgumentsMoved = 0x40000000;
inline bool VMArgumentsMisaligned(const uint8_t* args) {
    return (reinterpret_cast<uintptr_t>(args) & 7u) != 0;
}
// Moves count arguments at args 4 bytes down when they are misaligned;
// returns where they start now.
inline uint8_t* VMAlignArguments(uint8_t* args, int64_t count) {
    if (count <= 0 || !VMArgumentsMisaligned(args)) return args;
    std::memmove(args - kVMArgumentShift, args, static_cast<size_t>(count) * 16u);
    return args - kVMArgumentShift;
}
// The result slot of a call whose arguments VMAlignArguments moved from
// `pushed` to `moved`: the 16-byte result at slot goes up to the slot the
// caller reads. Returns that slot.
inline uint8_t* VMResultForPushedArguments(uint8_t* slot, const uint8_t* pushed, const uint8_t* moved) {
    if (pushed == moved) return slot;
    std::memmove(slot + kVMArgumentShift, slot, 16u);
    return slot + kVMArgumentShift;
}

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
// Each growth adds whole steps of this many bytes below the old contents:
// enough for what is asked, and at least half the old size (rounded down to
// a step), so a deep recursion copies the stack a logarithmic number of
// times instead of once per 16 KB.
inline constexpr int32_t kVMStackGrowth = 0x4000;
// The stack never grows beyond this many bytes (hundreds of thousands of
// script frames): a runaway recursion ends with the stack-overflow report
// instead of growing until memory runs out.
inline constexpr int32_t kVMStackLimit = 64 << 20;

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

// The word at a byte offset of a code stream (any alignment).
inline uint32_t VMReadCodeWord(const uint8_t* code, int32_t offset) {
    uint32_t word;
    std::memcpy(&word, code + offset, sizeof word);
    return word;
}

// The call frame; it lies on the value stack directly below the callee's
// arguments. Stack entries are packed by size, so a frame may sit at any
// multiple of 4: the structure is declared with 4-byte alignment (returnOp
// keeps the natural field offsets and a size that is a multiple of 8).
struct __attribute__((packed, aligned(4))) VMFrame {
    uint32_t marker;
    int32_t returnPosition;
    int32_t state;
    int32_t argCount;
    int32_t frameDistance; // caller's frame from the top of the block; -1 for none
    int32_t localsBorrowed;
    int32_t argsDistance; // caller's arguments from the top of the block
    // The plain loop's note of where the return goes on: the index + 1 of
    // the caller's operation after the call in its translation, 0 when
    // none (it is checked against the return position before use).
    int32_t returnOp;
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
    // Instance lists of the with-blocks over three or more instances that
    // are active in this run (the lists their stack records point at), so
    // that an exception that cuts the stack back, or ends the run, frees
    // them. Null while none was made.
    struct VMWithLists* pWithLists;
    // The stack pointer of the instruction that raised an exception (null
    // when none): the top of the running level, from which the entries of
    // the levels that the exception leaves are released (when the run ends,
    // or as it unwinds to a script try).
    uint8_t* pFaultStack;
};

extern VMExec* g_pCurrentExec; // null outside the interpreter
extern RValue* g_pCurrentArgs; // the current argument frame
extern int32_t g_CurrentArgCount;
// How many VMExecuteScript calls are active on the native stack (runs nested
// through built-ins).
extern int32_t g_VMNativeDepth;
// The position of the instruction whose exception last left a run uncaught
// (-1 before the first), as the run recorded it for error reports.
extern int32_t g_VMUncaughtPosition;

// Operand length in bytes by first type.
extern const int32_t g_VMOperandLength[16];
// Stack-entry size in bytes by type (0: the type has no stack entry).
extern const int32_t g_VMEntrySize[16];
// The offset of the instruction after the word at offset (past its operand).
inline int32_t VMNextInstruction(uint32_t word, int32_t offset) {
    int32_t next = offset + 4;
    if ((word & kVMOperandBit) != 0) next += g_VMOperandLength[VMFirstTypeOf(word)];
    return next;
}
// The handler table indexed by opcode & 0x1F. Writable: entries are filled in place.
extern VMHandler g_VMHandlers[32];

// ---------------------------------------------------------------------------
// The debugger link. The debugger sets these; while no debugger server
// exists, bytecode runs use the plain loop and nothing here is read.

// A debugger server exists: VMExecuteScript runs the debugger-aware loop.
extern bool g_VMDebuggerServer;
// A debugger is attached to the server: the loop polls the link.
extern bool g_VMDebuggerAttached;
// Stepping state: mode -1 none, else 0 (into), 1 (over) or 2 (out); the
// function name (compared by address), source line and depth where stepping
// started; and a break request, which the loop clears when it breaks.
struct VMDebuggerStepping {
    int32_t mode = -1;
    const char* functionName = nullptr;
    int32_t line = -1;
    int32_t depth = 0;
    bool breakRequested = false;
};
extern VMDebuggerStepping g_VMStepping;
// Time (Timing_Time) of the last poll of the link.
extern int64_t g_VMLastDebuggerPoll;
// Where a run's current instruction is in its source. The default reads the
// debug-information file: the last pair of the code's line table at or
// before the instruction's position, placed in the code's source text. Tests
// install lines of their own for code that has no debug-information file.
class ISourceLines {
public:
    virtual ~ISourceLines() = default;
    // The source line of the run's current instruction; -1 when the code has
    // no line table or no source text. When text is given it receives the
    // line's text where these lines have one (left as it is otherwise; the
    // text lives until the next lookup).
    virtual int32_t LineOf(const VMExec& exec, const char** text) = 0;
};
// The installed lines; the debug-information file's while none are.
ISourceLines& GetSourceLines();
// Installs them (not owned; they must outlive their use); null goes back to
// the debug-information file's.
void SetSourceLines(ISourceLines* lines);
// The source line of the run's current instruction (GetSourceLines); -1 for
// no run or a run without a function name.
int32_t VMSourceLineOf(const VMExec* exec);
// The interpreter's part of the run state (Run/RunState.h): no debugger
// attached, no stepping, no poll yet, unresolved variables raise errors, no
// uncaught position, every breakpoint slot free (their addresses were in
// the game's code) and not suspended, and the stack pages kept for the next
// runs given back to the pool. The debugger's hooks and the server
// flag stay: the debugger link sets them when it starts.
void VM_ResetState();
extern const RunStateRow kInterpreterRunState;
// Polls happen at most every this many instructions and microseconds.
inline constexpr int32_t kVMDebuggerPollInstructions = 20000;
inline constexpr int64_t kVMDebuggerPollMicros = 500000;
// The word the debugger-aware loop runs in place of the fetched one to break:
// a break with sub-operation 0 that pauses, then runs the instruction at the
// recorded position.
inline constexpr uint32_t kVMDebuggerBreakWord = 0xFF0F0000u;

// ---------------------------------------------------------------------------
// Stack.

// A 32 KB stack page aligned to 32 KB from the pool; zero-filled when asked.
uint8_t* VMStackPageAlloc(bool zero);
// Pool page back to the pool, any other block back to the memory manager.
void VMStackBlockRelease(uint8_t* block);

// Grows the stack block when fewer than kVMStackRoom bytes are left below the
// stack pointer; returns the (possibly moved) stack pointer. A stack that
// would pass kVMStackLimit is reported as a stack overflow of the running
// code (VMNativeStackOverflow).
uint8_t* GrowVMStack(VMExec* exec, uint8_t* stack);
// As GrowVMStack, with room for extra bytes more below the stack pointer.
// Pointers into the block other than the context's and the current argument
// frame must be recomputed from the result. When memory runs out (errors no
// longer throw) the running code ends and less room is left.
uint8_t* GrowVMStackBy(VMExec* exec, uint8_t* stack, int64_t extra);

// Stack entries are only 4-byte aligned: scalars and whole values move with
// memcpy.
template <typename T>
inline T VMLoad(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T>
inline void VMStore(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
inline void VMLoadValue(RValue* out, const uint8_t* at) {
    __builtin_memcpy(static_cast<void*>(out), at, sizeof(RValue));
}
inline void VMStoreValue(uint8_t* at, const RValue& value) {
    __builtin_memcpy(at, static_cast<const void*>(&value), sizeof(RValue));
}
// Whole values are moved as two 8-byte words (payload; flags and kind) in
// general registers: a value stored so is read back from the store buffer
// by the 4- and 8-byte reads of its kind and payload that follow, which a
// single 16-byte store does not serve, and by the next whole read.
struct VMValueWords {
    uint64_t low;  // payload
    uint64_t high; // flags, then kind
};
inline VMValueWords VMLoadValueWords(const void* at) {
    VMValueWords words;
    std::memcpy(&words.low, at, sizeof words.low);
    std::memcpy(&words.high, static_cast<const uint8_t*>(at) + 8, sizeof words.high);
    // Kept in general registers (merged, the reads would be one 16-byte read).
    __asm__("" : "+r"(words.low), "+r"(words.high));
    return words;
}
inline void VMStoreValueWords(void* at, VMValueWords words) {
    std::memcpy(at, &words.low, sizeof words.low);
    std::memcpy(static_cast<uint8_t*>(at) + 8, &words.high, sizeof words.high);
}
// A value from its payload, flags and kind words.
inline VMValueWords VMMakeValueWords(uint64_t payload, uint32_t flags, uint32_t kind) {
    return {payload, static_cast<uint64_t>(kind) << 32 | flags};
}
// A value read word by word: for a value that other code has just written in
// parts (flags and kind may have been written apart).
inline VMValueWords VMLoadValueParts(const void* at) {
    uint64_t payload;
    uint32_t flags;
    uint32_t kind;
    std::memcpy(&payload, at, sizeof payload);
    std::memcpy(&flags, static_cast<const uint8_t*>(at) + 8, sizeof flags);
    std::memcpy(&kind, static_cast<const uint8_t*>(at) + 12, sizeof kind);
    // Keeps the three reads apart (merged, they would be one whole read).
    __asm__("" : "+r"(payload), "+r"(flags), "+r"(kind));
    return VMMakeValueWords(payload, flags, kind);
}
inline void VMCopyValue(void* to, const void* from) {
    VMStoreValueWords(to, VMLoadValueWords(from));
}
// The stack entry of a type as a whole value (bitwise: a string entry's
// reference moves into the value). type must have an entry.
void VMLoadEntry(int32_t type, const uint8_t* at, RValue* out);
// Releases argc argument values at stack (strings, arrays and owned
// pointers) and leaves them undefined.
void VMReleaseArguments(uint8_t* stack, int argc);
// Releases argc argument values at stack and leaves result in the deepest
// argument slot (pushed when there are none), which becomes the top; the
// result's payload moves into the slot.
uint8_t* VMReplaceArgumentsWithResult(uint8_t* stack, int argc, const RValue& result);

// Owns a call's arguments on the stack until the call takes them. When an
// error leaves the call, or the callee leaves an exception pending, they are
// released: the resumed loop cuts the stack back above them, or the run gives
// up its block, so nobody else would.
class VMCallArguments {
public:
    VMCallArguments(uint8_t* args, int argc) : m_args(args), m_count(argc) {}
    ~VMCallArguments() {
        if (m_args != nullptr) VMReleaseArguments(m_args, m_count);
    }
    VMCallArguments(const VMCallArguments&) = delete;
    VMCallArguments& operator=(const VMCallArguments&) = delete;

    // The arguments moved (bound arguments, padding or stack growth).
    void Set(uint8_t* args, int argc) {
        m_args = args;
        m_count = argc;
    }
    // The callee's frame, or the result, takes them over.
    void HandOver() { m_args = nullptr; }

private:
    uint8_t* m_args;
    int m_count;
};

// ---------------------------------------------------------------------------
// With-block lists.

// A with-block over three or more instances made its list; its record lies
// on the stack at record.
void VMRegisterWithList(VMExec* exec, const uint8_t* record, void* list);
// The block is done and frees its list itself.
void VMForgetWithList(VMExec* exec, const void* list);
// Frees the lists of the records that lie below stack (the stack was cut
// back above them, or the frames that held them were popped).
void VMFreeWithListsBelow(VMExec* exec, const uint8_t* stack);
// Frees every list of the run and the registry itself.
void VMFreeAllWithLists(VMExec* exec);

// ---------------------------------------------------------------------------
// Frames.

// The number of locals a code object declares.
inline int32_t VMDeclaredLocals(const CCode* code) {
    if (code->m_localsCount > 0) return code->m_localsCount;
    return code->m_pVM != nullptr ? code->m_pVM->m_localsCount : 0;
}

// Variable access sees the context's self and the running code's static
// struct through g_pInterpreterSelf and g_pRunningCodeStaticStruct
// (Core/Variable.h): called whenever the context's self or code changes
// (runs, calls, returns, with-blocks).
void VMSyncVariableContext(const VMExec* exec);

// Enters a bytecode script: argc RValue arguments are on top of the stack.
// Pushes a frame, switches the context to the callee and returns the new
// stack pointer.
uint8_t* VMEnterScript(VMExec* exec, uint8_t* stack, int argc, CCode* code, VVObjectBase* locals);
// Pops the current frame (the context returns to the caller; the callee's
// arguments are released, its locals and try records freed); returns the
// address just above the callee's arguments. The stack pointer is not needed
// and may be null.
uint8_t* PopVMFrame(VMExec* exec, uint8_t* stack);

// The context's innermost frame is a compact one.
inline bool VMHasCompactFrames(const VMExec* exec) {
    uint32_t marker = 0;
    if (exec->pFrame != nullptr) std::memcpy(&marker, exec->pFrame, sizeof marker);
    return marker == kVMCompactFrameMarker;
}

// The top of the context's stack block (frames keep distances from it).
inline uint8_t* VMStackTop(const VMExec* exec) {
    return exec->pStack + exec->stackSize;
}
// The end of the running code's own entries: its frame lies directly above
// them (the bottom of a run has one too). Handlers that take entries whose
// count the instruction gives check against it, so code whose stack does
// not balance raises an error instead of reading the frame as values.
inline uint8_t* VMEntriesEnd(const VMExec* exec) {
    return exec->pFrame != nullptr ? exec->pFrame : VMStackTop(exec);
}
// True, with the error "<handler> :: Execution Error - stack underflow"
// raised, when the instruction would take more entries from the stack than
// lie between stack (the top) and the running code's frame; every loop
// checks this before an instruction's handler runs, so code whose stack
// does not balance never reads or writes its caller's frame or past the
// stack block. Handlers put in the table in place of the runtime's own are
// not checked (what they take is theirs to know). The compare with a bound
// from the word and operand is inline; only code near its frame's entries
// takes the exact count (which may read the stack) out of line.
bool VMStackUnderflowExact(VMHandler handler, uint32_t word, const uint8_t* operand, const uint8_t* stack,
                           VMExec* exec);

// The most bytes of stack entries a variable reference of the instruction
// takes (VMReferenceBytes's count, with a scope given on the stack counted
// as the one that takes most, -10).
inline int64_t VMReferenceBytesBound(uint32_t instruction, const uint8_t* operand) {
    constexpr int64_t kValue = sizeof(RValue);
    int64_t bytes = 0;
    if ((instruction & kVMOperandBit) != 0) {
        uint32_t word;
        std::memcpy(&word, operand, sizeof word);
        if ((word & kRefNoIndex) == 0 || (word & kRefWrite) != 0) bytes += 4;
        if ((word & kRefScopeInField) == 0) return bytes + 4 + 2 * kValue;
        // An instance scope is never -9 or -10.
        if ((word & kRefInstanceScope) != 0) return bytes;
    }
    const int32_t scope = VMShortOf(instruction);
    if (scope == kVMScopeTarget) bytes += kValue;
    if (scope == kVMScopeKeyed) bytes += 2 * kValue;
    return bytes;
}

// The most bytes of stack entries the instruction takes before it pushes
// anything, from its word and operand alone: exact except where the count
// depends on the stack (a scope on the stack, the with-block entries, which
// count at their largest). Dup, swap and ret check their own entries.
inline int64_t VMEntriesTakenBound(uint32_t word, const uint8_t* operand) {
    constexpr int64_t kValue = sizeof(RValue);
    const int64_t first = g_VMEntrySize[VMFirstTypeOf(word)];
    const int64_t second = g_VMEntrySize[VMSecondTypeOf(word)];
    const uint32_t kind = (word >> 24) & 0x1Fu;
    // The binary operations (mul .. xor, shl, shr) and set take both operands.
    if ((kind >= 0x08 && kind <= 0x10) || (kind >= 0x13 && kind <= 0x15)) return first + second;
    switch (kind) {
    case 0x00:
        return VMFirstTypeOf(word) == kVMTypeValue ? VMReferenceBytesBound(word, operand) : 0;
    case 0x05: {
        // pop: the value and the reference (a value below it for pop.i).
        if (VMFirstTypeOf(word) != kVMTypeInt && VMFirstTypeOf(word) != kVMTypeValue) return 0;
        const int32_t type = VMSecondTypeOf(word);
        const int64_t value = type == kVMTypeDelete || type == kVMTypeUnset ? 0 : second;
        return value + VMReferenceBytesBound(word, operand);
    }
    case 0x07: // conv
    case 0x11: // neg
    case 0x12: // not
        return first;
    case 0x17:
    case 0x18: // bt, bf
        return 4;
    case 0x19: {
        // call: the arguments, under the function and receiver for call.v.
        const int64_t arguments = static_cast<int64_t>(word & 0xFFFFu) * kValue;
        if (VMFirstTypeOf(word) == kVMTypeValue) return arguments + 2 * kValue;
        return VMFirstTypeOf(word) == kVMTypeInt && (word & kVMOperandBit) != 0 ? arguments : 0;
    }
    case 0x1A: // pushenv: the struct, or a target number and the value for -9
        return (word & (1u << 23)) != 0 ? kValue : 4 + kValue;
    case 0x1B: // popenv: the largest record (a list's)
        return 5 * kVMWithWordBytes;
    case 0x1E:
    case 0x1F: // the break operations take at most a word and two values
        return (word >> 24) == 0xFFu ? 4 + 2 * kValue : first;
    default:
        return 0;
    }
}

inline bool VMStackUnderflow(VMHandler handler, uint32_t word, const uint8_t* operand, const uint8_t* stack,
                             VMExec* exec) {
    if (VMEntriesEnd(exec) - stack >= VMEntriesTakenBound(word, operand)) [[likely]]
        return false;
    return VMStackUnderflowExact(handler, word, operand, stack, exec);
}
// Writes the compact frames out as whole frames and brings the context up
// to date with the running code (its code fields, handler table, call
// depth and variable context; the positions must be set already). Nothing
// happens when there are none.
void VMMaterialiseFrames(VMExec* exec);
// The context's code fields, handler table and variable context from its
// pCode and pBuffer (the position set already).
void VMLoadRunningCode(VMExec* exec);
// The context's innermost frame, its marker checked; null when it has none.
// Compact frames are materialised first, so every walk sees whole frames.
VMFrame* VMInnermostFrame(VMExec* exec);
// The frame of the caller of frame's code, its marker checked; null for the
// bottom frame.
VMFrame* VMOuterFrame(VMExec* exec, const VMFrame* frame);
// The stack is corrupt (a frame marker does not match): stops the process
// with a breakpoint trap.
[[noreturn]] void VMCorruptFrame();

// ---------------------------------------------------------------------------
// Running.

// Runs a bytecode code object (see the interpreter's description above).
// Before a nested run starts, the native stack left is checked: when too
// little is left, "Stack Overflow detected!!! exiting..." goes to standard
// output and the process ends with exit code 1 (under -headless the runtime
// error "Stack overflow detected - <name>" is raised instead).
// arguments, when given, is the arguments object of a call through a
// function object: the run's locals object (made when the code declares
// none) holds it at slot id 0, where the code and the functions it encloses
// (scope -13) find it.
void VMExecuteScript(CCode* code, CInstance* self, CInstance* other, RValue* result, VVObjectBase* locals,
                     int argc, RValue* args, VVObjectBase* arguments = nullptr);
// The plain loop: runs the pre-decoded form of the code buffer (VMFast.cpp),
// whose operations call the same handlers the buffer's handler array holds
// whenever they do not run an instruction inline.
void VMRun(VMExec* exec, RValue* result);
// The debugger-aware loop: dispatches every word through the handler table
// (breakpoint words take effect, no fast path), polls the debugger link and
// breaks on stepping and break requests. The locals are freed at the end
// only when freeLocals is set and the context owns them.
void VMRunWithDebugger(VMExec* exec, RValue* result, bool freeLocals);

// The plain loop's instructions, run from the pre-decoded form of the code
// (VMFast.cpp): returns at the end of the bottom code, or when an exception is
// pending for another context. stack is kept as the stack pointer of the
// instruction being executed whenever a handler runs, so that an exception
// thrown out of it leaves the pointer of that instruction there.
void VMRunTranslated(VMExec* exec, uint8_t*& stack);
// Resumes at the catch or finally position of this context after an
// exception: the thrown value is pushed where the try hook's arguments were
// and the hook's argument frame comes back. Returns the stack pointer.
uint8_t* VMResumeAtCatch(VMExec* exec);
// An exception unwinds to a script try through this context: from the top
// of the running level (pFaultStack when the loop caught the exception, which
// is then cleared; else the stack pointer before the instruction under way,
// which calls out of the loop), the levels it leaves release what they had
// pushed and their frames are popped, down to the level whose try catches,
// which releases what it pushed since the try was set up; when no try of
// this context catches, the level left running releases its entries (the
// run ends). Nothing is done when that top cannot be told.
void VMReleaseUnwoundLevels(VMExec* exec);

// True when less native stack is left than another nested run may need.
bool VMNativeStackLow();
// The native stack is nearly exhausted, or the script stack reached its
// limit, in the code of that name: prints the notice and ends the process
// with exit code 1, or under -headless raises
// "Stack overflow detected - <name>".
[[noreturn]] void VMNativeStackOverflow(const char* name);

uint8_t* DoRet(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoExit(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// popz (handed to DoPopDiscard) and break (handed to DoBreakOperation).
uint8_t* DoPopNull(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// An instruction with no handler: a fatal error naming the word.
uint8_t* VMUnbuiltHandler(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
