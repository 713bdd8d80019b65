#include "Core/Internal/VMExec.h"

#include "Core/Debugger.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/DebugInfo.h"
#include "Core/Internal/GCSafePoint.h"
#include "Core/Internal/VMLayout.h"
#include "Core/Internal/VMListing.h"
#include "Core/Internal/VMSafePoint.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Profiler.h"
#include "Core/RuntimeOptions.h"
#include "Core/VVObject.h"
#include "Core/Variable.h"
#include "Platform/Bucket.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/PluginSlot.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

VMExec* g_pCurrentExec = nullptr;
RValue* g_pCurrentArgs = nullptr;
int32_t g_CurrentArgCount = 0;
int32_t g_VMNativeDepth = 0;
bool g_VMIgnoreUnresolved = false;
int32_t g_VMUncaughtPosition = -1;

bool g_VMDebuggerServer = false;
bool g_VMDebuggerAttached = false;
VMDebuggerStepping g_VMStepping;
int64_t g_VMLastDebuggerPoll = 0;

const int32_t g_VMOperandLength[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t g_VMEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// clang-format off
#define VM_OWN_HANDLERS                                  \
    DoPush,       DoPushLocal,    DoPushGlobal,  DoPushBuiltin, \
    DoPushShort,  Pop,            DoDup,         DoConv,        \
    DoMul,        DoDiv,          DoRem,         DoMod,         \
    DoAdd,        DoSub,          DoAnd,         DoOr,          \
    DoXor,        DoNeg,          DoNot,         DoShl,         \
    DoShr,        DoSet,          DoBranch,      DoBranchTrue,  \
    DoBranchFalse, DoCall,        DoPushEnv,     DoPopEnv,      \
    DoRet,        DoExit,         DoPopNull,     DoPopNull
// clang-format on
VMHandler g_VMHandlers[32] = {VM_OWN_HANDLERS};
namespace {
// The table as the runtime fills it (entries may be replaced in place).
constexpr VMHandler kOwnHandlers[32] = {VM_OWN_HANDLERS};
} // namespace
#undef VM_OWN_HANDLERS

// The with-block lists of a run: each list with its record's distance from
// the top of the stack block (distances survive stack growth).
struct VMWithListEntry {
    int32_t distance;
    void* list;
};
struct VMWithLists {
    int32_t count;
    int32_t capacity;
    VMWithListEntry entries[1];
};

namespace {

constexpr int32_t kValueBytes = static_cast<int32_t>(sizeof(RValue));
constexpr int32_t kFrameBytes = static_cast<int32_t>(sizeof(VMFrame));
// The bottom argument slots end this far below the top of the block.
constexpr int32_t kTopGap = 16;

inline void LoadValue(RValue* out, const uint8_t* at) {
    VMLoadValue(out, at);
}
inline void StoreValue(uint8_t* at, const RValue& value) {
    VMStoreValue(at, value);
}
inline void StoreUndefined(uint8_t* at) {
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    StoreValue(at, undefined);
}
inline void StoreReal(uint8_t* at, double number) {
    RValue value;
    value.val = number;
    value.kind = VALUE_REAL;
    StoreValue(at, value);
}
// Releases the value in a slot and leaves undefined there.
inline void ReleaseSlot(uint8_t* at) {
    RValue value;
    LoadValue(&value, at);
    value.ReleaseIfCounted();
    StoreUndefined(at);
}

template <typename T>
inline T LoadScalar(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline uint8_t* FrameBytes(VMFrame* frame) {
    return reinterpret_cast<uint8_t*>(frame);
}
inline VMFrame* FrameAt(uint8_t* at) {
    return reinterpret_cast<VMFrame*>(at);
}

inline int32_t DistanceFromTop(const VMExec* exec, const void* at) {
    return static_cast<int32_t>(VMStackTop(exec) - static_cast<const uint8_t*>(at));
}

inline bool InsideBlock(const uint8_t* base, int32_t size, const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return p != nullptr && p >= base && p <= base + size;
}

void FreeLocals(VVObjectBase* locals) {
    if (locals != nullptr) GCFreeObject(locals, true);
}

void FreeTryRecords(ScriptTryRecord* record) {
    while (record != nullptr) {
        ScriptTryRecord* previous = record->previous;
        MEMORY_FREE(record);
        record = previous;
    }
}

// Code, buffer, names and tables of the context from a code object.
void LoadCode(VMExec* exec, CCode* code, VMBuffer* buffer) {
    exec->pCode = code;
    exec->pBuffer = buffer;
    exec->pCodeBytes = buffer->m_pCode;
    exec->codeSize = buffer->m_size;
    exec->pLineTable = code->m_pVMDebug;
    exec->pFunctionName = code->m_pName;
    exec->pName = code->m_pName;
}

// Prepares the context's buffer and takes its handler array and map; the
// next handler is the one of the current position.
void LoadHandlers(VMExec* exec) {
    VMBuffer* buffer = exec->pBuffer;
    // Every call and return comes here: the call is skipped for a buffer
    // already prepared (Prepare would return at once).
    if (buffer->m_pHandlers == nullptr) buffer->Prepare();
    exec->pHandlers = buffer->m_pHandlers;
    exec->pWordIndex = buffer->m_pWordIndex;
    int32_t word = exec->position / 4;
    const int32_t words = exec->codeSize > 0 ? exec->codeSize / 4 : 0;
    if (word < 0 || word > words) word = words;
    exec->nextIndex = exec->pWordIndex[word];
}

// The running code ends: the loop stops at once.
void EndRunningCode(VMExec* exec) {
    exec->position = exec->codeSize;
    exec->callDepth = 0;
}

// Moves the stack into a larger block (GrowStack calls it when fewer than
// kVMStackRoom + extra bytes are left below the stack pointer). The new block
// is larger by whole 16 KB steps, at least half the old size, and at most
// kVMStackLimit in all; the old contents keep their distance from the top,
// so frames (which hold distances from the top) stay valid. Pointers into
// the block and the try records (which hold offsets from the base) are moved
// along.
[[gnu::noinline]] uint8_t* MoveStackToLargerBlock(VMExec* exec, uint8_t* stack, int64_t extra) {
    uint8_t* const oldBase = exec->pStack;
    const int64_t room = stack - oldBase;
    const int64_t wanted = kVMStackRoom + extra;

    const int32_t oldSize = exec->stackSize;
    const int64_t needed = (wanted - room + kVMStackGrowth - 1) / kVMStackGrowth * kVMStackGrowth;
    if (oldSize + needed > kVMStackLimit) VMNativeStackOverflow(exec->pName);
    const int64_t half = oldSize / 2 / kVMStackGrowth * kVMStackGrowth;
    const int64_t growth = std::min<int64_t>(std::max(needed, half), kVMStackLimit - oldSize);
    const int64_t newSize = oldSize + growth;
    auto* block = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(newSize)));
    if (block == nullptr) {
        // Out of memory while errors no longer throw: the code ends here.
        EndRunningCode(exec);
        return stack;
    }
    std::memset(block, 0, static_cast<size_t>(growth));
    std::memcpy(block + growth, oldBase, static_cast<size_t>(oldSize));

    auto moved = [&](const void* at) { return block + growth + (static_cast<const uint8_t*>(at) - oldBase); };
    if (InsideBlock(oldBase, oldSize, g_pCurrentArgs))
        g_pCurrentArgs = reinterpret_cast<RValue*>(moved(g_pCurrentArgs));
    if (InsideBlock(oldBase, oldSize, exec->pArgs))
        exec->pArgs = reinterpret_cast<RValue*>(moved(exec->pArgs));
    if (InsideBlock(oldBase, oldSize, exec->pFrame)) exec->pFrame = moved(exec->pFrame);
    uint8_t* newStack = moved(stack);
    exec->pStack = block;
    exec->stackSize = static_cast<int32_t>(newSize);

    for (VMFrame* frame = VMInnermostFrame(exec); frame != nullptr; frame = VMOuterFrame(exec, frame)) {
        for (ScriptTryRecord* record = frame->pTry; record != nullptr; record = record->previous) {
            record->stackOffset += static_cast<int32_t>(growth);
            record->argumentFrameOffset += static_cast<int32_t>(growth);
        }
    }

    VMStackBlockRelease(oldBase);
    return newStack;
}

// The room check inline (every script call makes it), the move out of line.
inline uint8_t* GrowStack(VMExec* exec, uint8_t* stack, int64_t extra) {
    if (stack - exec->pStack >= kVMStackRoom + extra) [[likely]]
        return stack;
    return MoveStackToLargerBlock(exec, stack, extra);
}

// Steps 3 to 5 of a return: back to the caller's code, locals and argument
// frame. The callee's arguments are released. Returns the address just
// above them.
uint8_t* ReturnToCaller(VMExec* exec) {
    VMFrame* frame = VMInnermostFrame(exec);
    if (frame == nullptr) return nullptr;
    if (frame->pBuffer == nullptr) return FrameBytes(frame) + kFrameBytes;

    auto* args = reinterpret_cast<uint8_t*>(exec->pArgs);
    const int32_t argCount = exec->argCount;
    // The end of the arguments as the caller pushed them.
    uint8_t* end = args + static_cast<int64_t>(argCount) * kValueBytes +
                   ((frame->state & kVMFrameArgumentsMoved) != 0 ? kVMArgumentShift : 0);
    uint8_t* const top = VMStackTop(exec);

    exec->pSelf = frame->pSelf;
    exec->pOther = frame->pOther;
    exec->pCode = frame->pCode;
    exec->position = frame->returnPosition;
    exec->pBuffer = frame->pBuffer;
    exec->pLineTable = frame->pLineTable;
    exec->pFunctionName = frame->pFunctionName;
    exec->pName = frame->pName;
    exec->state = frame->state & ~kVMFrameArgumentsMoved;
    exec->pFrame = frame->frameDistance == -1 ? nullptr : top - frame->frameDistance;
    exec->pCodeBytes = frame->pBuffer->m_pCode;
    exec->codeSize = frame->pBuffer->m_size;
    if (exec->localsBorrowed == 0) FreeLocals(exec->pLocals);
    exec->pLocals = frame->pLocals;
    exec->localsBorrowed = frame->localsBorrowed;
    LoadHandlers(exec);
    FreeTryRecords(frame->pTry);
    frame->pTry = nullptr;

    for (int32_t i = 0; i < argCount; ++i)
        ReleaseSlot(args + static_cast<int64_t>(i) * kValueBytes);
    auto* callerArgs = reinterpret_cast<RValue*>(top - frame->argsDistance);
    g_pCurrentArgs = callerArgs;
    g_CurrentArgCount = frame->argCount;
    exec->pArgs = callerArgs;
    exec->argCount = frame->argCount;
    CurrentArrayOwner = AsObject(exec->pSelf);
    VMSyncVariableContext(exec);
    // With-blocks of the callee that were still active.
    if (exec->pWithLists != nullptr) [[unlikely]]
        VMFreeWithListsBelow(exec, end);
    return end;
}

// Resumes at a catch or finally position of this context: the thrown value
// is pushed where the try hook's arguments were, and the argument frame of
// the hook comes back.
} // namespace

namespace {

// The debug-information file's lines: the code's line table and source text.
class DebugInfoSourceLines final : public ISourceLines {
public:
    int32_t LineOf(const VMExec& exec, const char** text) override {
        const VMBuffer* table = exec.pLineTable;
        if (table == nullptr) return -1;
        const char* source = exec.pCode != nullptr ? exec.pCode->m_pSource : nullptr;
        const DebugLinePair* pair =
            DebugInfo_FindLineEntry(table->m_pCode, table->m_size, exec.instructionPosition);
        if (text != nullptr) *text = DebugInfo_GetSourceLineText(pair, source);
        return DebugInfo_GetSourceLocation(pair, source, nullptr);
    }
};

ISourceLines& GetDebugInfoSourceLines() {
    // Never destroyed: an error may be reported while the process ends.
    static DebugInfoSourceLines* const lines = new DebugInfoSourceLines();
    return *lines;
}

PluginSlot<ISourceLines, &GetDebugInfoSourceLines> g_sourceLines;

} // namespace

ISourceLines& GetSourceLines() {
    return g_sourceLines.Get();
}

void SetSourceLines(ISourceLines* lines) {
    g_sourceLines.Set(lines);
}

int32_t VMSourceLineOf(const VMExec* exec) {
    if (exec == nullptr || exec->pFunctionName == nullptr) return -1;
    return g_sourceLines.Get().LineOf(*exec, nullptr);
}

uint8_t* VMResumeAtCatch(VMExec* exec) {
    auto* stack = reinterpret_cast<uint8_t*>(g_pExceptionSavedStack) - kValueBytes;
    // With-blocks entered after the try was set up are left.
    if (exec->pWithLists != nullptr) VMFreeWithListsBelow(exec, stack);
    // The stack holds its own reference; the current exception keeps its one.
    RValue thrown(g_CurrentException);
    StoreValue(stack, thrown);
    g_ExceptionPending = 0;
    g_CurrentArgCount = g_ExceptionSavedArgCount;
    g_pCurrentArgs = g_pExceptionSavedArgFrame;
    return stack;
}

namespace {

// The debugger's part of fetching a word: polls the link now and then, and
// tells whether the loop breaks before the instruction at the recorded
// position (stepping reached a new line, or a break was requested).
bool DebuggerBreaksHere(VMExec* exec) {
    if (g_VMDebuggerAttached && ++g_DebuggerPollCounter > kVMDebuggerPollInstructions) {
        g_DebuggerPollCounter = 0;
        const int64_t now = Timing_Time();
        if (now - g_VMLastDebuggerPoll > kVMDebuggerPollMicros) {
            g_VMLastDebuggerPoll = now;
            GetDebuggerListener().Poll();
        }
    }
    VMDebuggerStepping& stepping = g_VMStepping;
    bool breaks = false;
    if (stepping.mode != -1 && exec->pFunctionName != nullptr) {
        const int32_t line = VMSourceLineOf(exec);
        const bool otherFunction = exec->pFunctionName != stepping.functionName;
        if (otherFunction || line != stepping.line) {
            int32_t depth = 0;
            for (const VMExec* run = exec; run != nullptr; run = run->pCaller)
                depth += run->callDepth + 1;
            breaks = stepping.mode == 0 || (depth <= stepping.depth && (stepping.mode == 1 || otherFunction));
        }
    }
    if (stepping.breakRequested) breaks = true;
    if (breaks) {
        stepping.breakRequested = false;
        stepping.mode = -1;
    }
    return breaks;
}

// The debugger-aware loop proper. Returns at the end of the bottom code, or
// when an exception is pending for another context. It dispatches every
// fetched word through the handler table (breakpoint words take effect) and
// makes the context current around every handler. The plain loop runs the
// pre-decoded form of the code instead (VMRunTranslated).
void RunInstructionsWithDebugger(VMExec* exec, uint8_t*& stack) {
    for (;;) {
        while (exec->position + 4 <= exec->codeSize) {
            if (stack - exec->pStack < kVMStackRoom) [[unlikely]]
                stack = GrowStack(exec, stack, 0);
            const int32_t at = exec->position;
            uint8_t* const code = exec->pCodeBytes;
            uint32_t word = LoadScalar<uint32_t>(code + at);
            const int32_t next = VMNextInstruction(word, at);
            if (next > exec->codeSize) [[unlikely]] {
                // An operand cut off by the end of the code: the code ends.
                exec->position = exec->codeSize;
                break;
            }
            exec->instructionPosition = at;
            // The operand is stepped over only when the fetched word runs.
            exec->position = at + 4;
            if (g_VMDebuggerServer && DebuggerBreaksHere(exec))
                word = kVMDebuggerBreakWord;
            else
                exec->position = next;
            const VMHandler handler = g_VMHandlers[VMOpcodeOf(word) & 0x1F];
            g_pCurrentExec = exec;
            if (!VMStackUnderflow(handler, word, code + at + 4, stack, exec))
                stack = handler(word, stack, code + at + 4, exec);
            g_pCurrentExec = exec;
            if (g_ExceptionPending != 0) [[unlikely]] {
                if (g_pExceptionCatcher != exec) return;
                stack = VMResumeAtCatch(exec);
            }
        }
        if (exec->callDepth < 1) return;
        // Falling off the end of a called script returns the number 0.
        stack = PopVMFrame(exec, stack) - kValueBytes;
        StoreReal(stack, 0.0);
    }
}

// Both loops: the instructions, resumption at a script try after an
// exception, the result and the locals.
template <bool kDebugger>
void RunLoop(VMExec* exec, RValue* result, bool freeLocals) {
    g_pCurrentExec = exec;
    const int32_t savedArgCount = g_CurrentArgCount;
    uint8_t* stack = exec->pFrame;
    LoadHandlers(exec);

    for (;;) {
        try {
            if constexpr (kDebugger)
                RunInstructionsWithDebugger(exec, stack);
            else
                VMRunTranslated(exec, stack);
            break;
        } catch (VVQXLException& thrown) {
            g_pCurrentExec = exec;
            VMMaterialiseFrames(exec);
            if (!HasActiveScriptTry()) {
                exec->pFaultStack = stack;
                g_VMUncaughtPosition = exec->instructionPosition;
                throw;
            }
            // The unwinding releases the entries of the levels it leaves.
            exec->pFaultStack = stack;
            SetPendingExceptionAndThrow(&thrown.value);
            // The current exception holds its own reference now.
            thrown.value.ReleaseIfCounted();
            if (g_ExceptionPending == 0) continue;
            if (g_pExceptionCatcher != exec) break;
            stack = VMResumeAtCatch(exec);
            // Protection-stack entries left by frames that were unwound.
            const int32_t depth = g_ExceptionSavedRootDepth;
            if (depth >= 0 && GCGetRootDepth() > depth) GCPopRoots(GCGetRootDepth() - depth);
        }
    }

    g_CurrentArgCount = savedArgCount;
    if (result != nullptr && g_ExceptionPending == 0 && exec->pFrame != nullptr && stack < exec->pFrame)
        LoadValue(result, stack);
    if (freeLocals && exec->localsBorrowed == 0) {
        FreeLocals(exec->pLocals);
        exec->pLocals = nullptr;
    }
}

// Where the native stack of this thread ends, and how much of it nested runs
// leave unused: enough for the deepest native path between two nested runs
// and for raising the overflow error. Sanitizer builds use several times
// more stack per frame.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kNativeStackReserve = 2u << 20;
#else
constexpr uintptr_t kNativeStackReserve = 512u << 10;
#endif
// At most this much stack is used for nested runs, however large the stack
// (an unlimited stack size would let runs nest until memory runs out: each
// one holds a stack block of its own).
constexpr uintptr_t kMaxNativeStackUse = 4u << 20;
// Nested runs allowed when the thread's stack bounds are unknown.
constexpr int32_t kFallbackNativeDepth = 1000;

struct NativeStackLimit {
    uintptr_t lowest = 0; // lowest usable address; 0 when unknown
};

NativeStackLimit FindNativeStackLimit() {
    NativeStackLimit limit;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return limit;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr && size > 0) {
        // A small stack keeps three quarters for its runs.
        const uintptr_t low = reinterpret_cast<uintptr_t>(base);
        const uintptr_t reserve = size / 4 < kNativeStackReserve ? size / 4 : kNativeStackReserve;
        limit.lowest = low + reserve;
        if (size - reserve > kMaxNativeStackUse) limit.lowest = low + size - kMaxNativeStackUse;
    }
    pthread_attr_destroy(&attributes);
    return limit;
}

// Clears the n bytes at p (a multiple of 8, 4-aligned) with wide stores. A
// plain memset of these sizes becomes a string instruction whose start-up
// costs more than the stores, on every nested run.
template <size_t kBytes>
inline void ZeroBytes(void* p) {
    static_assert(kBytes % 8 == 0, "whole words");
    using Wide = long long __attribute__((vector_size(16), aligned(4), may_alias));
    auto* at = static_cast<unsigned char*>(p);
#pragma GCC unroll 16
    for (size_t i = 0; i + 16 <= kBytes; i += 16)
        *reinterpret_cast<Wide*>(at + i) = Wide{};
    if constexpr (kBytes % 16 != 0) {
        const uint64_t zero = 0;
        std::memcpy(at + kBytes - 8, &zero, sizeof zero);
    }
}

// The stack page of the last nested run that ended at each native depth,
// kept for the next run at that depth while the outermost run lasts:
// built-ins that call a script back (array callbacks, sort comparators,
// method calls) start a run per call, and the page pool's lock and free
// list would cost more than the callback's code. The outermost run gives
// every kept page back to the pool when it ends, so between runs the pool
// holds them all. Runs happen on the main thread only (the current run and
// its arguments are plain globals), so the kept pages need no lock.
constexpr int32_t kCachedRunPages = 16;
uint8_t* s_runPages[kCachedRunPages];
bool s_runPagesKept = false;

void ReleaseRunPages() {
    for (uint8_t*& page : s_runPages) {
        VMStackBlockRelease(page);
        page = nullptr;
    }
    s_runPagesKept = false;
}

uint8_t* TakeRunPage() {
    const int32_t depth = g_VMNativeDepth;
    if (depth < kCachedRunPages && s_runPages[depth] != nullptr) {
        uint8_t* page = s_runPages[depth];
        s_runPages[depth] = nullptr;
        return page;
    }
    return VMStackPageAlloc(false);
}

// The stack block of a run that ends (g_VMNativeDepth is still its depth).
void GiveBackRunBlock(uint8_t* block, int32_t size) {
    const int32_t depth = g_VMNativeDepth;
    if (depth > 1) {
        if (block != nullptr && size == kVMStackBlockSize && depth < kCachedRunPages &&
            s_runPages[depth] == nullptr) {
            s_runPages[depth] = block;
            s_runPagesKept = true;
            return;
        }
    } else if (s_runPagesKept) {
        ReleaseRunPages();
    }
    VMStackBlockRelease(block);
}

// Scope of one VMExecuteScript on the native stack.
class NativeDepthScope {
public:
    NativeDepthScope() { ++g_VMNativeDepth; }
    ~NativeDepthScope() {
        --g_VMNativeDepth;
        if (g_GCSafePoint.deferred) [[unlikely]]
            VMNestedRunEnded();
    }
    NativeDepthScope(const NativeDepthScope&) = delete;
    NativeDepthScope& operator=(const NativeDepthScope&) = delete;
};

// What VMExecuteScript restores when the run ends, also when an exception
// leaves it.
struct RunRecord {
    VMExec* caller;
    RValue* callerArgs;
    int32_t callerArgc;
    RValue* savedArgs;
    int32_t savedArgCount;
    CInstance* savedSelf;
    VVObjectBase* savedStaticStruct;
};

// An exception that no script catches leaves the run: the entries the level
// of the running code left between top and its frame are released (call
// arguments are the frames'). top is the stack pointer of the instruction
// that raised it for the innermost level (whose inputs its handler owns),
// else the end of the callee's arguments.
void ReleaseLevelTemporaries(VMExec* exec, uint8_t* top, bool innermost) {
    VMBuffer* buffer = exec->pBuffer;
    if (top == nullptr || buffer == nullptr || buffer->m_pCode == nullptr || exec->pFrame == nullptr) return;
    const int32_t position = innermost
                                 ? exec->instructionPosition
                                 : VMInstructionEndingAt(buffer->m_pCode, buffer->m_size, exec->position);
    VMLayoutEntries entries;
    size_t inputs = 0;
    if (!VMStackLayoutAt(buffer->m_pCode, buffer->m_size, position, &entries, &inputs)) return;
    if (!innermost) entries.count -= inputs;
    VMReleaseLayoutEntries(entries, innermost ? inputs : 0, top, exec->pFrame);
}

} // namespace

namespace {

// Where the entries of the running level end while its instruction calls
// out of the loop: the stack pointer before that instruction, from the
// layout of the code there. Null when the layout cannot be told.
uint8_t* RunningLevelTop(VMExec* exec) {
    VMBuffer* buffer = exec->pBuffer;
    if (buffer == nullptr || buffer->m_pCode == nullptr || exec->pFrame == nullptr) return nullptr;
    VMLayoutEntries entries;
    size_t inputs = 0;
    if (!VMStackLayoutAt(buffer->m_pCode, buffer->m_size, exec->instructionPosition, &entries, &inputs))
        return nullptr;
    return VMLayoutTop(entries, exec->pFrame);
}

} // namespace

void VMReleaseUnwoundLevels(VMExec* exec) {
    uint8_t* top = exec->pFaultStack != nullptr ? exec->pFaultStack : RunningLevelTop(exec);
    exec->pFaultStack = nullptr;
    if (top == nullptr) return;
    bool innermost = true;
    for (VMFrame* frame = VMInnermostFrame(exec); frame != nullptr; frame = VMInnermostFrame(exec)) {
        const ScriptTryRecord* record = frame->pTry;
        if (record != nullptr && (record->catchPosition != -1 || record->finallyPosition != -1)) {
            VMBuffer* buffer = exec->pBuffer;
            if (buffer == nullptr || buffer->m_pCode == nullptr) return;
            const int32_t position =
                innermost ? exec->instructionPosition
                          : VMInstructionEndingAt(buffer->m_pCode, buffer->m_size, exec->position);
            VMLayoutEntries entries;
            size_t inputs = 0;
            if (!VMStackLayoutAt(buffer->m_pCode, buffer->m_size, position, &entries, &inputs)) return;
            if (!innermost) entries.count -= inputs;
            VMReleaseLayoutEntriesAbove(entries, innermost ? inputs : 0, top,
                                        exec->pStack + record->stackOffset);
            return;
        }
        ReleaseLevelTemporaries(exec, top, innermost);
        // A try that catches nothing (the next run out catches), or the
        // bottom level: the unwinding leaves the rest to the run's end.
        if (record != nullptr || exec->callDepth < 1) return;
        top = PopVMFrame(exec, nullptr);
        innermost = false;
    }
}

namespace {

void FinishRun(VMExec* exec, const RunRecord& run, bool unwinding) {
    // Frames left by an exception that no script caught, or by code ended
    // by a fatal error, down to the bottom frame.
    uint8_t* levelTop = unwinding ? exec->pFaultStack : nullptr;
    bool innermost = true;
    for (VMFrame* frame = VMInnermostFrame(exec); frame != nullptr && frame->pBuffer != nullptr;
         frame = VMInnermostFrame(exec)) {
        ReleaseLevelTemporaries(exec, levelTop, innermost);
        uint8_t* end = ReturnToCaller(exec);
        levelTop = unwinding ? end : nullptr;
        innermost = false;
    }
    ReleaseLevelTemporaries(exec, levelTop, innermost);
    exec->callDepth = 0;
    if (g_ProfilerOn) [[unlikely]]
        g_Profiler.LeaveScript(exec, 0);
    if (VMFrame* bottom = VMInnermostFrame(exec)) {
        FreeTryRecords(bottom->pTry);
        bottom->pTry = nullptr;
    }

    if (run.caller != nullptr) run.caller->pChild = nullptr;
    g_pCurrentExec = run.caller;
    g_pInterpreterSelf = run.savedSelf;
    g_pRunningCodeStaticStruct = run.savedStaticStruct;

    // The bottom arguments go back to the caller (they were copied bit for
    // bit, so ownership returns with them); the padding slots are released.
    auto* args = reinterpret_cast<uint8_t*>(exec->pArgs);
    if (args != nullptr) {
        if (run.callerArgc > 0 && run.callerArgs != nullptr)
            std::memcpy(static_cast<void*>(run.callerArgs), args,
                        static_cast<size_t>(run.callerArgc) * sizeof(RValue));
        for (int32_t i = run.callerArgc; i < exec->argCount; ++i)
            ReleaseSlot(args + static_cast<int64_t>(i) * kValueBytes);
    }
    g_CurrentArgCount = run.savedArgCount;
    g_pCurrentArgs = run.savedArgs;

    VMFreeAllWithLists(exec);
    GiveBackRunBlock(exec->pStack, exec->stackSize);
    exec->pStack = nullptr;
    if (exec->localsBorrowed == 0) FreeLocals(exec->pLocals);
    exec->pLocals = nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Stack pages.

uint8_t* VMStackPageAlloc(bool zero) {
    if (void* page = g_VMStackPageBucket.AllocCell(zero)) return static_cast<uint8_t*>(page);
    // No chunk could be had: the memory manager reports it.
    return static_cast<uint8_t*>(zero ? MEMORY_ALLOC_ZERO(kVMStackBlockSize)
                                      : MEMORY_ALLOC(kVMStackBlockSize));
}

void VMStackBlockRelease(uint8_t* block) {
    if (block == nullptr) return;
    if (!g_VMStackPageBucket.FreeCell(block)) MEMORY_FREE(block);
}

uint8_t* GrowVMStack(VMExec* exec, uint8_t* stack) {
    return GrowStack(exec, stack, 0);
}

uint8_t* GrowVMStackBy(VMExec* exec, uint8_t* stack, int64_t extra) {
    return GrowStack(exec, stack, extra > 0 ? extra : 0);
}

void VMLoadEntry(int32_t type, const uint8_t* at, RValue* out) {
    if (type == kVMTypeValue) {
        LoadValue(out, at);
        return;
    }
    static constexpr uint32_t kKindOfEntry[8] = {VALUE_REAL, VALUE_REAL,      VALUE_INT32,  VALUE_INT64,
                                                 VALUE_BOOL, VALUE_UNDEFINED, VALUE_STRING, VALUE_UNDEFINED};
    out->v64 = 0;
    out->flags = 0;
    out->kind = kKindOfEntry[type & 7];
    switch (type) {
    case kVMTypeDouble:
        out->val = LoadScalar<double>(at);
        break;
    case kVMTypeFloat:
        out->val = LoadScalar<float>(at);
        break;
    case kVMTypeBool:
        out->val = LoadScalar<int32_t>(at) != 0 ? 1.0 : 0.0;
        break;
    default:
        // Integers and string pointers: the payload's low bytes, as stored.
        std::memcpy(&out->v64, at, static_cast<size_t>(g_VMEntrySize[type & 15]));
        break;
    }
}

void VMReleaseArguments(uint8_t* stack, int argc) {
    // As a built-in call releases them: counted payloads and owned pointers.
    constexpr uint32_t kReleased =
        (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) | (1u << VALUE_VEC3);
    for (int i = 0; i < argc; ++i) {
        uint8_t* at = stack + static_cast<int64_t>(i) * kValueBytes;
        RValue value;
        LoadValue(&value, at);
        if (KindInMask(value.kind, kReleased)) value.Release();
        StoreUndefined(at);
    }
}

uint8_t* VMReplaceArgumentsWithResult(uint8_t* stack, int argc, const RValue& result) {
    VMReleaseArguments(stack, argc);
    uint8_t* slot = argc > 0 ? stack + static_cast<int64_t>(argc - 1) * kValueBytes : stack - kValueBytes;
    StoreValue(slot, result);
    return slot;
}

void VMSyncVariableContext(const VMExec* exec) {
    g_pInterpreterSelf = exec->pSelf;
    g_pRunningCodeStaticStruct = exec->pCode != nullptr ? exec->pCode->m_pStaticStruct : nullptr;
}

// ---------------------------------------------------------------------------
// With-block lists.

void VMRegisterWithList(VMExec* exec, const uint8_t* record, void* list) {
    VMWithLists* lists = exec->pWithLists;
    if (lists == nullptr || lists->count == lists->capacity) {
        const int32_t capacity = lists == nullptr ? 4 : lists->capacity * 2;
        const uint64_t bytes = sizeof(VMWithLists) + uint64_t(capacity - 1) * sizeof(VMWithListEntry);
        auto* grown = static_cast<VMWithLists*>(
            MemoryManager::Reallocate(lists, bytes, "Core/Internal/VMExec", __LINE__));
        if (grown == nullptr) return; // the list stays the block's alone
        grown->capacity = capacity;
        exec->pWithLists = lists = grown;
    }
    lists->entries[lists->count++] = {DistanceFromTop(exec, record), list};
}

void VMForgetWithList(VMExec* exec, const void* list) {
    VMWithLists* lists = exec->pWithLists;
    if (lists == nullptr) return;
    for (int32_t i = lists->count - 1; i >= 0; --i) {
        if (lists->entries[i].list == list) {
            lists->entries[i] = lists->entries[--lists->count];
            return;
        }
    }
}

void VMFreeWithListsBelow(VMExec* exec, const uint8_t* stack) {
    VMWithLists* lists = exec->pWithLists;
    if (lists == nullptr) return;
    const int32_t limit = DistanceFromTop(exec, stack);
    for (int32_t i = lists->count - 1; i >= 0; --i) {
        if (lists->entries[i].distance > limit) {
            MEMORY_FREE(lists->entries[i].list);
            lists->entries[i] = lists->entries[--lists->count];
        }
    }
}

void VMFreeAllWithLists(VMExec* exec) {
    VMWithLists* lists = exec->pWithLists;
    if (lists == nullptr) return;
    for (int32_t i = 0; i < lists->count; ++i)
        MEMORY_FREE(lists->entries[i].list);
    MEMORY_FREE(lists);
    exec->pWithLists = nullptr;
}

// ---------------------------------------------------------------------------
// Frames.

void VMCorruptFrame() {
    std::raise(SIGTRAP);
    std::abort();
}

void VM_ResetState() {
    ReleaseRunPages();
    g_VMDebuggerAttached = false;
    g_VMStepping = VMDebuggerStepping{};
    g_VMLastDebuggerPoll = 0;
    g_VMIgnoreUnresolved = false;
    g_VMUncaughtPosition = -1;
    ClearBreakpointTable();
    g_BreakpointsSuspended = 0;
}

const RunStateRow kInterpreterRunState{"interpreter", nullptr, &VM_ResetState};

void VMLoadRunningCode(VMExec* exec) {
    LoadCode(exec, exec->pCode, exec->pBuffer);
    LoadHandlers(exec);
    VMSyncVariableContext(exec);
}

VMFrame* VMInnermostFrame(VMExec* exec) {
    if (exec == nullptr || exec->pFrame == nullptr) return nullptr;
    if (VMHasCompactFrames(exec)) [[unlikely]]
        VMMaterialiseFrames(exec);
    VMFrame* frame = FrameAt(exec->pFrame);
    if (frame->marker != kVMFrameMarker) VMCorruptFrame();
    return frame;
}

VMFrame* VMOuterFrame(VMExec* exec, const VMFrame* frame) {
    if (frame->frameDistance == -1) return nullptr;
    VMFrame* outer = FrameAt(VMStackTop(exec) - frame->frameDistance);
    if (outer->marker != kVMFrameMarker) VMCorruptFrame();
    return outer;
}

uint8_t* VMEnterScript(VMExec* exec, uint8_t* stack, int argc, CCode* code, VVObjectBase* locals) {
    if (argc < 0) argc = 0;
    VMBuffer* buffer = code->m_pVM;
    const int32_t count = argc > code->m_argumentCount ? argc : code->m_argumentCount;
    const int64_t padding = static_cast<int64_t>(count - argc) * kValueBytes;

    const int64_t needed = padding + kVMArgumentShift + kFrameBytes;
    stack = GrowStack(exec, stack, needed);
    if (stack - exec->pStack < needed) return stack; // out of memory: the code has ended
    if (padding > 0) {
        std::memmove(stack - padding, stack, static_cast<size_t>(argc) * sizeof(RValue));
        stack -= padding;
        for (int32_t i = argc; i < count; ++i)
            StoreUndefined(stack + static_cast<int64_t>(i) * kValueBytes);
    }
    uint8_t* const args = VMAlignArguments(stack, count);

    VMFrame* frame = FrameAt(args - kFrameBytes);
    frame->marker = kVMFrameMarker;
    frame->returnPosition = exec->position;
    frame->state = exec->state | (args != stack ? kVMFrameArgumentsMoved : 0);
    frame->argCount = exec->argCount;
    frame->frameDistance = exec->pFrame != nullptr ? DistanceFromTop(exec, exec->pFrame) : -1;
    frame->localsBorrowed = exec->localsBorrowed;
    frame->argsDistance = DistanceFromTop(exec, exec->pArgs);
    frame->returnOp = 0;
    frame->pSelf = exec->pSelf;
    frame->pOther = exec->pOther;
    frame->pCode = exec->pCode;
    frame->pBuffer = exec->pBuffer;
    frame->pLineTable = exec->pLineTable;
    frame->pFunctionName = exec->pFunctionName;
    frame->pName = exec->pName;
    frame->pTry = nullptr;
    frame->pLocals = exec->pLocals;

    exec->position = 0;
    LoadCode(exec, code, buffer);
    exec->state = 0;
    exec->pFrame = FrameBytes(frame);
    exec->pArgs = reinterpret_cast<RValue*>(args);
    exec->argCount = count;
    LoadHandlers(exec);
    g_pCurrentArgs = exec->pArgs;
    g_CurrentArgCount = count;
    CurrentArrayOwner = AsObject(exec->pSelf);
    VMSyncVariableContext(exec);

    if ((code->m_kindBits & 4) != 0) {
        exec->pLocals = nullptr;
        exec->localsBorrowed = 1;
    } else if (locals != nullptr) {
        exec->pLocals = locals;
        exec->localsBorrowed = 1;
    } else {
        // No object for code without locals (CreateLocalsObject makes none).
        const int32_t declared = VMDeclaredLocals(code);
        exec->pLocals = declared > 0 ? CreateLocalsObject(declared) : nullptr;
        exec->localsBorrowed = 0;
    }
    ++exec->callDepth;
    if (g_ProfilerOn) [[unlikely]]
        g_Profiler.EnterScript(exec, exec->callDepth, code->m_index);
    return FrameBytes(frame);
}

uint8_t* PopVMFrame(VMExec* exec, uint8_t* stack) {
    (void)stack;
    --exec->callDepth;
    uint8_t* const end = ReturnToCaller(exec);
    if (g_ProfilerOn) [[unlikely]]
        g_Profiler.LeaveScript(exec, exec->callDepth);
    return end;
}

// ---------------------------------------------------------------------------
// Running.

void VMExecuteScript(CCode* code, CInstance* self, CInstance* other, RValue* result, VVObjectBase* locals,
                     int argc, RValue* args, VVObjectBase* arguments) {
    if (code == nullptr || code->m_pVM == nullptr) return;
    VMBuffer* buffer = code->m_pVM;
    if (g_TraceSwitch) DebugConsole->Output("script = %s\n", code->m_pName != nullptr ? code->m_pName : "");
    if (g_CodeListing) [[unlikely]]
        Debug_ListCode(code->m_pName, buffer->m_pCode, buffer->m_size, DebugConsole);
    if (VMNativeStackLow()) [[unlikely]]
        VMNativeStackOverflow(code->m_pName);
    NativeDepthScope nativeDepth;

    if (argc < 0 || args == nullptr) argc = 0;
    const int32_t count = argc > code->m_argumentCount ? argc : code->m_argumentCount;

    // A 32 KB page unless the arguments need more.
    VMExec exec;
    ZeroBytes<sizeof(VMExec)>(&exec);
    const int64_t needed = kTopGap + static_cast<int64_t>(count) * kValueBytes + kFrameBytes + kVMStackRoom;
    if (needed <= kVMStackBlockSize) {
        exec.pStack = TakeRunPage();
        exec.stackSize = kVMStackBlockSize;
    } else {
        const int64_t size = kVMStackBlockSize + (needed - kVMStackBlockSize + kVMStackGrowth - 1) /
                                                     kVMStackGrowth * kVMStackGrowth;
        exec.pStack = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(size)));
        exec.stackSize = static_cast<int32_t>(size);
    }
    if (exec.pStack == nullptr) return;

    uint8_t* const argArea = VMStackTop(&exec) - kTopGap - static_cast<int64_t>(count) * kValueBytes;
    if (argc > 0)
        std::memcpy(argArea, static_cast<const void*>(args), static_cast<size_t>(argc) * sizeof(RValue));
    for (int32_t i = argc; i < count; ++i)
        StoreUndefined(argArea + static_cast<int64_t>(i) * kValueBytes);

    RunRecord run{g_pCurrentExec,
                  args,
                  argc,
                  g_pCurrentArgs,
                  g_CurrentArgCount,
                  g_pInterpreterSelf,
                  g_pRunningCodeStaticStruct};
    g_CurrentArgCount = count;
    g_pCurrentArgs = reinterpret_cast<RValue*>(argArea);
    // The caller's array owner comes back when the run ends.
    ArrayOwnerScope owner(AsObject(self));

    VMFrame* frame = FrameAt(argArea - kFrameBytes);
    ZeroBytes<sizeof(VMFrame)>(frame);
    frame->marker = kVMFrameMarker;
    frame->frameDistance = -1;
    frame->argCount = count;

    exec.pFrame = FrameBytes(frame);
    exec.pArgs = reinterpret_cast<RValue*>(argArea);
    exec.argCount = count;
    exec.pSelf = self;
    exec.pOther = other;
    exec.position = 0;
    exec.callDepth = 0;
    LoadCode(&exec, code, buffer);

    if (run.caller != nullptr) run.caller->pChild = &exec;
    exec.pCaller = run.caller;
    g_pCurrentExec = &exec;
    VMSyncVariableContext(&exec);
    LoadHandlers(&exec);

    if (locals != nullptr) {
        exec.pLocals = locals;
        exec.localsBorrowed = 1;
    } else {
        const int32_t declared = VMDeclaredLocals(code);
        exec.pLocals = CreateLocalsObject(arguments != nullptr && declared < 1 ? 1 : declared);
        exec.localsBorrowed = 0;
    }
    if (arguments != nullptr && exec.pLocals != nullptr) {
        if (RValue* cell = exec.pLocals->GetOrCreateSlot(0)) {
            cell->ReleaseIfCounted();
            cell->pObject = arguments;
            cell->flags = 0;
            cell->kind = VALUE_OBJECT;
            GCWriteBarrier(exec.pLocals, arguments);
        }
    }

    try {
        if (g_VMDebuggerServer)
            VMRunWithDebugger(&exec, result, false);
        else
            VMRun(&exec, result);
    } catch (...) {
        FinishRun(&exec, run, true);
        throw;
    }
    FinishRun(&exec, run, false);
}

void VMRun(VMExec* exec, RValue* result) {
    RunLoop<false>(exec, result, true);
}

void VMRunWithDebugger(VMExec* exec, RValue* result, bool freeLocals) {
    RunLoop<true>(exec, result, freeLocals);
}

bool VMNativeStackLow() {
    static thread_local const NativeStackLimit limit = FindNativeStackLimit();
    if (limit.lowest == 0) return g_VMNativeDepth >= kFallbackNativeDepth;
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < limit.lowest;
}

void VMNativeStackOverflow(const char* name) {
    static const char kNotice[] = "Stack Overflow detected!!! exiting...\n";
    if (name == nullptr) name = "";
    std::fputs(kNotice, stdout);
    std::fflush(stdout);
    OutputDebugStringA(kNotice);
    if (g_Headless) {
        RaiseRuntimeError("Stack overflow detected - %s", name);
    } else {
        // The message box: caption, then the text.
        std::fprintf(stderr, "Stack overflow...\n%s\n", name);
    }
    // The process ends where it stands: nothing of the runs below is unwound
    // and no exit handlers run with the native stack this deep.
    std::fflush(stderr);
    std::_Exit(1);
}

// ---------------------------------------------------------------------------
// Handlers.

namespace {

// Leaves the running code: at depth 0 the loop ends (a value stays on top,
// just below above); in a called script the frame is popped and the value
// replaces the callee's arguments. A null value leaves nothing.
uint8_t* LeaveCode(VMExec* exec, uint8_t* stack, uint8_t* above, const RValue* value) {
    uint8_t* end = above;
    if (exec->callDepth == 0) {
        exec->position = exec->codeSize;
        exec->nextIndex = exec->pWordIndex[exec->codeSize / 4];
    } else {
        end = PopVMFrame(exec, stack);
        if (end == nullptr) return stack;
    }
    if (value == nullptr) return end;
    StoreValue(end - kValueBytes, *value);
    return end - kValueBytes;
}

} // namespace

namespace {

// The handlers by opcode & 0x1F, as the underflow error names them.
constexpr const char* kHandlerNames[32] = {
    "DoPush", "DoPushLocal", "DoPushGlobal", "DoPushBuiltin", "DoPushShort", "Pop",       "DoDup",
    "DoConv", "DoMul",       "DoDiv",        "DoRem",         "DoMod",       "DoAdd",     "DoSub",
    "DoAnd",  "DoOr",        "DoXor",        "DoNeg",         "DoNot",       "DoShl",     "DoShr",
    "DoSet",  "DoBranch",    "DoBranchTrue", "DoBranchFalse", "DoCall",      "DoPushEnv", "DoPopEnv",
    "DoRet",  "DoExit",      "DoPopNull",    "DoPopNull",
};

// The bytes of entries the instruction takes from the stack (stack, its
// top) before it pushes anything: the bound, with the counts that depend on
// the stack read from it.
int64_t EntriesTaken(uint32_t word, const uint8_t* operand, const uint8_t* stack, const uint8_t* end) {
    const uint32_t kind = (word >> 24) & 0x1Fu;
    switch (kind) {
    case 0x00:
        return VMFirstTypeOf(word) == kVMTypeValue ? VMReferenceBytes(word, operand, stack, end) : 0;
    case 0x05: {
        if (VMFirstTypeOf(word) != kVMTypeInt && VMFirstTypeOf(word) != kVMTypeValue) return 0;
        const int32_t type = VMSecondTypeOf(word);
        const int64_t value = type == kVMTypeDelete || type == kVMTypeUnset ? 0 : g_VMEntrySize[type];
        if (VMFirstTypeOf(word) == kVMTypeInt)
            return value + VMReferenceBytes(word, operand, stack + value, end);
        return VMReferenceBytes(word, operand, stack, end) + value;
    }
    case 0x1A:
    case 0x1B:
        return VMWithEntryBytes(word, stack, end);
    case 0x1E:
    case 0x1F:
        if ((word >> 24) == 0xFFu) return VMBreakOperationBytes(word);
        return VMEntriesTakenBound(word, operand);
    default:
        return VMEntriesTakenBound(word, operand);
    }
}

} // namespace

bool VMStackUnderflowExact(VMHandler handler, uint32_t word, const uint8_t* operand, const uint8_t* stack,
                           VMExec* exec) {
    const uint8_t* const end = VMEntriesEnd(exec);
    const int64_t taken = EntriesTaken(word, operand, stack, end);
    if (taken <= end - stack) [[likely]]
        return false;
    // What other handlers take is theirs to know: only the runtime's own
    // and the fast paths that code buffers hold in their place are checked.
    const uint32_t kind = (word >> 24) & 0x1Fu;
    if (handler != kOwnHandlers[kind] && handler != PopLocalFastPath && handler != IntToRealFastPath &&
        handler != CallScriptFastPath && handler != CallBuiltinFastPath)
        return false;
    VMFatalError("%s :: Execution Error - stack underflow", kHandlerNames[kind]);
    return true;
}

uint8_t* DoRet(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    const int32_t type = VMFirstTypeOf(instruction);
    RValue value;
    value.kind = VALUE_UNDEFINED;
    if (type == kVMTypeNone) return LeaveCode(exec, stack, stack, &value);
    const int32_t size = g_VMEntrySize[type];
    if (size == 0) return LeaveCode(exec, stack, stack, nullptr);
    if (stack + size > VMEntriesEnd(exec)) [[unlikely]] {
        VMFatalError("DoRet :: Execution Error - no value to return");
        return stack;
    }
    VMLoadEntry(type, stack, &value);
    return LeaveCode(exec, stack, stack + size, &value);
}

uint8_t* DoExit(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)instruction;
    (void)operand;
    if (exec->callDepth == 0) return LeaveCode(exec, stack, stack, nullptr);
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    return LeaveCode(exec, stack, stack, &undefined);
}

uint8_t* DoPopNull(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    if ((instruction >> 24) == 0xFFu) return DoBreakOperation(instruction, stack, operand, exec, true);
    return DoPopDiscard(instruction, stack, operand, exec);
}

uint8_t* VMUnbuiltHandler(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    (void)exec;
    VMFatalError("Unhandled instruction %08x", instruction);
    return stack;
}
