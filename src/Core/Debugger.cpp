// The script core's face for the remote debugger link: thin wrappers over
// the breakpoint table and the interpreter's debugger state, the walk over
// running interpreter contexts, the check of byte code a peer sent and the
// evaluation of watch and condition code in the stopped frame.
#include "Core/Debugger.h"

#include "Core/Code.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/DebugInfo.h"
#include "Core/Internal/VMExec.h"
#include "Core/Internal/VMVariable.h"
#include "Core/Method.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/PluginSlot.h"

#include <cstring>

namespace {

class NullDebuggerListener final : public IDebuggerListener {
public:
    void Poll() override {}
    void StopAtBreak() override {}
    void BeforeErrorDialog(const char*) override {}
    double EvaluateCondition(int32_t, uint8_t*) override { return 1.0; }
};

IDebuggerListener& GetNullDebuggerListener() {
    // Never destroyed: the interpreter may still reach it while the process
    // ends.
    static NullDebuggerListener* const listener = new NullDebuggerListener();
    return *listener;
}

PluginSlot<IDebuggerListener, &GetNullDebuggerListener> g_debuggerListener;

// Index 0 is the innermost run and each step follows pCaller outward. Running off the chain gives
// null: with two runs under way, index 2 finds nothing.
VMExec* ExecAt(int32_t index) {
    VMExec* exec = g_pCurrentExec;
    for (int32_t i = 0; exec != nullptr && i < index; ++i)
        exec = exec->pCaller;
    return exec;
}

// Each run counts one for itself plus the calls nested in it: a run with callDepth 2, called from
// a run with callDepth 0, has depth (2 + 1) + (0 + 1) = 4.
int32_t DepthOf(const VMExec* exec) {
    int32_t depth = 0;
    for (const VMExec* run = exec; run != nullptr; run = run->pCaller)
        depth += run->callDepth + 1;
    return depth;
}

} // namespace

void Debugger_SetServerActive(bool active) {
    g_VMDebuggerServer = active;
}

void Debugger_SetAttached(bool attached) {
    g_VMDebuggerAttached = attached;
}

IDebuggerListener& GetDebuggerListener() {
    return g_debuggerListener.Get();
}

void SetDebuggerListener(IDebuggerListener* listener) {
    g_debuggerListener.Set(listener);
}

// The number becomes a pointer only once it is known to lie in a live buffer and to start an
// instruction there.
uint32_t* Debugger_FindCodeWord(uint64_t address) {
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        const VMBuffer* buffer = code->m_pVM;
        if (buffer == nullptr || buffer->m_pCode == nullptr || buffer->m_size < 4) continue;
        const auto begin = reinterpret_cast<uint64_t>(buffer->m_pCode);
        // The range is half open: with begin 1000 and size 16, addresses 1000 to 1015 pass. The
        // offset is therefore below m_size and fits in 32 bits.
        if (address < begin || address >= begin + static_cast<uint64_t>(buffer->m_size)) continue;
        const auto offset = static_cast<int32_t>(address - begin);
        // Only the start of an instruction may take the break word: walk the
        // stream's instructions up to the offset.
        int32_t at = 0;
        // If the instruction at 0 takes 8 bytes, offset 4 is its operand: at goes from 0 to 8,
        // passes 4, and the result is null. The bound on at keeps each read inside the buffer.
        while (at < offset && at + 4 <= buffer->m_size)
            at = VMNextInstruction(VMReadCodeWord(buffer->m_pCode, at), at);
        if (at != offset || at + 4 > buffer->m_size) return nullptr;
        return reinterpret_cast<uint32_t*>(buffer->m_pCode + offset);
    }
    return nullptr;
}

bool Debugger_AddBreakpoint(uint32_t* word, int32_t conditionLength, uint8_t* condition) {
    if (word == nullptr) return false;
    // The slot count tells whether the add took effect: it goes from 3 to 4 on success and stays
    // at 3 when the table refuses the word.
    const int32_t before = CountBreakpointSlots();
    AddBreakpointSlot(word, conditionLength, condition);
    return CountBreakpointSlots() > before;
}

void Debugger_RemoveBreakpoint(uint32_t* word) {
    for (BreakpointSlot& slot : g_BreakpointSlots) {
        if (slot.address != word) continue;
        // The condition is freed and its fields cleared before the slot is given up, so the freed
        // slot keeps no pointer to released memory. The block must come from the memory manager.
        if (slot.condition != nullptr) MEMORY_FREE(slot.condition);
        slot.condition = nullptr;
        slot.conditionLength = 0;
    }
    RemoveBreakpointSlot(word);
}

void Debugger_FreeBreakpoints() {
    for (BreakpointSlot& slot : g_BreakpointSlots) {
        // Used slots are told apart by their address, so this loop has to run before the reset
        // makes them all free. A free slot's pointer is just cleared.
        if (slot.address != kFreeBreakpointAddress && slot.condition != nullptr) MEMORY_FREE(slot.condition);
        slot.condition = nullptr;
        slot.conditionLength = 0;
    }
    ResetDebugSlotTable();
}

void Debugger_DisarmBreakpoints() {
    RestoreBreakpointWords();
}

void Debugger_ArmBreakpoints() {
    ArmBreakpointWords();
}

int32_t Debugger_BreakpointCount() {
    return CountBreakpointSlots();
}

// On false the record is left untouched. On true it borrows the run's pointers and owns nothing,
// so they hold only as long as the run's own state does.
bool Debugger_Frame(int32_t index, DebuggerFrame* out) {
    VMExec* exec = ExecAt(index);
    if (exec == nullptr || out == nullptr) return false;
    // Compact frames leave some of the run's fields those of an outer call.
    if (VMHasCompactFrames(exec)) VMMaterialiseFrames(exec);
    *out = DebuggerFrame{};
    out->code = exec->pCode;
    out->codeBytes = exec->pCodeBytes;
    out->position = exec->instructionPosition;
    out->self = exec->pSelf;
    out->other = exec->pOther;
    out->locals = exec->pLocals;
    out->argCount = exec->argCount;
    out->args = exec->pArgs;
    out->functionName = exec->pFunctionName;
    out->line = VMSourceLineOf(exec);
    out->depth = DepthOf(exec);
    return true;
}

int32_t Debugger_FrameCalls(int32_t index, DebuggerFrame* out, int32_t max) {
    VMExec* exec = ExecAt(index);
    if (exec == nullptr || out == nullptr || exec->pFrame == nullptr) return 0;
    if (VMHasCompactFrames(exec)) VMMaterialiseFrames(exec);
    // Distances in the call records count bytes down from the stack top, so this must be the top
    // of the same run whose pFrame is walked.
    uint8_t* const top = VMStackTop(exec);
    int32_t count = 0;
    const uint8_t* at = exec->pFrame;
    while (at != nullptr && count < max) {
        VMFrame frame;
        std::memcpy(&frame, at, sizeof frame);
        if (frame.marker != kVMFrameMarker || frame.pCode == nullptr || frame.pBuffer == nullptr) break;
        DebuggerFrame& record = out[count++];
        // The line stays -1 and the depth 0 in these records; Debugger_Frame is what fills them
        // in.
        record = DebuggerFrame{};
        record.code = frame.pCode;
        record.codeBytes = frame.pBuffer->m_pCode;
        record.position = frame.returnPosition;
        record.self = frame.pSelf;
        record.other = frame.pOther;
        record.locals = frame.pLocals;
        record.argCount = frame.argCount;
        record.args = reinterpret_cast<RValue*>(top - frame.argsDistance);
        record.functionName = frame.pFunctionName;
        // A frameDistance of 64 puts the next older record 64 bytes below the top; a negative one
        // ends the walk.
        at = frame.frameDistance >= 0 ? top - frame.frameDistance : nullptr;
    }
    return count;
}

void Debugger_BeginStep(int32_t mode) {
    DebuggerFrame frame;
    VMDebuggerStepping& stepping = g_VMStepping;
    if (Debugger_Frame(0, &frame)) {
        stepping.line = frame.line;
        stepping.functionName = frame.functionName;
        stepping.depth = frame.depth;
    } else {
        stepping.line = -1;
        stepping.functionName = nullptr;
        stepping.depth = 0;
    }
    stepping.mode = mode;
}

int32_t Debugger_StepMode() {
    return g_VMStepping.mode;
}

void Debugger_SetStepMode(int32_t mode) {
    g_VMStepping.mode = mode;
}

void Debugger_WriteDebugFile(std::vector<uint8_t>& out) {
    Debug_SendVVDebug(out);
}

// Walks by instruction length and must land exactly on size. In 8 bytes, an instruction at 4 with
// a 4-byte operand leads to 12, not 8, so the check fails. Zero bytes pass, which is why
// Debugger_Evaluate refuses them itself.
bool Debugger_CodeParses(const uint8_t* code, int32_t size) {
    if (code == nullptr || size < 0 || (size & 3) != 0) return false;
    int32_t at = 0;
    while (at < size) {
        if (at + 4 > size) return false;
        at = VMNextInstruction(VMReadCodeWord(code, at), at);
    }
    return at == size;
}

namespace {

// The interpreter settings an evaluation changes, put back by the
// destructor (also when the evaluation throws).
struct EvaluationSettings {
    // These initialisers run before the constructor body, so each field holds the value from
    // before the evaluation.
    bool dialogs = g_ShowErrorDialogs;
    bool ignoreUnresolved = g_VMIgnoreUnresolved;
    bool errorEndsGame = g_OptionErrorEndsGame;
    uint8_t pending = g_PendingRuntimeError;
    VMDebuggerStepping stepping = g_VMStepping;
    // The constructor leaves the string table alone; it is saved here because Debugger_Evaluate
    // replaces it right after creating this object.
    const char* const* strings = g_pVMDebugStrings;
    int32_t stringCount = g_VMDebugStringCount;
    EvaluationSettings() {
        g_ShowErrorDialogs = false;
        g_VMIgnoreUnresolved = true;
        g_OptionErrorEndsGame = false;
        // Starts clear so that a flag found after the run comes from this evaluation; the
        // destructor puts the earlier value back.
        g_PendingRuntimeError = 0;
        g_VMStepping.mode = -1;
        g_VMStepping.breakRequested = false;
    }
    ~EvaluationSettings() {
        g_ShowErrorDialogs = dialogs;
        g_VMIgnoreUnresolved = ignoreUnresolved;
        g_OptionErrorEndsGame = errorEndsGame;
        g_PendingRuntimeError = pending;
        g_VMStepping = stepping;
        g_pVMDebugStrings = strings;
        g_VMDebugStringCount = stringCount;
    }
    EvaluationSettings(const EvaluationSettings&) = delete;
    EvaluationSettings& operator=(const EvaluationSettings&) = delete;
};

} // namespace

bool Debugger_Evaluate(const uint8_t* code, int32_t size, const char* const* strings, int32_t stringCount,
                       CInstance* fallbackSelf, RValue* result) {
    result->kind = VALUE_UNSET;
    if (!Debugger_CodeParses(code, size) || size == 0) return false;
    DebuggerFrame frame;
    const bool stopped = Debugger_Frame(0, &frame);
    // Each pointer falls back by itself: a stopped frame with a self but no other keeps its self
    // and gets fallbackSelf as other.
    CInstance* self = stopped && frame.self != nullptr ? frame.self : fallbackSelf;
    CInstance* other = stopped && frame.other != nullptr ? frame.other : fallbackSelf;
    VVObjectBase* locals = stopped ? frame.locals : nullptr;

    // Declared before watch and so destroyed after it: the code object goes while the evaluation's
    // settings still hold, and then the old ones return.
    EvaluationSettings settings;
    g_pVMDebugStrings = strings;
    g_VMDebugStringCount = stringCount;
    // The evaluation's own code object, over a copy of the bytes (freed
    // with it).
    CCode watch(0x7FFFFFFF, 0);
    watch.m_pFunction = nullptr;
    watch.m_pName = "watch";
    auto* bytes = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(size)));
    std::memcpy(bytes, code, static_cast<size_t>(size));
    watch.m_pVM = new VMBuffer();
    watch.m_pVM->m_pCode = bytes;
    watch.m_pVM->m_size = size;
    bool ok = true;
    try {
        VMExecuteScript(&watch, self, other, result, locals, 0, nullptr);
    } catch (const VVQXLException&) {
        ok = false;
    }
    // Second error path: once the unhandled-exception handler has run, an error sets this flag and
    // returns instead of throwing. It must be read before settings is destroyed and restores the
    // old value.
    if (g_PendingRuntimeError != 0) ok = false;
    return ok;
}
