#include "Core/Internal/VMSafePoint.h"

#include "Core/Code.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Internal/GCSafePoint.h"
#include "Core/Internal/VMExec.h"
#include "Core/Internal/VMLayout.h"
#include "Core/Internal/VMVariable.h"
#include "Core/RValue.h"

#include <cstdio>
#include <cstring>
#include <vector>

uint32_t g_VMSafePointLayoutMisses = 0;

namespace {

constexpr int64_t kValueBytes = static_cast<int64_t>(sizeof(RValue));

// The next branch takes the slow path (the counter's low 12 bits all set).
void RequestSafePoint() {
    g_VMBranchCount |= 0xFFFu;
}

[[maybe_unused]] const bool g_hookInstalled = [] {
    GCSetSafePointRequestHook(&RequestSafePoint);
    return true;
}();

// The roots found, kept from one safe point to the next. Values are bit
// copies (no reference is taken): nothing runs between the walk and the
// marking that could free what they name.
struct Roots {
    std::vector<RValue> values;
    std::vector<VVObjectBase*> objects;

    void Clear() {
        values.clear();
        objects.clear();
    }
    void AddValueAt(const uint8_t* at) {
        RValue value;
        std::memcpy(static_cast<void*>(&value), at, sizeof value);
        const uint32_t kind = value.kind & KIND_MASK;
        if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR || kind == VALUE_ARRAY) values.push_back(value);
    }
    void AddObject(VVObjectBase* object) {
        if (object != nullptr) objects.push_back(object);
    }
    void AddInstance(CInstance* instance) { AddObject(AsObject(instance)); }
    // A live locals object, and the scope it links to (the locals object of
    // the code that made the running closure).
    void AddLocals(VVObjectBase* locals) {
        if (locals == nullptr) return;
        AddObject(locals);
        AddObject(locals->m_pPrevPool);
    }
    void AddArguments(const uint8_t* args, int32_t count) {
        if (args == nullptr) return;
        for (int32_t i = 0; i < count; ++i)
            AddValueAt(args + i * kValueBytes);
    }
};

Roots g_roots;

void VisitEntry(const VMLayoutEntry& entry, uint8_t* at, int32_t bytes, void* context) {
    auto* roots = static_cast<Roots*>(context);
    if (entry.type == kVMTypeValue) {
        roots->AddValueAt(at);
    } else if (entry.type == kVMLayoutWith) {
        // The saved self is the record's bottom word, the saved other the one
        // above it (the targets are instances, which the room keeps).
        CInstance* saved[2];
        std::memcpy(&saved[0], at + bytes - kVMWithWordBytes, sizeof saved[0]);
        std::memcpy(&saved[1], at + bytes - 2 * kVMWithWordBytes, sizeof saved[1]);
        roots->AddInstance(saved[0]);
        roots->AddInstance(saved[1]);
    }
}

// The entries of one level of code: those its code has pushed before the
// instruction at position (less the top `inputs` ones when the level is a
// caller, whose call took them as the callee's arguments) lie between top
// and bottom (its frame). False when the layout cannot be told or does not
// span exactly that.
bool AddLevelEntries(const VMBuffer* buffer, int32_t position, bool caller, uint8_t* top, uint8_t* bottom) {
    if (buffer == nullptr || buffer->m_pCode == nullptr || position < 0) return false;
    VMLayoutEntries entries;
    size_t inputs = 0;
    if (!VMStackLayoutAt(buffer->m_pCode, buffer->m_size, position, &entries, &inputs)) return false;
    if (caller) {
        if (inputs > entries.count) return false;
        entries.count -= inputs;
    }
    return VMLayoutWalk(entries, bottom, &VisitEntry, &g_roots) == top;
}

// Every level of the run, innermost first. False when one cannot be read.
bool FindRunRoots(VMExec* exec, uint8_t* stack) {
    VMFrame* frame = VMInnermostFrame(exec);
    if (frame == nullptr) return false;
    const uint8_t* args = reinterpret_cast<const uint8_t*>(exec->pArgs);
    int32_t argCount = exec->argCount;
    const VMBuffer* buffer = exec->pBuffer;
    int32_t position = exec->instructionPosition;
    uint8_t* top = stack;
    g_roots.AddLocals(exec->pLocals);
    g_roots.AddInstance(exec->pSelf);
    g_roots.AddInstance(exec->pOther);
    for (bool caller = false;; caller = true) {
        g_roots.AddArguments(args, argCount);
        for (const ScriptTryRecord* record = frame->pTry; record != nullptr; record = record->previous) {
            g_roots.AddInstance(record->self);
            g_roots.AddInstance(record->other);
        }
        if (!AddLevelEntries(buffer, position, caller, top, reinterpret_cast<uint8_t*>(frame))) return false;
        // The bottom frame: the run's own arguments were the last level's.
        if (frame->pBuffer == nullptr) return true;
        // The caller's entries end where it pushed this level's arguments.
        top = const_cast<uint8_t*>(args) + argCount * kValueBytes +
              ((frame->state & kVMFrameArgumentsMoved) != 0 ? kVMArgumentShift : 0);
        buffer = frame->pBuffer;
        position = VMInstructionEndingAt(buffer->m_pCode, buffer->m_size, frame->returnPosition);
        args = VMStackTop(exec) - frame->argsDistance;
        argCount = frame->argCount;
        g_roots.AddLocals(frame->pLocals);
        g_roots.AddInstance(frame->pSelf);
        g_roots.AddInstance(frame->pOther);
        frame = VMOuterFrame(exec, frame);
        if (frame == nullptr) return false;
    }
}

} // namespace

void VMNestedRunEnded() {
    if (g_VMNativeDepth > 1) return;
    g_GCSafePoint.deferred = false;
    RequestSafePoint();
}

void VMCollectAtSafePoint(VMExec* exec, uint8_t* stack) {
    if (exec == nullptr || exec != g_pCurrentExec || exec->pCaller != nullptr || g_VMNativeDepth != 1) {
        // Asked again when the nested run has ended (VMNestedRunEnded).
        g_GCSafePoint.deferred = true;
        return;
    }
    g_roots.Clear();
    if (!FindRunRoots(exec, stack)) {
        ++g_VMSafePointLayoutMisses;
        if (GCSafePointStress())
            std::fprintf(stderr, "Collector stress: no stack layout at %d in %s\n", exec->instructionPosition,
                         exec->pName != nullptr ? exec->pName : "?");
        g_roots.Clear();
        GCPostponeSafePoint();
        return;
    }
    GCCollectAtSafePoint(g_roots.values.data(), g_roots.values.size(), g_roots.objects.data(),
                         g_roots.objects.size());
    g_roots.Clear();
}
